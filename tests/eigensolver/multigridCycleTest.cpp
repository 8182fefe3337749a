// The multigrid preconditioner T ~ L^+ of multigridCycle.hpp on its own:
// symmetric and positive semidefinite on random blocks, zero on nodes with
// no weight to others, and as the preconditioner of conjugate gradients on
// L x = b (b orthogonal to L's null space, the constants) a convergence
// factor well below that of no preconditioner, on weighted grids of two
// sizes.
#include "multigridCycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using torvanel::ncut::ColumnPool;
using torvanel::ncut::LaplacianMultigrid;
using torvanel::ncut::SparseSymmetric;

// A side x side grid of 4-neighbours with random weights in [0.5, 1.5),
// plus `loose` nodes of self-loops only, in compressed-column form.
struct Grid {
    std::size_t n;
    std::vector<std::int64_t> Jc, Ir; // Jc: n+1 entries
    std::vector<double> Pr, degree;

    Grid(std::size_t side, std::size_t loose, std::mt19937& rng) : n(side * side + loose)
    {
        std::uniform_real_distribution<double> weight(0.5, 1.5);
        std::vector<double> down(n), right(n); // the weight to the node below and to the right
        for (double& w : down) w = weight(rng);
        for (double& w : right) w = weight(rng);
        Jc.push_back(0);
        for (std::size_t j = 0; j < n; ++j) {
            const auto add = [&](std::size_t p, double w) {
                Ir.push_back(std::int64_t(p));
                Pr.push_back(w);
            };
            if (j >= side * side) {
                add(j, 1); // a self-loop alone: no weight to others
            } else {
                const std::size_t r = j % side, c = j / side;
                if (c > 0) add(j - side, right[j - side]);
                if (r > 0) add(j - 1, down[j - 1]);
                if (r + 1 < side) add(j + 1, down[j]);
                if (c + 1 < side) add(j + side, right[j]);
            }
            Jc.push_back(std::int64_t(Ir.size()));
        }
        degree.assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j)
            for (std::int64_t k = Jc[j]; k < Jc[j + 1]; ++k) degree[j] += Pr[std::size_t(k)];
    }

    SparseSymmetric<std::int64_t> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

double dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

TEST(LaplacianMultigrid, SymmetricPositiveSemidefiniteAndZeroOnLooseNodes)
{
    std::mt19937 rng(4);
    const Grid grid(40, 3, rng);
    ColumnPool pool(2);
    LaplacianMultigrid<SparseSymmetric<std::int64_t>> T(grid.view(), grid.degree, 2, pool, [] {});
    std::normal_distribution<double> normal;
    for (int trial = 0; trial < 5; ++trial) {
        // Two columns at once, node-major: x in column 0, y in column 1.
        std::vector<double> xy(2 * grid.n), Txy(2 * grid.n);
        for (double& v : xy) v = normal(rng);
        std::size_t passes = 0;
        T.apply(xy.data(), 2, Txy.data(), passes);
        double xTy = 0, yTx = 0, xTx = 0, xx = 0;
        for (std::size_t i = 0; i < grid.n; ++i) {
            xTy += xy[2 * i] * Txy[2 * i + 1];
            yTx += xy[2 * i + 1] * Txy[2 * i];
            xTx += xy[2 * i] * Txy[2 * i];
            xx += xy[2 * i] * xy[2 * i];
        }
        EXPECT_NEAR(xTy, yTx, 1e-12 * xx) << "trial " << trial;
        EXPECT_GE(xTx, -1e-12 * xx) << "trial " << trial;
        for (std::size_t j = 1600; j < grid.n; ++j) {
            EXPECT_EQ(Txy[2 * j], 0.0) << "loose node " << j;
            EXPECT_EQ(Txy[2 * j + 1], 0.0) << "loose node " << j;
        }
    }
}

TEST(LaplacianMultigrid, FiniteWhereABlockHangsOnRoundingWeights)
{
    // A 200x200 grid of 4-neighbours and self-loops (as torvanel gives), all
    // weights 1 but those joining a 2x2 block to the rest: 1e-170 (pixels
    // of an odd colour). The coarse node the block becomes has a weight to
    // the others of 1e-170 of its degree; an unguarded Jacobi step there
    // multiplied by 1e170 (T x was NaN). T stays finite, and symmetric and
    // positive semidefinite to the rounding the guard amplifies (eps / 1e-8,
    // with a margin of 50).
    const std::size_t side = 200, n = side * side, a = 100 * side + 100;
    const auto inBlock = [&](std::size_t p) { return p == a || p == a + 1 || p == a + side || p == a + side + 1; };
    std::vector<std::int64_t> Jc{0}, Ir; // Jc: n+1 entries
    std::vector<double> Pr, degree(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t r = j % side, c = j / side;
        const auto add = [&](std::size_t p) {
            Ir.push_back(std::int64_t(p));
            Pr.push_back(inBlock(p) != inBlock(j) ? 1e-170 : 1.0);
            degree[j] += Pr.back();
        };
        if (c > 0) add(j - side);
        if (r > 0) add(j - 1);
        add(j);
        if (r + 1 < side) add(j + 1);
        if (c + 1 < side) add(j + side);
        Jc.push_back(std::int64_t(Ir.size()));
    }
    const SparseSymmetric<std::int64_t> W{n, Jc.data(), Ir.data(), Pr.data()};
    ColumnPool pool(2);
    LaplacianMultigrid<SparseSymmetric<std::int64_t>> T(W, degree, 2, pool, [] {});
    std::mt19937 rng(8);
    std::normal_distribution<double> normal;
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<double> xy(2 * n), Txy(2 * n);
        for (double& v : xy) v = normal(rng);
        std::size_t passes = 0;
        T.apply(xy.data(), 2, Txy.data(), passes);
        double xTy = 0, yTx = 0, xTx = 0, xx = 0, TT = 0;
        for (std::size_t i = 0; i < n; ++i) {
            xTy += xy[2 * i] * Txy[2 * i + 1];
            yTx += xy[2 * i + 1] * Txy[2 * i];
            xTx += xy[2 * i] * Txy[2 * i];
            xx += xy[2 * i] * xy[2 * i];
            TT += Txy[2 * i] * Txy[2 * i];
        }
        ASSERT_TRUE(std::isfinite(TT)) << "trial " << trial;
        const double scale = std::sqrt(xx * TT);
        EXPECT_NEAR(xTy, yTx, 1e-6 * scale) << "trial " << trial;
        EXPECT_GE(xTx, -1e-6 * scale) << "trial " << trial;
    }
}

// Preconditioned conjugate gradients on L x = b to a residual of 1e-10 (in
// the T norm): the average factor per iteration. Unpreconditioned CG on
// these grids reduces by about 1 - 2/sqrt(cond), above 0.95 at 64x64.
double pcgFactor(std::size_t side, std::mt19937& rng, std::size_t& iterations)
{
    const Grid grid(side, 0, rng);
    const std::size_t n = grid.n;
    ColumnPool pool(2);
    LaplacianMultigrid<SparseSymmetric<std::int64_t>> T(grid.view(), grid.degree, 1, pool, [] {});
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> b(n), x(n, 0.0), z(n), Lp(n);
    double mean = 0;
    for (double& v : b) mean += (v = uniform(rng));
    for (double& v : b) v -= mean / double(n);
    std::vector<double> r = b;
    std::size_t passes = 0;
    T.apply(r.data(), 1, z.data(), passes);
    std::vector<double> p = z;
    double rz = dot(r, z);
    const double first = std::sqrt(rz);
    double relative = 1;
    for (iterations = 0; relative > 1e-10 && iterations < 500; ++iterations) {
        T.laplacian(p.data(), 1, Lp.data());
        const double alpha = rz / dot(p, Lp);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * Lp[i];
        }
        T.apply(r.data(), 1, z.data(), passes);
        const double rzNext = dot(r, z);
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + rzNext / rz * p[i];
        rz = rzNext;
        relative = std::sqrt(std::abs(rz)) / first;
    }
    return std::pow(relative, 1.0 / double(iterations));
}

TEST(LaplacianMultigrid, BoundedConvergenceFactorAsPreconditioner)
{
    // Measured: 0.35, 0.43 and 0.51 at 32x32, 64x64 and 128x128 (0.57 at
    // 256x256); the pairs' V-cycle this replaced gave 0.33, 0.49 and 0.63,
    // quadruples with a V-cycle alone do worse still. Without its coarse
    // correction the cycle gives 0.82 and 0.91 on the first two.
    std::mt19937 rng(11);
    for (const std::size_t side : {std::size_t{32}, std::size_t{64}, std::size_t{128}}) {
        std::size_t iterations = 0;
        const double factor = pcgFactor(side, rng, iterations);
        EXPECT_LT(factor, 0.55) << side << "x" << side << " grid, " << iterations << " iterations";
    }
}

// The hierarchy and its cycle split their passes by the pool's thread
// count, never their sums: T r and L x have the same bits for 1, 3 and 8
// threads, on all of W and on a node subset of W read in place, with a
// grid large enough for four levels (two of them visited twice).
TEST(LaplacianMultigrid, BitsDoNotDependOnTheThreadCount)
{
    std::mt19937 rng(23);
    const Grid grid(100, 5, rng);
    // The subset: every node but those j with j % 7 == 3, ascending.
    std::vector<std::size_t> node, local(grid.n, grid.n);
    for (std::size_t j = 0; j < grid.n; ++j)
        if (j % 7 != 3) {
            local[j] = node.size();
            node.push_back(j);
        }
    const SparseSymmetric<std::int64_t> whole = grid.view();
    const SparseSymmetric<std::int64_t> subset{node.size(), grid.Jc.data(), grid.Ir.data(), grid.Pr.data(),
                                                node.data(), local.data()};
    std::vector<double> subsetDegree(node.size(), 0.0); // d of W(S, S)
    for (std::size_t q = 0; q < node.size(); ++q)
        for (std::int64_t k = grid.Jc[node[q]]; k < grid.Jc[node[q] + 1]; ++k) {
            const std::size_t p = std::size_t(grid.Ir[std::size_t(k)]);
            if (local[p] < node.size()) subsetDegree[q] += grid.Pr[std::size_t(k)];
        }
    struct Case {
        const char* name;
        const SparseSymmetric<std::int64_t>& W;
        const std::vector<double>& degree;
    };
    const Case cases[] = {{"all of W", whole, grid.degree}, {"a subset", subset, subsetDegree}};
    constexpr std::size_t b = 3;
    std::normal_distribution<double> normal;
    for (const Case& c : cases) {
        std::vector<double> r(c.W.n * b);
        for (double& v : r) v = normal(rng);
        std::vector<double> reference[2]; // T r and L T r with one thread
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            ColumnPool pool(threads);
            LaplacianMultigrid<SparseSymmetric<std::int64_t>> T(c.W, c.degree, b, pool, [] {});
            std::vector<double> Tr(c.W.n * b), LTr(c.W.n * b);
            std::size_t passes = 0;
            T.apply(r.data(), b, Tr.data(), passes);
            T.laplacian(Tr.data(), b, LTr.data());
            if (threads == 1) {
                reference[0] = Tr;
                reference[1] = LTr;
                continue;
            }
            for (std::size_t i = 0; i < Tr.size(); ++i) {
                ASSERT_EQ(std::memcmp(&Tr[i], &reference[0][i], sizeof(double)), 0)
                    << c.name << ", " << threads << " threads: (T r)[" << i << "] = " << Tr[i] << ", "
                    << reference[0][i] << " with one";
                ASSERT_EQ(std::memcmp(&LTr[i], &reference[1][i], sizeof(double)), 0)
                    << c.name << ", " << threads << " threads: (L T r)[" << i << "] = " << LTr[i] << ", "
                    << reference[1][i] << " with one";
            }
        }
        // T is not the zero operator on the nodes that take part.
        double norm = 0;
        for (double v : reference[0]) norm += v * v;
        EXPECT_GT(norm, 0.0) << c.name;
    }
}

} // namespace
