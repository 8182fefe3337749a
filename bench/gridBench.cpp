// One block product Y = W X (node-major, b = 4, 8, 12) over the grid store
// (grid/gridWeights.hpp) against the same product over the compressed-column
// W with Octave's 8-byte indices (the eigensolver's pass, multigrid's
// columnPass), on a 1024x1024 grey image at radius 5, on 1 thread and on
// all. Prints the best and median of the runs, the bytes each pass moves at
// least (its matrix read once, X read once, Y written once) and the rate
// that makes, and whether the two Y have the same bits. Also the time to
// build each: buildAffinity on gridPattern's pattern, greyWeights on the pool.
//
//   gridBench [side [radius [runs]]]
#include "gridWeights.hpp"
#include "multigridLevel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Best and median of runs calls of f, in seconds.
template <typename F>
void timeRuns(int runs, const F& f, double& best, double& median)
{
    std::vector<double> t;
    f(); // first touch of Y, caches warm
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point t0 = Clock::now();
        f();
        t.push_back(seconds(t0));
    }
    std::sort(t.begin(), t.end());
    best = t.front();
    median = t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    namespace mg = torvanel::ncut::multigrid;
    const std::size_t side = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const double radius = argc > 2 ? std::strtod(argv[2], nullptr) : 5.0;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    const std::size_t M = side, N = side, n = M * N;

    // A smooth image with noise, as a photograph's grey values.
    std::vector<double> image(n);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (std::size_t p = 0; p < n; ++p)
        image[p] = 0.5 + 0.4 * std::sin(static_cast<double>(p % M) / 40.0) * std::cos(static_cast<double>(p / M) / 60.0) +
                   noise(random);
    const double spatialSigma = radius, intensitySigma = 0.1;

    // gridPattern's pattern: column j's rows j + dc*M + dr in stencil order.
    const torvanel::grid::Stencil s = torvanel::grid::stencil(M, N, radius);
    std::vector<std::uint32_t> Jc(n + 1), Ir;
    for (std::size_t j = 0; j < n; ++j) {
        Jc[j] = static_cast<std::uint32_t>(Ir.size());
        const std::int64_t rj = static_cast<std::int64_t>(j % M), cj = static_cast<std::int64_t>(j / M);
        for (std::size_t i = 0; i < s.offsets.size(); ++i)
            if (s.inside(rj, cj, i)) Ir.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(j) + s.shift(i)));
    }
    Jc[n] = static_cast<std::uint32_t>(Ir.size());
    const std::size_t nnz = Ir.size();

    std::vector<std::int64_t> Wp(n + 1), Wi(nnz);
    std::vector<double> Wx(nnz);
    Clock::time_point t0 = Clock::now();
    torvanel::buildAffinity<std::int64_t, double>(torvanel::PixelGrid<double>{M, N, image.data()},
                                                  torvanel::IndexPair{Ir.data(), nnz, Jc.data(), n + 1}, spatialSigma,
                                                  intensitySigma, {Wx.data(), Wi.data(), Wp.data(), nnz});
    const double oldBuild = seconds(t0);
    std::vector<std::uint32_t>().swap(Ir);

    const std::size_t cores = torvanel::ncut::availableCores();
    std::printf("%zux%zu, radius %g: %zu entries of W, %zu offsets (%zu stored a pixel)\n", M, N, radius, nnz,
                s.offsets.size(), s.half() + 1);
    std::printf("buildAffinity (one thread): %.3f s\n", oldBuild);

    for (std::size_t threads : {std::size_t{1}, cores}) {
        torvanel::ncut::ColumnPool pool(threads);
        t0 = Clock::now();
        const torvanel::grid::GridWeights G = torvanel::grid::greyWeights(
            torvanel::PixelGrid<double>{M, N, image.data()}, radius, spatialSigma, intensitySigma, pool);
        std::printf("greyWeights on %zu threads: %.3f s\n", pool.parts(), seconds(t0));

        mg::FineLevel<torvanel::ncut::SparseSymmetric<std::int64_t>> level;
        level.n = n;
        level.W = {n, Wp.data(), Wi.data(), Wx.data()};
        level.ranges = mg::levelRanges(mg::matrix(level), pool.parts());

        for (std::size_t b : {std::size_t{4}, std::size_t{8}, std::size_t{12}}) {
            std::vector<double> X(n * b), Ys(n * b), Yc(n * b);
            std::uniform_real_distribution<double> value(-1.0, 1.0);
            for (double& x : X) x = value(random);
            const double blocks = 2.0 * static_cast<double>(n * b) * 8.0; // X read, Y written
            const double storeBytes = static_cast<double>(G.values.size()) * 8.0 + blocks;
            const double cscBytes = static_cast<double>(nnz) * 16.0 + static_cast<double>(n + 1) * 8.0 + blocks;
            double sBest, sMedian, cBest, cMedian;
            timeRuns(runs, [&] { torvanel::grid::product(G, pool, X.data(), b, Ys.data()); }, sBest, sMedian);
            timeRuns(runs, [&] {
                mg::columnPass(level, pool, X.data(), b, [&](std::size_t j, const double* wx) {
                    for (std::size_t t = 0; t < b; ++t) Yc[j * b + t] = wx[t];
                });
            }, cBest, cMedian);
            const bool same = std::memcmp(Ys.data(), Yc.data(), n * b * sizeof(double)) == 0;
            std::printf("threads %2zu  b %2zu  store: %7.2f ms (median %7.2f)  %6.0f MB  %6.1f GB/s   "
                        "compressed column: %7.2f ms (median %7.2f)  %6.0f MB  %6.1f GB/s   compressed column / store %.2f, %s bits\n",
                        pool.parts(), b, sBest * 1e3, sMedian * 1e3, storeBytes / 1e6, storeBytes / sBest / 1e9,
                        cBest * 1e3, cMedian * 1e3, cscBytes / 1e6, cscBytes / cBest / 1e9, cBest / sBest,
                        same ? "same" : "DIFFERENT");
        }
    }
    return 0;
}
