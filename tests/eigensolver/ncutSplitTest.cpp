// The sweep cut against a brute force that, for every s, forms A_s from
// ranks counted pair by pair and sums the cut and both associations over the
// dense matrix. Integer weights keep every sum exact, so both sides give the
// same bits; one graph of random weights is compared to rounding. Both index
// types of the hosts, both logical element types of their arrays, on 1, 3
// and 8 threads. Random weights on larger graphs give the bits of the
// m-code's order (each entry added at its rank in column order) on any
// number of threads.
#include "ncutSplit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using torvanel::ncut::SparseSymmetric;
using torvanel::ncut::SweepCut;

struct Edge {
    std::size_t p, j;
    double w;
    bool oneSided = false; // stored at (p,j) only (a stored zero may be)
};

struct Case {
    std::string name;
    std::size_t n;
    std::vector<Edge> edges;
    std::vector<double> y;
    std::size_t minSize;
};

// W in compressed-column form with the host's index type, rows ascending.
template <typename Index>
struct Csc {
    std::size_t n;
    std::vector<Index> Jc, Ir; // Jc: n+1 entries
    std::vector<double> Pr;
    std::vector<std::vector<double>> dense; // n-by-n, dense[p][j]

    explicit Csc(const Case& c) : n(c.n), dense(c.n, std::vector<double>(c.n, 0.0))
    {
        std::map<std::pair<std::size_t, std::size_t>, double> entries; // (j, p) -> weight: column order
        for (const Edge& e : c.edges) {
            entries[{e.j, e.p}] = e.w;
            if (!e.oneSided) entries[{e.p, e.j}] = e.w;
        }
        Jc.assign(n + 1, 0);
        for (const auto& [jp, w] : entries) {
            Ir.push_back(Index(jp.second));
            Pr.push_back(w);
            ++Jc[jp.first + 1];
            dense[jp.second][jp.first] = w;
        }
        for (std::size_t j = 0; j < n; ++j) Jc[j + 1] += Jc[j];
    }

    SparseSymmetric<Index> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

// The first s of least ncut over the valid ones, each A_s formed afresh.
template <typename Index>
SweepCut bruteForce(const Csc<Index>& W, const std::vector<double>& y, std::size_t minSize)
{
    const std::size_t n = W.n;
    std::vector<std::size_t> rank(n); // from 1: one more than the nodes ahead of j
    for (std::size_t j = 0; j < n; ++j) {
        rank[j] = 1;
        for (std::size_t i = 0; i < n; ++i) rank[j] += y[i] > y[j] || (y[i] == y[j] && i < j);
    }
    std::vector<double> degree(n, 0.0);
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t j = 0; j < n; ++j) degree[j] += W.dense[p][j];
    SweepCut best;
    for (std::size_t s = minSize; s + minSize <= n; ++s) {
        double lowestIn = INFINITY, highestOut = -INFINITY;
        for (std::size_t j = 0; j < n; ++j)
            if (rank[j] <= s)
                lowestIn = std::min(lowestIn, y[j]);
            else
                highestOut = std::max(highestOut, y[j]);
        if (!(lowestIn > highestOut)) continue;
        double cut = 0, assocA = 0, assocB = 0;
        for (std::size_t j = 0; j < n; ++j) {
            (rank[j] <= s ? assocA : assocB) += degree[j];
            for (std::size_t p = 0; p < n; ++p)
                if (rank[p] <= s && rank[j] > s) cut += W.dense[p][j];
        }
        const double ncut = cut / assocA + cut / assocB;
        if (!std::isnan(ncut) && ncut < best.ncut) best = {s, ncut};
    }
    if (best.size == 0) best.ncut = INFINITY;
    return best;
}

// A path through the nodes in order, weights cycling 1, 2, 3.
std::vector<Edge> path(std::size_t from, std::size_t to)
{
    std::vector<Edge> edges;
    for (std::size_t j = from; j + 1 < to; ++j) edges.push_back({j, j + 1, double(1 + j % 3)});
    return edges;
}

std::vector<Edge> joined(std::vector<Edge> a, const std::vector<Edge>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Case> exactCases()
{
    const std::vector<double> distinct = {-0.1, 0.5, 0.1, -0.5, 0.3, -0.3, 0.2, -0.2};
    const std::vector<Edge> ring = joined(path(0, 8), {{7, 0, 2}, {1, 5, 1}, {2, 6, 3}});
    return {
        {"a ring with chords, distinct y", 8, ring, distinct, 1},
        {"ties in y: only the boundaries of equal runs", 8, ring, {1, 1, 0, 0, 0, -1, 1, -1}, 1},
        {"ties in y with -0 and +0 equal", 6, path(0, 6), {0.0, -0.0, 1, -1, 0.0, 2}, 1},
        {"minSize n/2: the middle only", 8, ring, distinct, 4},
        {"minSize n/2 + 1: no cut", 8, ring, distinct, 5},
        {"minSize n/2 on an odd n: no cut", 7, path(0, 7), {7, 6, 5, 4, 3, 2, 1}, 4},
        {"every y equal: no cut", 5, path(0, 5), {3, 3, 3, 3, 3}, 1},
        {"two nodes", 2, {{0, 1, 4}}, {1, -1}, 1},
        {"two components along y: ncut 0", 8, joined(path(0, 4), path(4, 8)), {4, 3, 2, 1, -1, -2, -3, -4}, 2},
        {"two components across y", 8, joined(path(0, 4), path(4, 8)), {4, -1, 2, -3, 1, -2, 3, -4}, 1},
        {"an isolated node first and one last: 0/0 at both ends skipped", 6, path(1, 5), {-1, 9, 3, 2, 1, -9}, 1},
        {"an isolated node in the middle", 7, joined(path(0, 3), path(4, 7)), {6, 5, 4, 3.5, 3, 2, 1}, 1},
        {"every node isolated: no cut", 4, {}, {4, 3, 2, 1}, 1},
        {"stored zeros, one-sided ones among them", 6,
         joined(path(0, 6), {{0, 3, 0}, {2, 5, 0}, {1, 4, 0, true}, {5, 0, 0, true}, {3, 3, 0}}),
         {0.4, -0.2, 0.1, 0.3, -0.5, 0.6}, 1},
        {"self-loops", 6, joined(path(0, 6), {{0, 0, 5}, {2, 2, 1}, {5, 5, 2}}), {1, 2, 3, -1, -2, -3}, 2},
        {"a heavy self-loop moves the cut", 6, joined(path(0, 6), {{2, 2, 40}}), {6, 5, 4, 3, 2, 1}, 1},
    };
}

template <typename IndexType, typename FlagType>
struct Config {
    using Index = IndexType;
    using Flag = FlagType; // the host's logical element
};

template <typename C>
class NcutSplit : public ::testing::Test {};
using Configs = ::testing::Types<Config<std::int64_t, bool>, Config<std::size_t, unsigned char>>;
TYPED_TEST_SUITE(NcutSplit, Configs);

template <typename Index, typename Flag>
void expectCut(const Case& c, bool exact)
{
    SCOPED_TRACE(c.name + ", minSize " + std::to_string(c.minSize));
    ASSERT_EQ(c.y.size(), c.n);
    const Csc<Index> W(c);
    const SweepCut expected = bruteForce(W, c.y, c.minSize);
    const std::size_t threadCounts[] = {1, 3, 8};
    for (std::size_t threads : threadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        torvanel::ncut::ColumnPool pool(threads);
        std::unique_ptr<Flag[]> side(new Flag[c.n]); // every entry must be written
        std::fill(side.get(), side.get() + c.n, Flag(1));
        const SweepCut got = torvanel::ncut::sweepCut(W.view(), c.y.data(), c.minSize, side.get(), pool);
        ASSERT_EQ(got.size, expected.size) << "ncut " << got.ncut << ", expected " << expected.ncut;
        if (exact || expected.size == 0)
            EXPECT_EQ(got.ncut, expected.ncut);
        else
            EXPECT_NEAR(got.ncut, expected.ncut, 1e-13 * expected.ncut + 1e-14); // a cut of 0 may round to a few ulps
        EXPECT_GE(got.ncut, 0.0); // a cut of 0 stays 0 under rounding, never negative
        std::size_t count = 0;
        for (std::size_t j = 0; j < c.n; ++j) {
            std::size_t ahead = 0; // nodes of higher rank than j
            for (std::size_t i = 0; i < c.n; ++i) ahead += c.y[i] > c.y[j] || (c.y[i] == c.y[j] && i < j);
            EXPECT_EQ(bool(side[j]), ahead < got.size) << "node " << j;
            count += bool(side[j]);
        }
        EXPECT_EQ(count, got.size);
    }
}

TYPED_TEST(NcutSplit, SmallGraphsAgainstBruteForce)
{
    for (const Case& c : exactCases()) expectCut<typename TypeParam::Index, typename TypeParam::Flag>(c, true);
}

// A rows x cols grid of random weights in (0.05, 1) from node base on, self-loops 1.
void randomGrid(Case& c, std::size_t base, std::size_t rows, std::size_t cols, std::mt19937& rng)
{
    std::uniform_real_distribution<double> weight(0.05, 1);
    for (std::size_t col = 0; col < cols; ++col)
        for (std::size_t row = 0; row < rows; ++row) {
            const std::size_t j = base + row + rows * col;
            c.edges.push_back({j, j, 1});
            if (row + 1 < rows) c.edges.push_back({j, j + 1, weight(rng)});
            if (col + 1 < cols) c.edges.push_back({j, j + rows, weight(rng)});
        }
}

TYPED_TEST(NcutSplit, RandomWeightsAtEveryMinSize)
{
    // y random with runs of ties; minSize from 1 past n/2. Two grids with y
    // ordered by grid: the cut between them is 0, whatever the rounding of
    // the associations.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> level(0, 11);
    Case one{"a 5x6 grid", 30, {}, std::vector<double>(30), 1};
    randomGrid(one, 0, 5, 6, rng);
    for (double& v : one.y) v = level(rng) / 4.0 - 1;
    Case two{"two grids of 4x4 and 3x5", 31, {}, std::vector<double>(31), 1};
    randomGrid(two, 0, 4, 4, rng);
    randomGrid(two, 16, 3, 5, rng);
    for (std::size_t j = 0; j < two.n; ++j) two.y[j] = level(rng) / 4.0 + (j < 16 ? 3 : 0);
    for (Case c : {one, two})
        for (c.minSize = 1; c.minSize <= c.n / 2 + 1; ++c.minSize)
            expectCut<typename TypeParam::Index, typename TypeParam::Flag>(c, false);
}

// The m-code's sums in its own order: ranks by a stable sort, each entry
// added at the rank where both its nodes have joined, in column order.
template <typename Index>
SweepCut inEntryOrder(const Csc<Index>& W, const std::vector<double>& y, std::size_t minSize)
{
    const std::size_t n = W.n;
    std::vector<std::size_t> order(n), rank(n);
    for (std::size_t j = 0; j < n; ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return y[a] > y[b]; });
    for (std::size_t s = 0; s < n; ++s) rank[order[s]] = s;
    std::vector<double> degree(n, 0.0), joined(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = std::size_t(W.Jc[j]); k < std::size_t(W.Jc[j + 1]); ++k) {
            degree[j] += W.Pr[k];
            joined[std::max(rank[std::size_t(W.Ir[k])], rank[j])] += W.Pr[k];
        }
    double total = 0, assocAV = 0, assocAA = 0;
    for (std::size_t s = 0; s < n; ++s) total += degree[order[s]];
    SweepCut best;
    for (std::size_t s = 0; s + 1 < n; ++s) {
        assocAV += degree[order[s]];
        assocAA += joined[s];
        if (s + 1 < minSize || n - s - 1 < minSize || !(y[order[s]] > y[order[s + 1]])) continue;
        const double cut = std::max(assocAV - assocAA, 0.0);
        const double ncut = cut / assocAV + cut / (total - assocAV);
        if (ncut < best.ncut) best = {s + 1, ncut};
    }
    return best;
}

TYPED_TEST(NcutSplit, RandomWeightsInTheMcodeOrderOnThreads)
{
    // Grids with long edges between far nodes, weights over 13 orders of
    // magnitude (so that the order of every sum shows in the bits), y with
    // ties, several y per graph.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> exponent(-30, 0);
    std::uniform_int_distribution<int> level(0, 40);
    const std::size_t rowCounts[] = {7, 23}, threadCounts[] = {1, 2, 3, 8};
    for (std::size_t rows : rowCounts) {
        Case c{"grid of " + std::to_string(rows) + " rows", rows * 19, {}, {}, 3};
        randomGrid(c, 0, rows, 19, rng);
        for (std::size_t e = 0; e < c.n; ++e) c.edges.push_back({rng() % c.n, rng() % c.n, 0});
        for (Edge& e : c.edges) e.w = std::exp(exponent(rng));
        const Csc<typename TypeParam::Index> W(c);
        for (int draw = 0; draw < 20; ++draw) {
            c.y.resize(c.n);
            for (double& v : c.y) v = level(rng) / 7.0 - 3;
            SCOPED_TRACE(c.name + ", draw " + std::to_string(draw));
            const SweepCut expected = inEntryOrder(W, c.y, c.minSize);
            ASSERT_GT(expected.size, 0u);
            for (std::size_t threads : threadCounts) {
                torvanel::ncut::ColumnPool pool(threads);
                std::unique_ptr<typename TypeParam::Flag[]> side(new typename TypeParam::Flag[c.n]);
                const SweepCut got = torvanel::ncut::sweepCut(W.view(), c.y.data(), c.minSize, side.get(), pool);
                EXPECT_EQ(got.size, expected.size) << threads << " threads";
                EXPECT_EQ(got.ncut, expected.ncut) << threads << " threads"; // the same bits
            }
        }
    }
}

} // namespace
