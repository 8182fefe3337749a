// The grid form of the weights that ncutEigs and ncutPartition take in
// place of W: a scalar struct G naming an image's terms,
//
//   G.image           M-by-N grey values or M-by-N-by-3 sRGB values (double)
//   G.boundary        an M-by-N boundary map (double, non-negative)
//   G.radius          pixels paired within this grid distance (>= 0, Inf allowed)
//   G.spatialSigma    with an image
//   G.intensitySigma  with a grey image
//   G.colourSigma     with a colour image
//   G.contourSigma    with a boundary map
//
// W is then the product of the terms given (grid/gridTerms.hpp): torvanel's
// or colourAffinity's weights of the image, times contourAffinity's of the
// boundary map, over gridPattern(M, N, radius); held by stencil offset, not
// as a sparse matrix. The checks run in this order; the first that fails
// gives the message. Nothing here knows a host.
#pragma once

#include "gridTerms.hpp"
#include "ncutArgumentViews.hpp"
#include "ncutEigs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace torvanel::ncut {

namespace messages {
constexpr const char* gridClass = "G shall be a scalar struct";
constexpr const char* gridFields =
    "G shall only hold image, boundary, radius, spatialSigma, intensitySigma, colourSigma and contourSigma";
constexpr const char* gridImage = "G.image shall be a real full double M-by-N or M-by-N-by-3 array of finite values";
constexpr const char* gridBoundary =
    "G.boundary shall be a real full double matrix of finite non-negative values, of G.image's rows and columns";
constexpr const char* gridTerms = "G shall hold an image, a boundary or both";
constexpr const char* gridPixels = "G shall have fewer than 2^31 pixels";
constexpr const char* gridRadius = "G.radius shall be a non-negative number";
constexpr const char* gridSigmas =
    "G shall hold the sigmas of its terms and no others, each positive (Inf allowed): spatialSigma and "
    "intensitySigma with a grey image, spatialSigma and colourSigma with a colour one, contourSigma with a boundary";
constexpr const char* gridWeights = "G's weights shall be finite (a grey image's values differ by more than the "
                                    "largest double with intensitySigma Inf)";
} // namespace messages

namespace detail {

inline bool realFullDouble(const ValueView& v)
{
    return v.isDouble && !v.isComplex && !v.isSparse && v.data != nullptr;
}

inline bool allFinite(const double* x, std::size_t count, bool nonNegative)
{
    for (std::size_t e = 0; e < count; ++e)
        if (!std::isfinite(x[e]) || (nonNegative && x[e] < 0)) return false;
    return true;
}

} // namespace detail

// The first failing check of G's message, or null when G is good; terms
// then describes it (the arrays read in place).
inline const char* checkGridForm(const OptionsView& G, grid::GridTerms& terms)
{
    if (!G.isStruct || G.numel != 1) return messages::gridClass;
    enum Field { image, boundary, radius, spatialSigma, intensitySigma, colourSigma, contourSigma, known };
    const char* const names[known] = {"image",          "boundary",    "radius",      "spatialSigma",
                                      "intensitySigma", "colourSigma", "contourSigma"};
    const ValueView* given[known] = {}; // by names' order; null when absent or empty
    for (const FieldView& field : G.fields) {
        std::size_t which = 0;
        while (which < known && std::strcmp(field.name, names[which]) != 0) ++which;
        if (which == known) return messages::gridFields;
        if (field.value.numel > 0) given[which] = &field.value;
    }
    terms = grid::GridTerms{};

    if (const ValueView* v = given[image]) {
        const bool grey = v->ndims == 2, colour = v->ndims == 3 && v->pages == 3;
        if (!detail::realFullDouble(*v) || !(grey || colour) || !detail::allFinite(v->data, v->numel, false))
            return messages::gridImage;
        terms.M = v->rows;
        terms.N = grey ? v->cols : v->cols / 3;
        (grey ? terms.grey : terms.colour) = v->data;
    }
    if (const ValueView* v = given[boundary]) {
        const bool sameSize = given[image] == nullptr || (v->rows == terms.M && v->cols == terms.N);
        if (!detail::realFullDouble(*v) || v->ndims != 2 || !sameSize || !detail::allFinite(v->data, v->numel, true))
            return messages::gridBoundary;
        terms.M = v->rows;
        terms.N = v->cols;
        terms.boundary = v->data;
    }
    if (given[image] == nullptr && given[boundary] == nullptr) return messages::gridTerms;
    // PixelGrid's counts: n = M*N a signed 32-bit product.
    if (terms.M * terms.N > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return messages::gridPixels;

    const ValueView* const r = given[radius];
    if (r == nullptr || !r->isNumeric || r->isComplex || r->isSparse || r->numel != 1 || !(r->scalar >= 0))
        return messages::gridRadius;
    terms.radius = r->scalar;

    // Each term's sigmas given and positive, none of another term's.
    const bool needed[known] = {false, false, false, given[image] != nullptr, terms.grey != nullptr,
                                terms.colour != nullptr, terms.boundary != nullptr};
    double sigma[known] = {};
    for (std::size_t f = spatialSigma; f < known; ++f) {
        const ValueView* const v = given[f];
        if ((v != nullptr) != needed[f]) return messages::gridSigmas;
        if (v == nullptr) continue;
        if (!v->isNumeric || v->isComplex || v->isSparse || v->numel != 1 || !(v->scalar > 0))
            return messages::gridSigmas;
        sigma[f] = v->scalar;
    }
    terms.spatialSigma = sigma[spatialSigma];
    terms.intensitySigma = sigma[intensitySigma];
    terms.colourSigma = sigma[colourSigma];
    terms.contourSigma = sigma[contourSigma];
    return nullptr;
}

// The store of checked terms, built on `threads` threads (0: the solver's
// default for its entries), or null with message set (its weights not
// finite). May throw std::bad_alloc.
inline const char* buildGridForm(const grid::GridTerms& terms, std::size_t threads, grid::GridWeights& store)
{
    const std::size_t n = terms.M * terms.N;
    const std::size_t entries = n * grid::stencil(terms.M, terms.N, terms.radius).offsets.size();
    ColumnPool pool(std::min({threadCount(threads, entries), std::max<std::size_t>(n, 1), maxThreads}));
    store = grid::termWeights(terms, pool);
    return grid::finiteWeights(store, pool) ? nullptr : messages::gridWeights;
}

} // namespace torvanel::ncut
