// Gaussian affinities of the pixel pairs named by a compressed-column pattern.
//
// Host-free: standard library only. The host's sparse index type and the
// image's element type are template parameters, so the same code serves
// MATLAB (mwIndex = size_t), Octave (mwIndex = int64_t) and plain C++ callers.
//
// Two paths: a portable one (std::exp per entry) and, on x86 CPUs with AVX2
// and FMA, one that forms exponents four entries at a time into a small stack
// buffer and takes their exp with fastExpAvx2 (fastExp.hpp), which repeats the
// exp glibc (2.28 and later) runs on such CPUs. Where std::exp is that glibc's,
// both give the same bits; with another C library the AVX2 path still gives
// glibc's bits and the portable path the platform's exp, both within about
// 1 ulp. buildAffinity picks the path at run time; images of more than 2^31
// pixels, or with a side so long that squared distances reach 2^53, take the
// portable path.
#pragma once

#include "fastExp.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__FAST_MATH__)
#error "the affinity kernel relies on IEEE semantics (NaN, Inf, no reassociation): build it without -ffast-math"
#endif
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace torvanel {

// The image: M rows, N columns, n = M*N values in column-major order.
// Pixel p lies at row p mod M and column p div M.
template <typename Value>
struct PixelGrid {
    std::size_t rows;    // M
    std::size_t cols;    // N
    const Value* values; // values: M*N entries
};

// An n-by-n sparsity pattern in compressed-column form: the entries of column j
// are Ir[Jc[j]] .. Ir[Jc[j+1]-1]. The kernel relies on (and checks none of):
// Jc non-decreasing, irCount >= Jc[n], every visited Ir below n.
struct IndexPair {
    const std::uint32_t* Ir; // Ir: irCount entries
    std::size_t irCount;
    const std::uint32_t* Jc; // Jc: jcCount = n+1 entries
    std::size_t jcCount;
};

// The result, in storage the caller provides: Jc has n+1 entries, Ir and Pr
// room for nzmax >= Jc[n] - Jc[0] of the pattern.
template <typename Index>
struct AffinityMatrix {
    double* Pr;        // Pr: nzmax entries
    Index* Ir;         // Ir: nzmax entries
    Index* Jc;         // Jc: n+1 entries
    std::size_t nzmax;
};

namespace detail {

// Correctly rounded double of a nonnegative integer hi*2^64 + lo.
inline double roundedUint128(std::uint64_t hi, std::uint64_t lo)
{
    if (hi == 0) return static_cast<double>(lo);
    int shift = 0; // bits of lo that fall below the leading 64 bits
    for (std::uint64_t h = hi; h != 0; h >>= 1) ++shift;
    if (shift == 64) return std::ldexp(static_cast<double>(hi | (lo != 0 ? 1 : 0)), 64);
    const std::uint64_t top = (hi << (64 - shift)) | (lo >> shift);
    const std::uint64_t sticky = (lo << (64 - shift)) != 0 ? 1 : 0;
    // top has 64 significant bits, so bit 0 lies below the rounding bit of a
    // double: or-ing the dropped bits into it rounds exactly as the full value.
    return std::ldexp(static_cast<double>(top | sticky), shift);
}

// d2 = dc^2 + dr^2 for |dc|, |dr| >= 2^31, where the sum may exceed 64 bits:
// formed exactly in 128 bits, then rounded once to double.
inline double wideSquaredDistance(std::int64_t dc, std::int64_t dr)
{
    const std::uint64_t x[2] = {dc < 0 ? 0 - static_cast<std::uint64_t>(dc) : static_cast<std::uint64_t>(dc),
                                dr < 0 ? 0 - static_cast<std::uint64_t>(dr) : static_cast<std::uint64_t>(dr)};
    std::uint64_t hi = 0, lo = 0;
    for (const std::uint64_t v : x) {
        // v^2 from 32-bit halves: v = vh*2^32 + vl
        const std::uint64_t vh = v >> 32, vl = v & 0xffffffffu;
        const std::uint64_t cross = vh * vl; // < 2^63, counted twice
        std::uint64_t sqHi = vh * vh + (cross >> 31);
        const std::uint64_t low = vl * vl, mid = cross << 33;
        std::uint64_t sqLo = low + mid;
        sqHi += sqLo < low ? 1 : 0;
        lo += sqLo;
        hi += sqHi + (lo < sqLo ? 1 : 0);
    }
    return roundedUint128(hi, lo);
}

} // namespace detail

// d2 = dc^2 + dr^2 as a double: exact below 2^53, correctly rounded above.
inline double squaredGridDistance(std::int64_t dc, std::int64_t dr)
{
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    if (dc > -limit && dc < limit && dr > -limit && dr < limit)
        return static_cast<double>(dc * dc + dr * dr); // < 2^63: exact in int64
    return detail::wideSquaredDistance(dc, dr);
}

// The image value as a double, as the host's double() gives it (exact for
// every class but 64-bit integers beyond 2^53, which round to nearest).
template <typename Value>
inline double valueAsDouble(Value v)
{
    return static_cast<double>(v);
}

namespace detail {

// q = p div M for p < 2^32 and M >= 1, as floor((p + 0.5) * invM), invM = RN(1/M):
// with p = qM + r, (p + 0.5)/M lies at least 1/(2M) inside (q, q+1), while
// the two roundings move it by less than 2^-19/M (for M > 2^32, q = 0 and the
// product stays below 1). The product is positive: truncation is the floor.
inline std::int64_t pixelColumn(std::uint32_t p, double invM)
{
    return static_cast<std::int64_t>((static_cast<double>(p) + 0.5) * invM);
}

// e = (-d2)*a - (t*t)*b,  t = vp - vj: the exponent of a pair of pixels at
// squared grid distance d2 with values vp and vj. The AVX2 path's
// d2*(-a) - (t*t)*b has the same bits.
inline double pairExponent(double d2, double vp, double vj, double a, double b)
{
    const double t = vp - vj;
    return (-d2) * a - (t * t) * b;
}

// e(p,j) = (-d2)*a - (t*t)*b,  t = value(p) - value(j),  d2 = dc^2 + dr^2,
// for j at column cj, row rj and vj = value(j); 0 for p = j (exp(0) = 1).
template <typename Value>
inline double entryExponent(const Value* values, std::int64_t M, double invM, std::uint32_t p,
                            std::int64_t cj, std::int64_t rj, double vj, double a, double b)
{
    const std::int64_t cp = pixelColumn(p, invM);
    const std::int64_t rp = static_cast<std::int64_t>(p) - cp * M;
    if (cp == cj && rp == rj) return 0.0;
    return pairExponent(squaredGridDistance(cp - cj, rp - rj), valueAsDouble(values[p]), vj, a, b);
}

// The portable path: W(p,j) = exp(e(p,j)), W(j,j) = 1, one entry at a time.
template <typename Index, typename Value>
void buildAffinityBaseline(const PixelGrid<Value>& grid, const IndexPair& pattern, double spatialSigma,
                           double intensitySigma, const AffinityMatrix<Index>& result)
{
    const std::int64_t M = static_cast<std::int64_t>(grid.rows);
    const std::int64_t n = M * static_cast<std::int64_t>(grid.cols);
    const Value* const values = grid.values; // values: n entries
    const std::uint32_t* const Ir = pattern.Ir;
    const std::uint32_t* const Jc = pattern.Jc; // Jc: n+1 entries
    double* const Wx = result.Pr;
    Index* const Wi = result.Ir;
    Index* const Wp = result.Jc; // Wp: n+1 entries

    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double b = 1.0 / (intensitySigma * intensitySigma);
    const double invM = 1.0 / static_cast<double>(M);

    Index count = 0;
    std::int64_t cj = 0, rj = 0; // j = cj*M + rj
    for (std::int64_t j = 0; j < n; ++j) {
        Wp[j] = count;
        const std::size_t k0 = Jc[j], k1 = Jc[j + 1];
        if (k0 < k1) {
            const double vj = valueAsDouble(values[j]);
            Index* const Wij = Wi + count;
            double* const Wxj = Wx + count;
            for (std::size_t k = k0; k < k1; ++k) {
                const std::uint32_t p = Ir[k];
                Wij[k - k0] = static_cast<Index>(p);
                Wxj[k - k0] = p == j ? 1.0 : std::exp(entryExponent(values, M, invM, p, cj, rj, vj, a, b));
            }
            count += static_cast<Index>(k1 - k0);
        }
        if (++rj == M) {
            rj = 0;
            ++cj;
        }
    }
    Wp[n] = count;
}

// Whether the AVX2 path's arithmetic is exact on an M-by-N grid: every pixel
// number, and the difference of any two, fits in int32 (n <= 2^31), and every
// d2 <= (M-1)^2 + (N-1)^2 is below 2^53, so integer-valued doubles hold the
// offsets and d2 exactly. Other grids take the portable path.
inline bool avx2PathExact(std::size_t M, std::size_t N)
{
    constexpr std::uint64_t maxPixels = std::uint64_t{1} << 31;
    if (M == 0 || N == 0) return true;
    if (M > maxPixels / N) return false;
    const std::uint64_t dm = M - 1, dn = N - 1; // below 2^31: the sum stays below 2^63
    return dm * dm + dn * dn < (std::uint64_t{1} << 53);
}

#if TORVANEL_HAVE_AVX2_PATH

// Doubles of the image values at rows[0..3]: four scalar loads, cheaper than a
// gather on CPUs with slow gathers.
template <typename Value>
TORVANEL_TARGET_AVX2 inline __m256d gatherValues(const Value* values, const std::uint32_t* rows)
{
    return _mm256_setr_pd(valueAsDouble(values[rows[0]]), valueAsDouble(values[rows[1]]),
                          valueAsDouble(values[rows[2]]), valueAsDouble(values[rows[3]]));
}

// dc = cp - cj and dr = rp - rj of four pixels p from pixel j, given q = p - j
// and s = p - cj*M = q + rj (integer-valued doubles, |q|, |s| < 2^31):
//   dc = floor(s/M) = floor((s + 0.5) * invM),  dr = q - dc*M.
// With s = dc*M + r, 0 <= r < M, (s + 0.5)/M lies at least 1/(2M) inside
// (dc, dc + 1); invM = RN(1/M) and the fused product's one rounding move it by
// less than 2^-21/M. dr is exact: |dr| < M.
TORVANEL_INLINE_AVX2 inline void pixelOffsets4(__m256d q, __m256d s, double M, double invM, __m256d& dc, __m256d& dr)
{
    dc = _mm256_round_pd(_mm256_fmadd_pd(s, _mm256_set1_pd(invM), _mm256_set1_pd(0.5 * invM)),
                         _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    dr = _mm256_fnmadd_pd(dc, _mm256_set1_pd(M), q);
}

// e(p_i, j_i) for the four pixels p_i = rows[i] of columns j_i (lanes of j32)
// at rows rj_i with values vj_i, on a grid where avx2PathExact holds; Wi[0..3] = p_i.
// negA = -a, or a when a is NaN: d2*negA has the bits of (-d2)*a (d2 is no NaN).
// A self-pair (d2 = 0) gets +0 (exp 1) by a mask; without SelfPairMask it
// gets (0*negA) - (0*0)*b = -0 or +0, which is as good when a, b and vj are
// finite (else 0*Inf or Inf - Inf would make it NaN).
// rows, Wi: 4 entries.
template <bool SelfPairMask, typename Index, typename Value>
TORVANEL_INLINE_AVX2 inline __m256d exponents4(const Value* values, double M, double invM, const std::uint32_t* rows,
                                               __m128i j32, __m256d rj, __m256d vj, double negA, double b, Index* Wi)
{
    const __m128i p32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows));
    if constexpr (sizeof(Index) == 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Wi), _mm256_cvtepu32_epi64(p32));
    } else {
        for (int i = 0; i < 4; ++i) Wi[i] = static_cast<Index>(rows[i]);
    }
    const __m256d q = _mm256_cvtepi32_pd(_mm_sub_epi32(p32, j32)); // p, j < 2^31: p - j fits in int32
    __m256d dc, dr;
    pixelOffsets4(q, _mm256_add_pd(q, rj), M, invM, dc, dr);
    const __m256d d2 = _mm256_fmadd_pd(dc, dc, _mm256_mul_pd(dr, dr));
    const __m256d t = _mm256_sub_pd(gatherValues(values, rows), vj);
    const __m256d e = _mm256_sub_pd(_mm256_mul_pd(d2, _mm256_set1_pd(negA)),
                                    _mm256_mul_pd(_mm256_mul_pd(t, t), _mm256_set1_pd(b)));
    if constexpr (!SelfPairMask) return e;
    return _mm256_andnot_pd(_mm256_cmp_pd(d2, _mm256_setzero_pd(), _CMP_EQ_OQ), e);
}

// E[i] = e(Ir[i], j_i) and Wi[i] = Ir[i] for i < count, four entries at a time,
// where entry i belongs to column j_i = J[i] (Broadcast: every entry to the one
// column j at row rj with value vj, and J unused; SelfPairMask as for
// exponents4, needed across columns). The last vector runs past
// count when count + 3 entries of Ir are readable (`readable` of them), writing
// E and Wi there too: E past count with stray values, Wi with the rows (its
// right content); else it stops at count.
// Ir, Wi: max(count, min(readable, count rounded up to 4)) entries;
// E: count rounded up to 4; J: as E (every one below n), or none when Broadcast.
template <bool Broadcast, bool SelfPairMask, typename Index, typename Value>
TORVANEL_TARGET_AVX2 inline void exponentsAvx2(const Value* values, double M, double invM, const std::uint32_t* Ir,
                                               std::size_t count, std::size_t readable, const std::uint32_t* J,
                                               std::uint32_t j, double rj, double vj, double a, double b, double* E,
                                               Index* Wi)
{
    const double negA = std::isnan(a) ? a : -a;
    __m128i jv = _mm_set1_epi32(static_cast<int>(j));
    __m256d rjv = _mm256_set1_pd(rj), vjv = _mm256_set1_pd(vj);
    for (std::size_t i = 0; i < count; i += 4) {
        if constexpr (!Broadcast) { // j's row as the offsets of j from pixel 0
            jv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(J + i));
            const __m256d jd = _mm256_cvtepi32_pd(jv);
            __m256d cj;
            pixelOffsets4(jd, jd, M, invM, cj, rjv);
            vjv = gatherValues(values, J + i);
        }
        prefetchForWriting(Wi + i, streamAhead);
        if (i + 4 <= readable) {
            _mm256_storeu_pd(E + i, exponents4<SelfPairMask>(values, M, invM, Ir + i, jv, rjv, vjv, negA, b, Wi + i));
        } else { // the pattern's last entries: rows past count read as 0, and Wi written only to count
            const std::size_t left = count - i;
            std::uint32_t rows[4] = {}; // rows: 4 entries
            Index tail[4];              // tail: 4 entries
            std::copy(Ir + i, Ir + count, rows);
            _mm256_storeu_pd(E + i, exponents4<SelfPairMask>(values, M, invM, rows, jv, rjv, vjv, negA, b, tail));
            std::copy(tail, tail + left, Wi + i);
        }
    }
}

// E and Wi of the chunk entries spread..waiting-1, which begin at pattern
// position startK + spread and wait in J. The last vector runs into the
// entries after. E: chunk entries + 4; J: as E; Wi: the chunk's.
template <typename Index, typename Value>
TORVANEL_TARGET_AVX2 inline void exponentsAcrossColumns(const Value* values, double M, double invM,
                                                        const std::uint32_t* Ir, std::size_t startK,
                                                        std::size_t spread, std::size_t waiting, std::size_t endK,
                                                        const std::uint32_t* J, double a, double b, double* E,
                                                        Index* Wi)
{
    if (spread >= waiting) return;
    const std::size_t k = startK + spread;
    exponentsAvx2<false, true>(values, M, invM, Ir + k, waiting - spread, endK - k, J + spread, 0, 0.0, 0.0, a, b,
                               E + spread, Wi + spread);
}

// The AVX2 path, for grids where avx2PathExact holds. Entries are taken in
// chunks of up to `chunk`, in storage order and across columns, their exponents
// formed in vectors into E, then turned into weights by one fastExpAvx2 pass.
// A column with at least `longColumn` entries in the chunk has its exponents
// formed at once, its row and value held in registers; shorter ones only
// spread their column j over their entries (J, a 16-byte store per four), and
// one vector pass across them, which finds each entry's row of j and value
// again from J, follows when a long column comes or the chunk is full. Same
// result as buildAffinityBaseline where glibc runs its FMA exp.
template <typename Index, typename Value>
TORVANEL_TARGET_AVX2 void buildAffinityAvx2(const PixelGrid<Value>& grid, const IndexPair& pattern,
                                            double spatialSigma, double intensitySigma,
                                            const AffinityMatrix<Index>& result)
{
    const std::int64_t M = static_cast<std::int64_t>(grid.rows);
    const std::int64_t n = M * static_cast<std::int64_t>(grid.cols);
    const Value* const values = grid.values; // values: n entries
    const std::uint32_t* const Ir = pattern.Ir;
    const std::uint32_t* const Jc = pattern.Jc; // Jc: n+1 entries
    double* const Wx = result.Pr;
    Index* const Wi = result.Ir;
    Index* const Wp = result.Jc; // Wp: n+1 entries

    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double b = 1.0 / (intensitySigma * intensitySigma);
    const double invM = 1.0 / static_cast<double>(M);
    const double Md = static_cast<double>(M);
    const bool finiteFactors = std::isfinite(a) && std::isfinite(b);
    const std::size_t firstK = Jc[0], endK = Jc[n]; // Ir is read from firstK up to endK, no further

    constexpr std::size_t chunk = 256, longColumn = 8;
    // E: chunk + 4 entries, for the vectors' spare lanes; J: chunk + 8, for
    // the short columns' spare lanes.
    static_assert(longColumn <= 8, "a short column's j takes two 16-byte stores");
    alignas(32) double E[chunk + 4] = {};
    alignas(16) std::uint32_t J[chunk + 8] = {};
    // The chunk: its first pattern position and its entries so far, those
    // from `spread` on awaiting the vector pass across columns.
    std::size_t startK = firstK, waiting = 0, spread = 0;

    std::int64_t rj = 0; // j = cj*M + rj
    for (std::int64_t j = 0; j < n; ++j, rj = rj + 1 == M ? 0 : rj + 1) {
        std::size_t k = Jc[j];
        const std::size_t k1 = Jc[j + 1];
        Wp[j] = static_cast<Index>(k - firstK);
        const __m128i jv = _mm_set1_epi32(static_cast<int>(j)); // j < 2^31
        // The usual short column, whole in the chunk: spread j over its entries
        // (and up to 8 - (k1 - k) more, which later columns overwrite), no loop.
        if (k1 - k < longColumn && waiting + (k1 - k) < chunk && waiting > 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(J + waiting), jv);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(J + waiting + 4), jv);
            waiting += k1 - k;
            continue;
        }
        while (k < k1) {
            if (waiting == 0) {
                startK = k;
                spread = 0;
            }
            const std::size_t len = std::min(k1 - k, chunk - waiting);
            if (len >= longColumn) {
                exponentsAcrossColumns(values, Md, invM, Ir, startK, spread, waiting, endK, J, a, b, E,
                                       Wi + (startK - firstK));
                const double vj = valueAsDouble(values[j]);
                const auto within = finiteFactors && std::isfinite(vj)
                                        ? exponentsAvx2<true, false, Index, Value>
                                        : exponentsAvx2<true, true, Index, Value>;
                within(values, Md, invM, Ir + k, len, endK - k, J, static_cast<std::uint32_t>(j),
                       static_cast<double>(rj), vj, a, b, E + waiting, Wi + (k - firstK));
                spread = waiting + len;
            } else {
                for (std::size_t i = waiting; i < waiting + len; i += 4)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(J + i), jv);
            }
            waiting += len;
            k += len;
            if (waiting == chunk) {
                exponentsAcrossColumns(values, Md, invM, Ir, startK, spread, waiting, endK, J, a, b, E,
                                       Wi + (startK - firstK));
                fastExpAvx2Padded(E, waiting, Wx + (startK - firstK));
                waiting = 0;
            }
        }
    }
    Wp[n] = static_cast<Index>(endK - firstK);
    if (waiting > 0) {
        exponentsAcrossColumns(values, Md, invM, Ir, startK, spread, waiting, endK, J, a, b, E, Wi + (startK - firstK));
        fastExpAvx2Padded(E, waiting, Wx + (startK - firstK));
    }
}

#endif // TORVANEL_HAVE_AVX2_PATH

// Whether buildAffinity takes the AVX2 path on this CPU.
inline bool avx2PathAvailable()
{
#if TORVANEL_HAVE_AVX2_PATH
    return cpuHasAvx2Fma();
#else
    return false;
#endif
}

} // namespace detail

// W = the pattern of (Ir, Jc) over the n = M*N pixels of the grid, entry for
// entry in input order, weighted by
//   W(p,j) = exp(-(dc^2 + dr^2)/spatialSigma^2 - (value(p) - value(j))^2/intensitySigma^2)
// evaluated as exp((-d2)*a - (t*t)*b) with a = 1/spatialSigma^2, b = 1/intensitySigma^2,
// and W(j,j) = 1; the result's column pointers count from 0.
// Preconditions (checked by the caller): those of IndexPair; n and
// Jc[n] - Jc[0] fit in Index and in int64_t; result has room for Jc[n] - Jc[0].
template <typename Index, typename Value>
void buildAffinity(const PixelGrid<Value>& grid, const IndexPair& pattern, double spatialSigma,
                   double intensitySigma, const AffinityMatrix<Index>& result)
{
#if TORVANEL_HAVE_AVX2_PATH
    if (detail::cpuHasAvx2Fma() && detail::avx2PathExact(grid.rows, grid.cols)) {
        detail::buildAffinityAvx2<Index, Value>(grid, pattern, spatialSigma, intensitySigma, result);
        return;
    }
#endif
    detail::buildAffinityBaseline<Index, Value>(grid, pattern, spatialSigma, intensitySigma, result);
}

} // namespace torvanel
