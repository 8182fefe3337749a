// The multigrid preconditioner T ~ L^+ of laplacianMultigrid.hpp on its own:
// symmetric and positive semidefinite on random blocks, zero on nodes with
// no weight to others, and as the preconditioner of conjugate gradients on
// L x = b (b orthogonal to L's null space, the constants) a convergence
// factor well below that of no preconditioner, on weighted grids of two
// sizes.
#include "laplacianMultigrid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
    LaplacianMultigrid<std::int64_t> T(grid.view(), grid.degree, 2, pool, [] {});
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

// Preconditioned conjugate gradients on L x = b to a residual of 1e-10 (in
// the T norm): the average factor per iteration. Unpreconditioned CG on
// these grids reduces by about 1 - 2/sqrt(cond), above 0.95 at 64x64.
double pcgFactor(std::size_t side, std::mt19937& rng, std::size_t& iterations)
{
    const Grid grid(side, 0, rng);
    const std::size_t n = grid.n;
    ColumnPool pool(2);
    LaplacianMultigrid<std::int64_t> T(grid.view(), grid.degree, 1, pool, [] {});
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
    // Measured: 0.33 at 32x32 and 0.49 at 64x64 (pairwise aggregation: it
    // grows with the grid, 0.63 at 128x128). Without its coarse correction
    // the cycle gives 0.82 and 0.91.
    std::mt19937 rng(11);
    for (const std::size_t side : {std::size_t{32}, std::size_t{64}}) {
        std::size_t iterations = 0;
        const double factor = pcgFactor(side, rng, iterations);
        EXPECT_LT(factor, 0.6) << side << "x" << side << " grid, " << iterations << " iterations";
    }
}

} // namespace
