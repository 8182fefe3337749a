// The argument contract of torvanel, shared by every host binding.
//
// A binding describes each input as an ArrayView (no copy: the host's own
// data pointer), runs checkCall, raises the host's error with the message it
// returns, has the host create an n-by-n sparse result with room for nzmax
// entries, and fills it with computeAffinity. Nothing here knows a host.
#pragma once

#include "affinity.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace torvanel {

// The class of an input array's elements, as far as the contract cares.
enum class ElementClass {
    Double, Single, Int8, Uint8, Int16, Uint16, Int32, Uint32, Int64, Uint64, Logical,
    Other // char, cell, struct, function handle, object, ...
};

// One input array as its host holds it.
struct ArrayView {
    ElementClass elementClass;
    bool isComplex;
    bool isSparse;
    std::size_t rows;  // M
    std::size_t cols;  // N: the product of all trailing dimensions
    std::size_t numel; // element count
    const void* data;  // first element (real part); may be null when empty or ElementClass::Other
};

// The messages, fixed English, raised through the host's error operation.
namespace messages {
constexpr const char* notEnoughInputs = "Not enough input arguments";
constexpr const char* tooManyOutputs = "Too many output arguments";
constexpr const char* indexPairClass = "Index pair shall be of type UINT32";
constexpr const char* wrongIndexRepresentation = "Wrong index representation";
constexpr const char* imageClass = "Image shall be a real full numeric or logical matrix";
constexpr const char* imageTooLarge = "Image shall have fewer pixels than the host's sparse index type can address";
constexpr const char* decreasingColumnPointers = "Index pair shall have non-decreasing column pointers";
constexpr const char* tooManyEntries = "Index pair shall have fewer entries than the host's sparse index type can address";
constexpr const char* shortRowIndices = "Index pair shall hold as many row indices as its last column pointer";
constexpr const char* rowOutOfRange = "Index pair shall have row indices below the number of pixels";
constexpr const char* rowsNotIncreasing = "Index pair shall have strictly increasing row indices in each column";
constexpr const char* sigmaClass = "Sigma shall be a non-empty real full numeric or logical array";
constexpr const char* noMemory = "Not enough memory for the output matrix";
} // namespace messages

// Input slots, counted from 0 (the host language counts them from 1).
enum InputSlot { imageSlot = 0, irSlot, jcSlot, unusedSlot4, spatialSigmaSlot, intensitySigmaSlot, unusedSlot7,
                 inputCount };

// The slots checkCall reads; inputs 4 and 7 only need to be present.
constexpr InputSlot readSlots[] = {imageSlot, irSlot, jcSlot, spatialSigmaSlot, intensitySigmaSlot};

// A call that passed every check: what the host creates and the kernel reads.
struct AffinityCall {
    ArrayView image;
    IndexPair pattern;
    std::size_t n;     // pixels: rows and columns of the result
    std::size_t nzmax; // Jc[n]: room the result is created with
    double spatialSigma;
    double intensitySigma;
};

namespace detail {

// A real, full numeric or logical array: its data can be read in its own class.
inline bool isRealFullNumeric(const ArrayView& a)
{
    return a.elementClass != ElementClass::Other && !a.isComplex && !a.isSparse &&
           (a.data != nullptr || a.numel == 0);
}

template <typename Value>
double firstAs(const void* data)
{
    return valueAsDouble(*static_cast<const Value*>(data));
}

// The first element of a non-empty full numeric or logical array, as a double.
inline double firstElement(const ArrayView& a)
{
    switch (a.elementClass) {
    case ElementClass::Double: return firstAs<double>(a.data);
    case ElementClass::Single: return firstAs<float>(a.data);
    case ElementClass::Int8: return firstAs<std::int8_t>(a.data);
    case ElementClass::Uint8: return firstAs<std::uint8_t>(a.data);
    case ElementClass::Int16: return firstAs<std::int16_t>(a.data);
    case ElementClass::Uint16: return firstAs<std::uint16_t>(a.data);
    case ElementClass::Int32: return firstAs<std::int32_t>(a.data);
    case ElementClass::Uint32: return firstAs<std::uint32_t>(a.data);
    case ElementClass::Int64: return firstAs<std::int64_t>(a.data);
    case ElementClass::Uint64: return firstAs<std::uint64_t>(a.data);
    case ElementClass::Logical: return firstAs<bool>(a.data);
    case ElementClass::Other: break;
    }
    return 0.0; // unreachable: the sigma check refuses ElementClass::Other
}

// Whether Ir[k0] < Ir[k0+1] < ... < Ir[k1-1]; without an early exit, four
// comparisons a step, which the compiler turns into vector code.
inline bool rowsIncrease(const std::uint32_t* Ir, std::size_t k0, std::size_t k1)
{
    unsigned increasing = 1;
    std::size_t k = k0 + 1;
    for (; k + 4 <= k1; k += 4)
        increasing &= static_cast<unsigned>(Ir[k - 1] < Ir[k]) & static_cast<unsigned>(Ir[k] < Ir[k + 1]) &
                      static_cast<unsigned>(Ir[k + 1] < Ir[k + 2]) & static_cast<unsigned>(Ir[k + 2] < Ir[k + 3]);
    for (; k < k1; ++k) increasing &= static_cast<unsigned>(Ir[k - 1] < Ir[k]);
    return increasing != 0;
}

inline bool isUsableSigma(const ArrayView& a)
{
    return isRealFullNumeric(a) && a.numel > 0;
}

} // namespace detail

// The first failing check's message, or null when the call is good; on
// success call describes it. inputs: inputCount views, of which only
// readSlots are read, and only when nrhs >= inputCount. Index is the host's
// sparse index type, which bounds n and nzmax.
template <typename Index>
const char* checkCall(int nlhs, int nrhs, const ArrayView* inputs, AffinityCall& call)
{
    if (nrhs < inputCount) return messages::notEnoughInputs;
    if (nlhs > 1) return messages::tooManyOutputs;

    const ArrayView& image = inputs[imageSlot];
    const ArrayView& ir = inputs[irSlot];
    const ArrayView& jc = inputs[jcSlot];
    const std::size_t M = image.rows, N = image.cols;

    if (ir.elementClass != ElementClass::Uint32 || jc.elementClass != ElementClass::Uint32)
        return messages::indexPairClass;

    // jc must hold M*N + 1 pointers; where M*N + 1 overflows, no array can.
    const std::size_t maxSize = std::numeric_limits<std::size_t>::max();
    if (N != 0 && M > (maxSize - 1) / N) return messages::wrongIndexRepresentation;
    const std::size_t n = M * N;
    if (jc.numel != n + 1) return messages::wrongIndexRepresentation;

    if (!detail::isRealFullNumeric(image)) return messages::imageClass;

    // n must fit the result's index type and the kernel's signed 64-bit pixel numbers.
    const std::uintmax_t maxIndex = static_cast<std::uintmax_t>(std::numeric_limits<Index>::max());
    const std::uintmax_t maxPixels = static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max());
    if (n > maxIndex || n > maxPixels) return messages::imageTooLarge;

    const std::uint32_t* const Ir = static_cast<const std::uint32_t*>(ir.data); // Ir: ir.numel entries
    const std::uint32_t* const Jc = static_cast<const std::uint32_t*>(jc.data); // Jc: n+1 entries

    for (std::size_t j = 0; j < n; ++j)
        if (Jc[j] > Jc[j + 1]) return messages::decreasingColumnPointers;

    if (Jc[n] > maxIndex) return messages::tooManyEntries; // only a 32-bit index type is this small
    if (Jc[n] > ir.numel) return messages::shortRowIndices;

    // Rows must name pixels, and hosts require them sorted and unique in every
    // column. Strictly increasing rows are all below n when the last one is, so
    // the walk only tests the order; a failing column is looked at again so
    // that its out-of-range rows are reported before its ordering.
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t k0 = Jc[j], k1 = Jc[j + 1];
        if (k0 == k1) continue;
        if (detail::rowsIncrease(Ir, k0, k1) && Ir[k1 - 1] < n) continue;
        for (std::size_t k = k0; k < k1; ++k)
            if (Ir[k] >= n) return messages::rowOutOfRange;
        return messages::rowsNotIncreasing;
    }

    const ArrayView& spatial = inputs[spatialSigmaSlot];
    const ArrayView& intensity = inputs[intensitySigmaSlot];
    if (!detail::isUsableSigma(spatial) || !detail::isUsableSigma(intensity)) return messages::sigmaClass;

    call.image = image;
    call.pattern = IndexPair{Ir, ir.numel, Jc, jc.numel};
    call.n = n;
    call.nzmax = Jc[n];
    call.spatialSigma = detail::firstElement(spatial);
    call.intensitySigma = detail::firstElement(intensity);
    return nullptr;
}

namespace detail {

template <typename Index, typename Value>
void buildAs(const AffinityCall& call, const AffinityMatrix<Index>& result)
{
    const PixelGrid<Value> grid = {call.image.rows, call.image.cols, static_cast<const Value*>(call.image.data)};
    buildAffinity<Index, Value>(grid, call.pattern, call.spatialSigma, call.intensitySigma, result);
}

} // namespace detail

// Fills result (created n-by-n with room for nzmax entries) with the affinities
// of a checked call, reading the image in its own element class.
template <typename Index>
void computeAffinity(const AffinityCall& call, const AffinityMatrix<Index>& result)
{
    switch (call.image.elementClass) {
    case ElementClass::Double: return detail::buildAs<Index, double>(call, result);
    case ElementClass::Single: return detail::buildAs<Index, float>(call, result);
    case ElementClass::Int8: return detail::buildAs<Index, std::int8_t>(call, result);
    case ElementClass::Uint8: return detail::buildAs<Index, std::uint8_t>(call, result);
    case ElementClass::Int16: return detail::buildAs<Index, std::int16_t>(call, result);
    case ElementClass::Uint16: return detail::buildAs<Index, std::uint16_t>(call, result);
    case ElementClass::Int32: return detail::buildAs<Index, std::int32_t>(call, result);
    case ElementClass::Uint32: return detail::buildAs<Index, std::uint32_t>(call, result);
    case ElementClass::Int64: return detail::buildAs<Index, std::int64_t>(call, result);
    case ElementClass::Uint64: return detail::buildAs<Index, std::uint64_t>(call, result);
    case ElementClass::Logical: return detail::buildAs<Index, bool>(call, result);
    case ElementClass::Other: break; // refused by checkCall
    }
}

} // namespace torvanel
