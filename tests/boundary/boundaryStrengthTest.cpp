// boundaryStrength against a brute force written from its definition: at
// every pixel, for every orientation, radius and channel, the two half-discs'
// histograms gathered pixel by pixel from the mirror-extended image (soft
// bins computed here, each histogram normalized by its own mass), their
// chi-squared distance, the weighted sum, the mean and the maximum. Also the
// orientation convention on straight edges, bit-identical results on 1 and
// 4 threads, and the interrupt poll.
#include "boundaryStrength.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using torvanel::boundary::BoundaryOptions;
using torvanel::boundary::Image;
using torvanel::boundary::Status;

constexpr double pi = 3.14159265358979323846;

std::size_t mirrored(long i, std::size_t size)
{
    const long s = static_cast<long>(size);
    while (i < 0 || i >= s) i = i < 0 ? -i - 1 : 2 * s - 1 - i;
    return static_cast<std::size_t>(i);
}

// E[(k*M*N) + p]: the reference's E(x, theta_k) of every pixel p.
template <typename Value>
std::vector<double> referenceEnergy(const Image<Value>& image, const BoundaryOptions& o)
{
    const std::size_t M = image.rows, N = image.cols, n = M * N, C = image.channels, B = o.bins;
    // The channels through the colour kernel's tested labOfSrgb.
    std::vector<double> plane(C * n);
    for (std::size_t p = 0; p < n; ++p) {
        const auto v = [&](std::size_t c) { return torvanel::colour::srgbValue(image.values[p + c * n]); };
        const torvanel::colour::Lab lab =
            C == 1 ? torvanel::colour::labOfSrgb(v(0), v(0), v(0)) : torvanel::colour::labOfSrgb(v(0), v(1), v(2));
        plane[p] = lab.L;
        if (C == 3) {
            plane[p + n] = lab.a;
            plane[p + 2 * n] = lab.b;
        }
    }
    const double low[3] = {0, -100, -100}, high[3] = {100, 100, 100};
    const double wsum = C == 1 ? 1.0 : o.weights[0] + o.weights[1] + o.weights[2];
    const double w[3] = {C == 1 ? 1.0 : o.weights[0], o.weights[1], o.weights[2]};
    std::vector<double> E(8 * n, 0.0);
    for (std::size_t k = 0; k < 8; ++k) {
        const long double theta = static_cast<long double>(k) * pi / 8;
        for (const double r : o.radii) {
            const long R = static_cast<long>(std::ceil(r));
            for (std::size_t c = 0; c < C; ++c)
                for (std::size_t col = 0; col < N; ++col)
                    for (std::size_t row = 0; row < M; ++row) {
                        std::vector<double> half[2] = {std::vector<double>(B, 0.0), std::vector<double>(B, 0.0)};
                        for (long dc = -R; dc <= R; ++dc)
                            for (long dr = -R; dr <= R; ++dr) {
                                if (static_cast<double>(dc * dc + dr * dr) > r * r) continue;
                                const long double s = dc * std::sin(theta) + dr * std::cos(theta);
                                if (std::fabs(s) < 1e-6L) continue; // on the line
                                const std::size_t q = mirrored(static_cast<long>(col) + dc, N) * M +
                                                      mirrored(static_cast<long>(row) + dr, M);
                                double t = (plane[q + c * n] - low[c]) / (high[c] - low[c]) * static_cast<double>(B) - 0.5;
                                t = std::fmin(std::fmax(t, 0.0), static_cast<double>(B - 1));
                                const std::size_t b = std::min<std::size_t>(static_cast<std::size_t>(std::floor(t)), B - 2);
                                const double up = std::round(16 * (t - static_cast<double>(b))) / 16;
                                std::vector<double>& hist = half[s > 0 ? 0 : 1];
                                hist[b] += 1 - up;
                                hist[b + 1] += up;
                            }
                        double mass[2] = {0, 0};
                        for (int h = 0; h < 2; ++h)
                            for (const double v : half[h]) mass[h] += v;
                        double chi2 = 0;
                        for (std::size_t b = 0; b < B; ++b) {
                            const double g = half[0][b] / mass[0], hh = half[1][b] / mass[1];
                            if (g + hh > 0) chi2 += 0.5 * (g - hh) * (g - hh) / (g + hh);
                        }
                        E[k * n + col * M + row] += w[c] / wsum / static_cast<double>(o.radii.size()) * chi2;
                    }
        }
    }
    return E;
}

template <typename Value>
void expectAsReference(const Image<Value>& image, const BoundaryOptions& o, const std::string& what)
{
    const std::size_t n = image.rows * image.cols;
    std::vector<double> Pb(n, -1.0), theta(n, -1.0);
    ASSERT_EQ(torvanel::boundary::boundaryStrength(image, o, Pb.data(), theta.data()), Status::done) << what;
    const std::vector<double> E = referenceEnergy(image, o);
    for (std::size_t p = 0; p < n; ++p) {
        double best = E[p];
        for (std::size_t k = 1; k < 8; ++k) best = std::fmax(best, E[k * n + p]);
        ASSERT_NEAR(Pb[p], best, 1e-12) << what << ", pixel " << p;
        const double k = theta[p] * 8 / pi;
        ASSERT_EQ(k, std::round(k)) << what << ", pixel " << p << ": orientation " << theta[p];
        ASSERT_TRUE(k >= 0 && k < 8) << what;
        ASSERT_GE(E[static_cast<std::size_t>(k) * n + p], best - 1e-12) << what << ", pixel " << p << ": not the max";
        ASSERT_TRUE(Pb[p] >= 0 && Pb[p] <= 1) << what;
    }
}

std::vector<double> randomImage(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> v(count);
    for (double& x : v) x = u(random);
    return v;
}

TEST(BoundaryStrength, MatchesBruteForceHalfDiscHistograms)
{
    struct Case {
        std::size_t M, N, C;
        std::vector<double> radii;
        std::size_t bins;
        double weights[3];
    };
    // Radii above the image's sides reflect more than once; bins from the least to many.
    const Case cases[] = {
        {7, 9, 3, {1, 2.5}, 8, {0.5, 0.25, 0.25}},
        {5, 4, 1, {3}, 32, {0.5, 0.25, 0.25}},
        {1, 6, 3, {2}, 2, {1, 1, 1}},
        {6, 1, 1, {1.5, 4}, 5, {0, 1, 1}},
        {8, 7, 3, {6, 2}, 16, {1, 0, 2}},
        {3, 3, 3, {9}, 256, {0.2, 0.3, 0.5}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        BoundaryOptions o;
        o.radii = c.radii;
        o.bins = c.bins;
        for (int i = 0; i < 3; ++i) o.weights[i] = c.weights[i];
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
            o.threads = threads;
            const std::vector<double> v = randomImage(c.C * c.M * c.N, ++seed);
            const std::string what = std::to_string(c.M) + "x" + std::to_string(c.N) + "x" + std::to_string(c.C) +
                                     ", " + std::to_string(c.bins) + " bins, " + std::to_string(threads) + " threads";
            expectAsReference(Image<double>{c.M, c.N, c.C, v.data()}, o, what);
        }
    }
    // An integer class, read through srgbValue, and values outside every range.
    std::vector<std::uint8_t> bytes(5 * 6 * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 97 + 13) % 256);
    BoundaryOptions o;
    o.radii = {2, 3};
    expectAsReference(Image<std::uint8_t>{5, 6, 3, bytes.data()}, o, "uint8 5x6x3");
    const std::vector<double> wide = {-3, 2, 0.5, 40, -1e300, 1e300, 0.25, 7, 0, 1, 1, 0};
    expectAsReference(Image<double>{2, 2, 3, wide.data()}, o, "values out of range");
}

TEST(BoundaryStrength, StraightEdgesGiveTheirOrientation)
{
    // A grey edge between two halves of the image; the expected line angle
    // (on screen, counter-clockwise from the horizontal) and the pixels on
    // either side of the edge, where the response peaks.
    struct Case {
        const char* name;
        bool (*bright)(long row, long col);
        double theta;
    };
    const Case cases[] = {
        {"vertical", [](long, long c) { return c >= 6; }, pi / 2},
        {"horizontal", [](long r, long) { return r >= 6; }, 0},
        {"rising diagonal", [](long r, long c) { return r + c >= 12; }, pi / 4},
        {"falling diagonal", [](long r, long c) { return r >= c; }, 3 * pi / 4},
    };
    const std::size_t M = 12, N = 12;
    BoundaryOptions o;
    o.radii = {2, 3};
    for (const Case& c : cases) {
        std::vector<double> v(M * N);
        for (std::size_t col = 0; col < N; ++col)
            for (std::size_t row = 0; row < M; ++row)
                v[col * M + row] = c.bright(static_cast<long>(row), static_cast<long>(col)) ? 0.9 : 0.1;
        std::vector<double> Pb(M * N), theta(M * N);
        ASSERT_EQ(torvanel::boundary::boundaryStrength(Image<double>{M, N, 1, v.data()}, o, Pb.data(), theta.data()),
                  Status::done);
        // The strongest response lies next to the edge (a pixel with a 4-neighbour of the other side)
        // and has the edge's orientation; pixels at least 4 away from it respond with 0.
        double strongest = 0;
        std::size_t at = 0;
        for (std::size_t p = 0; p < M * N; ++p)
            if (Pb[p] > strongest) strongest = Pb[p], at = p;
        EXPECT_GT(strongest, 0.5) << c.name;
        EXPECT_DOUBLE_EQ(theta[at], c.theta) << c.name;
        const long ar = static_cast<long>(at % M), ac = static_cast<long>(at / M);
        const bool side = c.bright(ar, ac);
        EXPECT_TRUE(c.bright(ar + 1, ac) != side || c.bright(ar - 1, ac) != side || c.bright(ar, ac + 1) != side ||
                    c.bright(ar, ac - 1) != side)
            << c.name << ": strongest at row " << ar << ", column " << ac;
        for (long col = 0; col < static_cast<long>(N); ++col)
            for (long row = 0; row < static_cast<long>(M); ++row) {
                bool near = false;
                for (long dc = -4; dc <= 4; ++dc)
                    for (long dr = -4; dr <= 4; ++dr)
                        near = near || c.bright(row + dr, col + dc) != c.bright(row, col);
                if (!near) {
                    EXPECT_EQ(Pb[static_cast<std::size_t>(col) * M + static_cast<std::size_t>(row)], 0.0)
                        << c.name << " at row " << row << ", column " << col;
                }
            }
    }
}

TEST(BoundaryStrength, SameBitsOnAnyThreadCountAndOrientationOptional)
{
    const std::size_t M = 37, N = 29, n = M * N;
    const std::vector<double> v = randomImage(3 * n, 77);
    BoundaryOptions o;
    o.radii = {2, 5, 9};
    std::vector<double> results[3][2];
    const std::size_t threadCounts[3] = {1, 4, 7};
    for (std::size_t t = 0; t < 3; ++t) {
        o.threads = threadCounts[t];
        results[t][0].assign(n, -1.0);
        results[t][1].assign(n, -1.0);
        ASSERT_EQ(torvanel::boundary::boundaryStrength(Image<double>{M, N, 3, v.data()}, o, results[t][0].data(),
                                                       results[t][1].data()),
                  Status::done);
    }
    for (std::size_t t = 1; t < 3; ++t)
        for (int out = 0; out < 2; ++out)
            EXPECT_EQ(std::memcmp(results[0][out].data(), results[t][out].data(), n * sizeof(double)), 0)
                << threadCounts[t] << " threads, output " << out;
    std::vector<double> alone(n);
    ASSERT_EQ(torvanel::boundary::boundaryStrength(Image<double>{M, N, 3, v.data()}, o, alone.data(), nullptr),
              Status::done);
    EXPECT_EQ(std::memcmp(alone.data(), results[0][0].data(), n * sizeof(double)), 0);
}

TEST(BoundaryStrength, PollStopsTheWork)
{
    const std::size_t M = 40, N = 50, n = M * N;
    const std::vector<double> v = randomImage(n, 5);
    struct Count {
        std::size_t polls, stopAt;
    };
    const auto poll = [](void* context) {
        Count& c = *static_cast<Count*>(context);
        return ++c.polls >= c.stopAt;
    };
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}})
        for (const std::size_t stopAt : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) { // in the L*a*b* pass, after the first and the fourth column
            BoundaryOptions o;
            o.threads = threads;
            Count count = {0, stopAt};
            std::vector<double> Pb(n);
            const Status status = torvanel::boundary::boundaryStrength(Image<double>{M, N, 1, v.data()}, o, Pb.data(),
                                                                       nullptr, {poll, &count});
            EXPECT_LE(count.polls, stopAt) << threads << " threads, stop at poll " << stopAt << ": no poll after the stop";
            if (threads == 1 || stopAt == 1) {
                EXPECT_EQ(status, Status::interrupted) << threads << " threads, stop at poll " << stopAt;
                EXPECT_EQ(count.polls, stopAt) << threads << " threads, stop at poll " << stopAt;
            } else {
                // The calling thread polls after each column it takes; on a
                // loaded machine the others may take the rest first.
                EXPECT_EQ(status == Status::interrupted, count.polls == stopAt)
                    << threads << " threads, stop at poll " << stopAt << ", " << count.polls << " polls";
            }
        }
    BoundaryOptions o;
    Count never = {0, static_cast<std::size_t>(-1)};
    std::vector<double> Pb(n), plain(n);
    ASSERT_EQ(torvanel::boundary::boundaryStrength(Image<double>{M, N, 1, v.data()}, o, Pb.data(), nullptr,
                                                   {poll, &never}),
              Status::done);
    EXPECT_EQ(never.polls, 1 + N); // the L*a*b* pass (one chunk), then every column on one thread
    ASSERT_EQ(torvanel::boundary::boundaryStrength(Image<double>{M, N, 1, v.data()}, o, plain.data(), nullptr),
              Status::done);
    EXPECT_EQ(Pb, plain);
}

} // namespace
