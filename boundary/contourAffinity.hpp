// Intervening-contour affinities of the pixel pairs named by a
// compressed-column pattern.
//
// References:
//   T. Leung and J. Malik, "Contour continuity in region based image
//     segmentation", ECCV 1998: two pixels are unlikely to belong together
//     when a strong boundary lies on the straight line between them.
//   J. Malik, S. Belongie, T. Leung and J. Shi, "Contour and texture
//     analysis for image segmentation", IJCV 43(1), 2001: the affinity from
//     the largest boundary strength on that line, exp(-max/sigma).
//
// The line from pixel j to pixel p is sampled at every step of its longer
// axis (d = max(|dc|, |dr|) steps, d + 1 samples, both ends included), each
// sample rounded to the nearest pixel with halves rounded up, in exact
// integer arithmetic: the samples from j to p are those from p to j, so a
// symmetric pattern gives a symmetric W. The samples form an 8-connected
// digital line, which can pass a one-pixel-thin diagonal curve between two
// of its pixels: hence boundaryStrength's responses some r wide.
//
// Host-free: standard library, torvanel's kernel (pattern and result types)
// and the eigensolver's ColumnPool. Blocks of columns of about equal cost go
// to the threads one at a time; each entry is computed alone, so the result
// is the same bits on any thread count.
#pragma once

#include "affinity.hpp"
#include "colourAffinity.hpp"
#include "columnPool.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvanel::boundary {

using colour::InterruptPoll;
using colour::Status;

// Entries and columns per block of work: some 0.1 to 1 ms (a radius-5
// entry takes about 10 to 20 ns on one core), so that the calling thread,
// which polls after each block it does, polls often enough for Ctrl-C.
constexpr std::size_t contourBlockWork = 32768;

// m = max of Pb over the samples of the segment from (rj, cj) to (rp, cp):
//   sample t = 0..d, d = max(|dc|, |dr|): (rj + round(t dr/d), cj + round(t dc/d)),
//   round(x) = floor(x + 1/2), kept exactly as a quotient and remainder of
//   (2 t dr + d) / (2 d) stepped along t (no division, no overflow for
//   coordinates below 2^61). A NaN sample makes m NaN. Pb: M*N entries.
inline double segmentMax(const double* Pb, std::int64_t M, std::int64_t rj, std::int64_t cj, std::int64_t rp,
                         std::int64_t cp)
{
    const std::int64_t dr = rp - rj, dc = cp - cj;
    const std::int64_t d = std::max(dr < 0 ? -dr : dr, dc < 0 ? -dc : dc);
    double m = Pb[cj * M + rj];
    if (d == 0) return m;
    const std::int64_t twoD = 2 * d;
    // row = rj + qr with 2 t dr + d = qr 2d + er, 0 <= er < 2d; likewise the column.
    std::int64_t qr = 0, er = d, qc = 0, ec = d;
    for (std::int64_t t = 1; t <= d; ++t) {
        er += 2 * dr;
        if (er >= twoD) {
            er -= twoD;
            ++qr;
        } else if (er < 0) {
            er += twoD;
            --qr;
        }
        ec += 2 * dc;
        if (ec >= twoD) {
            ec -= twoD;
            ++qc;
        } else if (ec < 0) {
            ec += twoD;
            --qc;
        }
        const double v = Pb[(cj + qc) * M + rj + qr];
        if (v > m || v != v) m = v; // NaN stays: no later v exceeds it
    }
    return m;
}

// W(p,j) = exp(-segmentMax(j, p) / sigma) for pixel p at (rp, cp) and j at
// (rj, cj), 1 for p = j.
inline double contourWeight(const double* Pb, std::int64_t M, std::int64_t rj, std::int64_t cj, std::int64_t rp,
                            std::int64_t cp, double sigma)
{
    if (rp == rj && cp == cj) return 1.0;
    return std::exp(-(segmentMax(Pb, M, rj, cj, rp, cp) / sigma));
}

// W = the pattern of (Ir, Jc) over the n = M*N pixels, entry for entry in
// input order, weighted by
//   W(p,j) = exp(-segmentMax(j, p) / sigma),   W(j,j) = 1;
// the result's column pointers count from 0. sigma = Inf gives 1 for every
// finite maximum. On `threads` threads (the calling thread one of them),
// the same bits on any count. poll is called on the calling thread after
// each block of work it does; when it says so the pass ends, returning
// Status::interrupted (the result's contents are then unspecified).
// Preconditions (checked by the caller): those of IndexPair; Pb holds M*N
// values; n and Jc[n] - Jc[0] fit in Index and in int64_t; result has room
// for Jc[n] - Jc[0]; sigma > 0; threads >= 1. May throw std::bad_alloc
// (the pool's ranges) before it writes the result.
template <typename Index>
Status buildContourAffinity(const double* Pb, std::size_t rows, std::size_t cols, const IndexPair& pattern,
                            double sigma, const AffinityMatrix<Index>& result, std::size_t threads,
                            const InterruptPoll& poll = {})
{
    const std::int64_t M = static_cast<std::int64_t>(rows);
    const std::size_t n = rows * cols;
    const std::uint32_t* const Ir = pattern.Ir;
    const std::uint32_t* const Jc = pattern.Jc; // Jc: n+1 entries
    double* const Wx = result.Pr;
    Index* const Wi = result.Ir;
    Index* const Wp = result.Jc; // Wp: n+1 entries
    const std::size_t firstK = n > 0 ? Jc[0] : 0;
    Wp[n] = static_cast<Index>(n > 0 ? Jc[n] - firstK : 0);
    if (n == 0) return Status::done;

    const std::size_t work = static_cast<std::size_t>(Jc[n] - firstK) + n;
    const std::size_t blocks = std::max<std::size_t>(1, std::min(n, work / contourBlockWork + 1));
    const std::vector<std::size_t> bounds = ncut::balancedRanges(Jc, n, blocks); // bounds: blocks+1 entries

    ncut::ColumnPool pool(std::min(threads, blocks)); // a block a thread at most
    std::atomic<std::size_t> nextBlock{0};
    std::atomic<bool> stop{false};
    pool.run([&](std::size_t part) {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const std::size_t block = nextBlock.fetch_add(1);
            if (block >= blocks) return;
            for (std::size_t j = bounds[block]; j < bounds[block + 1]; ++j) {
                const std::int64_t cj = static_cast<std::int64_t>(j / rows);
                const std::int64_t rj = static_cast<std::int64_t>(j) - cj * M;
                Wp[j] = static_cast<Index>(Jc[j] - firstK);
                for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k) {
                    const std::uint32_t p = Ir[k];
                    Wi[k - firstK] = static_cast<Index>(p);
                    const std::int64_t cp = static_cast<std::int64_t>(p / rows);
                    const std::int64_t rp = static_cast<std::int64_t>(p) - cp * M;
                    Wx[k - firstK] = contourWeight(Pb, M, rj, cj, rp, cp, sigma);
                }
            }
            if (part == 0 && poll()) stop.store(true);
        }
    });
    return stop.load() ? Status::interrupted : Status::done;
}

} // namespace torvanel::boundary
