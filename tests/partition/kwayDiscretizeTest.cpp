// kwayDiscretize on small graphs of known clusters. The eigenvectors come
// from a dense solve of N = D^-1/2 W D^-1/2 (y = D^-1/2 v, the largest
// eigenvalues of N first), the labels are compared with the clusters up to
// renaming, and the ncut with a sum over every pair of nodes of a dense W.
// Both index types of the hosts (MATLAB's size_t, 32-bit).
#include "kwayDiscretize.hpp"
#include "sparseSymmetric.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using torvanel::partition::KwayOptions;
using torvanel::partition::KwayResult;

// A dense symmetric W and its compressed columns (every nonzero stored, the
// diagonal too), in the index type of the host.
template <typename Index>
struct Graph {
    Eigen::MatrixXd dense;
    std::vector<Index> Jc, Ir;
    std::vector<double> Pr, degree;

    explicit Graph(const Eigen::MatrixXd& w) : dense(w)
    {
        const std::size_t n = static_cast<std::size_t>(w.rows());
        Jc.push_back(0);
        for (std::size_t j = 0; j < n; ++j) {
            double d = 0;
            for (std::size_t p = 0; p < n; ++p) {
                const double value = w(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(j));
                if (value == 0) continue;
                Ir.push_back(static_cast<Index>(p));
                Pr.push_back(value);
                d += value;
            }
            Jc.push_back(static_cast<Index>(Ir.size()));
            degree.push_back(d);
        }
    }
    torvanel::ncut::SparseSymmetric<Index> weights() const { return {degree.size(), Jc.data(), Ir.data(), Pr.data()}; }
};

// The m generalized eigenvectors of (D - W) y = lambda D y of least lambda,
// n by m column major; a node of degree 0 gets 0.
Eigen::MatrixXd leadingVectors(const Eigen::MatrixXd& w, Eigen::Index m)
{
    const Eigen::Index n = w.rows();
    const Eigen::VectorXd d = w.rowwise().sum();
    Eigen::VectorXd scale(n);
    for (Eigen::Index i = 0; i < n; ++i) scale(i) = d(i) > 0 ? 1 / std::sqrt(d(i)) : 0;
    const Eigen::MatrixXd N = scale.asDiagonal() * w * scale.asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(N);
    Eigen::MatrixXd Y(n, m);
    for (Eigen::Index c = 0; c < m; ++c) Y.col(c) = scale.cwiseProduct(eig.eigenvectors().col(n - 1 - c));
    return Y;
}

// sum over segments s of (sum_{l(j)=s, l(p)!=s} W(p,j)) / (sum_{l(j)=s} sum_p W(p,j)).
double referenceNcut(const Eigen::MatrixXd& w, const std::vector<std::uint32_t>& label)
{
    std::map<std::uint32_t, std::pair<double, double>> cutAndVolume;
    for (Eigen::Index j = 0; j < w.rows(); ++j)
        for (Eigen::Index p = 0; p < w.rows(); ++p) {
            auto& [cut, volume] = cutAndVolume[label[static_cast<std::size_t>(j)]];
            volume += w(p, j);
            if (label[static_cast<std::size_t>(p)] != label[static_cast<std::size_t>(j)]) cut += w(p, j);
        }
    double ncut = 0;
    for (const auto& [s, cv] : cutAndVolume)
        if (cv.second > 0) ncut += cv.first / cv.second;
    return ncut;
}

// Empty when a and b are the same partition up to the names of the parts,
// else the table of counts by a (rows) and b.
std::string partitionDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    std::map<std::uint32_t, std::uint32_t> ab, ba;
    bool same = a.size() == b.size();
    for (std::size_t i = 0; same && i < a.size(); ++i) {
        const auto x = ab.emplace(a[i], b[i]).first->second;
        const auto y = ba.emplace(b[i], a[i]).first->second;
        same = x == b[i] && y == a[i];
    }
    if (same) return "";
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> counts;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) ++counts[{a[i], b[i]}];
    std::ostringstream out;
    out << "labels differ; (truth, got): count";
    for (const auto& [key, count] : counts) out << " (" << key.first << "," << key.second << "):" << count;
    return out.str();
}

// c cliques of the given sizes, weights in [0.5, 1] within, each pair of
// consecutive cliques joined by `bridges` edges of weight `bridge`.
Eigen::MatrixXd cliques(const std::vector<int>& sizes, int bridges, double bridge, std::uint32_t seed,
                        std::vector<std::uint32_t>& truth)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.5, 1.0);
    truth.clear();
    std::vector<int> start;
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        start.push_back(static_cast<int>(truth.size()));
        truth.insert(truth.end(), static_cast<std::size_t>(sizes[c]), static_cast<std::uint32_t>(c));
    }
    const int n = static_cast<int>(truth.size());
    Eigen::MatrixXd w = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j)
            if (truth[static_cast<std::size_t>(i)] == truth[static_cast<std::size_t>(j)]) w(i, j) = w(j, i) = uniform(random);
    for (std::size_t c = 0; c + 1 < sizes.size(); ++c)
        for (int b = 0; b < bridges; ++b) {
            const int i = start[c] + b % sizes[c];
            const int j = start[c + 1] + (b * 7) % sizes[c + 1];
            w(i, j) = w(j, i) = bridge;
        }
    return w;
}

// An M-by-N grid of pixels of the region levels given by truth plus noise,
// joined within distance 2: W = exp(-(dr^2 + dc^2) / 4 - (I_p - I_j)^2 / sigma^2).
Eigen::MatrixXd grid(int M, int N, const std::vector<std::uint32_t>& truth, const std::vector<double>& level,
                     double noise, double sigma, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    const int n = M * N;
    std::vector<double> I(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) I[static_cast<std::size_t>(i)] = level[truth[static_cast<std::size_t>(i)]] + gauss(random);
    Eigen::MatrixXd w = Eigen::MatrixXd::Zero(n, n);
    for (int j = 0; j < n; ++j)
        for (int p = 0; p < n; ++p) {
            const int dr = p % M - j % M, dc = p / M - j / M;
            if (dr * dr + dc * dc > 4) continue;
            const double di = I[static_cast<std::size_t>(p)] - I[static_cast<std::size_t>(j)];
            w(p, j) = std::exp(-(dr * dr + dc * dc) / 4.0 - di * di / (sigma * sigma));
        }
    return w;
}

// Regions of a 16 x 20 grid: a left and a right half, and a square across them.
std::vector<std::uint32_t> gridRegions(int M, int N, int regions)
{
    std::vector<std::uint32_t> truth(static_cast<std::size_t>(M * N));
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r) {
            std::uint32_t s = c < N / 2 ? 0 : 1;
            if (regions == 3 && r >= M / 4 && r < 3 * M / 4 && c >= N / 3 && c < 2 * N / 3) s = 2;
            truth[static_cast<std::size_t>(c * M + r)] = s;
        }
    return truth;
}

template <typename Index>
KwayResult run(const Graph<Index>& g, const Eigen::MatrixXd& Y, const KwayOptions& options)
{
    return torvanel::partition::kwayDiscretize(g.weights(), g.degree.data(), Y.data(),
                                               static_cast<std::size_t>(Y.cols()), options);
}

// Labels within 0 .. segments-1, each used, and the ncut reported equal to
// the dense sum's.
void expectConsistent(const KwayResult& r, const Eigen::MatrixXd& w, const std::string& what)
{
    std::vector<char> used(r.segments, 0);
    for (std::uint32_t l : r.labels) {
        ASSERT_LT(l, r.segments) << what;
        used[l] = 1;
    }
    for (std::size_t s = 0; s < r.segments; ++s) EXPECT_TRUE(used[s]) << what << ": segment " << s << " unused";
    const double reference = referenceNcut(w, r.labels);
    EXPECT_TRUE(std::isfinite(r.ncut)) << what;
    EXPECT_NEAR(r.ncut, reference, 1e-13 * (1 + reference)) << what;
}

template <typename Index>
class KwayDiscretize : public ::testing::Test {};
using IndexTypes = ::testing::Types<std::size_t, std::uint32_t>;
TYPED_TEST_SUITE(KwayDiscretize, IndexTypes);

struct ClusterCase {
    const char* name;
    std::vector<int> sizes;
    int bridges;
    double bridge;
    std::size_t vectors; // eigenvectors given (segments: as many as clusters)
};

TYPED_TEST(KwayDiscretize, FindsWeaklyJoinedCliques)
{
    const std::vector<ClusterCase> cases = {
        {"2 equal cliques", {10, 10}, 3, 0.05, 2},
        {"3 cliques of unequal size", {6, 15, 9}, 2, 0.02, 3},
        {"4 cliques", {8, 8, 12, 5}, 4, 0.05, 4},
        {"5 cliques, 7 vectors", {7, 9, 11, 6, 8}, 3, 0.03, 7},
        {"6 cliques, strong bridges", {10, 10, 10, 10, 10, 10}, 5, 0.3, 6},
    };
    std::uint32_t seed = 11;
    for (const ClusterCase& c : cases) {
        std::vector<std::uint32_t> truth;
        const Eigen::MatrixXd w = cliques(c.sizes, c.bridges, c.bridge, seed++, truth);
        const Graph<TypeParam> g(w);
        const Eigen::MatrixXd Y = leadingVectors(w, static_cast<Eigen::Index>(c.vectors));
        for (std::size_t passes : {std::size_t{0}, std::size_t{20}}) {
            KwayOptions options;
            options.segments = c.sizes.size();
            options.refinePasses = passes;
            const KwayResult r = run(g, Y, options);
            const std::string what = std::string(c.name) + ", passes " + std::to_string(passes);
            EXPECT_EQ(partitionDifference(truth, r.labels), "") << what;
            EXPECT_EQ(r.segments, c.sizes.size()) << what;
            expectConsistent(r, w, what);
            EXPECT_NEAR(r.ncut, referenceNcut(w, truth), 1e-13) << what;
        }
    }
}

TYPED_TEST(KwayDiscretize, FindsGridRegions)
{
    struct Case {
        const char* name;
        int regions;
        std::vector<double> level;
        double noise;
    } cases[] = {
        {"halves", 2, {0.2, 0.8}, 0.03},
        {"halves and a square", 3, {0.1, 0.5, 0.9}, 0.03},
        {"halves and a square, noisier", 3, {0.1, 0.5, 0.9}, 0.06},
    };
    const int M = 16, N = 20;
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> truth = gridRegions(M, N, c.regions);
        const Eigen::MatrixXd w = grid(M, N, truth, c.level, c.noise, 0.15, 5);
        const Graph<TypeParam> g(w);
        KwayOptions options;
        options.segments = static_cast<std::size_t>(c.regions);
        options.restarts = 4;
        const KwayResult r = run(g, leadingVectors(w, c.regions), options);
        EXPECT_EQ(partitionDifference(truth, r.labels), "") << c.name;
        expectConsistent(r, w, c.name);
        EXPECT_LE(r.ncut, r.mergedNcut) << c.name << ": the moves may only lower the ncut";
    }
}

// Flipping the sign of columns of Y, or mixing them by an orthogonal Q,
// leaves the rows' lengths and the products X R as they were: the same
// partition and ncut.
TYPED_TEST(KwayDiscretize, IgnoresSignsAndRotationsOfTheVectors)
{
    std::vector<std::uint32_t> truth;
    const Eigen::MatrixXd w = cliques({9, 12, 7, 10}, 4, 0.08, 21, truth);
    const Graph<TypeParam> g(w);
    const Eigen::MatrixXd Y = leadingVectors(w, 4);
    KwayOptions options;
    options.segments = 4;
    options.restarts = 3;
    const KwayResult base = run(g, Y, options);
    ASSERT_EQ(partitionDifference(truth, base.labels), "");

    std::mt19937 random(3);
    std::normal_distribution<double> gauss;
    for (int trial = 0; trial < 6; ++trial) {
        Eigen::MatrixXd Q(4, 4);
        for (Eigen::Index i = 0; i < Q.size(); ++i) Q(i) = gauss(random);
        Q = Eigen::HouseholderQR<Eigen::MatrixXd>(Q).householderQ();
        Eigen::MatrixXd flipped = Y;
        for (Eigen::Index c = 0; c < 4; ++c)
            if ((trial >> c) & 1) flipped.col(c) = -flipped.col(c);
        for (const auto& [what, Z] : {std::pair<std::string, Eigen::MatrixXd>{"signs", flipped},
                                      std::pair<std::string, Eigen::MatrixXd>{"rotation", Y * Q}}) {
            const KwayResult r = run(g, Z, options);
            const std::string name = what + " trial " + std::to_string(trial);
            EXPECT_EQ(partitionDifference(base.labels, r.labels), "") << name;
            EXPECT_NEAR(r.ncut, base.ncut, 1e-14) << name;
        }
    }
}

// One segment asked for; a node of no weight at all; a node of zero degree
// with a zero row; every row the same; Y all zero; more segments than nodes.
TYPED_TEST(KwayDiscretize, DegenerateInputsGiveFiniteResults)
{
    std::vector<std::uint32_t> truth;
    const Eigen::MatrixXd w = cliques({6, 8}, 2, 0.05, 31, truth);
    const Graph<TypeParam> g(w);
    const Eigen::MatrixXd Y = leadingVectors(w, 3);

    KwayOptions one;
    one.segments = 1;
    const KwayResult single = run(g, Y, one);
    EXPECT_EQ(single.segments, 1u);
    EXPECT_EQ(single.ncut, 0.0);
    for (std::uint32_t l : single.labels) EXPECT_EQ(l, 0u);

    // Node 14 joined to nothing: column empty, degree 0, its row of Y 0 or
    // the unit vector a solver gives an isolated node.
    Eigen::MatrixXd isolated = Eigen::MatrixXd::Zero(15, 15);
    isolated.topLeftCorner(14, 14) = w;
    const Graph<TypeParam> gi(isolated);
    for (const bool unitRow : {false, true}) {
        Eigen::MatrixXd Yi = leadingVectors(isolated, 3);
        if (unitRow) Yi(14, 0) = 1;
        KwayOptions options;
        options.segments = 2;
        const KwayResult r = run(gi, Yi, options);
        const std::string what = unitRow ? "isolated node, unit row" : "isolated node, zero row";
        expectConsistent(r, isolated, what);
        std::vector<std::uint32_t> head(r.labels.begin(), r.labels.begin() + 14);
        EXPECT_EQ(partitionDifference(truth, head), "") << what;
    }

    // Repeated rows: every row the same, or all 0: nothing to tell the
    // nodes apart, one segment (or any, with a finite ncut).
    for (const double value : {0.0, 0.3}) {
        const Eigen::MatrixXd same = Eigen::MatrixXd::Constant(14, 3, value);
        KwayOptions options;
        options.segments = 3;
        options.restarts = 2;
        const KwayResult r = run(g, same, options);
        expectConsistent(r, w, "rows all " + std::to_string(value));
        EXPECT_EQ(r.segments, 1u) << value;
    }

    // Duplicated rows within the clusters (each cluster's rows equal).
    Eigen::MatrixXd blocky(14, 2);
    for (Eigen::Index i = 0; i < 14; ++i) blocky.row(i) = truth[static_cast<std::size_t>(i)] == 0 ? Eigen::RowVector2d(1, 1) : Eigen::RowVector2d(1, -0.5);
    KwayOptions two;
    two.segments = 2;
    const KwayResult r = run(g, blocky, two);
    EXPECT_EQ(partitionDifference(truth, r.labels), "") << "rows repeated within clusters";
    expectConsistent(r, w, "rows repeated within clusters");

    KwayOptions many;
    many.segments = 40; // more than the 14 nodes
    const KwayResult r40 = run(g, Y, many);
    expectConsistent(r40, w, "40 segments of 14 nodes");
    EXPECT_LE(r40.segments, 3u); // no more than there are vectors to tell them apart
}

// Discretized into as many segments as cliques and merged into fewer: on
// these graphs the greedy merges reach the grouping of the cliques of least
// ncut, found by trying every grouping.
TYPED_TEST(KwayDiscretize, MergesOverSegmentsIntoTheBestGrouping)
{
    struct Case {
        const char* name;
        std::vector<int> sizes;
        std::vector<double> bridges; // weight between consecutive cliques
        std::size_t segments;
    } cases[] = {
        {"4 cliques into 2", {8, 10, 9, 7}, {0.2, 0.02, 0.3}, 2},
        {"5 cliques into 3", {6, 9, 8, 10, 7}, {0.25, 0.01, 0.02, 0.3}, 3},
        {"6 cliques into 2", {7, 7, 9, 8, 6, 10}, {0.3, 0.2, 0.01, 0.25, 0.2}, 2},
    };
    std::uint32_t seed = 51;
    for (const Case& c : cases) {
        std::vector<std::uint32_t> clique;
        Eigen::MatrixXd w = cliques(c.sizes, 0, 0, seed++, clique);
        std::vector<Eigen::Index> start = {0};
        for (int size : c.sizes) start.push_back(start.back() + size);
        for (std::size_t b = 0; b < c.bridges.size(); ++b)
            for (int e = 0; e < 4; ++e) {
                const Eigen::Index i = start[b] + e, j = start[b + 1] + e;
                w(i, j) = w(j, i) = c.bridges[b];
            }
        const std::size_t cliqueCount = c.sizes.size();
        // Every grouping of the cliques into `segments` nonempty groups.
        double bestNcut = std::numeric_limits<double>::infinity();
        std::vector<std::uint32_t> bestLabels;
        std::vector<std::uint32_t> group(cliqueCount, 0);
        for (;;) {
            std::vector<char> used(c.segments, 0);
            for (std::uint32_t g : group) used[g] = 1;
            if (std::find(used.begin(), used.end(), 0) == used.end()) {
                std::vector<std::uint32_t> labels;
                for (std::uint32_t q : clique) labels.push_back(group[q]);
                const double ncut = referenceNcut(w, labels);
                if (ncut < bestNcut) {
                    bestNcut = ncut;
                    bestLabels = labels;
                }
            }
            std::size_t t = 0;
            while (t < cliqueCount && ++group[t] == c.segments) group[t++] = 0;
            if (t == cliqueCount) break;
        }
        const Graph<TypeParam> g(w);
        KwayOptions options;
        options.segments = c.segments;
        options.overSegments = cliqueCount;
        const KwayResult r = run(g, leadingVectors(w, static_cast<Eigen::Index>(cliqueCount)), options);
        EXPECT_EQ(partitionDifference(bestLabels, r.labels), "") << c.name;
        EXPECT_NEAR(r.ncut, bestNcut, 1e-14) << c.name;
        expectConsistent(r, w, c.name);
        // Without the extra segments the discretization in `segments` columns of the same vectors.
        options.overSegments = 0;
        const KwayResult plain = run(g, leadingVectors(w, static_cast<Eigen::Index>(cliqueCount)), options);
        expectConsistent(plain, w, std::string(c.name) + ", no over-segmentation");
        EXPECT_GE(plain.ncut, bestNcut - 1e-14) << c.name;
    }
}

// Restarts add to the ones before (the same first rows, then more), so
// more of them never give a higher ncut; the result reported is the best
// one's, consistent with its labels; with fewerVectors too (restart 0
// uses every vector either way).
TYPED_TEST(KwayDiscretize, MoreRestartsNeverRaiseTheNcut)
{
    const int M = 14, N = 18;
    const std::vector<std::uint32_t> truth = gridRegions(M, N, 3);
    const Eigen::MatrixXd w = grid(M, N, truth, {0.2, 0.45, 0.7}, 0.1, 0.2, 17);
    const Graph<TypeParam> g(w);
    const Eigen::MatrixXd Y = leadingVectors(w, 8);
    for (const std::size_t fewer : {std::size_t{0}, std::size_t{3}}) {
        double previous = std::numeric_limits<double>::infinity();
        for (const std::size_t restarts : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{8}, std::size_t{13}}) {
            KwayOptions options;
            options.segments = 3;
            options.overSegments = 8;
            options.fewerVectors = fewer;
            options.restarts = restarts;
            const KwayResult r = run(g, Y, options);
            const std::string what = "restarts " + std::to_string(restarts) + ", fewerVectors " + std::to_string(fewer);
            expectConsistent(r, w, what);
            EXPECT_LE(r.ncut, previous) << what;
            EXPECT_LT(r.restart, restarts) << what;
            previous = r.ncut;
        }
    }
}

// Threads beyond the restarts run each restart's passes over all nodes on
// a pool, their sums over fixed node ranges added in range order: with
// ranges of 16 and 50 nodes (16 and 6 of them) as with one, 3 and 7 threads
// (pools of up to 4 per restart) give the bits of one thread.
TYPED_TEST(KwayDiscretize, SameResultOnAnyThreadCount)
{
    const int M = 14, N = 18;
    const std::vector<std::uint32_t> truth = gridRegions(M, N, 3);
    const Eigen::MatrixXd w = grid(M, N, truth, {0.2, 0.45, 0.7}, 0.1, 0.2, 23);
    const Graph<TypeParam> g(w);
    const Eigen::MatrixXd Y = leadingVectors(w, 8);
    for (const std::size_t rangeNodes : {std::size_t{16}, std::size_t{50}, std::size_t{4096}}) {
        KwayOptions options;
        options.segments = 3;
        options.overSegments = 8;
        options.fewerVectors = 3;
        options.restarts = 2;
        options.minSize = 4;
        options.rangeNodes = rangeNodes;
        const KwayResult one = run(g, Y, options);
        expectConsistent(one, w, "rangeNodes " + std::to_string(rangeNodes) + ", 1 thread");
        for (const std::size_t threads : {std::size_t{3}, std::size_t{7}}) {
            options.threads = threads;
            const KwayResult r = run(g, Y, options);
            const std::string what = "rangeNodes " + std::to_string(rangeNodes) + ", threads " + std::to_string(threads);
            EXPECT_EQ(r.labels, one.labels) << what;
            EXPECT_EQ(std::memcmp(&r.ncut, &one.ncut, sizeof r.ncut), 0) << what << ": ncut " << r.ncut << " against " << one.ncut;
            EXPECT_EQ(std::memcmp(&r.mergedNcut, &one.mergedNcut, sizeof r.ncut), 0) << what << ": mergedNcut";
            EXPECT_EQ(r.segments, one.segments) << what;
            EXPECT_EQ(r.restart, one.restart) << what;
            EXPECT_EQ(r.iterations, one.iterations) << what;
            EXPECT_EQ(r.moves, one.moves) << what;
        }
    }
}

// A clique of 3 hung on a larger graph: asked for 3 segments with minSize 5
// it joins the clique it hangs on; without minSize it is a segment.
TYPED_TEST(KwayDiscretize, MergesSegmentsBelowMinSize)
{
    std::vector<std::uint32_t> truth;
    const Eigen::MatrixXd w = cliques({12, 3, 14}, 1, 0.01, 41, truth);
    const Graph<TypeParam> g(w);
    const Eigen::MatrixXd Y = leadingVectors(w, 3);
    KwayOptions options;
    options.segments = 3;
    const KwayResult free = run(g, Y, options);
    EXPECT_EQ(partitionDifference(truth, free.labels), "");
    options.minSize = 5;
    const KwayResult merged = run(g, Y, options);
    EXPECT_EQ(merged.segments, 2u);
    expectConsistent(merged, w, "minSize 5");
    // The reference: the small clique joined to either neighbour, the lower ncut.
    double bestNcut = std::numeric_limits<double>::infinity();
    for (std::uint32_t into : {0u, 2u}) {
        std::vector<std::uint32_t> joined = truth;
        for (std::uint32_t& l : joined)
            if (l == 1) l = into;
        bestNcut = std::min(bestNcut, referenceNcut(w, joined));
        if (partitionDifference(joined, merged.labels).empty()) {
            EXPECT_NEAR(merged.ncut, referenceNcut(w, joined), 1e-14);
        }
    }
    EXPECT_NEAR(merged.ncut, bestNcut, 1e-14);
}

// Moves of single nodes: from the discretization of noisy vectors (many
// nodes misplaced), the ncut only falls, and each node ends where no single
// move lowers it.
TYPED_TEST(KwayDiscretize, MovesLowerTheNcutToALocalMinimum)
{
    const int M = 14, N = 18;
    const std::vector<std::uint32_t> truth = gridRegions(M, N, 3);
    const Eigen::MatrixXd w = grid(M, N, truth, {0.2, 0.45, 0.7}, 0.08, 0.2, 9);
    const Graph<TypeParam> g(w);
    Eigen::MatrixXd Y = leadingVectors(w, 3);
    std::mt19937 random(13);
    std::normal_distribution<double> gauss(0.0, 0.5 * Y.cwiseAbs().maxCoeff());
    for (Eigen::Index i = 0; i < Y.size(); ++i) Y(i) += gauss(random);
    KwayOptions options;
    options.segments = 3;
    options.refinePasses = 1000;
    const KwayResult r = run(g, Y, options);
    expectConsistent(r, w, "refined");
    ASSERT_EQ(r.segments, 3u);
    ASSERT_GT(r.moves, 20u) << "the start is not rough enough to test the moves";
    EXPECT_LT(r.ncut, r.mergedNcut);
    // No single node's move to another segment lowers the dense ncut by more than rounding.
    std::vector<std::size_t> size(r.segments, 0);
    for (std::uint32_t l : r.labels) ++size[l];
    for (std::size_t j = 0; j < r.labels.size(); ++j) {
        if (size[r.labels[j]] <= 1) continue;
        for (std::uint32_t b = 0; b < r.segments; ++b) {
            if (b == r.labels[j]) continue;
            std::vector<std::uint32_t> moved = r.labels;
            moved[j] = b;
            EXPECT_GE(referenceNcut(w, moved), r.ncut - 1e-12) << "node " << j << " to segment " << b;
        }
    }
}


// The single-node moves written out plainly: every pass visits every node,
// sums its whole column for its links (in stored order, its own entry left
// out) and for each segment's cut; the same rule of moves. The refine under
// test keeps a boundary's sums from pass to pass, which must not change a
// move: labels and moves are compared exactly.
template <typename Index>
std::size_t plainRefine(const Graph<Index>& g, std::vector<std::uint32_t>& label, std::size_t segments,
                        std::size_t minSize, std::size_t passes)
{
    const std::size_t n = g.degree.size();
    const auto ratio = [](double c, double v) { return v > 0 ? c / v : 0.0; };
    std::vector<std::size_t> size(segments, 0);
    for (std::uint32_t l : label) ++size[l];
    std::size_t moves = 0;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        std::vector<double> cut(segments, 0.0), volume(segments, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            volume[label[j]] += g.degree[j];
            double out = 0;
            for (Index k = g.Jc[j]; k < g.Jc[j + 1]; ++k)
                if (label[static_cast<std::size_t>(g.Ir[k])] != label[j]) out += g.Pr[static_cast<std::size_t>(k)];
            cut[label[j]] += out;
        }
        double ncut = 0;
        for (std::size_t s = 0; s < segments; ++s) ncut += ratio(cut[s], volume[s]);
        const double slack = 64 * std::numeric_limits<double>::epsilon() * ncut;
        std::size_t moved = 0;
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<std::uint32_t> touched; // in order of first appearance
            std::vector<double> link(segments, 0.0);
            for (Index k = g.Jc[j]; k < g.Jc[j + 1]; ++k) {
                const std::size_t p = static_cast<std::size_t>(g.Ir[k]);
                if (p == j) continue;
                if (std::find(touched.begin(), touched.end(), label[p]) == touched.end()) touched.push_back(label[p]);
                link[label[p]] += g.Pr[static_cast<std::size_t>(k)];
            }
            const std::uint32_t a = label[j];
            if (std::all_of(touched.begin(), touched.end(), [&](std::uint32_t s) { return s == a; })) continue;
            if (size[a] <= std::max<std::size_t>(minSize, 1)) continue;
            double others = 0;
            for (std::uint32_t s : touched) others += link[s];
            const double d = g.degree[j];
            const double cutA = cut[a] - others + 2 * link[a];
            const double afterA = ratio(cutA, volume[a] - d);
            std::uint32_t best = a;
            double bestChange = -slack;
            for (std::uint32_t b : touched) {
                if (b == a) continue;
                const double change = afterA + ratio(cut[b] + others - 2 * link[b], volume[b] + d) -
                                      ratio(cut[a], volume[a]) - ratio(cut[b], volume[b]);
                if (change < bestChange) {
                    bestChange = change;
                    best = b;
                }
            }
            if (best == a) continue;
            cut[best] += others - 2 * link[best];
            volume[best] += d;
            cut[a] = cutA;
            volume[a] -= d;
            --size[a];
            ++size[best];
            label[j] = best;
            ++moved;
        }
        moves += moved;
        if (moved == 0) break;
    }
    return moves;
}

TYPED_TEST(KwayDiscretize, MovesAreThoseOfThePlainPasses)
{
    struct Case {
        const char* name;
        std::size_t segments; // blocks of the start: segments across the grid's columns, rows
        double flipped;       // share of nodes given a random segment
        std::size_t minSize, passes;
    };
    // Random labels leave nodes touching more segments than the sums kept.
    const Case cases[] = {
        {"blocks with rough borders", 4, 0.1, 1, 50},
        {"random labels in 9 segments", 9, 1.0, 1, 50},
        {"minSize holds small segments", 6, 0.3, 40, 50},
        {"the passes run out", 4, 0.3, 1, 3},
    };
    const int M = 18, N = 22;
    const std::vector<std::uint32_t> truth = gridRegions(M, N, 3);
    const Eigen::MatrixXd w = grid(M, N, truth, {0.2, 0.45, 0.7}, 0.08, 0.2, 5);
    const Graph<TypeParam> g(w);
    std::mt19937 random(17);
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::uniform_int_distribution<std::uint32_t> segment(0, static_cast<std::uint32_t>(c.segments - 1));
        std::vector<std::uint32_t> start(static_cast<std::size_t>(M * N));
        for (int col = 0; col < N; ++col)
            for (int r = 0; r < M; ++r)
                start[static_cast<std::size_t>(col * M + r)] =
                    uniform(random) < c.flipped ? segment(random)
                                                : static_cast<std::uint32_t>((static_cast<std::size_t>(col) * c.segments) / static_cast<std::size_t>(N));
        std::vector<std::uint32_t> expected = start, got = start;
        const std::size_t expectedMoves = plainRefine(g, expected, c.segments, c.minSize, c.passes);
        std::atomic<bool> never{false};
        const std::size_t moves = torvanel::partition::kwayDetail::refine(g.weights(), g.degree.data(), got,
                                                                          c.segments, c.minSize, c.passes, {&never});
        ASSERT_GT(expectedMoves, 10u) << c.name << ": too few moves to test";
        EXPECT_EQ(moves, expectedMoves) << c.name;
        EXPECT_TRUE(got == expected) << c.name << ": " << partitionDifference(expected, got);
    }
}

} // namespace
