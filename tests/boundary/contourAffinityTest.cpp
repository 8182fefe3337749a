// buildContourAffinity against a brute force: each entry's segment sampled
// at t = 0..d as (rj + floor(t dr/d + 1/2), cj + floor(t dc/d + 1/2)) in
// floating point, the maximum of Pb over the samples, exp(-max/sigma); the
// pattern's structure kept; symmetric weights for a symmetric pattern;
// bit-identical results on 1 and 4 threads; the interrupt poll.
#include "contourAffinity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using torvanel::AffinityMatrix;
using torvanel::IndexPair;
using torvanel::boundary::Status;

struct Pattern {
    std::vector<std::uint32_t> Ir, Jc;
};

// Each column holds each pixel with probability density; lead entries of
// unused row indices before the first column when offset > 0.
Pattern randomPattern(std::size_t n, double density, std::size_t offset, unsigned seed)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution take(density);
    Pattern P;
    P.Ir.assign(offset, 0);
    for (std::size_t j = 0; j < n; ++j) {
        P.Jc.push_back(static_cast<std::uint32_t>(P.Ir.size()));
        for (std::size_t p = 0; p < n; ++p)
            if (take(random)) P.Ir.push_back(static_cast<std::uint32_t>(p));
    }
    P.Jc.push_back(static_cast<std::uint32_t>(P.Ir.size()));
    return P;
}

// Every pair within Chebyshev distance r: a symmetric pattern.
Pattern boxPattern(std::size_t M, std::size_t N, long r)
{
    Pattern P;
    for (std::size_t j = 0; j < M * N; ++j) {
        P.Jc.push_back(static_cast<std::uint32_t>(P.Ir.size()));
        const long cj = static_cast<long>(j / M), rj = static_cast<long>(j % M);
        for (long c = std::max(0L, cj - r); c <= std::min(static_cast<long>(N) - 1, cj + r); ++c)
            for (long row = std::max(0L, rj - r); row <= std::min(static_cast<long>(M) - 1, rj + r); ++row)
                P.Ir.push_back(static_cast<std::uint32_t>(c * static_cast<long>(M) + row));
    }
    P.Jc.push_back(static_cast<std::uint32_t>(P.Ir.size()));
    return P;
}

double referenceMax(const std::vector<double>& Pb, std::size_t M, std::size_t j, std::size_t p)
{
    const long rj = static_cast<long>(j % M), cj = static_cast<long>(j / M);
    const long dr = static_cast<long>(p % M) - rj, dc = static_cast<long>(p / M) - cj;
    const long d = std::max(std::labs(dr), std::labs(dc));
    double m = -std::numeric_limits<double>::infinity();
    bool nan = false;
    for (long t = 0; t <= d; ++t) {
        const long r = d == 0 ? rj : rj + static_cast<long>(std::floor(static_cast<double>(t * dr) / static_cast<double>(d) + 0.5));
        const long c = d == 0 ? cj : cj + static_cast<long>(std::floor(static_cast<double>(t * dc) / static_cast<double>(d) + 0.5));
        const double v = Pb[static_cast<std::size_t>(c) * M + static_cast<std::size_t>(r)];
        nan = nan || std::isnan(v);
        m = std::max(m, v);
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : m;
}

struct Result {
    std::vector<double> Pr;
    std::vector<std::size_t> Ir, Jc;
};

// The weights of the pattern, and in status how the pass ended.
Result buildWithStatus(const std::vector<double>& Pb, std::size_t M, std::size_t N, const Pattern& P, double sigma,
                       std::size_t threads, const torvanel::boundary::InterruptPoll& poll, Status& status)
{
    const std::size_t nz = P.Jc.back() - P.Jc.front();
    Result R{std::vector<double>(nz, -1.0), std::vector<std::size_t>(nz, 99), std::vector<std::size_t>(M * N + 1, 99)};
    const IndexPair pattern = {P.Ir.data(), P.Ir.size(), P.Jc.data(), P.Jc.size()};
    status = torvanel::boundary::buildContourAffinity<std::size_t>(Pb.data(), M, N, pattern, sigma,
                                                                   {R.Pr.data(), R.Ir.data(), R.Jc.data(), nz}, threads,
                                                                   poll);
    return R;
}

Result build(const std::vector<double>& Pb, std::size_t M, std::size_t N, const Pattern& P, double sigma,
             std::size_t threads, Status expected = Status::done, const torvanel::boundary::InterruptPoll& poll = {})
{
    Status status;
    Result R = buildWithStatus(Pb, M, N, P, sigma, threads, poll, status);
    EXPECT_EQ(status, expected);
    return R;
}

void expectAsReference(const std::vector<double>& Pb, std::size_t M, std::size_t N, const Pattern& P, double sigma,
                       const Result& R, const std::string& what)
{
    const std::size_t first = P.Jc.front();
    for (std::size_t j = 0; j < M * N; ++j) {
        ASSERT_EQ(R.Jc[j], P.Jc[j] - first) << what;
        for (std::size_t k = P.Jc[j]; k < P.Jc[j + 1]; ++k) {
            const std::size_t p = P.Ir[k];
            ASSERT_EQ(R.Ir[k - first], p) << what;
            const double expected = p == j ? 1.0 : std::exp(-referenceMax(Pb, M, j, p) / sigma);
            const double got = R.Pr[k - first];
            ASSERT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected)))
                << what << ": W(" << p << "," << j << ") = " << got << ", expected " << expected;
        }
    }
    ASSERT_EQ(R.Jc[M * N], P.Jc.back() - first) << what;
}

std::vector<double> randomPb(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> Pb(n);
    for (double& v : Pb) v = u(random);
    return Pb;
}

TEST(ContourAffinity, MatchesBruteForceSegmentMaximum)
{
    struct Case {
        std::size_t M, N;
        double density;
        std::size_t offset; // unused row indices before the first column
        double sigma;
    };
    const Case cases[] = {
        {7, 11, 0.3, 0, 0.1}, {11, 7, 0.5, 3, 1}, {1, 13, 0.6, 0, 0.5}, {13, 1, 0.6, 2, 2},
        {1, 1, 1.0, 0, 1},    {9, 9, 0.4, 0, std::numeric_limits<double>::infinity()}, {6, 8, 0.5, 0, 1e-300},
    };
    unsigned seed = 10;
    for (const Case& c : cases)
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
            const std::vector<double> Pb = randomPb(c.M * c.N, ++seed);
            const Pattern P = randomPattern(c.M * c.N, c.density, c.offset, ++seed);
            const std::string what = std::to_string(c.M) + "x" + std::to_string(c.N) + ", sigma " +
                                     std::to_string(c.sigma) + ", " + std::to_string(threads) + " threads";
            expectAsReference(Pb, c.M, c.N, P, c.sigma, build(Pb, c.M, c.N, P, c.sigma, threads), what);
        }
}

TEST(ContourAffinity, NanOnASegmentGivesNanAndSymmetricPatternsGiveSymmetricWeights)
{
    const std::size_t M = 10, N = 12;
    std::vector<double> Pb = randomPb(M * N, 3);
    const Pattern P = boxPattern(M, N, 4);
    Result R = build(Pb, M, N, P, 0.3, 2);
    expectAsReference(Pb, M, N, P, 0.3, R, "box pattern");
    // W(p,j) = W(j,p): the samples from j to p are those from p to j.
    const auto weight = [&](std::size_t p, std::size_t j) {
        const auto at = std::lower_bound(R.Ir.begin() + static_cast<long>(R.Jc[j]), R.Ir.begin() + static_cast<long>(R.Jc[j + 1]), p);
        return R.Pr[static_cast<std::size_t>(at - R.Ir.begin())];
    };
    for (std::size_t j = 0; j < M * N; ++j)
        for (std::size_t k = R.Jc[j]; k < R.Jc[j + 1]; ++k)
            ASSERT_EQ(R.Pr[k], weight(j, R.Ir[k])) << "pair " << R.Ir[k] << ", " << j;
    Pb[5 * M + 4] = std::numeric_limits<double>::quiet_NaN();
    expectAsReference(Pb, M, N, P, 0.3, build(Pb, M, N, P, 0.3, 2), "a NaN pixel");
}

TEST(ContourAffinity, SameBitsOnAnyThreadCount)
{
    const std::size_t M = 60, N = 70;
    const std::vector<double> Pb = randomPb(M * N, 8);
    const Pattern P = boxPattern(M, N, 5); // 121 entries a column away from the border: some 14 blocks
    const Result one = build(Pb, M, N, P, 0.2, 1);
    for (const std::size_t threads : {std::size_t{4}, std::size_t{9}}) {
        const Result many = build(Pb, M, N, P, 0.2, threads);
        EXPECT_EQ(std::memcmp(one.Pr.data(), many.Pr.data(), one.Pr.size() * sizeof(double)), 0) << threads;
        EXPECT_EQ(one.Ir, many.Ir);
        EXPECT_EQ(one.Jc, many.Jc);
    }
    expectAsReference(Pb, M, N, P, 0.2, one, "60x70 radius 5");
}

TEST(ContourAffinity, PollStopsThePass)
{
    const std::size_t M = 60, N = 70;
    const std::vector<double> Pb = randomPb(M * N, 9);
    const Pattern P = boxPattern(M, N, 5);
    struct Count {
        std::size_t polls, stopAt;
    };
    const auto poll = [](void* context) {
        Count& c = *static_cast<Count*>(context);
        return ++c.polls >= c.stopAt;
    };
    // One thread: the second block's poll stops the pass.
    Count count = {0, 2};
    build(Pb, M, N, P, 0.2, 1, Status::interrupted, {poll, &count});
    EXPECT_EQ(count.polls, 2u);
    // Four threads: the calling thread polls after each block it takes, and
    // the others may take every block first (a loaded machine), so the pass
    // stops at the second poll if there is one and ends done, with every
    // weight, if there is not.
    for (int run = 0; run < 20; ++run) {
        Count shared = {0, 2};
        Status status;
        const Result R = buildWithStatus(Pb, M, N, P, 0.2, 4, {poll, &shared}, status);
        ASSERT_LE(shared.polls, 2u) << "run " << run << ": polled on after the stop";
        ASSERT_EQ(status == Status::interrupted, shared.polls == 2) << "run " << run << ", " << shared.polls << " polls";
        if (status == Status::done) expectAsReference(Pb, M, N, P, 0.2, R, "done before the second poll");
    }
    Count never = {0, static_cast<std::size_t>(-1)};
    const Result R = build(Pb, M, N, P, 0.2, 1, Status::done, {poll, &never});
    const std::size_t work = P.Ir.size() + M * N;
    EXPECT_EQ(never.polls, work / torvanel::boundary::contourBlockWork + 1); // once a block, one thread
    expectAsReference(Pb, M, N, P, 0.2, R, "polled");
}

} // namespace
