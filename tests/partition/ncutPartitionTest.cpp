// The choice between the recursive and the k-way partition, and the k-way
// partition's maxNcut merges, against plain references: the two methods run
// on their own, the normalized cuts summed over a dense W, and the merges
// redone by trying every pair. Also: thread counts and an interrupt.
#include "ncutPartition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using torvanel::ncut::SparseSymmetric;
namespace partition = torvanel::partition;

// An M-by-N grid joined within distance 2, W = exp(-dist^2 / 4 - dI^2 / sigma^2),
// of intensities given per pixel plus noise; held dense and compressed.
struct Grid {
    std::size_t n = 0;
    std::vector<double> dense; // n*n
    std::vector<std::int64_t> Jc, Ir;
    std::vector<double> Pr;

    SparseSymmetric<std::int64_t> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
    double w(std::size_t p, std::size_t j) const { return dense[p + n * j]; }
};

Grid grid(int M, int N, double (*level)(int r, int c, int M, int N), double noise, double sigma, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, noise);
    Grid g;
    g.n = std::size_t(M * N);
    std::vector<double> I(g.n);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r) I[std::size_t(r + M * c)] = level(r, c, M, N) + gauss(rng);
    g.dense.assign(g.n * g.n, 0.0);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r)
            for (int dc = -2; dc <= 2; ++dc)
                for (int dr = -2; dr <= 2; ++dr) {
                    const int rr = r + dr, cc = c + dc;
                    if (dr * dr + dc * dc > 4 || rr < 0 || rr >= M || cc < 0 || cc >= N) continue;
                    const std::size_t j = std::size_t(r + M * c), p = std::size_t(rr + M * cc);
                    const double d = I[p] - I[j];
                    g.dense[p + g.n * j] = std::exp(-double(dr * dr + dc * dc) / 4 - d * d / (sigma * sigma));
                }
    g.Jc.push_back(0);
    for (std::size_t j = 0; j < g.n; ++j) {
        for (std::size_t p = 0; p < g.n; ++p)
            if (g.dense[p + g.n * j] != 0) {
                g.Ir.push_back(std::int64_t(p));
                g.Pr.push_back(g.dense[p + g.n * j]);
            }
        g.Jc.push_back(std::int64_t(g.Ir.size()));
    }
    return g;
}

// A ramp with a brighter disc and a faint square: the greedy recursion and
// the k-way discretization need not agree.
double rampAndShapes(int r, int c, int M, int N)
{
    const double ramp = 0.2 + 0.25 * c / N;
    const double dr = r - 0.35 * M, dc = c - 0.3 * N;
    if (dr * dr + dc * dc < 0.04 * M * N) return 0.9;
    if (r > M / 2 && c > N / 2 && r < M - 2 && c < N - 2) return ramp + 0.15;
    return ramp;
}

// rampAndShapes's regions: 1 the ramp, 2 the disc, 3 the square.
double rampAndShapesRegion(int r, int c, int M, int N)
{
    const double level = rampAndShapes(r, c, M, N);
    return level == 0.9 ? 2 : (level > 0.2 + 0.25 * c / N ? 3 : 1);
}

// Three vertical bands of distinct levels.
double bands(int, int c, int, int N) { return c < N / 3 ? 0.1 : (c < 2 * N / 3 ? 0.5 : 0.9); }

// sum over segments s of cut(s) / vol(s), over the dense W; labels 1, 2, ...
double denseNcut(const Grid& g, const std::vector<double>& label)
{
    const std::size_t c = std::size_t(*std::max_element(label.begin(), label.end()));
    std::vector<double> cut(c, 0.0), vol(c, 0.0);
    for (std::size_t j = 0; j < g.n; ++j)
        for (std::size_t p = 0; p < g.n; ++p) {
            const std::size_t s = std::size_t(label[j]) - 1;
            vol[s] += g.w(p, j);
            if (label[p] != label[j]) cut[s] += g.w(p, j);
        }
    double ncut = 0;
    for (std::size_t s = 0; s < c; ++s)
        if (vol[s] > 0) ncut += cut[s] / vol[s];
    return ncut;
}

// The m leading nontrivial generalized eigenvectors, n-by-m.
std::vector<double> vectorsOf(const Grid& g, std::size_t m)
{
    std::vector<double> Y(g.n * (m + 1)), lambda(m + 1);
    torvanel::ncut::Options o;
    torvanel::ncut::Report report;
    EXPECT_EQ(torvanel::ncut::solve(g.view(), m + 1, o, torvanel::ncut::Result{Y.data(), lambda.data()}, report),
              torvanel::ncut::Status::converged);
    return std::vector<double>(Y.begin() + std::ptrdiff_t(g.n), Y.end());
}

struct Partitioned {
    std::vector<double> labels;
    partition::Report report;
    partition::Choice choice;
    partition::Status status;
};

Partitioned run(const Grid& g, const std::vector<double>& start, std::size_t m, const partition::Options& o,
                partition::Method method, const double* given = nullptr)
{
    Partitioned r;
    r.labels.assign(g.n, 0);
    r.status = partition::ncutPartition(g.view(), start.data(), m, given, o, method, r.labels.data(), r.report, r.choice);
    return r;
}

std::size_t segmentsOf(const std::vector<double>& label)
{
    return std::size_t(*std::max_element(label.begin(), label.end()));
}

struct Case {
    const char* name;
    int M, N;
    double (*level)(int, int, int, int);
    std::size_t vectors, maxSegments;
};

const Case cases[] = {
    {"ramp and shapes, 4 segments", 18, 24, rampAndShapes, 7, 4},
    {"ramp and shapes, 6 segments", 18, 24, rampAndShapes, 9, 6},
    {"three bands, 3 segments", 12, 21, bands, 6, 3},
};

// 'auto' gives the labels of whichever of the two methods, run on their
// own, has the lower k-way cut at the recursive one's count of segments, and
// reports both cuts; every cut reported is the dense sum's.
TEST(NcutPartition, AutomaticKeepsTheBetterMethod)
{
    std::vector<partition::Method> winners;
    for (const Case& c : cases) {
        const Grid g = grid(c.M, c.N, c.level, 0.02, 0.1, 5);
        const std::vector<double> start = vectorsOf(g, c.vectors);
        partition::Options o;
        o.maxSegments = c.maxSegments;
        o.maxNcut = 1;
        o.minSize = 4;
        const Partitioned recursive = run(g, start, c.vectors, o, partition::Method::recursive);
        partition::Options asMany = o;
        asMany.maxSegments = recursive.report.segments;
        asMany.maxNcut = std::numeric_limits<double>::infinity();
        const Partitioned kway = run(g, start, c.vectors, asMany, partition::Method::kway);
        const Partitioned automatic = run(g, start, c.vectors, o, partition::Method::automatic);
        ASSERT_EQ(automatic.status, partition::Status::done) << c.name;
        const bool kwayWins = segmentsOf(kway.labels) == recursive.report.segments && kway.report.ncut < recursive.report.ncut;
        EXPECT_EQ(automatic.labels, kwayWins ? kway.labels : recursive.labels) << c.name;
        EXPECT_EQ(automatic.choice.method, kwayWins ? partition::Method::kway : partition::Method::recursive) << c.name;
        EXPECT_EQ(automatic.choice.recursiveNcut, recursive.report.ncut) << c.name;
        EXPECT_EQ(automatic.choice.kwayNcut, kway.report.ncut) << c.name;
        EXPECT_EQ(automatic.report.products, recursive.report.products) << c.name;
        EXPECT_LE(automatic.report.ncut, recursive.report.ncut) << c.name;
        for (const Partitioned* r : {&recursive, &kway, &automatic}) {
            EXPECT_NEAR(r->report.ncut, denseNcut(g, r->labels), 1e-12) << c.name;
            EXPECT_EQ(r->report.segments, segmentsOf(r->labels)) << c.name;
        }
        EXPECT_TRUE(std::isnan(recursive.choice.kwayNcut) && std::isnan(kway.choice.recursiveNcut)) << c.name;
        winners.push_back(automatic.choice.method);
    }
    // The cases are chosen so that each method wins somewhere.
    EXPECT_NE(std::count(winners.begin(), winners.end(), partition::Method::kway), 0);
    EXPECT_NE(std::count(winners.begin(), winners.end(), partition::Method::recursive), 0);
}

// The k-way method with maxNcut: the result is the unmerged one with pairs
// merged exactly as trying every pair does (the highest two-way cut at or
// above maxNcut first), and no pair left at or above it.
TEST(NcutPartition, KwayMergesPairsAtOrAboveMaxNcut)
{
    const Grid g = grid(18, 24, rampAndShapes, 0.02, 0.1, 5);
    const std::vector<double> start = vectorsOf(g, 9);
    partition::Options o;
    o.maxSegments = 6;
    o.minSize = 4;
    o.maxNcut = std::numeric_limits<double>::infinity();
    const Partitioned free = run(g, start, 9, o, partition::Method::kway);
    ASSERT_GE(free.report.segments, 4u);

    // Two-way cuts of every pair of segments of labels (1, 2, ...), dense.
    const auto pairCuts = [&](const std::vector<double>& label, std::size_t c) {
        std::vector<double> between(c * c, 0.0), vol(c, 0.0);
        for (std::size_t j = 0; j < g.n; ++j)
            for (std::size_t p = 0; p < g.n; ++p) {
                const std::size_t a = std::size_t(label[j]) - 1, b = std::size_t(label[p]) - 1;
                vol[a] += g.w(p, j);
                if (a != b) between[a * c + b] += g.w(p, j);
            }
        std::vector<double> cut(c * c, 0.0);
        for (std::size_t a = 0; a < c; ++a)
            for (std::size_t b = 0; b < c; ++b)
                if (a != b) cut[a * c + b] = between[a * c + b] / vol[a] + between[a * c + b] / vol[b];
        return cut;
    };
    const std::vector<double> cuts = pairCuts(free.labels, free.report.segments);
    std::vector<double> sorted(cuts);
    std::sort(sorted.begin(), sorted.end());
    for (const double maxNcut : {sorted[sorted.size() - 1] * 0.999, sorted[sorted.size() * 3 / 4], 0.0}) {
        // The reference: merge on the free labels, pair by pair.
        std::vector<double> expected = free.labels;
        for (;;) {
            const std::size_t c = segmentsOf(expected);
            const std::vector<double> cut = pairCuts(expected, c);
            std::size_t a = c, b = c;
            for (std::size_t s = 0; s < c; ++s)
                for (std::size_t t = s + 1; t < c; ++t)
                    if (cut[s * c + t] > 0 && cut[s * c + t] >= maxNcut && (a == c || cut[s * c + t] > cut[a * c + b])) {
                        a = s;
                        b = t;
                    }
            if (a == c) break;
            for (double& l : expected) {
                if (l == double(b + 1)) l = double(a + 1);
                if (l > double(b + 1)) l -= 1;
            }
        }
        partition::Options withMax = o;
        withMax.maxNcut = maxNcut;
        const Partitioned merged = run(g, start, 9, withMax, partition::Method::kway);
        const std::string what = "maxNcut " + std::to_string(maxNcut);
        ASSERT_EQ(merged.report.segments, segmentsOf(expected)) << what;
        // Same partition up to the names of the segments.
        std::vector<double> name(merged.report.segments + 1, 0);
        for (std::size_t j = 0; j < g.n; ++j) {
            double& seen = name[std::size_t(expected[j])];
            if (seen == 0) seen = merged.labels[j];
            EXPECT_EQ(seen, merged.labels[j]) << what << ", node " << j;
        }
        const std::vector<double> left = pairCuts(merged.labels, merged.report.segments);
        for (const double cut : left) EXPECT_TRUE(cut == 0 || cut < maxNcut) << what;
        EXPECT_NEAR(merged.report.ncut, denseNcut(g, merged.labels), 1e-12) << what;
    }
}

// An over-segmentation given (each region cut in two, left and right):
// the k-way method merges it back into the regions, where the
// discretization of two vectors alone cannot find them, and says so; given
// labels that merge worse than the discretization are left.
TEST(NcutPartition, KwayMergesAGivenOverSegmentation)
{
    const int M = 18, N = 24;
    const Grid g = grid(M, N, rampAndShapes, 0.02, 0.1, 5);
    std::vector<double> truth(g.n), split(g.n);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r) {
            const std::size_t j = std::size_t(r + M * c);
            truth[j] = rampAndShapesRegion(r, c, M, N);
            split[j] = 2 * truth[j] - (c < N / 2 ? 1 : 0);
        }
    const std::vector<double> start = vectorsOf(g, 1);
    partition::Options o;
    o.maxSegments = 3;
    o.minSize = 4;
    const Partitioned alone = run(g, start, 1, o, partition::Method::kway);
    const Partitioned merged = run(g, start, 1, o, partition::Method::kway, split.data());
    EXPECT_TRUE(alone.report.segments < 3 || alone.report.ncut > 1.5 * denseNcut(g, truth))
        << "two vectors should not find the regions";
    EXPECT_TRUE(merged.choice.kwayFromLabels);
    EXPECT_LE(merged.report.ncut, denseNcut(g, truth) * (1 + 1e-12));
    EXPECT_NEAR(merged.report.ncut, denseNcut(g, merged.labels), 1e-12);
    std::size_t differ = 0;
    std::vector<double> name(4, 0);
    for (std::size_t j = 0; j < g.n; ++j) {
        double& seen = name[std::size_t(truth[j])];
        if (seen == 0) seen = merged.labels[j];
        differ += seen != merged.labels[j];
    }
    EXPECT_LE(differ, g.n / 50) << "nodes off the regions";
    // One segment given: fewer than the discretization of five vectors makes.
    const std::vector<double> wide = vectorsOf(g, 5), one(g.n, 1.0);
    const Partitioned five = run(g, wide, 5, o, partition::Method::kway);
    ASSERT_EQ(five.report.segments, 3u);
    const Partitioned ignored = run(g, wide, 5, o, partition::Method::kway, one.data());
    EXPECT_FALSE(ignored.choice.kwayFromLabels);
    EXPECT_EQ(ignored.labels, five.labels);
}

// The k-way method gives the same bits on 1, 3 and 8 threads; a poll that
// says stop ends it as interrupted.
TEST(NcutPartition, KwayThreadsAndInterrupt)
{
    const Grid g = grid(18, 24, rampAndShapes, 0.02, 0.1, 7);
    const std::vector<double> start = vectorsOf(g, 7);
    partition::Options o;
    o.maxSegments = 4;
    o.minSize = 4;
    o.solve.threads = 1;
    const Partitioned one = run(g, start, 7, o, partition::Method::kway);
    for (const std::size_t threads : {std::size_t{3}, std::size_t{8}}) {
        o.solve.threads = threads;
        const Partitioned many = run(g, start, 7, o, partition::Method::kway);
        EXPECT_EQ(many.labels, one.labels) << threads << " threads";
        EXPECT_EQ(many.report.ncut, one.report.ncut) << threads << " threads";
    }
    int polls = 0;
    o.solve.interrupted = [](void* context) { return ++*static_cast<int*>(context) > 1; };
    o.solve.interruptContext = &polls;
    for (const partition::Method method : {partition::Method::kway, partition::Method::automatic}) {
        polls = 0;
        EXPECT_EQ(run(g, start, 7, o, method).status, partition::Status::interrupted);
        EXPECT_GT(polls, 1);
    }
}

} // namespace
