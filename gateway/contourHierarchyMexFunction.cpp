// contourHierarchy's MEX entry point:
//   [regions, merges] = contourHierarchy(E, options)
//
// Checks the boundary map, raises the first failing check's message, then
// runs the hierarchy kernel (hierarchy/ultrametricContours.hpp: watershed
// regions merged by their mean border strength, Arbelaez et al. 2011) and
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
constexpr const char* unknownOption = "Options shall only hold areaScale";
constexpr const char* areaScaleValue = "Option areaScale shall be a non-negative finite number";
} // namespace hierarchyMessages

// The first failing check of the options' message, or null (then areaScale holds the option).
const char* readOptions(const mxArray* options, double& areaScale)
{
    namespace msg = torvanel::boundaryMex::messages;
    using namespace torvanel::boundaryMex;
    if (!isScalarStruct(options)) return msg::optionsClass;
    const char* const names[] = {"areaScale"};
    if (!onlyFields(options, names, 1)) return hierarchyMessages::unknownOption;
    if (mxGetFieldNumber(options, "areaScale") >= 0) {
        const mxArray* const field = mxGetField(options, 0, "areaScale");
        const ArrayView v = fieldView(field);
        if (field == nullptr || !isNumericVector(v, 1, field)) return hierarchyMessages::areaScaleValue;
        areaScale = elementAt(v, 0);
        if (!(areaScale >= 0 && std::isfinite(areaScale))) return hierarchyMessages::areaScaleValue;
    }
    return nullptr;
}

// The first failing check's message, or null (then E holds the map as
// doubles and areaScale the option). Order: the input and output counts,
// the map's shape and class, its size, its values, the options.
const char* checkHierarchyCall(int nlhs, int nrhs, const mxArray* prhs[], std::size_t& M, std::size_t& N,
                               std::vector<double>& E, double& areaScale)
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
    areaScale = 0;
    if (nrhs == 2) return readOptions(prhs[1], areaScale);
    return nullptr;
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    namespace msg = torvanel::boundaryMex::messages;
    std::size_t M = 0, N = 0;
    std::vector<double> E;
    double areaScale = 0;
    const char* failure = nullptr;
    try {
        failure = checkHierarchyCall(nlhs, nrhs, prhs, M, N, E, areaScale);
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
        labels.resize(M * N);
        if (torvanel::hierarchy::watershedRegions(M, N, E.data(), labels.data(), R, poll) == Status::interrupted ||
            torvanel::hierarchy::ultrametricMerges(M, N, E.data(), labels.data(), R, merges, areaScale, poll) ==
                Status::interrupted)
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
