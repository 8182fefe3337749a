// The multigrid hierarchy (multigridHierarchy.hpp) on its own, against dense
// references: every level's L symmetric positive semidefinite; each coarse
// L the Galerkin product P' L P of the level above with the
// piecewise-constant P of its aggregates (computed densely from the input
// W, level by level); P exact on the null space (constants per component of
// a level prolong to constants per component of the level above, which its
// L takes to zero); describe()'s nodes and entries those of the dense
// levels. The graphs: grids of random weights, one with two components and
// loose nodes, each solved on its own matching and, as a segment's solve
// is, on a node subset restricted to the whole graph's coarsening.
#include "multigridHierarchy.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using torvanel::ncut::ColumnPool;
using torvanel::ncut::SparseSymmetric;
namespace multigrid = torvanel::ncut::multigrid;

// Grids of 8-neighbours with random weights in [0.2, 1.2) and self-loops,
// side by side (none joined to another), then loose nodes of a self-loop
// only, in compressed-column form.
struct Graph {
    std::size_t n = 0;
    std::vector<std::int64_t> Jc{0}, Ir; // Jc: n+1 entries
    std::vector<double> Pr;

    Graph(const std::vector<std::size_t>& sides, std::size_t loose, std::mt19937& rng)
    {
        std::uniform_real_distribution<double> weight(0.2, 1.2);
        std::vector<std::vector<std::pair<std::size_t, double>>> cols;
        for (const std::size_t side : sides) {
            const std::size_t base = cols.size();
            cols.resize(base + side * side);
            for (std::size_t c = 0; c < side; ++c)
                for (std::size_t r = 0; r < side; ++r) {
                    const std::size_t j = base + r + side * c;
                    cols[j].push_back({j, 1.0});
                    for (const auto& [dr, dc] : {std::pair<int, int>{1, 0}, {0, 1}, {1, 1}, {-1, 1}}) {
                        const long rr = long(r) + dr, cc = long(c) + dc;
                        if (rr < 0 || rr >= long(side) || cc >= long(side)) continue;
                        const std::size_t p = base + std::size_t(rr) + side * std::size_t(cc);
                        const double w = weight(rng);
                        cols[j].push_back({p, w});
                        cols[p].push_back({j, w});
                    }
                }
        }
        for (std::size_t i = 0; i < loose; ++i) cols.push_back({{cols.size(), 1.0}});
        n = cols.size();
        for (auto& col : cols) {
            std::sort(col.begin(), col.end());
            for (const auto& [p, w] : col) {
                Ir.push_back(std::int64_t(p));
                Pr.push_back(w);
            }
            Jc.push_back(std::int64_t(Ir.size()));
        }
    }

    SparseSymmetric<std::int64_t> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

// Dense L = D - W of a level (or of W's subset), from its stored entries.
template <typename Index>
Eigen::MatrixXd denseLaplacian(const SparseSymmetric<Index>& W, const std::vector<double>& degree)
{
    const Eigen::Index n = Eigen::Index(W.n);
    Eigen::MatrixXd L = Eigen::MatrixXd::Zero(n, n);
    for (std::size_t j = 0; j < W.n; ++j) {
        L(Eigen::Index(j), Eigen::Index(j)) += degree[j];
        torvanel::ncut::forEachEntry(W, j, [&](std::size_t p, double w) { L(Eigen::Index(p), Eigen::Index(j)) -= w; });
    }
    return L;
}

// Component of each node over the off-diagonal nonzeros of a dense L.
std::vector<std::size_t> components(const Eigen::MatrixXd& L)
{
    const std::size_t n = std::size_t(L.rows());
    std::vector<std::size_t> c(n, n);
    std::size_t count = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (c[s] != n) continue;
        std::vector<std::size_t> stack{s};
        c[s] = count;
        while (!stack.empty()) {
            const std::size_t j = stack.back();
            stack.pop_back();
            for (std::size_t p = 0; p < n; ++p)
                if (p != j && L(Eigen::Index(p), Eigen::Index(j)) != 0 && c[p] == n) {
                    c[p] = count;
                    stack.push_back(p);
                }
        }
        ++count;
    }
    return c;
}

// The checks of one hierarchy of W (degree its d), named what.
template <typename Index>
void checkHierarchy(const multigrid::Hierarchy<SparseSymmetric<Index>>& H, const SparseSymmetric<Index>& W,
                    const std::vector<double>& degree, std::size_t minLevels, const std::string& what)
{
    ASSERT_GE(H.levels(), minLevels) << what << "\n" << H.describe();
    // P' W P and P' d, level by level from W: the reference L = diag(d) - W.
    Eigen::MatrixXd referenceW = Eigen::MatrixXd::Zero(Eigen::Index(W.n), Eigen::Index(W.n));
    for (std::size_t j = 0; j < W.n; ++j)
        torvanel::ncut::forEachEntry(W, j, [&](std::size_t p, double w) { referenceW(Eigen::Index(p), Eigen::Index(j)) += w; });
    Eigen::VectorXd referenceD = Eigen::Map<const Eigen::VectorXd>(degree.data(), Eigen::Index(W.n));
    std::string described;
    double entries = 0, finest = 0;
    for (std::size_t l = 0; l < H.levels(); ++l) {
        const multigrid::LevelData& A = H.data(l);
        const Eigen::MatrixXd L = l == 0 ? denseLaplacian(H.fine().W, A.degree)
                                         : denseLaplacian(multigrid::matrix(H.coarseLevel(l)), A.degree);
        const double scale = L.cwiseAbs().maxCoeff();
        const std::string at = what + ", level " + std::to_string(l);
        ASSERT_EQ(L.rows(), referenceW.rows()) << at;
        const Eigen::MatrixXd reference = Eigen::MatrixXd(referenceD.asDiagonal()) - referenceW;
        EXPECT_LE((L - reference).cwiseAbs().maxCoeff(), 1e-13 * scale) << at << ": not the Galerkin product";
        EXPECT_LE((L - L.transpose()).cwiseAbs().maxCoeff(), 1e-14 * scale) << at << ": not symmetric";
        const Eigen::VectorXd mu = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>((L + L.transpose()) / 2).eigenvalues();
        EXPECT_GE(mu.minCoeff(), -1e-12 * mu.maxCoeff()) << at << ": not positive semidefinite";
        // describe()'s line: the stored entries are the reference W's nonzeros (positive sums).
        const std::size_t nonzeros = std::size_t((referenceW.array() != 0).count());
        if (l == 0) finest = double(nonzeros);
        entries += double(nonzeros);
        described += "level " + std::to_string(l) + ": " + std::to_string(A.n) + " nodes, " +
                     std::to_string(nonzeros) + " entries";
        if (l + 1 == H.levels()) described += H.coarse().ready ? " (solved densely)" : " (smoothed alone)";
        described += "\n";
        if (l + 1 == H.levels()) break;

        // P of the aggregates, exact on the null space: each aggregate
        // lies in one component of this level, so any constants per
        // component (on the nodes that take part) are P v for some v, which
        // L takes to zero.
        const multigrid::LevelData& C = H.data(l + 1);
        Eigen::MatrixXd P = Eigen::MatrixXd::Zero(L.rows(), Eigen::Index(C.n));
        for (std::size_t j = 0; j < A.n; ++j)
            if (A.aggregate[j] != torvanel::none) P(Eigen::Index(j), Eigen::Index(A.aggregate[j])) = 1;
        for (Eigen::Index I = 0; I < P.cols(); ++I) EXPECT_GE(P.col(I).sum(), 1.0) << at << ": empty aggregate " << I;
        referenceW = P.transpose() * referenceW * P;
        referenceD = P.transpose() * referenceD;
        const std::vector<std::size_t> component = components(L);
        std::vector<double> value(A.n); // per component: a constant in [1, 2)
        std::mt19937 rng{std::uint32_t(l)};
        for (double& x : value) x = std::uniform_real_distribution<double>(1, 2)(rng);
        Eigen::VectorXd v = Eigen::VectorXd::Zero(P.cols());
        for (std::size_t j = 0; j < A.n; ++j)
            if (A.aggregate[j] != torvanel::none) v[Eigen::Index(A.aggregate[j])] = value[component[j]];
        const Eigen::VectorXd u = P * v;
        for (std::size_t j = 0; j < A.n; ++j)
            if (A.aggregate[j] != torvanel::none) {
                EXPECT_EQ(u[Eigen::Index(j)], value[component[j]])
                    << at << ": node " << j << "'s aggregate spans two components";
            }
        EXPECT_LE((L * u).cwiseAbs().maxCoeff(), 1e-13 * scale * u.cwiseAbs().maxCoeff()) << at;
    }
    char line[64];
    std::snprintf(line, sizeof line, "operator complexity %.3f\n", finest > 0 ? entries / finest : 1.0);
    EXPECT_EQ(H.describe(), described + line) << what;
}

TEST(MultigridHierarchy, GalerkinSymmetricSemidefiniteAndExactOnConstants)
{
    // Coarsest levels of 8 nodes or fewer, so that these graphs get several levels.
    multigrid::Params params;
    params.largestCoarsest = params.smallestCoarsest = 8;
    struct Case {
        const char* name;
        std::vector<std::size_t> sides;
        std::size_t loose, minLevels;
        std::size_t matchBlock; // 0: the default
    };
    // Blocks of 50 and 7 nodes: many matched at once, the nodes at their
    // edges matched across them afterwards.
    const Case cases[] = {{"a 24x24 grid", {24}, 0, 4, 0},
                          {"a 24x24 grid, matched in blocks of 50", {24}, 0, 4, 50},
                          {"grids of 20 and 9 and loose nodes", {20, 9}, 3, 3, 0},
                          {"grids of 20 and 9 and loose nodes, matched in blocks of 7", {20, 9}, 3, 3, 7},
                          {"a 5x5 grid (one level)", {5}, 0, 1, 0}};
    for (const Case& c : cases) {
        params.matchBlock = c.matchBlock > 0 ? c.matchBlock : multigrid::Params{}.matchBlock;
        std::vector<std::vector<std::size_t>> firstAggregates; // on one thread, for the others to match
        std::mt19937 rng(7);
        const Graph G(c.sides, c.loose, rng);
        std::vector<double> degree(G.n, 0.0);
        for (std::size_t j = 0; j < G.n; ++j)
            for (std::int64_t k = G.Jc[j]; k < G.Jc[j + 1]; ++k) degree[j] += G.Pr[std::size_t(k)];
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
            ColumnPool pool(threads);
            const multigrid::Hierarchy<SparseSymmetric<std::int64_t>> H(G.view(), degree, pool, params, [] {});
            const std::string what = std::string(c.name) + ", " + std::to_string(threads) + " threads";
            checkHierarchy(H, G.view(), degree, c.minLevels, what);
            const multigrid::Coarsening made = H.coarsening();
            if (threads == 1)
                firstAggregates = made.aggregate;
            else
                EXPECT_EQ(made.aggregate, firstAggregates) << what << ": other aggregates than on one thread";

            // A subset on the whole graph's coarsening: the first grid's
            // columns but every third (strips of two columns apart from
            // each other, which the whole graph's aggregates straddle), and
            // every third node of the rest.
            const std::size_t side = c.sides[0];
            std::vector<std::size_t> node, local(G.n, G.n);
            for (std::size_t j = 0; j < G.n; ++j) {
                const bool inFirst = j < side * side;
                const std::size_t col = j / side;
                if (inFirst ? col % 3 != 1 : j % 3 == 0) {
                    local[j] = node.size();
                    node.push_back(j);
                }
            }
            const SparseSymmetric<std::int64_t> S{node.size(), G.Jc.data(), G.Ir.data(), G.Pr.data(),
                                                   node.data(), local.data()};
            std::vector<double> subsetDegree(S.n, 0.0);
            for (std::size_t i = 0; i < S.n; ++i)
                torvanel::ncut::forEachEntry(S, i, [&](std::size_t, double w) { subsetDegree[i] += w; });
            const multigrid::Coarsening whole = H.coarsening();
            const multigrid::Hierarchy<SparseSymmetric<std::int64_t>> R(S, subsetDegree, pool, params, [] {}, &whole, node.data());
            checkHierarchy(R, S, subsetDegree, std::min<std::size_t>(c.minLevels, 2), what + ", a subset");
            // Each restricted aggregate lies in one of the whole graph's.
            if (R.levels() > 1) {
                for (std::size_t i = 0; i < S.n; ++i)
                    for (std::size_t k = i + 1; k < S.n; ++k)
                        if (R.data(0).aggregate[i] != torvanel::none &&
                            R.data(0).aggregate[i] == R.data(0).aggregate[k]) {
                            EXPECT_EQ(whole.aggregate[0][node[i]], whole.aggregate[0][node[k]])
                                << what << ": subset nodes " << i << " and " << k;
                        }
            }
        }
    }
}

} // namespace
