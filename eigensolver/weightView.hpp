// The weight view: what the eigensolver and the partition read of a
// symmetric weight matrix W, and nothing more. Every pass over W in
// eigensolver/ and partition/ goes through these free functions of the
// view, found by argument-dependent lookup (so a view defines them in its
// own namespace); SparseSymmetric (sparseSymmetric.hpp) is the first view,
// the host's compressed-column W or a node subset of it.
//
// For a view W of type View with n = nodeCount(W) nodes, and j < n:
//
//   ViewIndex<View>  (WeightViewTraits<View>::Index, by default View::Index)
//       an unsigned integer type that holds every node number and the
//       entry count of the view's graph: the rows of forEachRun by default,
//       and the index of the multigrid's coarse levels built from W.
//
//   nodeCount(W) -> std::size_t
//       n, the nodes (rows and columns) of W.
//
//   forEachEntry(W, j, entry)
//       entry(p, w) (std::size_t p < n, double w) for each entry W(p, j) of
//       column j, rows strictly increasing, the diagonal W(j, j) included
//       where stored. Every w is finite and >= 0 (stored zeros allowed).
//       Symmetric: W(p, j) comes in column j exactly when W(j, p) comes in
//       column p, with the same bits (a stored zero may lack its mirror).
//       The same entries in the same order on every call.
//
//   forEachRun<Row>(W, j, run)
//       column j's entries of forEachEntry, in that order, handed over in
//       consecutive pieces run(const Row* rows, const double* weights,
//       std::size_t count); every piece but the last holds a multiple of 4
//       entries (the last may be shorter or empty), so sums interleaved
//       over 2 or 4 lanes add the entries as over one piece. Row is the
//       consumer's row type (the view converts where its own differs).
//
//   storedEntries(W, j) -> std::size_t
//       the cost of a pass over column j: its entries, or an upper bound,
//       in constant time.
//
//   balancedRanges(W, parts) -> std::vector<std::size_t>
//       parts+1 column bounds 0 = b_0 <= b_1 <= ... <= b_parts = n, each
//       range of about equal columns plus storedEntries; a function of W
//       and parts alone (the passes' bits then depend on no thread count).
//
//   wholeNodes(W) -> const std::size_t*
//       null when W is a whole graph; for a node subset of a graph G
//       (subsetView), its nodes in G (n entries, ascending).
//
//   subsetView(W, count, node, local) -> View
//       the subset S of W's whole graph G (W itself, or the graph W is a
//       subset of) read in place: node (count entries, ascending) its nodes
//       in G, local one entry per node of G with local[node[i]] = i (other
//       entries any value: entries to nodes outside S are skipped). Its
//       column i is G's column node[i] restricted to S, rows renumbered
//       through local, order kept: W(S, S) without a copy. node and local
//       are read, not copied; they outlive the view.
//
// A view is a small handle onto arrays it does not own, copied by value
// (the multigrid's level 0 holds a copy). All of these are const and may
// run at once on many threads.
#pragma once

#include "columnPool.hpp"

#include <cstddef>
#include <vector>

namespace torvanel::ncut {

template <typename View>
struct WeightViewTraits {
    using Index = typename View::Index;
};

template <typename View>
using ViewIndex = typename WeightViewTraits<View>::Index;

// A view that gathers a column's entries (a subset's kept ones, or another
// layout's) hands them to forEachRun's run in pieces of this many (even
// and a multiple of 4, so that interleaved sums over the pieces add the
// entries in the same order as over one).
constexpr std::size_t entryRun = 64;

// forEachRun from a column's entries: eachEntry(entry) calls entry(p, w)
// for each, in order; run(rows, weights, count) gets them in pieces of
// entryRun but the last (which may be shorter or empty), rows as Row.
template <typename Row, typename EachEntry, typename Run>
inline void gatheredRuns(const EachEntry& eachEntry, const Run& run)
{
    Row rows[entryRun];       // entryRun
    double weights[entryRun]; // entryRun
    std::size_t count = 0;
    eachEntry([&](std::size_t p, double w) {
        rows[count] = static_cast<Row>(p);
        weights[count] = w;
        if (++count == entryRun) {
            run(static_cast<const Row*>(rows), static_cast<const double*>(weights), count);
            count = 0;
        }
    });
    run(static_cast<const Row*>(rows), static_cast<const double*>(weights), count);
}

// balancedRanges from storedEntries: each range's stored entries plus
// columns about the same (the prefix sums of storedEntries as column
// pointers).
template <typename View>
std::vector<std::size_t> rangesByStoredEntries(const View& W, std::size_t parts)
{
    const std::size_t n = nodeCount(W);
    std::vector<std::size_t> before(n + 1, 0); // n+1: stored entries of the columns before j
    for (std::size_t j = 0; j < n; ++j) before[j + 1] = before[j] + storedEntries(W, j);
    return balancedRanges(before.data(), n, parts);
}

// sum_j storedEntries(W, j): the cost of a pass over all of W.
template <typename View>
std::size_t totalStoredEntries(const View& W)
{
    const std::size_t n = nodeCount(W);
    std::size_t entries = 0;
    for (std::size_t j = 0; j < n; ++j) entries += storedEntries(W, j);
    return entries;
}

// Node j of W in its whole graph: j itself where W is whole.
template <typename View>
std::size_t wholeNode(const View& W, std::size_t j)
{
    const std::size_t* const node = wholeNodes(W);
    return node != nullptr ? node[j] : j;
}

} // namespace torvanel::ncut
