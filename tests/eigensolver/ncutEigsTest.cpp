// The host-free normalized-cut eigensolver against a dense reference: the
// eigenpairs of I - D^-1/2 W D^-1/2 on the nodes of positive degree from
// Eigen's dense solver, and the lambda = 0 vectors from a Gram-Schmidt of the
// component indicators in the D inner product. Graphs of a few hundred
// nodes, connected or not, with isolated nodes, stored zeros and self-loops,
// for both signednesses of the host's index type.
#include "componentConstraints.hpp"
#include "lobpcg.hpp"
#include "ncutEigs.hpp"
#include "ncutSplit.hpp"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using torvanel::ncut::Method;
using torvanel::ncut::Options;
using torvanel::ncut::Report;
using torvanel::ncut::Result;
using torvanel::ncut::SparseSymmetric;
using torvanel::ncut::Status;

// A symmetric graph as weighted pairs; both triangles are stored, a stored
// zero is kept as an entry.
struct Graph {
    std::size_t n = 0;
    std::map<std::pair<std::size_t, std::size_t>, double> w; // (p, j) -> weight, p <= j

    void edge(std::size_t p, std::size_t j, double weight) { w[{std::min(p, j), std::max(p, j)}] = weight; }

    // Appends a grid of rows x cols nodes after the current ones, each joined
    // to those within radius (4-neighbours for 1) by
    // exp(-d^2 / radius^2 - (I_p - I_j)^2 / sigma^2) of a random intensity
    // I (exp(-(I_p - I_j)^2 / sigma^2) for radius 1), self-loops 1.
    void grid(std::size_t rows, std::size_t cols, std::mt19937& rng, double sigma, long radius = 1)
    {
        std::uniform_real_distribution<double> intensity(0, 1);
        const std::size_t base = n;
        std::vector<double> I(rows * cols);
        for (double& v : I) v = intensity(rng);
        n += rows * cols;
        const long R = long(rows), C = long(cols);
        for (long c = 0; c < C; ++c)
            for (long r = 0; r < R; ++r) {
                const std::size_t j = std::size_t(r + R * c);
                edge(base + j, base + j, 1);
                for (long dc = 0; dc <= radius; ++dc)
                    for (long dr = -radius; dr <= radius; ++dr) {
                        const long d2 = dc * dc + dr * dr;
                        if ((dc == 0 && dr <= 0) || d2 > radius * radius || c + dc >= C || r + dr < 0 || r + dr >= R)
                            continue;
                        const std::size_t p = std::size_t(r + dr + R * (c + dc));
                        const double spatial = radius == 1 ? 0.0 : double(d2) / double(radius * radius);
                        edge(base + p, base + j, std::exp(-spatial - (I[p] - I[j]) * (I[p] - I[j]) / (sigma * sigma)));
                    }
            }
    }

    Eigen::MatrixXd dense() const
    {
        Eigen::MatrixXd W = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
        for (const auto& [pj, v] : w) {
            W(Eigen::Index(pj.first), Eigen::Index(pj.second)) = v;
            W(Eigen::Index(pj.second), Eigen::Index(pj.first)) = v;
        }
        return W;
    }
};

// The graph in compressed-column form with the host's index type.
template <typename Index>
struct Csc {
    std::vector<Index> Jc, Ir;
    std::vector<double> Pr;
    std::size_t n;

    explicit Csc(const Graph& g) : n(g.n)
    {
        std::vector<std::vector<std::pair<std::size_t, double>>> cols(n);
        for (const auto& [pj, v] : g.w) {
            cols[pj.second].push_back({pj.first, v});
            if (pj.first != pj.second) cols[pj.first].push_back({pj.second, v});
        }
        Jc.push_back(0);
        for (auto& col : cols) {
            std::sort(col.begin(), col.end());
            for (const auto& [p, v] : col) {
                Ir.push_back(Index(p));
                Pr.push_back(v);
            }
            Jc.push_back(Index(Ir.size()));
        }
    }

    SparseSymmetric<Index> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

struct Solution {
    Status status;
    std::vector<double> Y, lambda, component, residual;
    Report report;
    double tol;
};

template <typename Index>
Solution solve(const SparseSymmetric<Index>& W, std::size_t k, const Options& options = Options{})
{
    Solution s;
    s.Y.assign(W.n * k, -7);
    s.lambda.assign(k, -7);
    s.component.assign(W.n, -7);
    s.residual.assign(k, -7);
    s.tol = options.tol;
    s.status = torvanel::ncut::solve(W, k, options,
                                     Result{s.Y.data(), s.lambda.data(), s.component.data(), s.residual.data()},
                                     s.report);
    return s;
}

template <typename Index>
Solution solve(const Csc<Index>& W, std::size_t k, const Options& options = Options{})
{
    return solve(W.view(), k, options);
}

// What the solver should return, from dense linear algebra.
struct Reference {
    std::vector<double> lambda;           // k or more: to the end of the group of equal lambda at k
    Eigen::MatrixXd Y;                    // n-by-lambda.size()
    std::vector<bool> isolated;           // n
    Eigen::VectorXd degree;               // n
    std::vector<std::size_t> component;   // n, numbered from 1
    std::size_t components = 0;
    double nextGap = 0;                   // smallest gap between the k+1 smallest lambda > 0
};

Reference reference(const Graph& g, std::size_t k, const std::vector<std::vector<std::size_t>>& parts)
{
    // parts: the node sets of the components of positive volume, as built.
    const Eigen::Index n = Eigen::Index(g.n);
    const Eigen::MatrixXd W = g.dense();
    Reference ref;
    ref.degree = W.rowwise().sum();
    ref.isolated.resize(g.n);
    std::vector<Eigen::Index> positive;
    for (Eigen::Index j = 0; j < n; ++j) {
        ref.isolated[std::size_t(j)] = ref.degree[j] == 0;
        if (ref.degree[j] > 0) positive.push_back(j);
    }

    // Components: the given parts by volume descending (ties by first node),
    // then the isolated nodes in order.
    std::vector<std::pair<double, std::size_t>> byVolume;
    for (std::size_t c = 0; c < parts.size(); ++c) {
        double vol = 0;
        for (std::size_t j : parts[c]) vol += ref.degree[Eigen::Index(j)];
        byVolume.push_back({vol, c});
    }
    std::stable_sort(byVolume.begin(), byVolume.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first
                                  : *std::min_element(parts[a.second].begin(), parts[a.second].end()) <
                                        *std::min_element(parts[b.second].begin(), parts[b.second].end());
    });
    std::vector<Eigen::VectorXd> indicators;
    ref.component.assign(g.n, 0);
    for (const auto& [vol, c] : byVolume) {
        indicators.push_back(Eigen::VectorXd::Zero(n));
        for (std::size_t j : parts[c]) {
            indicators.back()[Eigen::Index(j)] = 1;
            ref.component[j] = indicators.size();
        }
    }
    std::vector<std::size_t> isolatedNodes;
    for (std::size_t j = 0; j < g.n; ++j)
        if (ref.isolated[j]) {
            isolatedNodes.push_back(j);
            ref.component[j] = parts.size() + isolatedNodes.size();
        }
    ref.components = parts.size() + isolatedNodes.size();

    // lambda = 0: Gram-Schmidt of 1, 1_C2, 1_C3, ... in the D inner product; e_i for isolated nodes.
    std::vector<Eigen::VectorXd> columns;
    const auto dot = [&](const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
        return a.cwiseProduct(ref.degree).dot(b);
    };
    if (!parts.empty()) {
        std::vector<Eigen::VectorXd> basis = {Eigen::VectorXd::Ones(n)};
        basis.insert(basis.end(), indicators.begin() + 1, indicators.end());
        for (Eigen::VectorXd y : basis) {
            for (const Eigen::VectorXd& q : columns) y -= dot(q, y) * q;
            columns.push_back(y / std::sqrt(dot(y, y)));
        }
    }
    for (std::size_t j : isolatedNodes) columns.push_back(Eigen::VectorXd::Unit(n, Eigen::Index(j)));

    // lambda > 0: I - D^-1/2 W D^-1/2 on the nodes of positive degree, less its
    // parts.size() smallest (zero) eigenvalues.
    const Eigen::Index m = Eigen::Index(positive.size());
    Eigen::MatrixXd L(m, m);
    for (Eigen::Index a = 0; a < m; ++a)
        for (Eigen::Index b = 0; b < m; ++b)
            L(a, b) = (a == b) - W(positive[std::size_t(a)], positive[std::size_t(b)]) /
                                     std::sqrt(ref.degree[positive[std::size_t(a)]] *
                                               ref.degree[positive[std::size_t(b)]]);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(L);
    std::vector<double> lambda(columns.size(), 0.0);
    // Up to k + 1 columns, and on to the end of the group of equal lambda at k.
    for (Eigen::Index t = Eigen::Index(parts.size());
         t < m && (columns.size() < k + 1 || eig.eigenvalues()[t] - lambda.back() < 1e-8); ++t) {
        Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
        for (Eigen::Index a = 0; a < m; ++a)
            y[positive[std::size_t(a)]] = eig.eigenvectors()(a, t) / std::sqrt(ref.degree[positive[std::size_t(a)]]);
        columns.push_back(y);
        lambda.push_back(eig.eigenvalues()[t]);
    }
    ref.nextGap = INFINITY;
    for (std::size_t t = ref.components; t + 1 < lambda.size(); ++t)
        ref.nextGap = std::min(ref.nextGap, lambda[t + 1] - lambda[t]);
    ref.Y.resize(n, Eigen::Index(columns.size()));
    for (std::size_t t = 0; t < columns.size(); ++t) ref.Y.col(Eigen::Index(t)) = columns[t];
    ref.lambda = lambda;
    return ref;
}

// The solution against the reference: status, components, lambda, the
// vectors (lambda = 0: as defined; lambda > 0: up to sign), D-orthonormality
// and residuals.
void expectMatches(const Solution& s, const Reference& ref, std::size_t k, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(s.status, Status::converged);
    const Eigen::Index n = ref.degree.size();
    EXPECT_EQ(s.report.components, ref.components);
    for (Eigen::Index j = 0; j < n; ++j)
        ASSERT_EQ(s.component[std::size_t(j)], double(ref.component[std::size_t(j)])) << "node " << j;
    const Eigen::Map<const Eigen::MatrixXd> Y(s.Y.data(), n, Eigen::Index(k));
    // The symmetric form's residual is below 4 tol (2 - lambda); D y's weighs
    // it by at most sqrt(max d / min d) over the nodes of positive degree.
    double dMin = INFINITY, dMax = 0;
    for (Eigen::Index j = 0; j < n; ++j)
        if (ref.degree[j] > 0) {
            dMin = std::min(dMin, ref.degree[j]);
            dMax = std::max(dMax, ref.degree[j]);
        }
    const double residualBound = 8 * s.tol * std::sqrt(dMax / dMin);
    for (std::size_t t = 0; t < k; ++t) {
        const Eigen::VectorXd y = Y.col(Eigen::Index(t)), yRef = ref.Y.col(Eigen::Index(t));
        EXPECT_NEAR(s.lambda[t], ref.lambda[t], 1e-10) << "lambda " << t + 1;
        if (t < ref.components) {
            EXPECT_EQ(s.lambda[t], 0.0) << "lambda " << t + 1;
            EXPECT_LT((y - yRef).lpNorm<Eigen::Infinity>(), 1e-12 * yRef.lpNorm<Eigen::Infinity>())
                << "zero-eigenvalue vector " << t + 1;
        } else {
            EXPECT_GT(s.lambda[t], 0.0) << "lambda " << t + 1;
            EXPECT_LT(s.residual[t], residualBound) << "residual " << t + 1;
            for (Eigen::Index j = 0; j < n; ++j) {
                if (ref.isolated[std::size_t(j)]) {
                    ASSERT_EQ(y[j], 0.0) << "vector " << t + 1 << " at isolated " << j;
                }
            }
        }
    }
    // lambda > 0: each group of equal lambda lies in the reference's space
    // (equal to it, up to sign for a single one, unless k cuts the group): the
    // D inner products of the two bases have singular values 1.
    for (std::size_t t0 = ref.components; t0 < k;) {
        std::size_t t1 = t0 + 1, r1 = t0 + 1;
        while (t1 < k && ref.lambda[t1] - ref.lambda[t1 - 1] < 1e-8) ++t1;
        while (r1 < ref.lambda.size() && ref.lambda[r1] - ref.lambda[r1 - 1] < 1e-8) ++r1;
        const Eigen::Index first = Eigen::Index(t0), count = Eigen::Index(t1 - t0);
        const Eigen::MatrixXd C = ref.Y.middleCols(first, Eigen::Index(r1 - t0)).transpose() *
                                  ref.degree.asDiagonal() * Y.middleCols(first, count);
        const double smallest = Eigen::JacobiSVD<Eigen::MatrixXd>(C).singularValues().minCoeff();
        EXPECT_GT(smallest, 1 - 1e-8) << "vectors " << t0 + 1 << " to " << t1 << ", gap " << ref.nextGap;
        t0 = t1;
    }
    // D-orthonormal; a vector e_i of an isolated node has Euclidean norm 1 instead.
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            const Eigen::VectorXd ya = Y.col(Eigen::Index(a)), yb = Y.col(Eigen::Index(b));
            const bool isolatedColumn = a == b && ya.cwiseProduct(ref.degree).dot(ya) == 0;
            const double inner = isolatedColumn ? ya.squaredNorm() : ya.cwiseProduct(ref.degree).dot(yb);
            EXPECT_NEAR(inner, a == b ? 1.0 : 0.0, 1e-10) << "columns " << a + 1 << ", " << b + 1;
        }
}

// The host's index type (Octave's and MATLAB's mwIndex) and the method:
// automatic takes Lanczos below 2000 nodes, lobpcg forces LOBPCG with the
// multigrid preconditioner, without a fallback.
template <typename IndexType, Method methodValue>
struct Config {
    using Index = IndexType;
    static constexpr Method method = methodValue;
};

template <typename C>
class NcutEigs : public ::testing::Test {
protected:
    using Index = typename C::Index;
    static constexpr Method method = C::method;

    static Options options()
    {
        Options o;
        o.method = C::method;
        return o;
    }
};
using Configs = ::testing::Types<Config<std::int64_t, Method::automatic>, Config<std::size_t, Method::automatic>,
                                 Config<std::int64_t, Method::lobpcg>, Config<std::size_t, Method::lobpcg>>;
TYPED_TEST_SUITE(NcutEigs, Configs);

std::vector<std::size_t> range(std::size_t from, std::size_t to)
{
    std::vector<std::size_t> v;
    for (std::size_t j = from; j < to; ++j) v.push_back(j);
    return v;
}

TYPED_TEST(NcutEigs, ConnectedGridsAgainstDenseReference)
{
    std::mt19937 rng(1);
    struct Case {
        std::size_t rows, cols, k, threads;
        double sigma;
    };
    // k 24 and 40: more than LOBPCG's block holds (15 and a guard), found
    // in batches of 15, each constrained to the complement of those before.
    for (const Case c : {Case{12, 15, 5, 1, 0.3}, Case{12, 15, 9, 3, 0.3}, Case{20, 17, 4, 4, 1.0},
                         Case{1, 300, 3, 2, 0.5}, Case{17, 13, 1, 2, 0.3}, Case{20, 17, 24, 3, 1.0},
                         Case{16, 16, 40, 2, 0.5}}) {
        Graph g;
        g.grid(c.rows, c.cols, rng, c.sigma);
        const Csc<typename TestFixture::Index> W(g);
        Options options = TestFixture::options();
        options.threads = c.threads;
        const Solution s = solve(W, c.k, options);
        expectMatches(s, reference(g, c.k, {range(0, g.n)}),
                      c.k, "grid " + std::to_string(c.rows) + "x" + std::to_string(c.cols) + ", k " + std::to_string(c.k));
        if (TestFixture::method == Method::lobpcg && c.k > 1)
            EXPECT_EQ(s.report.method, torvanel::ncut::Path::lobpcg) << "k " << c.k << ": " << s.report.fallback;
        // Only k > 1 needs products; k = 1 is the constant vector.
        EXPECT_EQ(s.report.threads, c.k > 1 ? c.threads : 0);
        EXPECT_EQ(s.report.products > 0, c.k > 1);
    }
}

// Components of positive volume (three grids, two self-loop-only nodes of
// equal volume), isolated nodes (empty columns, a stored zero on the
// diagonal, stored zero edges between components), node 0 among them.
Graph disconnected(std::mt19937& rng, std::vector<std::vector<std::size_t>>& parts)
{
    Graph g;
    g.n = 1; // node 0: an empty column
    g.grid(8, 9, rng, 0.4);
    parts.push_back(range(1, g.n));
    g.edge(g.n, g.n, 1.0); // self-loop only
    parts.push_back({g.n++});
    const std::size_t b = g.n;
    g.grid(10, 10, rng, 0.4);
    parts.push_back(range(b, g.n));
    g.edge(g.n, g.n, 0.0); // a stored zero: isolated
    g.n += 2;              // and an empty column
    g.edge(g.n, g.n, 1.0); // self-loop only, the same volume as the first
    parts.push_back({g.n++});
    const std::size_t c = g.n;
    g.grid(5, 7, rng, 0.4);
    parts.push_back(range(c, g.n));
    g.edge(3, b + 5, 0.0); // stored zeros join nothing
    g.edge(c + 2, b - 1, 0.0);
    g.edge(0, c + 4, 0.0);
    return g;
}

TYPED_TEST(NcutEigs, DisconnectedGraphsWithIsolatedNodes)
{
    std::mt19937 rng(2);
    std::vector<std::vector<std::size_t>> parts;
    const Graph g = disconnected(rng, parts);
    const Csc<typename TestFixture::Index> W(g);
    const std::size_t c = parts.size() + 3; // 5 of positive volume, 3 isolated
    for (const std::size_t k : {std::size_t{1}, std::size_t{3}, c, c + 1, c + 6}) {
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
            Options options = TestFixture::options();
            options.threads = threads;
            const Solution s = solve(W, k, options);
            expectMatches(s, reference(g, k, parts), k,
                          "k " + std::to_string(k) + ", threads " + std::to_string(threads));
            if (k <= c) {
                EXPECT_EQ(s.report.products, 0u) << "k " << k;
            }
        }
    }
}

TYPED_TEST(NcutEigs, FullSpectrumOfSmallGraphs)
{
    // The dense path: paths without self-loops (bipartite: lambda = 2 is an
    // eigenvalue), with isolated nodes; every eigenpair.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> weight(0.1, 1);
    for (const std::size_t length : {std::size_t{2}, std::size_t{3}, std::size_t{9}}) {
        Graph g;
        g.n = length + 2; // nodes 0 and length+1 isolated
        for (std::size_t j = 1; j < length; ++j) g.edge(j, j + 1, weight(rng));
        const Csc<typename TestFixture::Index> W(g);
        const Solution s = solve(W, g.n, TestFixture::options());
        expectMatches(s, reference(g, g.n, {range(1, length + 1)}), g.n, "path of " + std::to_string(length));
        EXPECT_NEAR(s.lambda.back(), 2.0, 1e-12);
    }
}

TYPED_TEST(NcutEigs, RepeatedEigenvaluesSpanTheirSpace)
{
    // A uniform square grid: lambda 2 and 3 are equal (x and y modes).
    Graph g;
    std::mt19937 rng(4);
    g.grid(14, 14, rng, INFINITY);
    const Csc<typename TestFixture::Index> W(g);
    const std::size_t k = 4; // 0, a pair, the diagonal mode: k does not split a group
    const Reference ref = reference(g, k, {range(0, g.n)});
    ASSERT_LT(ref.lambda[2] - ref.lambda[1], 1e-12);
    ASSERT_GT(ref.lambda[3] - ref.lambda[2], 1e-3);
    Options options = TestFixture::options();
    options.threads = 2;
    expectMatches(solve(W, k, options), ref, k, "uniform 14x14 grid");
}

TYPED_TEST(NcutEigs, RepeatedEigenvaluesCutByK)
{
    // Two uniform 14x14 grids (radius 4): each lambda > 0 of a grid twice
    // over, its x and y modes four times; k = 5 takes three of the first four,
    // and Lanczos reports a third copy converged before it is.
    Graph g;
    std::mt19937 rng(9);
    g.grid(14, 14, rng, INFINITY, 4);
    g.grid(14, 14, rng, INFINITY, 4);
    const Csc<typename TestFixture::Index> W(g);
    const Reference ref = reference(g, 5, {range(0, 196), range(196, 392)});
    ASSERT_LT(ref.lambda[5] - ref.lambda[2], 1e-12);
    Options options = TestFixture::options();
    options.threads = 2;
    expectMatches(solve(W, 5, options), ref, 5, "two uniform 14x14 grids");
}

TYPED_TEST(NcutEigs, NoisyLinesAgainstDenseReference)
{
    // 1x1000 lines of random intensities, radius 5, intensity sigma 0.1:
    // weights from 1 down to 1e-43, so the line is a chain of pieces joined
    // by near-cuts and its low eigenvalues (7e-8 to 1e-5) are the modes that
    // jump across them. A multigrid that aggregates across the near-cuts
    // cannot precondition them (LOBPCG ran out of its 300 iterations).
    // tol 1e-11: the gaps are about 1e-6, and the vectors are compared;
    // its bound 4 tol (2 - lambda) lies above LOBPCG's stall zone (1e-11),
    // so the run ends by converging, never by rounding noise.
    for (const unsigned seed : {1u, 2u}) {
        std::mt19937 rng(seed);
        Graph g;
        g.grid(1, 1000, rng, 0.1, 5);
        const Csc<typename TestFixture::Index> W(g);
        const Reference ref = reference(g, 8, {range(0, g.n)});
        for (const std::size_t k : {std::size_t{5}, std::size_t{8}}) {
            Options options = TestFixture::options();
            options.threads = 2;
            options.tol = 1e-11;
            const Solution s = solve(W, k, options);
            const std::string what = "line of 1000, seed " + std::to_string(seed) + ", k " + std::to_string(k) +
                                     ", " + torvanel::ncut::pathName(s.report.method) + ", " +
                                     std::to_string(s.report.iterations) + " iterations, " +
                                     std::to_string(s.report.restarts) + " restarts, " + s.report.fallback;
            expectMatches(s, ref, k, what);
            if (TestFixture::method == Method::automatic) {
                // Lanczos first (1000 nodes), its restarts capped at the
                // dense solve's cost (ncv: 40 more than found = k vectors).
                const std::size_t found = k, ncv = found + 40;
                EXPECT_LE(s.report.restarts,
                          torvanel::ncut::detail::denseRestarts(g.n, std::size_t(W.Jc.back()), ncv, found))
                    << what;
            }
        }
    }
}

TEST(NcutEigsRouting, SmallGraphsTakeTheDenseSolveFirst)
{
    // Below the cost model's crossover the dense solve runs alone (no
    // Lanczos restart); the vectors against the dense reference.
    struct Case {
        std::size_t rows, cols, k;
        long radius;
        double sigma;
    };
    std::mt19937 rng(21);
    for (const Case c : {Case{12, 15, 5, 1, 0.3}, Case{2, 200, 8, 5, 0.1}, Case{20, 25, 4, 2, 0.3}}) {
        Graph g;
        g.grid(c.rows, c.cols, rng, c.sigma, c.radius);
        const Csc<std::int64_t> W(g);
        Options options;
        options.tol = 1e-12;
        const Solution s = solve(W, c.k, options);
        const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols) + ", k " +
                                 std::to_string(c.k) + ": " + torvanel::ncut::pathName(s.report.method) + ", " +
                                 std::to_string(s.report.restarts) + " restarts";
        expectMatches(s, reference(g, c.k, {range(0, g.n)}), c.k, what);
        EXPECT_STREQ(torvanel::ncut::pathName(s.report.method), "dense") << what;
        EXPECT_EQ(s.report.restarts, 0u) << what;
    }
}

TYPED_TEST(NcutEigs, ThreadCountsGiveIdenticalBits)
{
    std::mt19937 rng(5);
    std::vector<std::vector<std::size_t>> parts;
    Graph g = disconnected(rng, parts);
    const Csc<typename TestFixture::Index> W(g);
    Options options = TestFixture::options();
    options.threads = 1;
    const Solution one = solve(W, 11, options);
    ASSERT_EQ(one.status, Status::converged);
    for (const std::size_t threads : {std::size_t{2}, std::size_t{5}, std::size_t{16}}) {
        options.threads = threads;
        const Solution s = solve(W, 11, options);
        ASSERT_EQ(s.status, Status::converged);
        EXPECT_EQ(s.report.threads, threads);
        EXPECT_EQ(s.report.products, one.report.products);
        EXPECT_EQ(0, std::memcmp(s.Y.data(), one.Y.data(), s.Y.size() * sizeof(double))) << threads << " threads";
        EXPECT_EQ(0, std::memcmp(s.lambda.data(), one.lambda.data(), s.lambda.size() * sizeof(double)))
            << threads << " threads";
    }
}

// W(S, S) copied: the entries of the columns in S whose rows are in S, in
// stored order, rows renumbered by their place in S (ascending).
template <typename Index>
Csc<Index> copyOf(const Csc<Index>& W, const std::vector<std::size_t>& S)
{
    std::vector<std::size_t> place(W.n, W.n);
    for (std::size_t i = 0; i < S.size(); ++i) place[S[i]] = i;
    Csc<Index> C(Graph{});
    C.n = S.size();
    for (const std::size_t c : S) {
        for (std::size_t k = std::size_t(W.Jc[c]); k < std::size_t(W.Jc[c + 1]); ++k)
            if (place[std::size_t(W.Ir[k])] < W.n) {
                C.Ir.push_back(Index(place[std::size_t(W.Ir[k])]));
                C.Pr.push_back(W.Pr[k]);
            }
        C.Jc.push_back(Index(C.Ir.size()));
    }
    return C;
}

TYPED_TEST(NcutEigs, SubsetsGiveTheBitsOfTheirCopies)
{
    // A radius-5 grid (columns of up to 121 entries: several runs of kept
    // entries) and a small grid, split into three subsets at once through
    // one shared place array: a large block of the first grid (LOBPCG's
    // path), the rest with the second grid, and a scattered subset of mostly
    // isolated nodes. Each subset's solve and sweep on W read in place must
    // give the bits of the same on its copy W(S, S).
    std::mt19937 rng(17);
    Graph g;
    g.grid(56, 56, rng, 0.3, 5);
    g.grid(20, 25, rng, 0.3, 1);
    const Csc<typename TestFixture::Index> W(g);
    std::vector<std::vector<std::size_t>> subsets(3);
    for (std::size_t j = 0; j < g.n; ++j)
        subsets[j % 97 == 5 ? 2 : (j < 56 * 40 ? 0 : 1)].push_back(j);
    std::vector<std::size_t> local(g.n);
    for (const auto& S : subsets)
        for (std::size_t i = 0; i < S.size(); ++i) local[S[i]] = i;
    for (std::size_t s = 0; s < subsets.size(); ++s) {
        const std::vector<std::size_t>& S = subsets[s];
        SparseSymmetric<typename TestFixture::Index> view = W.view();
        view.n = S.size();
        view.node = S.data();
        view.local = local.data();
        const auto copy = copyOf(W, S);
        for (const std::size_t k : {std::size_t{2}, std::size_t{4}}) {
            const Solution a = solve(view, k, TestFixture::options());
            const Solution b = solve(copy, k, TestFixture::options());
            const std::string what = "subset " + std::to_string(s) + ", k = " + std::to_string(k);
            ASSERT_EQ(a.status, Status::converged) << what;
            ASSERT_EQ(b.status, Status::converged) << what;
            EXPECT_EQ(a.report.method, b.report.method) << what;
            EXPECT_EQ(a.report.products, b.report.products) << what;
            EXPECT_EQ(0, std::memcmp(a.Y.data(), b.Y.data(), a.Y.size() * sizeof(double))) << what;
            EXPECT_EQ(0, std::memcmp(a.lambda.data(), b.lambda.data(), k * sizeof(double))) << what;
            EXPECT_EQ(0, std::memcmp(a.residual.data(), b.residual.data(), k * sizeof(double))) << what;
            EXPECT_EQ(a.component, b.component) << what;
            if (s == 0) {
                EXPECT_EQ(a.report.method, torvanel::ncut::Path::lobpcg) << what;
            }

            std::vector<char> sideA(S.size()), sideB(S.size());
            torvanel::ncut::ColumnPool pool(3);
            const auto cutA = torvanel::ncut::sweepCut(view, a.Y.data() + S.size(), 10, sideA.data(), pool);
            const auto cutB = torvanel::ncut::sweepCut(copy.view(), b.Y.data() + S.size(), 10, sideB.data(), pool);
            EXPECT_EQ(cutA.size, cutB.size) << what;
            EXPECT_EQ(0, std::memcmp(&cutA.ncut, &cutB.ncut, sizeof(double))) << what;
            EXPECT_EQ(sideA, sideB) << what;
        }
    }
}

TYPED_TEST(NcutEigs, WarmStartGivesTheSameVectors)
{
    // Started from the solution itself, from part of it, from a perturbed
    // copy and from no vectors at all.
    std::mt19937 rng(6);
    Graph g;
    g.grid(15, 16, rng, 0.3);
    const Csc<typename TestFixture::Index> W(g);
    const std::size_t k = 6;
    const Reference ref = reference(g, k, {range(0, g.n)});
    const Solution cold = solve(W, k, TestFixture::options());
    expectMatches(cold, ref, k, "no start");
    std::vector<double> perturbed = cold.Y;
    std::normal_distribution<double> noise(0, 1e-3);
    for (double& v : perturbed) v += noise(rng);
    struct Case {
        const double* start;
        std::size_t count;
        const char* what;
    };
    for (const Case c : {Case{cold.Y.data(), k, "the solution"}, Case{cold.Y.data() + g.n * 2, 2, "two vectors"},
                         Case{perturbed.data(), k, "a perturbed solution"}, Case{cold.Y.data(), 0, "zero vectors"}}) {
        Options options = TestFixture::options();
        options.start = c.start;
        options.startCount = c.count;
        expectMatches(solve(W, k, options), ref, k, c.what);
    }
}

TYPED_TEST(NcutEigs, GraphsOfSeveralMultigridLevels)
{
    // Twice the multigrid's dense coarsest level (300 nodes): two noisy grids
    // of radius 2, a self-loop-only node, isolated nodes and a stored zero
    // between the grids; LOBPCG's V-cycle then runs on three levels.
    std::mt19937 rng(10);
    Graph g;
    g.n = 2; // two empty columns
    g.grid(20, 16, rng, 0.5, 2);
    std::vector<std::vector<std::size_t>> parts = {range(2, g.n)};
    g.edge(g.n, g.n, 2.0);
    parts.push_back({g.n++});
    const std::size_t b = g.n;
    g.grid(18, 17, rng, 0.5, 2);
    parts.push_back(range(b, g.n));
    g.edge(5, b + 7, 0.0);
    g.n += 1;
    const Csc<typename TestFixture::Index> W(g);
    const std::size_t k = 8;
    const Reference ref = reference(g, k, parts);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        Options options = TestFixture::options();
        options.threads = threads;
        const Solution s = solve(W, k, options);
        expectMatches(s, ref, k, "two grids, threads " + std::to_string(threads));
        if (TestFixture::method == Method::lobpcg) {
            // 19 with the V-cycle, 78 with its smoothing alone: a broken
            // coarse correction still converges, only slowly.
            EXPECT_GT(s.report.iterations, 0u);
            EXPECT_LE(s.report.iterations, 40u);
            EXPECT_EQ(s.report.restarts, 0u);
        }
    }
}

TYPED_TEST(NcutEigs, SmallGraphsFallBackToTheDenseSolve)
{
    // One restart cannot reach tol 1e-14: up to 2000 nodes the dense solve
    // answers instead. Forced LOBPCG has no fallback.
    if (TestFixture::method == Method::lobpcg) GTEST_SKIP() << "Lanczos's fallback";
    std::mt19937 rng(7);
    Graph g;
    g.grid(15, 20, rng, 0.3);
    const Csc<typename TestFixture::Index> W(g);
    Options options = TestFixture::options();
    options.maxIterations = 1;
    options.tol = 1e-14;
    expectMatches(solve(W, 6, options), reference(g, 6, {range(0, g.n)}), 6, "one restart");
}

TYPED_TEST(NcutEigs, ExhaustedRestartsAreReported)
{
    std::mt19937 rng(8);
    Graph g;
    g.grid(45, 50, rng, 0.3); // above the dense solve's 2000 nodes
    const Csc<typename TestFixture::Index> W(g);
    Options options = TestFixture::options();
    options.maxIterations = 1;
    options.tol = 1e-14;
    EXPECT_EQ(solve(W, 6, options).status, Status::notConverged);
}

// Many pieces of a few shapes share their eigenvalues, many times over:
// two-node pieces (lambda 2 only, bipartite), 3-node paths, triangles and
// stars, with and without self-loops, plain and weighted, and with pieces
// above the dense size so that an iterative path solves those.
TYPED_TEST(NcutEigs, ManyEqualPiecesAgainstDenseReference)
{
    struct Case {
        const char* shape;
        std::size_t pieces, size, extraK;
        bool selfLoops, weighted;
        std::size_t longPaths; // paths of 90 nodes added after the pieces
    };
    const Case cases[] = {
        {"pair", 50, 2, 1, false, false, 0},     {"pair", 200, 2, 2, false, false, 0},
        {"path", 27, 3, 1, false, false, 0},     {"path", 31, 3, 3, false, true, 0},
        {"triangle", 40, 3, 5, true, false, 0},  {"star", 30, 6, 7, false, false, 0},
        {"star", 25, 5, 4, true, true, 0},       {"pair", 30, 2, 6, false, true, 3},
        {"triangle", 20, 3, 3, false, false, 4},
    };
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> weight(0.2, 1.2);
    for (const Case& c : cases) {
        Graph g;
        std::vector<std::vector<std::size_t>> parts;
        const auto add = [&](std::size_t size, bool path, bool star) {
            const std::size_t base = g.n;
            g.n += size;
            for (std::size_t a = 0; a < size; ++a)
                for (std::size_t b = a + 1; b < size; ++b)
                    if ((path && b == a + 1) || (star && a == 0) || (!path && !star))
                        g.edge(base + a, base + b, c.weighted ? weight(rng) : 1.0);
            if (c.selfLoops)
                for (std::size_t a = 0; a < size; ++a) g.edge(base + a, base + a, c.weighted ? weight(rng) : 1.0);
            parts.push_back(range(base, base + size));
        };
        const std::string shape = c.shape;
        for (std::size_t q = 0; q < c.pieces; ++q) add(c.size, shape == "path" || shape == "pair", shape == "star");
        for (std::size_t q = 0; q < c.longPaths; ++q) add(90, true, false);
        const std::size_t k = parts.size() + c.extraK;
        const Csc<typename TestFixture::Index> W(g);
        const std::string what = shape + " x" + std::to_string(c.pieces) + ", k " + std::to_string(k) +
                                 (c.selfLoops ? ", self-loops" : "") + (c.weighted ? ", weighted" : "");
        expectMatches(solve(W, k, TestFixture::options()), reference(g, k, parts), k, what);
    }
}

// The interrupt poll: a solve told to stop returns interrupted at once; one
// that is never told runs to its answer.
TYPED_TEST(NcutEigs, InterruptStopsTheSolve)
{
    std::mt19937 rng(9);
    Graph g;
    // Automatic takes the dense solve (400 nodes), which polls between its
    // stages and vectors; LOBPCG polls each iteration.
    g.grid(20, 20, rng, 0.3, 2);
    const Csc<typename TestFixture::Index> W(g);
    for (const std::size_t stopAfter : {std::size_t{1}, std::size_t{5}}) {
        std::size_t polls = 0;
        struct Context {
            std::size_t* polls;
            std::size_t stopAfter;
        } context{&polls, stopAfter};
        Options options = TestFixture::options();
        options.interrupted = [](void* p) {
            Context& c = *static_cast<Context*>(p);
            return ++*c.polls >= c.stopAfter;
        };
        options.interruptContext = &context;
        EXPECT_EQ(solve(W, 4, options).status, Status::interrupted) << "stop at poll " << stopAfter;
        EXPECT_EQ(polls, stopAfter);
    }
    Options options = TestFixture::options();
    options.interrupted = [](void*) { return false; };
    expectMatches(solve(W, 4, options), reference(g, 4, {range(0, g.n)}), 4, "never interrupted");
}

// The final check on vectors given to it: a Lanczos vector of the deflated
// components' -1 (mostly 1_C) is refused; D-orthonormal eigenvectors pass
// with their lambda; two eigenvectors mixed by a non-orthogonal basis change
// are made D-orthonormal again and pass; two copies of one vector are refused.
TEST(FinishVectors, RefusesWhatIsNoAnswerAndRepairsOrthonormality)
{
    std::mt19937 rng(3);
    Graph g;
    g.grid(12, 10, rng, 0.4);
    const Csc<std::int64_t> W(g);
    const auto view = W.view();
    torvanel::ncut::ColumnPool pool(2);
    const torvanel::ncut::Graph graph = torvanel::ncut::analyseGraph(view, pool);
    const std::vector<std::size_t> ranges = torvanel::ncut::balancedRanges(view.Jc, view.n, pool.parts());
    const Reference ref = reference(g, 3, {range(0, g.n)});
    const Eigen::Index n = Eigen::Index(g.n);
    const auto finish = [&](Eigen::MatrixXd Y, std::vector<double>* lambda = nullptr) {
        std::vector<double> l(std::size_t(Y.cols())), r(std::size_t(Y.cols()));
        std::size_t products = 0;
        const bool ok = torvanel::ncut::detail::finishVectors(view, graph, pool, ranges, 1e-8, std::size_t(Y.cols()),
                                                              Y.data(), l.data(), r.data(), products);
        if (lambda != nullptr) *lambda = l;
        return ok;
    };
    const Eigen::MatrixXd exact = ref.Y.middleCols(1, 2); // lambda_2, lambda_3
    std::vector<double> lambda;
    ASSERT_TRUE(finish(exact, &lambda));
    EXPECT_NEAR(lambda[0], ref.lambda[1], 1e-12);
    EXPECT_NEAR(lambda[1], ref.lambda[2], 1e-12);

    Eigen::MatrixXd constant = exact;
    constant.col(0) = Eigen::VectorXd::Ones(n) + 1e-14 * exact.col(0);
    EXPECT_FALSE(finish(constant)) << "a vector of the component's span";

    Eigen::MatrixXd mixed(n, 2);
    mixed.col(0) = exact.col(0);
    mixed.col(1) = exact.col(1) + 1e-3 * exact.col(0);
    ASSERT_GT(ref.lambda[2] - ref.lambda[1], 1e-3); // so the mix keeps a residual above the bound
    EXPECT_FALSE(finish(mixed)) << "1e-3 of lambda_2 in lambda_3's vector";
    Eigen::MatrixXd copies(n, 2);
    copies << exact.col(0), exact.col(0) * (1 + 1e-9);
    EXPECT_FALSE(finish(copies)) << "two copies of one vector";

    // Within one eigenvalue's space a skewed basis is repaired: two equal grids.
    Graph twin;
    std::mt19937 same1(5), same2(5);
    twin.grid(8, 9, same1, 0.4);
    twin.grid(8, 9, same2, 0.4);
    const Csc<std::int64_t> W2(twin);
    const auto view2 = W2.view();
    const torvanel::ncut::Graph graph2 = torvanel::ncut::analyseGraph(view2, pool);
    const std::vector<std::size_t> ranges2 = torvanel::ncut::balancedRanges(view2.Jc, view2.n, pool.parts());
    const Reference ref2 = reference(twin, 4, {range(0, 72), range(72, 144)});
    Eigen::MatrixXd skewed = ref2.Y.middleCols(2, 2); // lambda_3 = lambda_4, one per grid
    skewed.col(1) += 0.3 * skewed.col(0);
    std::vector<double> l(2), r(2);
    std::size_t products = 0;
    ASSERT_TRUE(torvanel::ncut::detail::finishVectors(view2, graph2, pool, ranges2, 1e-8, 2, skewed.data(), l.data(),
                                                      r.data(), products));
    const Eigen::MatrixXd G = skewed.transpose() * ref2.degree.asDiagonal() * skewed;
    EXPECT_LT((G - Eigen::MatrixXd::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_NEAR(l[0], ref2.lambda[2], 1e-12);
    EXPECT_NEAR(l[1], ref2.lambda[3], 1e-12);
}

// The components found on the pool against a breadth-first search here:
// scattered clusters of random edges (so components interleave in node
// order), stored zeros between them that must not join them, self-loops on
// otherwise isolated nodes (components of positive volume) and nodes with
// no entries. Numbered as documented: positive volume first, by volume
// descending, ties by smallest node; volumes summed in node order.
TEST(AnalyseGraph, ComponentsOnThePoolMatchABreadthFirstSearch)
{
    std::mt19937 rng(11);
    Graph g;
    g.n = 3000;
    std::vector<std::size_t> cluster(g.n);
    std::uniform_int_distribution<std::size_t> pick(0, 199), node(0, g.n - 1);
    for (std::size_t& c : cluster) c = pick(rng);
    std::uniform_real_distribution<double> weight(0.1, 1);
    for (int e = 0; e < 4000; ++e) {
        const std::size_t p = node(rng), j = node(rng);
        if (p == j) continue;
        g.edge(p, j, cluster[p] == cluster[j] ? weight(rng) : 0.0);
    }
    for (std::size_t j = 0; j < g.n; j += 97) g.edge(j, j, 0.5);
    const Csc<std::int64_t> W(g);

    // The reference.
    std::vector<std::vector<std::size_t>> adjacent(g.n);
    std::vector<double> degree(g.n, 0.0);
    for (std::size_t j = 0; j < g.n; ++j)
        for (std::int64_t k = W.Jc[j]; k < W.Jc[j + 1]; ++k) {
            degree[j] += W.Pr[std::size_t(k)];
            if (W.Pr[std::size_t(k)] > 0 && std::size_t(W.Ir[std::size_t(k)]) != j)
                adjacent[j].push_back(std::size_t(W.Ir[std::size_t(k)]));
        }
    const std::size_t none = std::size_t(-1);
    std::vector<std::size_t> found(g.n, none), first;
    for (std::size_t s = 0; s < g.n; ++s) {
        if (found[s] != none) continue;
        std::vector<std::size_t> queue{s};
        found[s] = first.size();
        for (std::size_t h = 0; h < queue.size(); ++h)
            for (std::size_t p : adjacent[queue[h]])
                if (found[p] == none) {
                    found[p] = first.size();
                    queue.push_back(p);
                }
        first.push_back(s);
    }
    std::vector<double> volume(first.size(), 0.0);
    for (std::size_t j = 0; j < g.n; ++j) volume[found[j]] += degree[j];
    std::vector<std::size_t> order(first.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
    std::vector<std::size_t> place(first.size());
    for (std::size_t i = 0; i < order.size(); ++i) place[order[i]] = i;
    ASSERT_GT(first.size(), 200u);

    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        torvanel::ncut::ColumnPool pool(threads);
        const torvanel::ncut::Graph a = torvanel::ncut::analyseGraph(W.view(), pool);
        ASSERT_EQ(a.components(), first.size());
        for (std::size_t j = 0; j < g.n; ++j) {
            ASSERT_EQ(a.component[j], place[found[j]]) << "node " << j;
            ASSERT_EQ(a.degree[j], degree[j]) << "node " << j;
        }
        std::size_t positive = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(a.volume[i], volume[order[i]]) << "component " << i;
            EXPECT_EQ(a.firstNode[i], first[order[i]]) << "component " << i;
            if (volume[order[i]] > 0) positive = i + 1;
        }
        EXPECT_EQ(a.positive, positive);
    }
}

#if defined(__linux__)
// The default thread count follows the CPU affinity (taskset), not the
// machine's core count.
TEST(DefaultThreads, FollowTheCpuAffinity)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t cores = torvanel::ncut::availableCores();
    const std::size_t threads = torvanel::ncut::threadCount(0, std::size_t{1} << 30);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(threads, 1u);
    EXPECT_EQ(torvanel::ncut::availableCores(), std::size_t(CPU_COUNT(&saved)));
}
#endif

// The automatic path on a graph far above the dense size, against a closed
// form: a path of n nodes has lambda_k = 1 - cos(pi k / (n - 1)).
TEST(NcutEigsClosedForm, PathGraphThroughLobpcg)
{
    const std::size_t n = 6000, k = 5;
    std::vector<std::int64_t> Jc{0}, Ir; // Jc: n+1 entries
    std::vector<double> Pr;
    for (std::size_t j = 0; j < n; ++j) {
        for (const std::size_t p : {j - 1, j + 1})
            if (p < n) { // j - 1 wraps around at j = 0
                Ir.push_back(std::int64_t(p));
                Pr.push_back(1);
            }
        Jc.push_back(std::int64_t(Ir.size()));
    }
    const SparseSymmetric<std::int64_t> W{n, Jc.data(), Ir.data(), Pr.data()};
    std::vector<double> Y(n * k), lambda(k), residual(k);
    Options options;
    options.tol = 1e-10;
    Report report;
    ASSERT_EQ(torvanel::ncut::solve(W, k, options, Result{Y.data(), lambda.data(), nullptr, residual.data()}, report),
              Status::converged);
    EXPECT_EQ(report.method, torvanel::ncut::Path::lobpcg);
    for (std::size_t t = 0; t < k; ++t)
        EXPECT_NEAR(lambda[t], 1 - std::cos(M_PI * double(t) / double(n - 1)), 1e-13) << "lambda " << t + 1;
}

// LOBPCG on its own, over an operator, a preconditioner and constraints of
// the caller's: the path graph's Laplacian as a plain product, Jacobi
// (diag(L)^-1) as the preconditioner, and as constraints either the
// components' (componentConstraints.hpp) or a block Y of the closed-form
// lambda = 0 vector projected out as Z - Y (Y' D Z); against the closed form
// lambda_t = 1 - cos(pi t / (n - 1)). Also with a preconditioner that
// returns a zero last column on every other call: that direction is dropped
// from Z, whose other columns (the search directions among them) close up
// in place.
TEST(Lobpcg, AnyOperatorPreconditionerAndConstraints)
{
    const std::size_t n = 120, nev = 3;
    struct PathLaplacian {
        std::size_t n;
        void multiply(const double* X, std::size_t b, double* Y) const
        {
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t t = 0; t < b; ++t) {
                    const double d = (j > 0) + (j + 1 < n);
                    double y = d * X[j * b + t];
                    if (j > 0) y -= X[(j - 1) * b + t];
                    if (j + 1 < n) y -= X[(j + 1) * b + t];
                    Y[j * b + t] = y;
                }
        }
    };
    struct Jacobi {
        std::size_t n;
        bool dropLast;
        std::size_t applied = 0, dropped = 0;
        void apply(const double* r, std::size_t b, double* e, std::size_t&)
        {
            ++applied;
            const bool drop = dropLast && b >= 2 && applied % 2 == 0;
            dropped += drop;
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t t = 0; t < b; ++t)
                    e[j * b + t] = drop && t + 1 == b ? 0.0 : r[j * b + t] / double((j > 0) + (j + 1 < n));
        }
    };
    // Z -= Y (Y' D Z), Y n-by-count column major and D-orthonormal; counts
    // its calls.
    struct BlockConstraints {
        const std::vector<double>& Y;
        const std::vector<double>& d;
        std::size_t count;
        mutable std::size_t calls = 0;
        void project(double* z, std::size_t c, torvanel::ncut::ColumnPool&) const
        {
            ++calls;
            const std::size_t m = d.size();
            for (std::size_t s = 0; s < count; ++s)
                for (std::size_t t = 0; t < c; ++t) {
                    double a = 0;
                    for (std::size_t j = 0; j < m; ++j) a += Y[m * s + j] * d[j] * z[j * c + t];
                    for (std::size_t j = 0; j < m; ++j) z[j * c + t] -= a * Y[m * s + j];
                }
        }
    };
    torvanel::ncut::Graph g;
    g.degree.resize(n);
    for (std::size_t j = 0; j < n; ++j) g.degree[j] = double((j > 0) + (j + 1 < n));
    g.component.assign(n, 0);
    g.volume = {double(2 * (n - 1))};
    g.firstNode = {0};
    g.positive = 1;
    g.totalVolume = g.volume[0];
    std::vector<double> nullY(n);
    torvanel::ncut::nullVectors(g, 1, nullY.data());
    const PathLaplacian A{n};
    for (const bool byBlock : {false, true})
        for (const bool dropLast : {false, true}) {
            SCOPED_TRACE(std::string(byBlock ? "constraints as a block Y, " : "the components' constraints, ") +
                         (dropLast ? "a zero last column on every other call" : "Jacobi"));
            Jacobi T{n, dropLast};
            torvanel::ncut::ColumnPool pool(2);
            torvanel::ncut::block::Block Y;
            torvanel::ncut::BlockReport report;
            const BlockConstraints block{nullY, g.degree, 1};
            const auto solve = [&](const auto& constraints) {
                return torvanel::ncut::lobpcg(A, nullptr, 0, g.degree.data(), n, T, constraints, n - 1, nev, 1e-10,
                                              300, pool, [] {}, Y, report);
            };
            ASSERT_EQ(byBlock ? solve(block) : solve(torvanel::ncut::ComponentConstraints{g}),
                      torvanel::ncut::Outcome::converged);
            EXPECT_GT(T.applied, 0u);
            if (byBlock) {
                EXPECT_GT(block.calls, 0u);
            }
            if (dropLast) {
                EXPECT_GT(T.dropped, 0u);
            }
            for (std::size_t t = 0; t < nev; ++t) {
                // The Rayleigh quotient of the returned vector, its D-norm
                // and its D-product with the constant.
                std::vector<double> y(n), Ly(n);
                for (std::size_t j = 0; j < n; ++j) y[j] = Y(Eigen::Index(j), Eigen::Index(t));
                A.multiply(y.data(), 1, Ly.data());
                double yLy = 0, yDy = 0, yD1 = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    yLy += y[j] * Ly[j];
                    yDy += g.degree[j] * y[j] * y[j];
                    yD1 += g.degree[j] * y[j];
                }
                EXPECT_NEAR(yLy / yDy, 1 - std::cos(M_PI * double(t + 1) / double(n - 1)), 1e-12)
                    << "lambda " << t + 2;
                EXPECT_NEAR(yDy, 1, 1e-10) << "lambda " << t + 2;
                EXPECT_NEAR(yD1, 0, 1e-10) << "lambda " << t + 2;
            }
        }
}

} // namespace
