// Gaussian affinities of a colour image's pixel pairs named by a
// compressed-column pattern, by colour difference in CIE L*a*b*.
//
// References:
//   IEC 61966-2-1:1999, Multimedia systems and equipment - Colour measurement
//     and management - Default RGB colour space - sRGB: the transfer curve,
//     the primaries' matrix to CIE XYZ and the D65 white.
//   CIE 15:2004, Colorimetry, 3rd edition: CIE 1976 L*a*b* and its colour
//     difference Delta E*ab (the Euclidean distance in L*a*b*).
//
// Host-free: standard library and torvanel's kernel (affinity.hpp, for the
// pattern and result types and the same spatial term) only. The host's sparse
// index type and the image's element type are template parameters.
//
// Each pixel is converted once to L*a*b* (labImage), then one pass over the
// pattern weighs its entries (buildColourAffinity). On x86 CPUs with AVX2 and
// FMA the exponents of a chunk of entries go through fastExpAvx2 (which gives
// glibc's exp bits), elsewhere through std::exp. Both run on the calling
// thread alone and call the caller's interrupt poll (InterruptPoll) every so
// often, ending early when it says so.
#pragma once

#include "affinity.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__FAST_MATH__)
#error "the colour kernel relies on IEEE semantics (NaN, Inf, no reassociation): build it without -ffast-math"
#endif
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace torvanel::colour {

// The image: M rows, N columns, 3 channels (R, G, B), each an M-by-N plane in
// column-major order, the planes one after another (MATLAB's M-by-N-by-3).
// Pixel p lies at row p mod M and column p div M; its channel c is
// values[p + c*M*N].
template <typename Value>
struct ColourImage {
    std::size_t rows;    // M
    std::size_t cols;    // N
    const Value* values; // values: 3*M*N entries
};

struct Lab {
    double L, a, b;
};

// The caller's poll of its host (Ctrl-C, say), called on the calling thread
// between pieces of the work; true ends the work, which then returns
// Status::interrupted. Null: never.
struct InterruptPoll {
    bool (*interrupted)(void* context) = nullptr;
    void* interruptContext = nullptr;

    bool operator()() const { return interrupted != nullptr && interrupted(interruptContext); }
};

enum class Status { done, interrupted };

// How often the work polls. A pixel's conversion takes some 75 to 86 ns and
// an entry's weight some 2.7 to 2.9 ns (1024x1024, radius 5, one core), so a
// poll every pollPixels pixels or every pollWork entries and columns comes
// some 0.2 to 0.3 ms apart: about 1600 polls at that size. Even a poll at
// every pixel and every column (2 million, each a call through the pointer
// and an atomic add) cost no time beyond the runs' noise of a few percent.
constexpr std::size_t pollPixels = 4096;
constexpr std::size_t pollWork = 65536;

// The sRGB value an element stands for: floating-point and logical values as
// they are (sRGB in [0, 1]); an integer class, signed or not, divided by its
// class's maximum (uint8 by 255, uint16 by 65535, int8 by 127, int16 by 32767,
// ...), both as doubles. Negative values of the signed classes (down to about
// -1) lie outside the gamut and go through the curve's odd extension.
template <typename Value>
inline double srgbValue(Value v)
{
    if constexpr (std::is_integral_v<Value> && !std::is_same_v<Value, bool>) {
        constexpr double top = static_cast<double>(std::numeric_limits<Value>::max());
        return static_cast<double>(v) / top;
    } else {
        return static_cast<double>(v);
    }
}

// Magnitudes of sRGB values are taken as at most this: with |v| <= 1e50 the
// linear value is below (1e50/1.055 + 1)^2.4 < 1e120, each of X/Xn, Y/Yn,
// Z/Zn below 1.2e120 in magnitude, f of it (the cube root, or for negative
// values the straight line, of slope 1/(3 (6/29)^2) < 8) below 1e121, every
// L*a*b* coordinate below 1e124 and each squared difference of two pixels
// below 3 (2e124)^2 < 2e249, far from overflow; so every weight is finite.
// Inf acts as 1e50. No image format stores values near it.
constexpr double srgbMagnitudeBound = 1e50;

// The IEC 61966-2-1 transfer curve from sRGB v to linear light,
//   v/12.92 for |v| <= 0.04045,  ((|v| + 0.055)/1.055)^2.4 above,
// extended odd-symmetrically (sign of v) to negative values, |v| at most
// srgbMagnitudeBound. NaN stays NaN.
inline double linearLight(double v)
{
    double s = std::fabs(v);
    if (s > srgbMagnitudeBound) s = srgbMagnitudeBound;
    const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    return std::copysign(linear, v);
}

// The matrix from linear sRGB to CIE XYZ: the one IEC 61966-2-1 derives
// from its primaries' chromaticities (x, y) = (0.64, 0.33), (0.30, 0.60),
// (0.15, 0.06) and its D65 white (0.3127, 0.3290), Y of white 1, here to
// double precision (the standard prints it to four decimals).
namespace primaries {
constexpr double xr = 0.41239079926595951, xg = 0.35758433938387796, xb = 0.18048078840183429;
constexpr double yr = 0.21263900587151036, yg = 0.71516867876775592, yb = 0.072192315360733714;
constexpr double zr = 0.019330818715591849, zg = 0.11919477979462599, zb = 0.95053215224966059;
// The reference white: D65, (0.3127/0.3290, 1, 0.3583/0.3290), as the
// matrix's image of sRGB white (1, 1, 1), summed in the order XYZ are, so
// that white gives X/Xn = Y/Yn = Z/Zn = 1 exactly: L* = 100, a* = b* = 0.
constexpr double whiteX = xr + xg + xb;
constexpr double whiteY = yr + yg + yb;
constexpr double whiteZ = zr + zg + zb;
} // namespace primaries

// CIE 15's f of L*a*b*: t^(1/3) above (6/29)^3, else t/(3 (6/29)^2) + 4/29
// (the straight line continues below 0, so every finite t has a finite f).
inline double labF(double t)
{
    constexpr double delta = 6.0 / 29.0;
    constexpr double delta3 = delta * delta * delta;
    return t > delta3 ? std::cbrt(t) : t / (3.0 * delta * delta) + 4.0 / 29.0;
}

// L*a*b* of an sRGB colour (each channel as srgbValue gives it):
//   lin = linearLight(v),  (X, Y, Z) = matrix * lin,
//   L* = 116 f(Y/Yn) - 16,  a* = 500 (f(X/Xn) - f(Y/Yn)),  b* = 200 (f(Y/Yn) - f(Z/Zn)).
inline Lab labOfSrgb(double red, double green, double blue)
{
    using namespace primaries;
    const double r = linearLight(red), g = linearLight(green), b = linearLight(blue);
    const double fx = labF((xr * r + xg * g + xb * b) / whiteX);
    const double fy = labF((yr * r + yg * g + yb * b) / whiteY);
    const double fz = labF((zr * r + zg * g + zb * b) / whiteZ);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// lab[p] = L*a*b* of pixel p, for the n = M*N pixels: one conversion each,
// poll called after every pollPixels pixels and after the last (lab's
// contents are unspecified when it stops the work). lab: resized to n
// entries. May throw std::bad_alloc (for lab).
template <typename Value>
Status labImage(const ColourImage<Value>& image, std::vector<Lab>& lab, const InterruptPoll& poll)
{
    const std::size_t n = image.rows * image.cols;
    const Value* const red = image.values; // red, green, blue: n entries each
    const Value* const green = red + n;
    const Value* const blue = green + n;
    lab.resize(n);
    for (std::size_t start = 0; start < n; start += pollPixels) {
        const std::size_t end = n - start > pollPixels ? start + pollPixels : n;
        for (std::size_t p = start; p < end; ++p)
            lab[p] = labOfSrgb(srgbValue(red[p]), srgbValue(green[p]), srgbValue(blue[p]));
        if (poll()) return Status::interrupted;
    }
    return Status::done;
}

// The same without a poll: lab[p] = L*a*b* of pixel p, n entries.
template <typename Value>
std::vector<Lab> labImage(const ColourImage<Value>& image)
{
    std::vector<Lab> lab;
    labImage(image, lab, InterruptPoll{});
    return lab;
}

// The colour term's factor, c = 1/colourSigma^2, kept at DBL_MAX at most: a
// colourSigma below about 7.5e-155 (whose square underflows) then still gives
// 0 for equal colours (0 * c, never 0 * Inf) and exp(-Inf) = 0 otherwise
// (the least Delta E^2 of two distinct doubles' colours is far above
// 1/DBL_MAX). colourSigma = Inf gives c = 0: weights of distance alone.
inline double colourFactor(double colourSigma)
{
    const double c = 1.0 / (colourSigma * colourSigma);
    return c > DBL_MAX ? DBL_MAX : c;
}

namespace detail {

// e = (-d2)*a - dE2*c, dE2 = dL*^2 + da*^2 + db*^2 of the colours q and
// labJ: the exponent of a pair of pixels at squared grid distance d2.
inline double labExponent(double d2, const Lab& q, const Lab& labJ, double a, double c)
{
    const double dL = q.L - labJ.L, da = q.a - labJ.a, db = q.b - labJ.b;
    const double dE2 = dL * dL + da * da + db * db;
    return (-d2) * a - dE2 * c;
}

// e(p,j) = (-d2)*a - dE2*c, d2 = dc^2 + dr^2 the squared grid distance, dE2
// the squared Delta E of pixels p and j; 0 for p = j.
inline double colourExponent(const Lab* lab, std::int64_t M, double invM, std::uint32_t p, std::int64_t cj,
                             std::int64_t rj, const Lab& labJ, double a, double c)
{
    const std::int64_t cp = torvanel::detail::pixelColumn(p, invM);
    const std::int64_t rp = static_cast<std::int64_t>(p) - cp * M;
    if (cp == cj && rp == rj) return 0.0;
    return labExponent(squaredGridDistance(cp - cj, rp - rj), lab[p], labJ, a, c);
}

// y[i] = exp(x[i]) for i < count: fastExpAvx2 where the CPU runs it (glibc's
// bits), else std::exp. x, y: count entries, x readable up to the next multiple of 4.
inline void expOf(const double* x, std::size_t count, double* y, bool avx2)
{
#if TORVANEL_HAVE_AVX2_PATH
    if (avx2) {
        torvanel::detail::fastExpAvx2Padded(x, count, y);
        return;
    }
#endif
    (void)avx2;
    for (std::size_t i = 0; i < count; ++i) y[i] = std::exp(x[i]);
}

} // namespace detail

// W = the pattern of (Ir, Jc) over the n = M*N pixels, entry for entry in
// input order, weighted by
//   W(p,j) = exp(-(dc^2 + dr^2)/spatialSigma^2 - DeltaE(p,j)^2/colourSigma^2),   W(j,j) = 1,
// evaluated as exp((-d2)*a - dE2*c) with a = 1/spatialSigma^2 (torvanel's
// spatial term), c = colourFactor(colourSigma), dE2 = dL*^2 + da*^2 + db*^2
// from lab (labImage of the image); the result's column pointers count from 0.
// Every weight is finite for positive sigmas (Inf included) and finite
// pixels; a NaN pixel's weights with other pixels are NaN.
// poll is called at the end of a column once pollWork entries and columns
// together have been passed since its last call; when it says so the pass
// ends there, returning Status::interrupted (the result's contents are then
// unspecified).
// Preconditions (checked by the caller): those of IndexPair; lab holds M*N
// entries; n and Jc[n] - Jc[0] fit in Index and in int64_t; result has room
// for Jc[n] - Jc[0]; sigmas positive.
template <typename Index>
Status buildColourAffinity(const std::vector<Lab>& labPixels, std::size_t rows, std::size_t cols,
                           const IndexPair& pattern, double spatialSigma, double colourSigma,
                           const AffinityMatrix<Index>& result, const InterruptPoll& poll = {})
{
    const std::int64_t M = static_cast<std::int64_t>(rows);
    const std::int64_t n = M * static_cast<std::int64_t>(cols);
    const Lab* const lab = labPixels.data(); // lab: n entries
    const std::uint32_t* const Ir = pattern.Ir;
    const std::uint32_t* const Jc = pattern.Jc; // Jc: n+1 entries
    double* const Wx = result.Pr;
    Index* const Wi = result.Ir;
    Index* const Wp = result.Jc; // Wp: n+1 entries

    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double c = colourFactor(colourSigma);
    const double invM = M > 0 ? 1.0 / static_cast<double>(M) : 0.0;
    const bool avx2 = torvanel::detail::avx2PathAvailable();
    const std::size_t firstK = n > 0 ? Jc[0] : 0;

    // Exponents are gathered in E, chunk entries at a time across columns,
    // and turned into weights by one exp pass. E: chunk + 4 entries (the
    // vector exp reads up to the next multiple of 4).
    constexpr std::size_t chunk = 256;
    double E[chunk + 4] = {};
    std::size_t waiting = 0, chunkStart = firstK; // entries in E, and the pattern position of E[0]

    std::int64_t cj = 0, rj = 0; // j = cj*M + rj
    std::size_t polledAt = 0;    // entries and columns passed at the last poll
    for (std::int64_t j = 0; j < n; ++j) {
        const std::size_t k0 = Jc[j], k1 = Jc[j + 1];
        Wp[j] = static_cast<Index>(k0 - firstK);
        const Lab labJ = lab[j];
        for (std::size_t k = k0; k < k1; ++k) {
            const std::uint32_t p = Ir[k];
            Wi[k - firstK] = static_cast<Index>(p);
            E[waiting++] = detail::colourExponent(lab, M, invM, p, cj, rj, labJ, a, c);
            if (waiting == chunk) {
                detail::expOf(E, waiting, Wx + (chunkStart - firstK), avx2);
                chunkStart += waiting;
                waiting = 0;
            }
        }
        if (++rj == M) {
            rj = 0;
            ++cj;
        }
        const std::size_t passed = (k1 - firstK) + static_cast<std::size_t>(j) + 1;
        if (passed - polledAt >= pollWork) {
            polledAt = passed;
            if (poll()) return Status::interrupted;
        }
    }
    if (waiting > 0) detail::expOf(E, waiting, Wx + (chunkStart - firstK), avx2);
    Wp[n] = static_cast<Index>(n > 0 ? Jc[n] - firstK : 0);
    return Status::done;
}

} // namespace torvanel::colour
