// The best threshold cut ("sweep") of a vector y on the graph of W, the
// split of the recursive normalized-cut segmentation.
#pragma once

#include "columnPool.hpp"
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
// matches that m-code bit for bit, on any number of the pool's threads.
// cut, a difference of two sums, may come out a few ulps above an exact 0.
// O(nnz + n log n); W (or a subset, its nodes ascending) is read in place.
//
// The sort runs by ranges merged pairwise (a stable merge of stable sorts
// is the stable sort). The entries that join at rank r are those of column
// c = order[r] whose row ranks no higher, and their mirrors W(c,j) in the
// columns j ranked before: the m-code meets them in column order, so the
// mirrors of rows p < c come first, then column c's own, then the mirrors
// of rows p > c, each run in row order; a symmetric W gives each mirror's
// value from column c, so every rank's sum is one thread's, in that order.
// (Stored zeros may lack a mirror: adding one changes no sum of
// non-negative weights started from +0.)
template <typename View, typename Flag>
SweepCut sweepCut(const View& W, const double* y, std::size_t minSize, Flag* side, ColumnPool& pool)
{
    const std::size_t n = nodeCount(W);
    const std::size_t parts = pool.parts();

    std::vector<std::size_t> order(n), merged(n); // n: the node of each rank (from 0); merge buffer
    std::vector<std::size_t> run(parts + 1);      // parts+1: sorted runs of order
    for (std::size_t t = 0; t <= parts; ++t) run[t] = n * t / parts;
    const auto higher = [y](std::size_t a, std::size_t b) { return y[a] > y[b]; };
    pool.run([&](std::size_t t) {
        std::iota(order.begin() + static_cast<std::ptrdiff_t>(run[t]), order.begin() + static_cast<std::ptrdiff_t>(run[t + 1]),
                  run[t]);
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(run[t]),
                         order.begin() + static_cast<std::ptrdiff_t>(run[t + 1]), higher);
    });
    for (std::size_t width = 1; width < parts; width *= 2) {
        pool.run([&](std::size_t t) {
            if (t % (2 * width) != 0) return;
            const auto at = [&](std::vector<std::size_t>& v, std::size_t i) {
                return v.begin() + static_cast<std::ptrdiff_t>(run[std::min(i, parts)]);
            };
            if (t + width < parts) std::merge(at(order, t), at(order, t + width), at(order, t + width),
                                              at(order, t + 2 * width), at(merged, t), higher);
            else std::copy(at(order, t), at(order, t + width), at(merged, t));
        });
        order.swap(merged);
    }
    std::vector<std::size_t> rank(n); // n: the rank of each node
    pool.run([&](std::size_t t) {
        for (std::size_t s = run[t]; s < run[t + 1]; ++s) rank[order[s]] = s;
    });

    // The degrees, and the entries counted first at each rank: on one
    // thread in one pass in the m-code's order, else by ranks.
    std::vector<double> degree(n, 0.0); // n: d_j
    std::vector<double> joined(n, 0.0); // n: by rank
    if (parts == 1) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t rj = rank[j];
            double d = 0;
            forEachEntry(W, j, [&](std::size_t p, double w) {
                d += w;
                joined[std::max(rank[p], rj)] += w;
            });
            degree[j] = d;
        }
    } else {
        const std::vector<std::size_t> bounds = balancedRanges(W, parts); // parts+1
        pool.run([&](std::size_t t) {
            for (std::size_t c = bounds[t]; c < bounds[t + 1]; ++c) {
                const std::size_t r = rank[c];
                double d = 0, sum = 0;
                forEachEntry(W, c, [&](std::size_t p, double w) {
                    if (p < c && rank[p] < r) sum += w;
                });
                forEachEntry(W, c, [&](std::size_t p, double w) {
                    d += w;
                    if (rank[p] <= r) sum += w;
                });
                forEachEntry(W, c, [&](std::size_t p, double w) {
                    if (p > c && rank[p] < r) sum += w;
                });
                degree[c] = d;
                joined[r] = sum;
            }
        });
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
    pool.run([&](std::size_t t) {
        for (std::size_t j = run[t]; j < run[t + 1]; ++j) side[j] = rank[j] < best.size;
    });
    return best;
}

} // namespace torvanel::ncut
