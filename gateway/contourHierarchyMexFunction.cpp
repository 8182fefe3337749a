// contourHierarchy's MEX entry point:
//   [regions, merges] = contourHierarchy(E, options)
//
// Checks the boundary map, raises the first failing check's message, then
// runs the hierarchy kernel (hierarchy/ultrametricContours.hpp: watershed
// regions merged by their mean border strength, Arbelaez et al. 2011, plus
// the options' appearance distance of their features) and
// has the host create the outputs: regions, M-by-N labels 1 .. R, and
// merges, (R-1)-by-3 rows [a b height] in merge order, merge t making
// region R + t (the numbering of MATLAB's linkage). Polls the host for
// Ctrl-C; an interrupted call raises "Interrupted" (identifier
// contourHierarchy:interrupted). Documented MEX API only (and the host's
// interrupt poll), so it builds with MATLAB's mex, with Octave's
// mkoctfile --mex and against the stand-in host.
#include "ultrametricContours.hpp"

#include "mex.h"

#include "boundaryMexViews.hpp"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

using torvanel::ArrayView;
using torvanel::ElementClass;
using torvanel::hierarchy::InterruptPoll;
using torvanel::hierarchy::Merge;
using torvanel::hierarchy::Status;

namespace hierarchyMessages {
constexpr const char* mapShape = "Boundary map shall be a real full M-by-N double or single array";
constexpr const char* mapFinite = "Boundary map shall have finite values";
constexpr const char* tooManyPixels = "Boundary map shall have fewer than 2^31 pixels";
constexpr const char* unknownOption = "Options shall only hold areaScale, appearance, appearanceBins and appearanceWeight";
constexpr const char* areaScaleValue = "Option areaScale shall be a non-negative finite number";
constexpr const char* appearanceShape =
    "Option appearance shall be a real full M-by-N-by-c double or single array, M-by-N the map's size";
constexpr const char* appearanceFinite = "Option appearance shall have finite values";
constexpr const char* binsValue = "Option appearanceBins shall be a positive integer of at most 1024";
constexpr const char* binsAlone = "Option appearanceBins needs the option appearance";
constexpr const char* binNumbers = "Option appearance shall hold bin numbers 1 .. appearanceBins";
constexpr const char* weightValue = "Option appearanceWeight shall be a non-negative finite number";
constexpr const char* weightAlone = "Option appearanceWeight needs the option appearance";
} // namespace hierarchyMessages

// The most bins a channel's histogram may have: the regions' counts take
// R c B doubles.
constexpr double maxBins = 1024;

// What the options ask for: the area scale and the features (copied as
// doubles, channels planes of M*N) with their bins and weight.
struct HierarchyOptions {
    double areaScale = 0;
    std::vector<double> features; // channels M N
    std::size_t channels = 0;
    double bins = 0;
    double weight = 0;
};

// A field's non-negative finite scalar into value; false when it is not one.
bool nonNegativeNumber(const mxArray* field, double& value)
{
    using namespace torvanel::boundaryMex;
    const ArrayView v = fieldView(field);
    if (field == nullptr || !isNumericVector(v, 1, field)) return false;
    value = elementAt(v, 0);
    return value >= 0 && std::isfinite(value);
}

// The first failing check of the options' message, or null (then out holds
// them). Order: the struct, its fields' names, areaScale, appearance's
// shape and values, appearanceBins and the bin numbers, appearanceWeight.
const char* readOptions(const mxArray* options, std::size_t M, std::size_t N, HierarchyOptions& out)
{
    namespace msg = torvanel::boundaryMex::messages;
    using namespace torvanel::boundaryMex;
    if (!isScalarStruct(options)) return msg::optionsClass;
    const char* const names[] = {"areaScale", "appearance", "appearanceBins", "appearanceWeight"};
    if (!onlyFields(options, names, 4)) return hierarchyMessages::unknownOption;
    if (mxGetFieldNumber(options, "areaScale") >= 0 &&
        !nonNegativeNumber(mxGetField(options, 0, "areaScale"), out.areaScale))
        return hierarchyMessages::areaScaleValue;
    const bool hasFeatures = mxGetFieldNumber(options, "appearance") >= 0;
    if (hasFeatures) {
        const mxArray* const field = mxGetField(options, 0, "appearance");
        const ArrayView v = fieldView(field);
        if (field == nullptr || !torvanel::detail::isRealFullNumeric(v) ||
            !(v.elementClass == ElementClass::Double || v.elementClass == ElementClass::Single) ||
            mxGetNumberOfDimensions(field) > 3 || static_cast<std::size_t>(mxGetDimensions(field)[0]) != M ||
            static_cast<std::size_t>(mxGetDimensions(field)[1]) != N)
            return hierarchyMessages::appearanceShape;
        // c from the dimensions, not numel / (M N): an empty map's features are M-by-N-by-c too.
        out.channels = mxGetNumberOfDimensions(field) == 3 ? static_cast<std::size_t>(mxGetDimensions(field)[2]) : 1;
        if (out.channels == 0) return hierarchyMessages::appearanceShape;
        out.features.resize(v.numel);
        for (std::size_t p = 0; p < v.numel; ++p) {
            out.features[p] = elementAt(v, p);
            if (!std::isfinite(out.features[p])) return hierarchyMessages::appearanceFinite;
        }
        out.weight = 1;
    }
    if (mxGetFieldNumber(options, "appearanceBins") >= 0) {
        if (!nonNegativeNumber(mxGetField(options, 0, "appearanceBins"), out.bins) || out.bins < 1 ||
            out.bins != std::floor(out.bins) || out.bins > maxBins)
            return hierarchyMessages::binsValue;
        if (!hasFeatures) return hierarchyMessages::binsAlone;
        for (const double f : out.features)
            if (!(f >= 1 && f <= out.bins && f == std::floor(f))) return hierarchyMessages::binNumbers;
    }
    if (mxGetFieldNumber(options, "appearanceWeight") >= 0) {
        if (!nonNegativeNumber(mxGetField(options, 0, "appearanceWeight"), out.weight))
            return hierarchyMessages::weightValue;
        if (!hasFeatures) return hierarchyMessages::weightAlone;
    }
    return nullptr;
}

// The first failing check's message, or null (then E holds the map as
// doubles and options the options). Order: the input and output counts,
// the map's shape and class, its size, its values, the options.
const char* checkHierarchyCall(int nlhs, int nrhs, const mxArray* prhs[], std::size_t& M, std::size_t& N,
                               std::vector<double>& E, HierarchyOptions& options)
{
    namespace msg = torvanel::boundaryMex::messages;
    if (nrhs < 1) return torvanel::messages::notEnoughInputs;
    if (nrhs > 2) return msg::tooManyInputs;
    if (nlhs > 2) return torvanel::messages::tooManyOutputs;

    const ArrayView map = torvanel::mexView::viewOf(prhs[0]);
    if (!torvanel::detail::isRealFullNumeric(map) || mxGetNumberOfDimensions(prhs[0]) != 2 ||
        !(map.elementClass == ElementClass::Double || map.elementClass == ElementClass::Single))
        return hierarchyMessages::mapShape;
    M = map.rows;
    N = map.cols;
    if (map.numel >= (std::size_t(1) << 31)) return hierarchyMessages::tooManyPixels;
    E.resize(map.numel);
    for (std::size_t p = 0; p < map.numel; ++p) {
        E[p] = torvanel::boundaryMex::elementAt(map, p);
        if (!std::isfinite(E[p])) return hierarchyMessages::mapFinite;
    }
    options = HierarchyOptions();
    if (nrhs == 2) return readOptions(prhs[1], M, N, options);
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    namespace msg = torvanel::boundaryMex::messages;
    std::size_t M = 0, N = 0;
    std::vector<double> E;
    HierarchyOptions options;
    const char* failure = nullptr;
    try {
        failure = checkHierarchyCall(nlhs, nrhs, prhs, M, N, E, options);
    } catch (const std::bad_alloc&) {
        failure = msg::noScratchMemory;
    }
    if (failure != nullptr) {
        mexErrMsgTxt(failure);
        return;
    }

    std::vector<std::uint32_t> labels;
    std::vector<Merge> merges;
    std::size_t R = 0;
    try {
        const InterruptPoll poll = {torvanel::boundaryMex::interruptPending, nullptr};
        torvanel::hierarchy::Appearance appearance;
        appearance.features = options.features.data();
        appearance.channels = options.channels;
        appearance.weight = options.weight;
        appearance.bins = static_cast<std::size_t>(options.bins);
        labels.resize(M * N);
        if (torvanel::hierarchy::watershedRegions(M, N, E.data(), labels.data(), R, poll) == Status::interrupted ||
            torvanel::hierarchy::ultrametricMerges(M, N, E.data(), labels.data(), R, merges, options.areaScale,
                                                   appearance, poll) == Status::interrupted)
            failure = msg::interrupted;
    } catch (const std::bad_alloc&) {
        failure = msg::noScratchMemory;
    }
    if (failure == msg::interrupted) {
        mexErrMsgIdAndTxt("contourHierarchy:interrupted", failure); // failure holds no format directive
        return;
    }
    if (failure != nullptr) {
        mexErrMsgTxt(failure);
        return;
    }

    // The host always provides the first output slot, even for nlhs = 0.
    mxArray* const regions = mxCreateDoubleMatrix(M, N, mxREAL);
    mxArray* const tree = nlhs >= 2 ? mxCreateDoubleMatrix(merges.size(), 3, mxREAL) : nullptr;
    if (regions == nullptr || (nlhs >= 2 && tree == nullptr)) {
        if (regions != nullptr) mxDestroyArray(regions);
        if (tree != nullptr) mxDestroyArray(tree);
        mexErrMsgTxt(torvanel::messages::noMemory);
        return;
    }
    double* const r = mxGetPr(regions); // M N
    for (std::size_t p = 0; p < M * N; ++p) r[p] = static_cast<double>(labels[p]) + 1;
    if (tree != nullptr) {
        const std::size_t T = merges.size();
        double* const t = mxGetPr(tree); // T x 3, column-major
        for (std::size_t k = 0; k < T; ++k) {
            t[k] = static_cast<double>(merges[k].a) + 1;
            t[k + T] = static_cast<double>(merges[k].b) + 1;
            t[k + 2 * T] = merges[k].height;
        }
        plhs[1] = tree;
    }
    plhs[0] = regions;
}
