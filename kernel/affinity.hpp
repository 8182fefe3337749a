// Gaussian affinities of the pixel pairs named by a compressed-column pattern.
//
// Host-free: standard library only. The host's sparse index type and the
// image's element type are template parameters, so the same code serves
// MATLAB (mwIndex = size_t), Octave (mwIndex = int64_t) and plain C++ callers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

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

// Weights of pattern entries k0 .. k1-1 of column j:
//   W(p,j) = exp((-d2(p,j))*a - (t*t)*b),  t = value(p) - value(j),
//   W(j,j) = 1 exactly, without an exponential.
// Writes rows and weights to Wi[0 ..] and Wx[0 ..] in pattern order.
template <typename Index, typename Value>
inline void weighColumn(const Value* values, std::int64_t M, std::int64_t j,
                        const std::uint32_t* Ir, std::size_t k0, std::size_t k1,
                        double a, double b, Index* Wi, double* Wx)
{
    const std::int64_t cj = j / M, rj = j % M; // once per column
    const double vj = valueAsDouble(values[j]);
    for (std::size_t k = k0; k < k1; ++k) {
        const std::int64_t p = Ir[k];
        double w = 1.0;
        if (p != j) {
            const std::int64_t cp = p / M, rp = p % M;
            const double d2 = squaredGridDistance(cp - cj, rp - rj);
            const double t = valueAsDouble(values[p]) - vj;
            const double e = (-d2) * a - (t * t) * b;
            w = std::exp(e);
        }
        *Wi++ = static_cast<Index>(p);
        *Wx++ = w;
    }
}

// W = the pattern of (Ir, Jc) over the n = M*N pixels of the grid, entry for
// entry in input order, weighted by
//   W(p,j) = exp(-(dc^2 + dr^2)/spatialSigma^2 - (value(p) - value(j))^2/intensitySigma^2)
// with W(j,j) = 1; the result's column pointers count from 0.
// Preconditions (checked by the caller): those of IndexPair; n and
// Jc[n] - Jc[0] fit in Index and in int64_t; result has room for Jc[n] - Jc[0].
template <typename Index, typename Value>
void buildAffinity(const PixelGrid<Value>& grid, const IndexPair& pattern,
                   double spatialSigma, double intensitySigma,
                   const AffinityMatrix<Index>& result)
{
    const std::int64_t M = static_cast<std::int64_t>(grid.rows);
    const std::int64_t n = M * static_cast<std::int64_t>(grid.cols);
    const Value* const values = grid.values;
    const std::uint32_t* const Ir = pattern.Ir;
    const std::uint32_t* const Jc = pattern.Jc;
    double* const Wx = result.Pr;
    Index* const Wi = result.Ir;
    Index* const Wp = result.Jc;

    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double b = 1.0 / (intensitySigma * intensitySigma);

    Index count = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        Wp[j] = count;
        const std::size_t k0 = Jc[j], k1 = Jc[j + 1];
        if (k0 >= k1) continue;
        weighColumn<Index, Value>(values, M, j, Ir, k0, k1, a, b, Wi + count, Wx + count);
        count += static_cast<Index>(k1 - k0);
    }
    Wp[n] = count;
}

} // namespace torvanel
