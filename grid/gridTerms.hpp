// The grid store of an image's weights from the terms a caller names: the
// product
//   W(p, j) = g(p, j) * b(p, j),   W(j, j) = 1,
// over the pairs within a radius, g the grey term (greyWeights: torvanel's
// Gaussian of distance and grey value) or the colour term (colourWeights:
// colourAffinity's of distance and L*a*b* difference) of an image when one
// is given, b the intervening-contour term (contourWeights: contourAffinity's)
// of a boundary map when one is given, 1 for a term not given. Each term
// has its kernel's bits and the product is one multiplication, so W is the
// bits of the same product of the kernels' sparse results (m-code W = G .* B).
#pragma once

#include "gridWeights.hpp"

#include <cstddef>
#include <limits>
#include <vector>

namespace torvanel::grid {

// What the store is made of. Images are double arrays, column major:
// grey M*N values, colour three planes of M*N sRGB values (an integer
// image divided by its class's maximum, as colourAffinity reads it), the
// boundary map M*N values. At least one of them is given.
struct GridTerms {
    std::size_t M = 0, N = 0;
    double radius = 0;
    const double* grey = nullptr;     // M*N, or null
    const double* colour = nullptr;   // 3*M*N, or null (not with grey)
    const double* boundary = nullptr; // M*N, or null
    double spatialSigma = 0, intensitySigma = 0, colourSigma = 0, contourSigma = 0;
};

namespace detail {

// W's values times B's, one store's entries by the other's (same stencil).
inline void multiplyInto(GridWeights& W, const GridWeights& B, ColumnPool& pool)
{
    const std::size_t count = W.values.size(), parts = pool.parts();
    double* const w = W.values.data();      // count
    const double* const b = B.values.data(); // count
    pool.run([&](std::size_t part) {
        const std::size_t e1 = rangeStart(count, parts, part + 1);
        for (std::size_t e = rangeStart(count, parts, part); e < e1; ++e) w[e] *= b[e];
    });
}

} // namespace detail

// The store of the terms given (see the top). May throw std::bad_alloc.
inline GridWeights termWeights(const GridTerms& t, ColumnPool& pool)
{
    const std::size_t n = t.M * t.N;
    if (t.colour != nullptr) {
        const std::vector<colour::Lab> lab = colour::labImage<double>({t.M, t.N, t.colour});
        if (t.boundary == nullptr) return colourWeights(lab, t.M, t.N, t.radius, t.spatialSigma, t.colourSigma, pool);
        return colourContourWeights(lab, t.boundary, t.M, t.N, t.radius, t.spatialSigma, t.colourSigma,
                                    t.contourSigma, pool);
    }
    if (t.grey == nullptr) return contourWeights(t.boundary, t.M, t.N, t.radius, t.contourSigma, pool);
    GridWeights W = greyWeights(PixelGrid<double>{t.M, t.N, t.grey}, t.radius, t.spatialSigma, t.intensitySigma, pool);
    if (t.boundary != nullptr && n > 0)
        detail::multiplyInto(W, contourWeights(t.boundary, t.M, t.N, t.radius, t.contourSigma, pool), pool);
    return W;
}

// Whether every weight of the store is finite and non-negative (a grey
// term of Inf intensitySigma gives NaN where two values differ by more
// than DBL_MAX: Inf * 0).
inline bool finiteWeights(const GridWeights& W, ColumnPool& pool)
{
    const std::size_t count = W.values.size(), parts = pool.parts();
    const double* const w = W.values.data(); // count
    std::vector<char> bad(parts, 0);         // parts
    pool.run([&](std::size_t part) {
        const std::size_t e1 = detail::rangeStart(count, parts, part + 1);
        bool found = false;
        for (std::size_t e = detail::rangeStart(count, parts, part); e < e1; ++e)
            found = found || !(w[e] >= 0 && w[e] <= std::numeric_limits<double>::max());
        bad[part] = found;
    });
    for (char b : bad)
        if (b) return false;
    return true;
}

} // namespace torvanel::grid
