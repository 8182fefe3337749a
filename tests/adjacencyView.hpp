// A second weight view (eigensolver/weightView.hpp), built unlike
// SparseSymmetric on purpose: each column its own std::vector of (row,
// weight), 32-bit rows, runs of 8 entries, ranges of equal column counts.
// The eigensolver's and the partition's sums run column by column in the
// view's entry order, runs of a multiple of 4 keep their interleaving and
// the ranges only say which thread sums a column, so over the same entries
// in the same order every result must have SparseSymmetric's bits.
#pragma once

#include "sparseSymmetric.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace adjacency {

// Column j: (row, weight) pairs, rows ascending.
using Columns = std::vector<std::vector<std::pair<std::uint32_t, double>>>;

// The graph, or its node subset node (ascending) with the place array local
// (subsetView's contract).
struct View {
    using Index = std::uint32_t;
    const Columns* columns;
    std::size_t n;
    const std::size_t* node = nullptr;
    const std::size_t* local = nullptr;
};

// Entries handed to forEachRun's run at a time: a multiple of 4.
constexpr std::size_t runLength = 8;

inline std::size_t nodeCount(const View& W) { return W.n; }

inline const std::size_t* wholeNodes(const View& W) { return W.node; }

inline View subsetView(const View& W, std::size_t count, const std::size_t* node, const std::size_t* local)
{
    return {W.columns, count, node, local};
}

template <typename Entry>
void forEachEntry(const View& W, std::size_t j, const Entry& entry)
{
    const auto& column = (*W.columns)[W.node != nullptr ? W.node[j] : j];
    for (const auto& [row, w] : column) {
        const std::size_t p = row;
        if (W.node == nullptr) {
            entry(p, w);
            continue;
        }
        const std::size_t q = W.local[p];
        if (q < W.n && W.node[q] == p) entry(q, w);
    }
}

template <typename Row, typename Run>
void forEachRun(const View& W, std::size_t j, const Run& run)
{
    Row rows[runLength];       // runLength
    double weights[runLength]; // runLength
    std::size_t count = 0;
    forEachEntry(W, j, [&](std::size_t p, double w) {
        rows[count] = static_cast<Row>(p);
        weights[count] = w;
        if (++count == runLength) {
            run(static_cast<const Row*>(rows), static_cast<const double*>(weights), count);
            count = 0;
        }
    });
    run(static_cast<const Row*>(rows), static_cast<const double*>(weights), count);
}

inline std::size_t storedEntries(const View& W, std::size_t j)
{
    return (*W.columns)[W.node != nullptr ? W.node[j] : j].size();
}

// Equal column counts, blind to the entries.
inline std::vector<std::size_t> balancedRanges(const View& W, std::size_t parts)
{
    std::vector<std::size_t> bounds(parts + 1); // parts+1
    for (std::size_t t = 0; t <= parts; ++t) bounds[t] = W.n * t / parts;
    return bounds;
}

// The columns of a compressed-column W (n columns).
template <typename Index>
Columns columnsOf(std::size_t n, const Index* Jc, const Index* Ir, const double* Pr)
{
    Columns columns(n);
    for (std::size_t j = 0; j < n; ++j)
        for (Index k = Jc[j]; k < Jc[j + 1]; ++k)
            columns[j].emplace_back(static_cast<std::uint32_t>(Ir[k]), Pr[k]);
    return columns;
}

// An M-by-N image of a bright disc on a ramp plus noise, pixels joined
// within distance 2 by exp(-dist^2 / 4 - dI^2 / 0.01) (W(j,j) = 1); then
// extra nodes: a path of `path` nodes (a small component) and `isolated`
// nodes of no weight. In compressed columns, 64-bit.
struct Csc {
    std::size_t n = 0;
    std::vector<std::int64_t> Jc, Ir;
    std::vector<double> Pr;

    torvanel::ncut::SparseSymmetric<std::int64_t> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

inline Csc imageGraph(int M, int N, std::size_t path, std::size_t isolated, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, 0.02);
    const std::size_t pixels = std::size_t(M * N);
    std::vector<double> I(pixels);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r) {
            const double dr = r - 0.4 * M, dc = c - 0.6 * N;
            I[std::size_t(r + M * c)] = 0.2 + 0.3 * c / N + (dr * dr + dc * dc < 0.06 * M * N ? 0.4 : 0.0) + gauss(rng);
        }
    Csc g;
    g.n = pixels + path + isolated;
    g.Jc.push_back(0);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r) {
            const std::size_t j = std::size_t(r + M * c);
            for (int dc = -2; dc <= 2; ++dc) // rows ascending: column offset first, then row offset
                for (int dr = -2; dr <= 2; ++dr) {
                    const int rr = r + dr, cc = c + dc;
                    if (dr * dr + dc * dc > 4 || rr < 0 || rr >= M || cc < 0 || cc >= N) continue;
                    const std::size_t p = std::size_t(rr + M * cc);
                    const double d = I[p] - I[j];
                    g.Ir.push_back(std::int64_t(p));
                    g.Pr.push_back(std::exp(-double(dr * dr + dc * dc) / 4 - d * d / 0.01));
                }
            g.Jc.push_back(std::int64_t(g.Ir.size()));
        }
    for (std::size_t i = 0; i < path; ++i) {
        const std::size_t j = pixels + i;
        for (std::size_t p = i > 0 ? j - 1 : j; p <= j + 1 && p < pixels + path; ++p) {
            g.Ir.push_back(std::int64_t(p));
            g.Pr.push_back(p == j ? 1.0 : 0.5 + 0.1 * double(std::min(p, j) - pixels));
        }
        g.Jc.push_back(std::int64_t(g.Ir.size()));
    }
    for (std::size_t i = 0; i < isolated; ++i) g.Jc.push_back(std::int64_t(g.Ir.size()));
    return g;
}

// Whether two results are the same bits (the comparison of a view's
// result with compressed columns').
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace adjacency
