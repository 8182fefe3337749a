// torvanel's MEX entry point: W = torvanel(I, Ir, Jc, ~, spatialSigma, intensitySigma, ~).
//
// Binds the host's arrays (read in place, never copied) to the shared
// argument contract, raises the first failing check's message, has the host
// create the sparse result and fills it with the affinity kernel. Builds
// unchanged against MATLAB's and Octave's mex.h and against the stand-in host.
#include "contract.hpp"

#include "mex.h"

#include "mexArrayView.hpp"

using torvanel::mexView::viewOf;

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
