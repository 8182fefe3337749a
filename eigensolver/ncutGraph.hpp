// The graph of a symmetric weight matrix W: degrees, connected components and
// the eigenvectors of lambda = 0 of (D - W) y = lambda D y, known in closed form.
// It includes the pieces its includers have long taken from it: Buffer,
// Outcome and the sparse view (any weight view: weightView.hpp).
#pragma once

#include "columnPool.hpp"
#include "outcome.hpp"
#include "sparseSymmetric.hpp"
#include "uninitialisedBuffer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace torvanel::ncut {

// Components are numbered from 0 by volume descending, ties by their first
// node; those of zero volume (nodes of zero degree, "isolated") come last.
struct Graph {
    std::vector<double> degree;         // n: d_j = sum_p W(p,j)
    std::vector<std::size_t> component; // n: the component of each node
    std::vector<double> volume;         // per component: the sum of its degrees
    std::vector<std::size_t> firstNode; // per component: its smallest node
    std::size_t positive = 0;           // components of positive volume (numbers 0 .. positive-1)
    double totalVolume = 0;

    std::size_t components() const { return volume.size(); }
};

namespace detail {

// Union-find on the pool: parent[x] is x for a root, else a smaller node of
// x's tree. A link makes the larger of two roots point at the smaller, by
// compare-and-swap on the root (Anderson and Woll 1991, linked by index), so
// each tree's root is its smallest node however the threads interleave;
// finds halve their path (each node visited pointed at its grandparent, an
// ancestor, which keeps that order).
inline std::size_t findRoot(std::atomic<std::size_t>* parent, std::size_t x)
{
    for (;;) {
        std::size_t p = parent[x].load();
        if (p == x) return x;
        const std::size_t grandparent = parent[p].load();
        if (grandparent != p) parent[x].compare_exchange_weak(p, grandparent);
        x = grandparent;
    }
}

inline void unite(std::atomic<std::size_t>* parent, std::size_t a, std::size_t b)
{
    for (;;) {
        a = findRoot(parent, a);
        b = findRoot(parent, b);
        if (a == b) return;
        if (a < b) std::swap(a, b);
        std::size_t expected = a;
        if (parent[a].compare_exchange_strong(expected, b)) return;
    }
}

} // namespace detail

// Degrees and components, on the pool. Two nodes are joined by a stored
// entry W(p,j) > 0 with p != j (W symmetric: the entries above the diagonal
// suffice); diagonal entries count in the degree only. The result does not
// depend on the pool: a component is known by its smallest node, and its
// volume sums its degrees in node order.
template <typename View>
Graph analyseGraph(const View& W, ColumnPool& pool)
{
    const std::size_t n = nodeCount(W);
    const std::vector<std::size_t> ranges = balancedRanges(W, pool.parts());
    const std::size_t* const bounds = ranges.data();

    Graph g;
    g.degree.assign(n, 0.0);
    std::vector<std::atomic<std::size_t>> parent(n); // n: union-find links
    pool.run([&](std::size_t part) {
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
            double d = 0;
            forEachEntry(W, j, [&](std::size_t, double w) { d += w; });
            g.degree[j] = d;
            parent[j].store(j);
        }
    });
    pool.run([&](std::size_t part) {
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j)
            forEachEntry(W, j, [&](std::size_t p, double w) {
                if (w > 0 && p < j) detail::unite(parent.data(), p, j);
            });
    });
    std::vector<std::size_t> found(n); // n: component in order of smallest node
    pool.run([&](std::size_t part) {
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) found[j] = detail::findRoot(parent.data(), j);
    });
    std::vector<double> volume;
    std::vector<std::size_t> first;
    for (std::size_t j = 0; j < n; ++j) {
        if (found[j] == j) {
            found[j] = volume.size();
            volume.push_back(0.0);
            first.push_back(j);
        } else {
            found[j] = found[found[j]]; // the root, smaller than j, is numbered already
        }
        volume[found[j]] += g.degree[j];
    }

    // Order: positive volume first, by volume descending, then by first node.
    const std::size_t count = volume.size();
    std::vector<std::size_t> order(count); // count: found number of each place
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
    std::vector<std::size_t> place(count); // count: place of each found number
    g.volume.resize(count);
    g.firstNode.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        place[order[i]] = i;
        g.volume[i] = volume[order[i]];
        g.firstNode[i] = first[order[i]];
        if (g.volume[i] > 0) g.positive = i + 1;
    }
    g.component.resize(n);
    for (std::size_t j = 0; j < n; ++j) g.component[j] = place[found[j]];
    for (std::size_t i = 0; i < g.positive; ++i) g.totalVolume += g.volume[i];
    return g;
}

// The first `count` eigenvectors of lambda = 0 into Y (n-by-count, column
// major), count <= components:
//   column 0: the constant 1/sqrt(vol) (e_0 when every node is isolated);
//   column c, 1 <= c < positive: the indicator of component c D-orthogonalised
//     against columns 0 .. c-1 and D-normalised. With V_c the volume of
//     components 0, c, c+1, ... it is sqrt(V_{c+1} / (V_c vol_c)) on component
//     c, 0 on components 1 .. c-1 and -sqrt(vol_c / (V_c V_{c+1})) elsewhere;
//   column c >= positive: e_i for the isolated node of component c.
inline void nullVectors(const Graph& g, std::size_t count, double* Y)
{
    const std::size_t n = g.degree.size();
    std::fill(Y, Y + n * count, 0.0);
    std::size_t c = 0;
    if (g.positive > 0 && count > 0) {
        std::fill(Y, Y + n, 1 / std::sqrt(g.totalVolume));
        c = 1;
    }
    // tail: V_c, the volume of component 0 and of components c, c+1, ...
    double tail = g.totalVolume;
    for (; c < g.positive && c < count; ++c) {
        const double vol = g.volume[c];
        const double rest = std::max(tail - vol, g.volume[0]); // V_{c+1}, at least vol_0 under rounding
        // Square roots first: tail * vol overflows or underflows for
        // volumes beyond about 1e154 or below 1e-154 (all valid), and
        // vol / tail for a tiny vol; each product of two roots here lies
        // between the volumes it is made of.
        const double inside = std::sqrt(rest) / (std::sqrt(tail) * std::sqrt(vol));
        const double outside = -std::sqrt(vol) / (std::sqrt(tail) * std::sqrt(rest));
        double* const y = Y + n * c;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t cj = g.component[j];
            y[j] = cj == c ? inside : (cj == 0 || cj > c) ? outside : 0.0;
        }
        tail = rest;
    }
    for (; c < count; ++c) Y[n * c + g.firstNode[c]] = 1;
}

} // namespace torvanel::ncut
