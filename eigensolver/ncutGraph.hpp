// The graph of a symmetric weight matrix W: degrees, connected components and
// the eigenvectors of lambda = 0 of (D - W) y = lambda D y, known in closed form.
#pragma once

#include "columnPool.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

namespace torvanel::ncut {

// An allocator that leaves elements made without a value uninitialised, so
// that a Buffer resized to n writes nothing: its pages come as its first
// writers touch them, on the pool's threads, instead of as one zero fill on
// the calling thread (the coarse matrices and work blocks of a megapixel
// hierarchy are hundreds of MB).
template <typename T>
struct Uninitialised : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using Buffer = std::vector<T, Uninitialised<T>>;

// How an iterative method's run ended: converged; its iterations or
// restarts used up; stalled (its residuals stopped decreasing); or broken
// down (a basis that lost rank, a Krylov space that ran out).
enum class Outcome { converged, exhausted, stalled, brokeDown };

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

// Kept entries of a subset's column are gathered in runs of this many
// (even and a multiple of 4, so that interleaved sums over the runs add the
// entries in the same order as over W(S, S)'s column).
constexpr std::size_t entryRun = 64;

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

// Column j's entries as runs of rows and weights: run(rows, weights, count)
// once on W's own arrays, or for a subset on runs of entryRun kept entries
// but the last (which may be shorter or empty), rows in this numbering.
template <typename Index, typename Run>
inline void forEachRun(const SparseSymmetric<Index>& W, std::size_t j, const Run& run)
{
    if (W.node == nullptr) {
        const Index k0 = W.Jc[j];
        run(W.Ir + k0, W.Pr + k0, static_cast<std::size_t>(W.Jc[j + 1] - k0));
        return;
    }
    Index rows[entryRun];   // entryRun
    double weights[entryRun]; // entryRun
    std::size_t count = 0;
    forEachEntry(W, j, [&](std::size_t p, double w) {
        rows[count] = static_cast<Index>(p);
        weights[count] = w;
        if (++count == entryRun) {
            run(static_cast<const Index*>(rows), static_cast<const double*>(weights), count);
            count = 0;
        }
    });
    run(static_cast<const Index*>(rows), static_cast<const double*>(weights), count);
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
    const std::size_t n = W.n;
    std::vector<std::size_t> before(n + 1, 0); // n+1: stored entries of the columns before j
    for (std::size_t j = 0; j < n; ++j) before[j + 1] = before[j] + storedEntries(W, j);
    return balancedRanges(before.data(), n, parts);
}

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
template <typename Index>
Graph analyseGraph(const SparseSymmetric<Index>& W, ColumnPool& pool)
{
    const std::size_t n = W.n;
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
