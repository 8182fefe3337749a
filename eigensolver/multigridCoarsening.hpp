// The coarsening of the multigrid hierarchy: aggregation by double pairwise
// matching (Notay 2010, "An aggregation-based algebraic multigrid method",
// ETNA 37). A level's nodes are paired by heavy strong edges (matchPairs),
// the pairs contracted (contract) and paired again, so each aggregate holds
// up to four nodes. The coarse operator is the Galerkin P' L P of the
// piecewise-constant P: W_c(I,J) = sum of W(i,j) over i in I, j in J (an
// aggregate's own weight becomes a self-loop) and d_c(I) = sum of d(i), so
// every level is again a graph Laplacian diag(d) - W.
//
// A graph's aggregates per level (Coarsening) can serve a node subset of it
// (a segment): restrictAggregates intersects them with the subset's nodes,
// and the subset's own weights are contracted over those.
#pragma once

#include "columnPool.hpp"
#include "multigridLevel.hpp"
#include "ncutGraph.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace torvanel::ncut::multigrid {

// The aggregates of every level of a hierarchy but the last: aggregate[l]
// maps level l's nodes to level l+1's (count[l] of them), none where a node
// takes no part.
struct Coarsening {
    std::vector<std::vector<std::size_t>> aggregate;
    std::vector<std::size_t> count;
};

// Heavy-edge matching of the nodes of positive weight to others (other)
// over strong edges: node j in order takes its heaviest unmatched neighbour
// p when W(p,j) >= strength max_{p != j} W(p,j), else stays single. Within
// a block of matchBlock nodes only the block's nodes are candidates; a node
// left single that has a strong edge out of its block tries again after all
// blocks, then over all nodes still single and so retried. Returns the aggregate
// numbers, 0 .. count-1 by each pair's smaller node, none for the nodes of
// no weight to others.
template <typename LevelType>
std::vector<std::size_t> matchPairs(const LevelType& A, const std::vector<double>& other, double strength,
                                    std::size_t matchBlock, ColumnPool& pool, std::size_t& count)
{
    const std::size_t n = A.n;
    const auto& M = matrix(A);
    const std::size_t blocks = (n + matchBlock - 1) / matchBlock;
    const std::size_t parts = pool.parts();
    std::vector<std::size_t> partner(n, none); // n: the node paired with, itself when single, none when excluded
    // free: n, whether a node of positive weight to others is unmatched: a
    // byte per node, tested with the weight in one branch, taken only on a
    // new heaviest, instead of a short-circuit test of the matched state.
    std::vector<unsigned char> free(n);
    std::vector<unsigned char> retry(n, 0); // n: single, with a strong edge out of its block
    std::vector<double> strongest(n, 0.0);  // n: the heaviest edge to another node
    pool.run([&](std::size_t part) {
        for (std::size_t block = part; block < blocks; block += parts) {
            const std::size_t j0 = block * matchBlock, j1 = std::min(n, j0 + matchBlock);
            for (std::size_t j = j0; j < j1; ++j) free[j] = other[j] > 0;
            for (std::size_t j = j0; j < j1; ++j) {
                if (!free[j]) continue;
                free[j] = 0; // not its own partner
                std::size_t best = none;
                double heaviest = 0, strong = 0, outside = 0; // the heaviest edge to a free node, to any other, out of the block
                forEachEntry(M, j, [&](std::size_t p, double w) {
                    strong = std::max(strong, p != j ? w : 0.0);
                    const bool inBlock = p - j0 < j1 - j0;
                    outside = std::max(outside, inBlock ? 0.0 : w);
                    if (inBlock && (static_cast<bool>(free[p]) & (w > heaviest))) { // one rarely taken branch
                        heaviest = w;
                        best = p;
                    }
                });
                strongest[j] = strong;
                if (best != none && heaviest >= strength * strong) {
                    partner[j] = best;
                    partner[best] = j;
                    free[best] = 0;
                } else {
                    partner[j] = j;
                    retry[j] = outside >= strength * strong;
                }
            }
        }
    });
    // Across the blocks' edges: the retried nodes, in node order.
    for (std::size_t j = 0; j < n; ++j) {
        if (!retry[j] || partner[j] != j) continue;
        retry[j] = 0;
        std::size_t best = none;
        double heaviest = 0;
        forEachEntry(M, j, [&](std::size_t p, double w) {
            if (retry[p] && partner[p] == p && w > heaviest) {
                heaviest = w;
                best = p;
            }
        });
        if (best != none && heaviest >= strength * strongest[j]) {
            partner[j] = best;
            partner[best] = j;
        }
    }
    // Numbers by the smaller node of each pair, in node order: each range
    // counts its pairs, then numbers them from the count before it.
    std::vector<std::size_t> bound(parts + 1);     // parts+1: node ranges
    std::vector<std::size_t> leaders(parts + 1, 0); // parts+1: pairs starting before each range
    for (std::size_t t = 0; t <= parts; ++t) bound[t] = n * t / parts;
    std::vector<std::size_t> aggregate(n, none); // n
    pool.run([&](std::size_t part) {
        std::size_t c = 0;
        for (std::size_t j = bound[part]; j < bound[part + 1]; ++j) c += partner[j] != none && partner[j] >= j;
        leaders[part + 1] = c;
    });
    for (std::size_t t = 0; t < parts; ++t) leaders[t + 1] += leaders[t];
    pool.run([&](std::size_t part) {
        std::size_t c = leaders[part];
        for (std::size_t j = bound[part]; j < bound[part + 1]; ++j)
            if (partner[j] != none && partner[j] >= j) aggregate[j] = c++;
    });
    pool.run([&](std::size_t part) {
        for (std::size_t j = bound[part]; j < bound[part + 1]; ++j)
            if (partner[j] != none && partner[j] < j) aggregate[j] = aggregate[partner[j]];
    });
    count = leaders[parts];
    return aggregate;
}

// The members of each of count aggregates, each in increasing node order:
// those of I are member[first[I] .. first[I+1]).
inline void groupMembers(const std::vector<std::size_t>& aggregate, std::size_t count, std::vector<std::size_t>& first,
                         std::vector<std::size_t>& member)
{
    const std::size_t n = aggregate.size();
    first.assign(count + 1, 0); // count+1
    for (std::size_t j = 0; j < n; ++j)
        if (aggregate[j] != none) ++first[aggregate[j] + 1];
    for (std::size_t I = 0; I < count; ++I) first[I + 1] += first[I];
    member.resize(first[count]); // the nodes in aggregate order
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t j = 0; j < n; ++j)
        if (aggregate[j] != none) member[next[aggregate[j]]++] = j;
}

// The next level: W_c = P' W P and d_c = P' d over the count aggregates of
// A (aggregateOf: n entries, none for the excluded nodes). Coarse columns
// are split into ranges by the pool. A first pass counts each coarse
// column's distinct rows, so the coarse matrix is allocated at its size (no
// scratch of one entry per fine entry: 1.35 GB for a megapixel image); the
// second fills it, rows in the order they first appear. Each coarse entry
// sums its members' entries in node order, so its bits do not depend on the
// split. scratch: one array per part of at least count entries, kept by the
// caller from level to level (fresh pages of them each time cost more than
// the passes).
template <typename LevelType, typename Index>
void contract(const LevelType& A, const std::vector<std::size_t>& aggregateOf, std::size_t count, Level<Index>& C,
              ColumnPool& pool, std::vector<std::vector<std::size_t>>& scratch)
{
    const std::size_t* const aggregate = aggregateOf.data();
    std::vector<std::size_t> first, member; // count+1; the members
    groupMembers(aggregateOf, count, first, member);

    const auto& M = matrix(A);
    const std::size_t parts = pool.parts();
    C.n = count;
    C.degree.assign(count, 0.0);
    std::vector<std::size_t> bound(parts + 1); // parts+1: coarse column ranges
    for (std::size_t t = 0; t <= parts; ++t) bound[t] = count * t / parts;
    // Allocated here (a task must not throw), cleared by each part.
    scratch.resize(parts);
    for (std::size_t t = 0; t < parts; ++t)
        if (bound[t + 1] > bound[t] && scratch[t].size() < count) scratch[t].resize(count);
    std::vector<std::size_t> length(count, 0); // count: distinct rows of each coarse column
    pool.run([&](std::size_t part) {
        std::size_t* const mark = scratch[part].data(); // count: last column that met row I
        if (bound[part + 1] > bound[part]) std::fill(mark, mark + count, none);
        for (std::size_t J = bound[part]; J < bound[part + 1]; ++J) {
            std::size_t distinct = 0;
            for (std::size_t q = first[J]; q < first[J + 1]; ++q)
                forEachEntry(M, member[q], [&](std::size_t p, double w) {
                    const std::size_t I = aggregate[p];
                    if (!(w > 0) || I == none) return;
                    distinct += mark[I] != J; // no branch: 7% less setup time on the sombrero's W
                    mark[I] = J;
                });
            length[J] = distinct;
        }
    });
    C.Jcs.assign(count + 1, 0);
    std::size_t total = 0;
    for (std::size_t J = 0; J < count; ++J) {
        C.Jcs[J] = static_cast<Index>(total);
        total += length[J];
    }
    // The entries and the rows must fit Index (the starts above are kept
    // only if they do): a level too large for it is refused as one too
    // large for memory.
    if (total > std::numeric_limits<Index>::max() || count > std::numeric_limits<Index>::max())
        throw std::bad_alloc();
    C.Jcs[count] = static_cast<Index>(total);
    C.Irs.resize(total);
    C.Prs.resize(total);
    Index* const Irs = C.Irs.data();
    double* const Prs = C.Prs.data();
    pool.run([&](std::size_t part) {
        // count: row I's position in Prs; column J's rows are those at
        // positions from Jcs[J] on, earlier columns' below it
        std::size_t* const slot = scratch[part].data();
        if (bound[part + 1] > bound[part]) std::fill(slot, slot + count, none);
        for (std::size_t J = bound[part]; J < bound[part + 1]; ++J) {
            const std::size_t start = static_cast<std::size_t>(C.Jcs[J]);
            std::size_t position = start;
            for (std::size_t q = first[J]; q < first[J + 1]; ++q) {
                const std::size_t j = member[q];
                C.degree[J] += A.degree[j];
                forEachEntry(M, j, [&](std::size_t p, double w) {
                    const std::size_t I = aggregate[p];
                    if (!(w > 0) || I == none) return;
                    if (slot[I] != none && slot[I] >= start) {
                        Prs[slot[I]] += w;
                    } else {
                        slot[I] = position;
                        Irs[position] = static_cast<Index>(I);
                        Prs[position++] = w;
                    }
                });
            }
        }
    });
}

// A subset's aggregates on the graph's coarsening, given as the graph's
// next-level node of each subset node (at: n entries, none where it takes
// no part): renumbered in place 0 .. count-1 by that node, ascending, with
// coarseNode the graph's node of each (count entries). wholeCount: the
// graph's next-level nodes; mark: scratch of as many.
inline std::size_t compactAggregates(std::vector<std::size_t>& at, std::size_t wholeCount,
                                     std::vector<std::size_t>& mark, std::vector<std::size_t>& coarseNode)
{
    mark.assign(wholeCount, none);
    for (const std::size_t J : at)
        if (J != none) mark[J] = 0;
    coarseNode.clear();
    for (std::size_t J = 0; J < wholeCount; ++J)
        if (mark[J] == 0) {
            mark[J] = coarseNode.size();
            coarseNode.push_back(J);
        }
    for (std::size_t& J : at)
        if (J != none) J = mark[J];
    return coarseNode.size();
}

// Splits each of count aggregates of level A (aggregate: n entries, none
// where a node takes no part) into its connected pieces over A's edges
// within it: an image's aggregate intersected with a segment may fall
// apart there, and an aggregate across two of the segment's components
// would tie their constants together (the coarse space would lose the
// null space). Each node takes the smallest node it reaches within its
// aggregate (labels spread along edges, all at once per round, so the
// rounds do not depend on the split into ranges); the pieces are numbered
// by aggregate, then by that node. Returns their count; from (count of
// them): the aggregate each came from.
template <typename LevelType>
std::size_t splitDisconnected(const LevelType& A, std::vector<std::size_t>& aggregate, std::size_t count,
                              ColumnPool& pool, std::vector<std::size_t>& from)
{
    const std::size_t n = A.n;
    const auto& M = matrix(A);
    const std::size_t* const bounds = A.ranges.data();
    std::vector<std::size_t> label(n), next(n); // n: the smallest node reached so far
    for (std::size_t j = 0; j < n; ++j) label[j] = j;
    std::vector<unsigned char> changed(A.ranges.size() - 1); // per range
    for (bool again = true; again;) {
        runLevel(A, pool, [&](std::size_t part) {
            bool c = false;
            for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
                std::size_t m = label[j];
                const std::size_t I = aggregate[j];
                if (I != none)
                    forEachEntry(M, j, [&](std::size_t p, double w) {
                        if (w > 0 && aggregate[p] == I) m = std::min(m, label[p]);
                    });
                next[j] = m;
                c |= m != label[j];
            }
            changed[part] = c;
        });
        label.swap(next);
        again = std::find(changed.begin(), changed.end(), 1) != changed.end();
    }
    std::vector<std::size_t> first, member;
    groupMembers(aggregate, count, first, member);
    std::vector<std::size_t> piece(n, none); // n: the piece of each label node
    from.clear();
    for (std::size_t I = 0; I < count; ++I)
        for (std::size_t k = first[I]; k < first[I + 1]; ++k) {
            const std::size_t j = member[k];
            if (piece[label[j]] == none) {
                piece[label[j]] = from.size();
                from.push_back(I);
            }
            aggregate[j] = piece[label[j]];
        }
    return from.size();
}

} // namespace torvanel::ncut::multigrid
