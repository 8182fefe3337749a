// SparseSymmetric: a symmetric weight matrix W in compressed columns, or a
// node subset of it, read in place; its entries column by column, in runs,
// and ranges of columns of about equal work for the pool. The first weight
// view (weightView.hpp): these free functions are its contract.
#pragma once

#include "columnPool.hpp"
#include "weightView.hpp"

#include <cstddef>
#include <type_traits>
#include <vector>

namespace torvanel::ncut {

// The host's compressed-column W, read in place: column j's rows are
// Ir[Jc[j]] .. Ir[Jc[j+1]-1], its weights Pr at the same positions.
//
// Or a node subset S of such a W, also read in place (a segment of an image
// being split): node j here is W's node node[j], and W's row p is row
// q = local[p] here when q < n and node[q] == p, else outside S (its entries
// are skipped). With node ascending this is W(S, S) without a copy, entries
// in the same order. local serves every subset of a partition at once: it
// holds each node's place in its own subset.
template <typename Index>
struct SparseSymmetric {
    std::size_t n;
    const Index* Jc;  // Jc: columns of W + 1 entries
    const Index* Ir;  // Ir: Jc[columns of W] entries
    const double* Pr; // Pr: Jc[columns of W] entries
    const std::size_t* node = nullptr;  // n entries, ascending; null: all of W
    const std::size_t* local = nullptr; // one per node of W (with node)
};

template <typename I>
struct WeightViewTraits<SparseSymmetric<I>> {
    using Index = I;
};

// n: the nodes of W (of the subset).
template <typename Index>
inline std::size_t nodeCount(const SparseSymmetric<Index>& W)
{
    return W.n;
}

// The subset's nodes in W, or null for all of W.
template <typename Index>
inline const std::size_t* wholeNodes(const SparseSymmetric<Index>& W)
{
    return W.node;
}

// The subset of W's nodes node[0 .. count) (in W's numbering, ascending),
// with the place array local: the same arrays, another node list.
template <typename Index>
inline SparseSymmetric<Index> subsetView(const SparseSymmetric<Index>& W, std::size_t count, const std::size_t* node,
                                         const std::size_t* local)
{
    return {count, W.Jc, W.Ir, W.Pr, node, local};
}

// For each entry W(p, j) of column j, in stored order: entry(p, w), with p
// in this numbering (subset entries outside S skipped).
template <typename Index, typename Entry>
inline void forEachEntry(const SparseSymmetric<Index>& W, std::size_t j, const Entry& entry)
{
    const Index* const Jc = W.Jc;
    const Index* const Ir = W.Ir;
    const double* const Pr = W.Pr;
    if (W.node == nullptr) {
        for (Index k = Jc[j]; k < Jc[j + 1]; ++k) entry(static_cast<std::size_t>(Ir[k]), Pr[k]);
        return;
    }
    const std::size_t* const node = W.node;
    const std::size_t* const local = W.local;
    const std::size_t c = node[j];
    for (Index k = Jc[c]; k < Jc[c + 1]; ++k) {
        const std::size_t p = static_cast<std::size_t>(Ir[k]);
        const std::size_t q = local[p];
        if (q < W.n && node[q] == p) entry(q, Pr[k]);
    }
}

// Column j's entries as runs of rows (as Row) and weights: run(rows,
// weights, count) once on W's own arrays where Row is Index, else (a
// subset, or another row type) on runs of entryRun kept entries but the
// last (which may be shorter or empty), rows in this numbering.
template <typename Row, typename Index, typename Run>
inline void forEachRun(const SparseSymmetric<Index>& W, std::size_t j, const Run& run)
{
    if constexpr (std::is_same_v<Row, Index>)
        if (W.node == nullptr) {
            const Index k0 = W.Jc[j];
            run(W.Ir + k0, W.Pr + k0, static_cast<std::size_t>(W.Jc[j + 1] - k0));
            return;
        }
    gatheredRuns<Row>([&](const auto& entry) { forEachEntry(W, j, entry); }, run);
}

// The stored entries of column j (for a subset: of W's column, an upper
// bound on those kept), the cost of a pass over it.
template <typename Index>
inline std::size_t storedEntries(const SparseSymmetric<Index>& W, std::size_t j)
{
    const std::size_t c = W.node == nullptr ? j : W.node[j];
    return static_cast<std::size_t>(W.Jc[c + 1] - W.Jc[c]);
}

// balancedRanges for W or a subset of it: each range's stored entries plus
// columns about the same.
template <typename Index>
std::vector<std::size_t> balancedRanges(const SparseSymmetric<Index>& W, std::size_t parts)
{
    if (W.node == nullptr) return balancedRanges(W.Jc, W.n, parts);
    return rangesByStoredEntries(W, parts);
}

} // namespace torvanel::ncut
