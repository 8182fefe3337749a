// torvanel's MEX entry point: W = torvanel(I, Ir, Jc, ~, spatialSigma, intensitySigma, ~).
//
// Binds the host's arrays (read in place, never copied) to the shared
// argument contract, raises the first failing check's message, has the host
// create the sparse result and fills it with the affinity kernel. Builds
// unchanged against MATLAB's and Octave's mex.h and against the stand-in host.
#include "contract.hpp"

#include "mex.h"

namespace {

torvanel::ElementClass elementClassOf(const mxArray* a)
{
    using torvanel::ElementClass;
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

torvanel::ArrayView viewOf(const mxArray* a)
{
    const torvanel::ElementClass elementClass = elementClassOf(a);
    // The data before the sizes: Octave 7 loses the dimensions mxGetN caches
    // (16 bytes) when a later mxGetData converts a complex array.
    const void* const data = elementClass != torvanel::ElementClass::Other ? mxGetData(a) : nullptr;
    return {elementClass, mxIsComplex(a), mxIsSparse(a), mxGetM(a), mxGetN(a), mxGetNumberOfElements(a), data};
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    using namespace torvanel;

    ArrayView inputs[inputCount] = {};
    if (nrhs >= inputCount)
        for (const InputSlot slot : readSlots) inputs[slot] = viewOf(prhs[slot]);

    AffinityCall call = {};
    if (const char* message = checkCall<mwIndex>(nlhs, nrhs, inputs, call)) {
        mexErrMsgTxt(message);
        return;
    }

    // The host always provides the first output slot, even for nlhs = 0; a
    // refused call leaves it as it was.
    mxArray* const W = mxCreateSparse(call.n, call.n, call.nzmax, mxREAL);
    if (W == nullptr) {
        mexErrMsgTxt(messages::noMemory);
        return;
    }
    plhs[0] = W;

    computeAffinity<mwIndex>(call, {mxGetPr(W), mxGetIr(W), mxGetJc(W), call.nzmax});
}
