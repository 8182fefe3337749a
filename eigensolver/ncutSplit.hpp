// The best threshold cut ("sweep") of a vector y on the graph of W, the
// split of the recursive normalized-cut segmentation.
#pragma once

#include "ncutGraph.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace torvanel::ncut {

struct SweepCut {
    std::size_t size = 0; // nodes on the first side (of the largest y); 0 when no cut is taken
    double ncut = std::numeric_limits<double>::infinity();
};

// y: n finite values; side: n entries of the host's logical type.
// With the nodes ranked by y descending (stable: ties keep node order) and
// A_s the s nodes of rank <= s (ranks from 1),
//   assocAV(s) = sum_{j in A_s} d_j,   assocAA(s) = sum_{p, j in A_s} W(p,j),
//   cut(s) = max(assocAV(s) - assocAA(s), 0),
//   ncut(s) = cut(s) / assocAV(s) + cut(s) / (assocAV(n) - assocAV(s)),
// where s is valid when minSize <= s <= n - minSize, y(rank s) > y(rank s+1)
// strictly (the threshold separates A_s from the rest) and ncut(s) is not
// NaN. The first valid s of least ncut is taken when its ncut is finite; side
// (n entries) is then true for the nodes of A_s, else all false and ncut is
// Inf. Every sum runs in the order of the m-code
//   [i, j, w] = find(W); cumsum(accumarray(max(rank(i), rank(j)), w)), cumsum(d(order))
// (entries column by column, rows ascending; d the column sums, for a
// symmetric W the same terms in the same order as sum(W, 2)), so the result
// matches that m-code bit for bit. cut, a difference of two sums, may come out
// a few ulps above an exact 0. O(nnz + n log n); W (or a subset) is read in place.
template <typename Index, typename Flag>
SweepCut sweepCut(const SparseSymmetric<Index>& W, const double* y, std::size_t minSize, Flag* side)
{
    const std::size_t n = W.n;

    std::vector<std::size_t> order(n); // n: the node of each rank (from 0)
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [y](std::size_t a, std::size_t b) { return y[a] > y[b]; });
    std::vector<std::size_t> rank(n); // n: the rank of each node
    for (std::size_t s = 0; s < n; ++s) rank[order[s]] = s;

    // One pass over W: the degrees, and each entry added at the rank where
    // both its nodes have joined A_s.
    std::vector<double> degree(n, 0.0); // n: d_j
    std::vector<double> joined(n, 0.0); // n: the entries counted first at each rank
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t rj = rank[j];
        double d = 0;
        forEachEntry(W, j, [&](std::size_t p, double w) {
            d += w;
            joined[std::max(rank[p], rj)] += w;
        });
        degree[j] = d;
    }
    double total = 0;
    for (std::size_t s = 0; s < n; ++s) total += degree[order[s]];

    SweepCut best;
    std::size_t bestRank = n; // n: none
    double assocAV = 0, assocAA = 0;
    for (std::size_t s = 0; s < n; ++s) {
        assocAV += degree[order[s]];
        assocAA += joined[s];
        const std::size_t size = s + 1;
        if (size < minSize || size >= n || n - size < minSize || !(y[order[s]] > y[order[s + 1]])) continue;
        const double excess = assocAV - assocAA;
        const double cut = excess > 0 ? excess : 0.0; // NaN (Inf - Inf) gives 0, as max(NaN, 0) does
        const double ncut = cut / assocAV + cut / (total - assocAV);
        if (ncut < best.ncut) { // NaN never is
            best.ncut = ncut;
            bestRank = s;
        }
    }
    if (bestRank < n) best.size = bestRank + 1;
    for (std::size_t j = 0; j < n; ++j) side[j] = rank[j] < best.size;
    return best;
}

} // namespace torvanel::ncut
