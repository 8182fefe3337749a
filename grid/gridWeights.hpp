// The weight matrix W of an image's pixel pairs within a radius r, stored by
// stencil offset: values only, and of each symmetric pair once.
//
// The pairs within r (gridPattern.m: offsets (dc, dr) with dc^2 + dr^2 <= r^2,
// each pixel with itself) form a fixed stencil of S = 2h + 1 offsets. Listed
// by dc, then dr, ascending (the order gridPattern lists a column's rows),
// offset i and offset S-1-i are opposite, and (0, 0) is offset h. W(p, j) =
// W(j, p), so the store keeps, for each pixel q, W(q, q) and the weights of
// its pairs with q + dc*M + dr for the h offsets after (0, 0): h + 1 doubles
// a pixel, some 4 bytes per entry of W, against 16 of Octave's sparse W (an
// 8-byte row index and an 8-byte value) and 12 of a 32-bit index.
//
// The weights are those of the existing kernels, bit for bit, for the same
// pair: torvanel's Gaussian of distance and grey value (kernel/affinity.hpp),
// colourAffinity's of distance and L*a*b* difference (colour/colourAffinity.hpp),
// contourAffinity's intervening contours (boundary/contourAffinity.hpp), and
// the product of the colour and contour weights (segmentImage's
// W = colourAffinity(...) .* contourAffinity(...)). Each kernel's per-pair
// function gives them, and each kernel's choice of exp (fastExpAvx2 or
// std::exp). They are built in one pass on a ColumnPool, each pixel's
// weights by one thread, so the same bits on any thread count.
//
// The operator on the store mirrors the passes over ncut::SparseSymmetric
// (eigensolver/ncutGraph.hpp, eigensolver/laplacianMultigrid.hpp):
// forEachEntry and forEachRun read column j in increasing row order,
// degrees gives d_j = sum_p W(p, j) and product Y = W X for node-major
// blocks. Their sums add column j's entries in the compressed-column order,
// with the same operations as the eigensolver's passes:
//   - degrees: d_j = ((W(p_0, j) + W(p_1, j)) + ...) in row order, as
//     analyseGraph sums them;
//   - product: on a CPU with AVX2 and FMA, entry e of the column (counted
//     in row order) is fused into sum set e mod 2 (blocks of up to 16
//     columns; wider blocks, one set), the sets then added, as
//     columnRangeAvx2; elsewhere acc += w * x entry by entry, as columnRange.
// So over the compressed-column W of gridPattern's pattern (stored zeros
// kept, as torvanel, colourAffinity and contourAffinity give them) the bits
// are equal. They may differ where W's pattern has lost entries: Octave's
// sparse W .* C drops the products that are zero, which shifts the later
// entries of such a column to the other sum set (the degrees stay equal,
// since adding a zero changes no sum).
//
// Host-free: standard library, torvanel's kernels and the eigensolver's
// ColumnPool and Buffer.
#pragma once

#include "affinity.hpp"
#include "colourAffinity.hpp"
#include "columnPool.hpp"
#include "contourAffinity.hpp"
#include "ncutGraph.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The AVX2 product needs the kernel's AVX2 support (GCC or Clang on x86).
// Defining TORVANEL_GRID_AVX2 as 0 builds the portable product alone, to
// pair with the eigensolver's TORVANEL_NCUT_AVX2 = 0.
#if !defined(TORVANEL_GRID_AVX2)
#define TORVANEL_GRID_AVX2 TORVANEL_HAVE_AVX2_PATH
#endif
#if TORVANEL_GRID_AVX2
#if defined(__clang__)
#define TORVANEL_GRID_UNROLL _Pragma("unroll")
#else
#define TORVANEL_GRID_UNROLL _Pragma("GCC unroll 8")
#endif
#endif

namespace torvanel::grid {

using ncut::ColumnPool;

// The widest block product takes, as the eigensolver's passes.
constexpr std::size_t maxWidth = 32;

struct Offset {
    std::int64_t dc, dr; // column and row offset: pixel j + dc*M + dr
};

// The offsets of an M-by-N image within radius r: dc^2 + dr^2 <= r^2,
// |dr| <= rowReach = min(floor(r), M-1), |dc| <= colReach = min(floor(r), N-1),
// by dc then dr ascending; so |dr| < M, and the rows j + dc*M + dr of a
// column increase with i. offsets[S-1-i] = -offsets[i], offsets[h] = (0, 0).
struct Stencil {
    std::size_t rows = 0, cols = 0; // M, N
    std::int64_t rowReach = 0, colReach = 0;
    std::vector<Offset> offsets; // S = 2h + 1

    std::size_t half() const { return offsets.size() / 2; } // h
    // Whether pixel (rj, cj) plus offsets[i] lies on the image.
    bool inside(std::int64_t rj, std::int64_t cj, std::size_t i) const
    {
        const std::int64_t rp = rj + offsets[i].dr, cp = cj + offsets[i].dc;
        return rp >= 0 && rp < static_cast<std::int64_t>(rows) && cp >= 0 && cp < static_cast<std::int64_t>(cols);
    }
    // Whether every offset from pixel (rj, cj) lies on the image.
    bool interior(std::int64_t rj, std::int64_t cj) const
    {
        return rj >= rowReach && rj + rowReach < static_cast<std::int64_t>(rows) && cj >= colReach &&
               cj + colReach < static_cast<std::int64_t>(cols);
    }
    // p - j of offsets[i].
    std::int64_t shift(std::size_t i) const
    {
        return offsets[i].dc * static_cast<std::int64_t>(rows) + offsets[i].dr;
    }
};

namespace detail {

// min(floor(r), size - 1) for r >= 0 (Inf included); 0 for an empty side.
inline std::int64_t reach(double r, std::size_t size)
{
    const std::int64_t last = size > 0 ? static_cast<std::int64_t>(size) - 1 : 0;
    return r >= static_cast<double>(last) ? last : static_cast<std::int64_t>(std::floor(r));
}

// Start of range t of n items cut into parts: floor(t n / parts), without overflow.
inline std::size_t rangeStart(std::size_t n, std::size_t parts, std::size_t t)
{
    return n / parts * t + n % parts * t / parts;
}

} // namespace detail

// The stencil {(dc, dr): dc^2 + dr^2 <= r^2} of an M-by-N image, r >= 0, in
// gridPattern's order (its disc test in doubles, r^2 rounded once).
inline Stencil stencil(std::size_t M, std::size_t N, double r)
{
    Stencil s;
    s.rows = M;
    s.cols = N;
    s.rowReach = detail::reach(r, M);
    s.colReach = detail::reach(r, N);
    const double r2 = r * r;
    for (std::int64_t dc = -s.colReach; dc <= s.colReach; ++dc)
        for (std::int64_t dr = -s.rowReach; dr <= s.rowReach; ++dr)
            if (static_cast<double>(dc * dc + dr * dr) <= r2) s.offsets.push_back({dc, dr});
    return s;
}

// The store: pixel q's W(q, q) at values[q*stride], then W(q + shift(h+1+o), q)
// at values[q*stride + 1 + o] for o < h, 0 where that pixel falls off the image.
struct GridWeights {
    Stencil stencil;
    std::size_t n = 0;           // M*N
    std::size_t stride = 0;      // h + 1
    ncut::Buffer<double> values; // n*stride
    // Stencil entry i of column j: its weight at values[j*stride + wRel[i]],
    // its pixel j + pRel[i] (where it lies on the image).
    std::vector<std::ptrdiff_t> wRel, pRel; // S each

    // The weight of entry i of column j's stencil, pixel j + shift(i) on the image.
    double weight(std::size_t j, std::size_t i) const
    {
        const std::size_t h = stencil.half();
        if (i > h) return values[j * stride + (i - h)];
        if (i == h) return values[j * stride];
        const std::size_t p = static_cast<std::size_t>(static_cast<std::int64_t>(j) + stencil.shift(i));
        return values[p * stride + (h - i)];
    }
};

namespace detail {

// A store of the M-by-N image within r: weigh(q0, q1, rows, part) fills
// rows[q*stride ..] for the pixels q of [q0, q1) on each part of the pool.
template <typename Weigh>
GridWeights buildWeights(std::size_t M, std::size_t N, double radius, ColumnPool& pool, const Weigh& weigh)
{
    GridWeights W;
    W.stencil = stencil(M, N, radius);
    W.n = M * N;
    W.stride = W.stencil.half() + 1;
    W.values.resize(W.n * W.stride);
    const std::size_t S = W.stencil.offsets.size(), h = W.stencil.half();
    W.wRel.resize(S);
    W.pRel.resize(S);
    for (std::size_t i = 0; i < S; ++i) {
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(W.stencil.shift(i));
        const std::ptrdiff_t ih = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(h);
        W.wRel[i] = i < h ? shift * static_cast<std::ptrdiff_t>(W.stride) - ih : ih;
        W.pRel[i] = shift;
    }
    const std::size_t parts = pool.parts();
    double* const rows = W.values.data();
    pool.run([&](std::size_t part) {
        weigh(rangeStart(W.n, parts, part), rangeStart(W.n, parts, part + 1), rows, part);
    });
    return W;
}

// For each pixel q of [q0, q1) at row rq, column cq: pair(q, rq, cq, o, p, rp, cp)
// for each offset o < h after (0, 0) whose pixel p = q + shift lies on the
// image, at row rp and column cp.
template <typename Pair>
inline void forEachPair(const Stencil& s, std::size_t q, std::int64_t rq, std::int64_t cq, const Pair& pair)
{
    const std::size_t h = s.half();
    const std::int64_t M = static_cast<std::int64_t>(s.rows);
    for (std::size_t o = 0; o < h; ++o) {
        const std::size_t i = h + 1 + o;
        if (!s.inside(rq, cq, i)) continue;
        const Offset& d = s.offsets[i];
        pair(o, static_cast<std::size_t>(static_cast<std::int64_t>(q) + d.dc * M + d.dr), rq + d.dr, cq + d.dc);
    }
}

// The exponents e[o] of a pixel's pairs through exp into row[1 ..], 0 where
// off the image, and row[0] = 1; avx2: fastExpAvx2 (glibc's bits), else std::exp.
// e: h + 4 entries (the vector exp reads up to the next multiple of 4).
inline void weighRow(const Stencil& s, std::int64_t rq, std::int64_t cq, const double* e, bool avx2, double* row)
{
    const std::size_t h = s.half();
    colour::detail::expOf(e, h, row + 1, avx2);
    row[0] = 1.0;
    if (!s.interior(rq, cq))
        for (std::size_t o = 0; o < h; ++o)
            if (!s.inside(rq, cq, h + 1 + o)) row[1 + o] = 0.0;
}

// d2 of each offset after (0, 0): h entries.
inline std::vector<double> squaredDistances(const Stencil& s)
{
    const std::size_t h = s.half();
    std::vector<double> d2(h);
    for (std::size_t o = 0; o < h; ++o) d2[o] = squaredGridDistance(s.offsets[h + 1 + o].dc, s.offsets[h + 1 + o].dr);
    return d2;
}

// The colour exponents of pixel q's pairs into e (0 off the image):
//   e[o] = (-d2)*a - dE2*c  (colourAffinity's labExponent, row p, column q).
inline void colourExponents(const Stencil& s, const colour::Lab* lab, const double* d2, std::size_t q,
                            std::int64_t rq, std::int64_t cq, double a, double c, double* e)
{
    std::fill(e, e + s.half(), 0.0);
    const colour::Lab labQ = lab[q];
    forEachPair(s, q, rq, cq, [&](std::size_t o, std::size_t p, std::int64_t, std::int64_t) {
        e[o] = colour::detail::labExponent(d2[o], lab[p], labQ, a, c);
    });
}

// Each part's exponents: parts * (h + 4) entries.
inline std::vector<double> exponentScratch(const Stencil& s, ColumnPool& pool)
{
    return std::vector<double>(pool.parts() * (s.half() + 4), 0.0);
}

} // namespace detail

// The grey weights (torvanel's kernel) of the M-by-N image within radius r:
//   W(p, j) = exp((-d2)*a - (t*t)*b),  t = value(p) - value(j),  d2 = dc^2 + dr^2,
//   a = 1/spatialSigma^2, b = 1/intensitySigma^2,  W(j, j) = 1;
// exp as buildAffinity takes it (fastExpAvx2 where its AVX2 path runs).
// Preconditions: those of buildAffinity for gridPattern's pattern. May throw
// std::bad_alloc before the pass.
template <typename Value>
GridWeights greyWeights(const PixelGrid<Value>& grid, double radius, double spatialSigma, double intensitySigma,
                        ColumnPool& pool)
{
    const Stencil s = stencil(grid.rows, grid.cols, radius);
    const std::vector<double> d2 = detail::squaredDistances(s);
    std::vector<double> scratch = detail::exponentScratch(s, pool);
    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double b = 1.0 / (intensitySigma * intensitySigma);
    const bool avx2 = torvanel::detail::avx2PathAvailable() && torvanel::detail::avx2PathExact(grid.rows, grid.cols);
    const Value* const values = grid.values; // values: M*N entries
    const std::size_t M = grid.rows;
    return detail::buildWeights(grid.rows, grid.cols, radius, pool,
                                [&](std::size_t q0, std::size_t q1, double* rows, std::size_t part) {
        const std::size_t stride = s.half() + 1;
        double* const e = scratch.data() + part * (s.half() + 4);
        for (std::size_t q = q0; q < q1; ++q) {
            const std::int64_t cq = static_cast<std::int64_t>(q / M), rq = static_cast<std::int64_t>(q % M);
            const double vq = valueAsDouble(values[q]);
            std::fill(e, e + s.half(), 0.0);
            detail::forEachPair(s, q, rq, cq, [&](std::size_t o, std::size_t p, std::int64_t, std::int64_t) {
                e[o] = torvanel::detail::pairExponent(d2[o], valueAsDouble(values[p]), vq, a, b);
            });
            detail::weighRow(s, rq, cq, e, avx2, rows + q * stride);
        }
    });
}

namespace detail {

// The colour weights of colourWeights, each pixel's row then passed to
// times(q, rq, cq, row) (pixel q at row rq, column cq) to weigh further.
template <typename Times>
GridWeights colourWeightsTimes(const std::vector<colour::Lab>& lab, std::size_t M, std::size_t N, double radius,
                               double spatialSigma, double colourSigma, ColumnPool& pool, const Times& times)
{
    const Stencil s = stencil(M, N, radius);
    const std::vector<double> d2 = squaredDistances(s);
    std::vector<double> scratch = exponentScratch(s, pool);
    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double c = colour::colourFactor(colourSigma);
    const bool avx2 = torvanel::detail::avx2PathAvailable();
    return buildWeights(M, N, radius, pool, [&](std::size_t q0, std::size_t q1, double* rows, std::size_t part) {
        const std::size_t stride = s.half() + 1;
        double* const e = scratch.data() + part * (s.half() + 4);
        for (std::size_t q = q0; q < q1; ++q) {
            const std::int64_t cq = static_cast<std::int64_t>(q / M), rq = static_cast<std::int64_t>(q % M);
            double* const row = rows + q * stride;
            colourExponents(s, lab.data(), d2.data(), q, rq, cq, a, c, e);
            weighRow(s, rq, cq, e, avx2, row);
            times(q, rq, cq, row);
        }
    });
}

} // namespace detail

// The colour weights (colourAffinity's kernel) of the M-by-N image within
// radius r, from lab (labImage of the image, M*N entries):
//   W(p, j) = exp((-d2)*a - dE2*c),  a = 1/spatialSigma^2,  c = colourFactor(colourSigma),  W(j, j) = 1.
inline GridWeights colourWeights(const std::vector<colour::Lab>& lab, std::size_t M, std::size_t N, double radius,
                                 double spatialSigma, double colourSigma, ColumnPool& pool)
{
    return detail::colourWeightsTimes(lab, M, N, radius, spatialSigma, colourSigma, pool,
                                      [](std::size_t, std::int64_t, std::int64_t, double*) {});
}

// The intervening-contour weights (contourAffinity's kernel) of the M-by-N
// map Pb (M*N values) within radius r:
//   W(p, j) = exp(-segmentMax(j, p) / sigma),  W(j, j) = 1.
inline GridWeights contourWeights(const double* Pb, std::size_t M, std::size_t N, double radius, double sigma,
                                  ColumnPool& pool)
{
    const Stencil s = stencil(M, N, radius);
    const std::int64_t Ms = static_cast<std::int64_t>(M);
    return detail::buildWeights(M, N, radius, pool, [&](std::size_t q0, std::size_t q1, double* rows, std::size_t) {
        const std::size_t stride = s.half() + 1;
        for (std::size_t q = q0; q < q1; ++q) {
            const std::int64_t cq = static_cast<std::int64_t>(q / M), rq = static_cast<std::int64_t>(q % M);
            double* const row = rows + q * stride;
            std::fill(row, row + stride, 0.0);
            row[0] = 1.0;
            detail::forEachPair(s, q, rq, cq, [&](std::size_t o, std::size_t, std::int64_t rp, std::int64_t cp) {
                row[1 + o] = boundary::contourWeight(Pb, Ms, rq, cq, rp, cp, sigma);
            });
        }
    });
}

// The product of the colour and contour weights, as segmentImage forms W:
//   W(p, j) = colourWeight(p, j) * contourWeight(p, j),  W(j, j) = 1.
inline GridWeights colourContourWeights(const std::vector<colour::Lab>& lab, const double* Pb, std::size_t M,
                                        std::size_t N, double radius, double spatialSigma, double colourSigma,
                                        double contourSigma, ColumnPool& pool)
{
    const Stencil s = stencil(M, N, radius);
    const std::int64_t Ms = static_cast<std::int64_t>(M);
    return detail::colourWeightsTimes(
        lab, M, N, radius, spatialSigma, colourSigma, pool,
        [&](std::size_t q, std::int64_t rq, std::int64_t cq, double* row) {
            detail::forEachPair(s, q, rq, cq, [&](std::size_t o, std::size_t, std::int64_t rp, std::int64_t cp) {
                row[1 + o] *= boundary::contourWeight(Pb, Ms, rq, cq, rp, cp, contourSigma);
            });
        });
}

// ---- The operator: W read as ncut::SparseSymmetric is read. ----

// For each entry W(p, j) of column j, p increasing: entry(p, w). Zero
// weights are entries (the pattern's, as the kernels keep them).
// The offsets before (0, 0) are read from their pixels' rows (the mirror
// half), those after it from column j's own row.
template <typename Entry>
inline void forEachEntry(const GridWeights& W, std::size_t j, const Entry& entry)
{
    const Stencil& s = W.stencil;
    const std::size_t S = s.offsets.size(), h = s.half(), stride = W.stride;
    const std::int64_t M = static_cast<std::int64_t>(s.rows);
    const std::int64_t cj = static_cast<std::int64_t>(j) / M, rj = static_cast<std::int64_t>(j) - cj * M;
    const bool interior = s.interior(rj, cj);
    const double* const values = W.values.data(); // n*stride
    for (std::size_t i = 0; i < h; ++i) {
        if (!interior && !s.inside(rj, cj, i)) continue;
        const std::size_t p = static_cast<std::size_t>(static_cast<std::int64_t>(j) + s.shift(i));
        entry(p, values[p * stride + (h - i)]);
    }
    entry(j, values[j * stride]);
    const double* const own = values + j * stride; // own[1 + o]: offset h + 1 + o
    for (std::size_t i = h + 1; i < S; ++i) {
        if (!interior && !s.inside(rj, cj, i)) continue;
        entry(static_cast<std::size_t>(static_cast<std::int64_t>(j) + s.shift(i)), own[i - h]);
    }
}

// Column j's entries as runs run(rows, weights, count) of up to
// ncut::entryRun entries, the last possibly shorter or empty, rows in Index.
template <typename Index, typename Run>
inline void forEachRun(const GridWeights& W, std::size_t j, const Run& run)
{
    ncut::gatheredRuns<Index>([&](const auto& entry) { forEachEntry(W, j, entry); }, run);
}

// The entries of column j: the stencil's offsets that stay on the image.
inline std::size_t storedEntries(const GridWeights& W, std::size_t j)
{
    const Stencil& s = W.stencil;
    const std::int64_t M = static_cast<std::int64_t>(s.rows);
    const std::int64_t cj = static_cast<std::int64_t>(j) / M, rj = static_cast<std::int64_t>(j) - cj * M;
    if (s.interior(rj, cj)) return s.offsets.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.offsets.size(); ++i) count += s.inside(rj, cj, i);
    return count;
}

namespace detail {

// Column j's entries as places relative to pixel j: entry e's weight at
// values[j*stride + wRel[e]], its pixel's row of X at X[j*b + xRel[e]].
struct EntryPlaces {
    std::vector<std::ptrdiff_t> wRel, xRel; // S each
};

// The places of every stencil entry, for an interior column (xRel in rows of b).
inline EntryPlaces interiorPlaces(const GridWeights& W, std::size_t b)
{
    const Stencil& s = W.stencil;
    const std::size_t S = s.offsets.size(), h = s.half();
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W.stride);
    EntryPlaces places{std::vector<std::ptrdiff_t>(S), std::vector<std::ptrdiff_t>(S)};
    for (std::size_t i = 0; i < S; ++i) {
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(s.shift(i));
        const std::ptrdiff_t ih = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(h);
        places.wRel[i] = i < h ? shift * stride - ih : ih;
        places.xRel[i] = shift * static_cast<std::ptrdiff_t>(b);
    }
    return places;
}

// Column j's places: all of interior's, or those of the offsets that stay on
// the image into wRel, xRel (S entries each); their count.
inline std::size_t columnPlaces(const Stencil& s, const EntryPlaces& interior, std::size_t j,
                                const std::ptrdiff_t*& wRel, const std::ptrdiff_t*& xRel, std::ptrdiff_t* wEdge,
                                std::ptrdiff_t* xEdge)
{
    const std::int64_t M = static_cast<std::int64_t>(s.rows);
    const std::int64_t cj = static_cast<std::int64_t>(j) / M, rj = static_cast<std::int64_t>(j) - cj * M;
    wRel = interior.wRel.data();
    xRel = interior.xRel.data();
    if (s.interior(rj, cj)) return s.offsets.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.offsets.size(); ++i) {
        if (!s.inside(rj, cj, i)) continue;
        wEdge[count] = wRel[i];
        xEdge[count] = xRel[i];
        ++count;
    }
    wRel = wEdge;
    xRel = xEdge;
    return count;
}

// Y[j*b + t] = sum_e w_e X[p_e*b + t] over column j's entries e in row order,
// acc += w * x one entry at a time (columnRange's sums), for j in [j0, j1).
inline void productRange(const GridWeights& W, const EntryPlaces& interior, std::size_t j0, std::size_t j1,
                         const double* X, std::size_t b, double* Y, std::ptrdiff_t* wEdge, std::ptrdiff_t* xEdge)
{
    double acc[maxWidth];
    for (std::size_t j = j0; j < j1; ++j) {
        const std::ptrdiff_t *wRel, *xRel;
        const std::size_t count = columnPlaces(W.stencil, interior, j, wRel, xRel, wEdge, xEdge);
        const double* const wj = W.values.data() + j * W.stride;
        const double* const xj = X + j * b;
        for (std::size_t t = 0; t < b; ++t) acc[t] = 0;
        for (std::size_t e = 0; e < count; ++e) {
            const double w = wj[wRel[e]];
            const double* const x = xj + xRel[e];
            for (std::size_t t = 0; t < b; ++t) acc[t] += w * x[t];
        }
        for (std::size_t t = 0; t < b; ++t) Y[j * b + t] = acc[t];
    }
}

#if TORVANEL_GRID_AVX2
// For j in [j0, j1): finish(j, out), out[t] = sum_e w_e X[p_e*b + t] (t < b)
// over column j's entries e in row order, C = ceil(b / 4) vectors of sums
// in registers, the last loaded through a mask of the columns below b; for
// C <= 4 entry e into sum set e mod 2, the sets added at the end (the
// eigensolver's columnRangeAvx2 sums, operation for operation).
template <std::size_t C, typename Finish>
TORVANEL_TARGET_AVX2 void columnsAvx2(const GridWeights& W, const EntryPlaces& interior, std::size_t j0,
                                      std::size_t j1, const double* X, std::size_t b, const Finish& finish,
                                      std::ptrdiff_t* wEdge, std::ptrdiff_t* xEdge)
{
    constexpr std::size_t sets = C <= 4 ? 2 : 1;
    const std::size_t tail = b - 4 * (C - 1); // 1 .. 4 columns in the last vector
    const __m256i mask = _mm256_setr_epi64x(tail > 0 ? -1 : 0, tail > 1 ? -1 : 0, tail > 2 ? -1 : 0, tail > 3 ? -1 : 0);
    alignas(32) double out[4 * C];
    for (std::size_t j = j0; j < j1; ++j) {
        const std::ptrdiff_t *wRel, *xRel;
        const std::size_t count = columnPlaces(W.stencil, interior, j, wRel, xRel, wEdge, xEdge);
        const double* const wj = W.values.data() + j * W.stride;
        const double* const xj = X + j * b;
        __m256d acc[sets][C];
        for (std::size_t s = 0; s < sets; ++s)
            for (std::size_t c = 0; c < C; ++c) acc[s][c] = _mm256_setzero_pd();
        std::size_t e = 0;
        for (; e + sets <= count; e += sets)
            TORVANEL_GRID_UNROLL
            for (std::size_t s = 0; s < sets; ++s) {
                const __m256d w = _mm256_set1_pd(wj[wRel[e + s]]);
                const double* const x = xj + xRel[e + s];
                TORVANEL_GRID_UNROLL
                for (std::size_t c = 0; c + 1 < C; ++c)
                    acc[s][c] = _mm256_fmadd_pd(w, _mm256_loadu_pd(x + 4 * c), acc[s][c]);
                acc[s][C - 1] = _mm256_fmadd_pd(w, _mm256_maskload_pd(x + 4 * (C - 1), mask), acc[s][C - 1]);
            }
        for (; e < count; ++e) {
            const __m256d w = _mm256_set1_pd(wj[wRel[e]]);
            const double* const x = xj + xRel[e];
            TORVANEL_GRID_UNROLL
            for (std::size_t c = 0; c + 1 < C; ++c) acc[0][c] = _mm256_fmadd_pd(w, _mm256_loadu_pd(x + 4 * c), acc[0][c]);
            acc[0][C - 1] = _mm256_fmadd_pd(w, _mm256_maskload_pd(x + 4 * (C - 1), mask), acc[0][C - 1]);
        }
        for (std::size_t c = 0; c < C; ++c) {
            __m256d sum = acc[0][c];
            for (std::size_t s = 1; s < sets; ++s) sum = _mm256_add_pd(sum, acc[s][c]);
            _mm256_store_pd(out + 4 * c, sum);
        }
        finish(j, static_cast<const double*>(out));
    }
}

template <typename Finish, std::size_t... C>
void columnsAvx2(const GridWeights& W, const EntryPlaces& interior, std::size_t j0, std::size_t j1, const double* X,
                 std::size_t b, const Finish& finish, std::ptrdiff_t* wEdge, std::ptrdiff_t* xEdge,
                 std::index_sequence<C...>)
{
    const std::size_t chunks = (b + 3) / 4;
    static_cast<void>(
        ((chunks == C + 1 ? (columnsAvx2<C + 1>(W, interior, j0, j1, X, b, finish, wEdge, xEdge), true) : false) ||
         ...));
}
#endif

} // namespace detail

// d_j = sum_p W(p, j), the column's entries added in row order (analyseGraph's
// sums), on the pool. degree: n entries.
inline void degrees(const GridWeights& W, ColumnPool& pool, double* degree)
{
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        const std::size_t j1 = detail::rangeStart(W.n, parts, part + 1);
        for (std::size_t j = detail::rangeStart(W.n, parts, part); j < j1; ++j) {
            double d = 0;
            forEachEntry(W, j, [&](std::size_t, double w) { d += w; });
            degree[j] = d;
        }
    });
}

// Y = W X for node-major n-by-b blocks (entry (i, t) at i*b + t), 1 <= b <= maxWidth,
// Y apart from X, on the pool: each row of Y one thread's sum, in the order
// and with the operations of the eigensolver's compressed-column pass (see
// the top of this file), so the same bits on any thread count.
// May throw std::bad_alloc before the pass.
inline void product(const GridWeights& W, ColumnPool& pool, const double* X, std::size_t b, double* Y)
{
    if (W.n == 0) return;
    const detail::EntryPlaces interior = detail::interiorPlaces(W, b);
    const std::size_t S = W.stencil.offsets.size(), parts = pool.parts();
    std::vector<std::ptrdiff_t> edge(2 * S * parts); // each part's places of a column at the image's edge
#if TORVANEL_GRID_AVX2
    const bool avx2 = torvanel::detail::cpuHasAvx2Fma();
#endif
    pool.run([&](std::size_t part) {
        const std::size_t j0 = detail::rangeStart(W.n, parts, part), j1 = detail::rangeStart(W.n, parts, part + 1);
        std::ptrdiff_t* const wEdge = edge.data() + 2 * S * part;
        std::ptrdiff_t* const xEdge = wEdge + S;
#if TORVANEL_GRID_AVX2
        if (avx2) {
            detail::columnsAvx2(W, interior, j0, j1, X, b,
                                [&](std::size_t j, const double* wx) { std::copy(wx, wx + b, Y + j * b); }, wEdge,
                                xEdge, std::make_index_sequence<maxWidth / 4>{});
            return;
        }
#endif
        detail::productRange(W, interior, j0, j1, X, b, Y, wEdge, xEdge);
    });
}

} // namespace torvanel::grid
