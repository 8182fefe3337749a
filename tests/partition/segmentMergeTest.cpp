// The merges of segmentMerge.hpp against the dense references of
// referenceMerges.hpp, which score every pair afresh at every step: the
// same labels on grids and on graphs in pieces (where merges of segments
// that do not touch must be found), with segments of no volume and unused
// label numbers. Both index types of the hosts (signed 64-bit, 32-bit).
#include "referenceMerges.hpp"
#include "segmentMerge.hpp"
#include "sparseSymmetric.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace kway = torvanel::partition::kwayDetail;
namespace reference = torvanel::partition::reference;

// A symmetric W in compressed columns (the diagonal stored) and its degrees.
template <typename Index>
struct Graph {
    std::size_t n = 0;
    std::vector<Index> Jc, Ir;
    std::vector<double> Pr, degree;

    // w: n*n column major, symmetric; entries that are 0 are not stored.
    Graph(std::size_t size, const std::vector<double>& w) : n(size)
    {
        Jc.push_back(0);
        for (std::size_t j = 0; j < n; ++j) {
            double d = 0;
            for (std::size_t p = 0; p < n; ++p) {
                const double value = w[j * n + p];
                if (value == 0) continue;
                Ir.push_back(static_cast<Index>(p));
                Pr.push_back(value);
                d += value;
            }
            Jc.push_back(static_cast<Index>(Ir.size()));
            degree.push_back(d);
        }
    }
    torvanel::ncut::SparseSymmetric<Index> weights() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

// Pieces of M-by-N grids side by side (no weight between them), radius r,
// weights exp(-d2 / 4 - (I_p - I_j)^2 / 0.02) of a random image I, the
// diagonal 1, and `isolated` nodes of no weight at all after them.
std::vector<double> piecesOfGrids(int pieces, int M, int N, int r, std::size_t isolated, std::mt19937& random,
                                  std::size_t& n)
{
    const std::size_t perPiece = static_cast<std::size_t>(M * N);
    n = perPiece * static_cast<std::size_t>(pieces) + isolated;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> I(n); // n
    for (double& v : I) v = uniform(random);
    std::vector<double> w(n * n, 0.0); // n*n
    for (int piece = 0; piece < pieces; ++piece) {
        const std::size_t base = perPiece * static_cast<std::size_t>(piece);
        for (int j = 0; j < M * N; ++j)
            for (int p = 0; p < M * N; ++p) {
                const int dc = j / M - p / M, dr = j % M - p % M;
                const int d2 = dc * dc + dr * dr;
                if (d2 > r * r) continue;
                const std::size_t J = base + static_cast<std::size_t>(j), P = base + static_cast<std::size_t>(p);
                const double t = I[J] - I[P];
                w[J * n + P] = J == P ? 1.0 : std::exp(-d2 / 4.0 - t * t / 0.02);
            }
    }
    return w;
}

struct Labelling {
    const char* name;
    int pieces, M, N, r;
    std::size_t isolated;
    std::size_t segments; // label numbers drawn from 0 .. segments-1 (some unused), or n: one per node
    bool perNode;
};

const Labelling labellings[] = {
    {"grid, a segment per node", 1, 9, 11, 2, 0, 0, true},
    {"grid, scattered labels", 1, 10, 12, 2, 0, 40, false},
    {"three pieces, a segment per node", 3, 5, 6, 1, 0, 0, true},
    {"pieces and isolated nodes, scattered labels", 2, 6, 7, 2, 5, 30, false},
    {"one row, a segment per node", 1, 1, 60, 3, 0, 0, true},
};

// Runs check(name, graph, labels) for every labelling, each from its own seed.
template <typename Index, typename Check>
void forEachLabelling(const Check& check)
{
    std::mt19937 random(11);
    for (const Labelling& c : labellings) {
        std::size_t n = 0;
        const Graph<Index> g(n, piecesOfGrids(c.pieces, c.M, c.N, c.r, c.isolated, random, n));
        std::vector<std::uint32_t> label(n);
        std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(c.segments > 0 ? c.segments - 1 : 0));
        for (std::size_t j = 0; j < n; ++j) label[j] = c.perNode ? static_cast<std::uint32_t>(j) : pick(random);
        check(c.name, g, label, c.perNode ? n : c.segments);
    }
}

std::string difference(const std::vector<std::uint32_t>& expected, const std::vector<std::uint32_t>& got)
{
    std::ostringstream out;
    std::size_t differ = 0, first = expected.size();
    for (std::size_t j = 0; j < expected.size(); ++j)
        if (expected[j] != got[j] && differ++ == 0) first = j;
    out << differ << " of " << expected.size() << " labels differ";
    if (differ > 0) out << ", the first at node " << first << " (" << expected[first] << " expected, " << got[first] << ")";
    return out.str();
}

template <typename Index>
class SegmentMerge : public ::testing::Test {};
using IndexTypes = ::testing::Types<std::int64_t, std::uint32_t>;
TYPED_TEST_SUITE(SegmentMerge, IndexTypes);

const auto never = [] { return false; };

TYPED_TEST(SegmentMerge, MergeDownGivesTheReferenceLabels)
{
    forEachLabelling<TypeParam>([](const char* name, const Graph<TypeParam>& g, const std::vector<std::uint32_t>& label,
                                   std::size_t c) {
        for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, c / 2}) {
            std::vector<std::uint32_t> expected = label, got = label;
            const std::size_t expectedSegments = reference::referenceMergeDown(g.weights(), g.degree.data(), expected, c, k);
            bool done = false;
            const std::size_t segments = kway::mergeDown(g.weights(), g.degree.data(), got, c, k, never, done);
            EXPECT_TRUE(done);
            EXPECT_EQ(segments, expectedSegments) << name << ", k " << k;
            EXPECT_TRUE(got == expected) << name << ", k " << k << ": " << difference(expected, got);
        }
    });
}

TYPED_TEST(SegmentMerge, MergeSmallGivesTheReferenceLabels)
{
    forEachLabelling<TypeParam>([](const char* name, const Graph<TypeParam>& g, const std::vector<std::uint32_t>& label,
                                   std::size_t c) {
        for (const std::size_t minSize : {std::size_t{2}, std::size_t{5}, std::size_t{40}}) {
            std::vector<std::uint32_t> expected = label, got = label;
            const std::size_t expectedSegments =
                reference::referenceMergeSmall(g.weights(), g.degree.data(), expected, c, minSize);
            bool done = false;
            const std::size_t segments = kway::mergeSmall(g.weights(), g.degree.data(), got, c, minSize, never, done);
            EXPECT_TRUE(done);
            EXPECT_EQ(segments, expectedSegments) << name << ", minSize " << minSize;
            EXPECT_TRUE(got == expected) << name << ", minSize " << minSize << ": " << difference(expected, got);
        }
    });
}

TYPED_TEST(SegmentMerge, MergeWeakGivesTheReferenceLabels)
{
    forEachLabelling<TypeParam>([](const char* name, const Graph<TypeParam>& g, const std::vector<std::uint32_t>& label,
                                   std::size_t c) {
        for (const double maxNcut : {0.02, 0.3, 1.0, 1.9}) {
            std::vector<std::uint32_t> expected = label, got = label;
            const std::size_t used = kway::renumber(expected, c);
            kway::renumber(got, c);
            const std::size_t expectedSegments =
                reference::referenceMergeWeak(g.weights(), g.degree.data(), expected, used, maxNcut);
            bool done = false;
            const std::size_t segments = kway::mergeWeak(g.weights(), g.degree.data(), got, used, maxNcut, never, done);
            EXPECT_TRUE(done);
            EXPECT_EQ(segments, expectedSegments) << name << ", maxNcut " << maxNcut;
            EXPECT_TRUE(got == expected) << name << ", maxNcut " << maxNcut << ": " << difference(expected, got);
        }
    });
}

// Two hub nodes, each joined by weight 1e-3 to one node of each of its
// m = 5 cliques (4 nodes, weights 1), self-weight 1e-4: with the cliques
// and the hubs as the segments, the least ncut comes from merging the two
// hubs, which do not touch (both r = 0.98; a hub and a clique give about
// r - 0.98 (m - 3) 1e-3 / 12).
TYPED_TEST(SegmentMerge, MergeDownFindsPairsThatDoNotTouch)
{
    constexpr std::size_t m = 5, clique = 4, hubs = 2;
    constexpr std::size_t n = hubs * m * clique + hubs;
    std::vector<double> w(n * n, 0.0); // n*n
    std::vector<std::uint32_t> label(n);
    for (std::size_t b = 0; b < hubs * m; ++b)
        for (std::size_t i = 0; i < clique; ++i) {
            label[b * clique + i] = static_cast<std::uint32_t>(b);
            for (std::size_t t = 0; t < clique; ++t) w[(b * clique + i) * n + b * clique + t] = 1.0;
        }
    for (std::size_t h = 0; h < hubs; ++h) {
        const std::size_t hub = hubs * m * clique + h;
        label[hub] = static_cast<std::uint32_t>(hubs * m + h);
        w[hub * n + hub] = 1e-4;
        for (std::size_t b = h * m; b < (h + 1) * m; ++b) w[hub * n + b * clique] = w[b * clique * n + hub] = 1e-3;
    }
    const Graph<TypeParam> g(n, w);
    const std::size_t c = hubs * m + hubs;
    for (std::size_t k = c - 1; k >= 1; --k) {
        std::vector<std::uint32_t> expected = label, got = label;
        reference::referenceMergeDown(g.weights(), g.degree.data(), expected, c, k);
        bool done = false;
        kway::mergeDown(g.weights(), g.degree.data(), got, c, k, never, done);
        EXPECT_TRUE(got == expected) << "k " << k << ": " << difference(expected, got);
        if (k == c - 1) { // the fixture does what it is for: the hubs merged first
            EXPECT_EQ(expected[n - 1], expected[n - 2]);
        }
    }
}

// A poll that says stop ends each merge at its first poll.
TYPED_TEST(SegmentMerge, StopWhenPolled)
{
    forEachLabelling<TypeParam>([](const char* name, const Graph<TypeParam>& g, const std::vector<std::uint32_t>& label,
                                   std::size_t c) {
        std::size_t polls = 0;
        const auto stop = [&] { return ++polls > 0; };
        std::vector<std::uint32_t> l = label;
        bool done = true;
        kway::mergeDown(g.weights(), g.degree.data(), l, c, 1, stop, done);
        EXPECT_FALSE(done) << name << ": mergeDown";
        l = label;
        done = true;
        kway::mergeSmall(g.weights(), g.degree.data(), l, c, c, stop, done);
        EXPECT_FALSE(done) << name << ": mergeSmall";
        l = label;
        done = true;
        kway::mergeWeak(g.weights(), g.degree.data(), l, kway::renumber(l, c), 0.0, stop, done);
        EXPECT_FALSE(done) << name << ": mergeWeak";
        EXPECT_EQ(polls, 3u) << name;
    });
}

} // namespace
