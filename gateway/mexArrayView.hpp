// The view of a host array that torvanel's contract checks (contract.hpp),
// taken through the documented MEX API: shared by the bindings of torvanel
// and colourAffinity. Include after mex.h.
#pragma once

#include "contract.hpp"

namespace torvanel::mexView {

inline ElementClass elementClassOf(const mxArray* a)
{
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return ElementClass::Double;
    case mxSINGLE_CLASS: return ElementClass::Single;
    case mxINT8_CLASS: return ElementClass::Int8;
    case mxUINT8_CLASS: return ElementClass::Uint8;
    case mxINT16_CLASS: return ElementClass::Int16;
    case mxUINT16_CLASS: return ElementClass::Uint16;
    case mxINT32_CLASS: return ElementClass::Int32;
    case mxUINT32_CLASS: return ElementClass::Uint32;
    case mxINT64_CLASS: return ElementClass::Int64;
    case mxUINT64_CLASS: return ElementClass::Uint64;
    case mxLOGICAL_CLASS: return ElementClass::Logical;
    default: return ElementClass::Other;
    }
}

inline ArrayView viewOf(const mxArray* a)
{
    const ElementClass elementClass = elementClassOf(a);
    // The data before the sizes: Octave 7 loses the dimensions mxGetN caches
    // (16 bytes) when a later mxGetData converts a complex array.
    const void* const data = elementClass != ElementClass::Other ? mxGetData(a) : nullptr;
    return {elementClass, mxIsComplex(a), mxIsSparse(a), mxGetM(a), mxGetN(a), mxGetNumberOfElements(a), data};
}

} // namespace torvanel::mexView
