// ncutPartition's MEX entry point: [labels, info] = ncutPartition(W, start, options).
//
// Binds the host's arrays (read in place, never copied) to the argument
// contract, raises the first failing check's message, then has the
// recursive bipartition write the labels. Uses the documented MEX API only,
// so it builds with MATLAB's mex and with Octave's mkoctfile --mex.
#include "ncutPartitionContract.hpp"

#include "mex.h"

#include <new>
#include <vector>

#if defined(HAVE_OCTAVE) // Octave's mex.h
#include <octave/quit.h>
#else
// MATLAB's (libut, undocumented but the MEX convention) and the stand-in host's.
extern "C" bool utIsInterruptPending(void);
#endif

namespace {

using namespace torvanel;

// The interrupt poll, on the calling thread. A pending interrupt is left
// pending: the call ends with the message "Interrupted" and the host then
// handles it.
bool interruptPending(void*)
{
#if defined(HAVE_OCTAVE)
    return octave_signal_caught != 0;
#else
    return utIsInterruptPending();
#endif
}

ncut::ValueView viewOf(const mxArray* a)
{
    ncut::ValueView v = {};
    if (a == nullptr) return v; // a struct field never set: empty
    v.isNumeric = mxIsNumeric(a) || mxIsLogical(a);
    v.isDouble = mxIsDouble(a);
    v.isComplex = mxIsComplex(a);
    v.isSparse = mxIsSparse(a);
    v.ndims = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    v.rows = mxGetM(a);
    v.cols = mxGetN(a);
    v.numel = mxGetNumberOfElements(a);
    const bool realFull = v.isNumeric && !v.isComplex && !v.isSparse;
    if (realFull && v.isDouble && v.numel > 0) v.data = mxGetPr(a);
    if (realFull && v.numel == 1) v.scalar = mxGetScalar(a);
    return v;
}

ncut::MatrixView<mwIndex> matrixViewOf(const mxArray* a)
{
    ncut::MatrixView<mwIndex> W = {};
    W.isDouble = mxIsDouble(a);
    W.isComplex = mxIsComplex(a);
    W.isSparse = mxIsSparse(a);
    W.rows = mxGetM(a);
    W.cols = mxGetN(a);
    if (W.isDouble && !W.isComplex && W.isSparse) {
        W.Jc = mxGetJc(a);
        W.Ir = mxGetIr(a);
        W.Pr = mxGetPr(a);
        W.nzmax = static_cast<std::size_t>(mxGetNzmax(a));
    }
    return W;
}

mxArray* column(const std::vector<double>& values)
{
    mxArray* const a = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    if (a != nullptr && !values.empty()) std::copy(values.begin(), values.end(), mxGetPr(a));
    return a;
}

mxArray* infoStruct(const partition::Report& report)
{
    const char* fields[] = {"ncuts", "ncut", "segments", "products", "solves", "threads"};
    mxArray* const info = mxCreateStructMatrix(1, 1, 6, fields);
    if (info == nullptr) return nullptr;
    mxSetField(info, 0, "ncuts", column(report.ncuts));
    mxSetField(info, 0, "ncut", mxCreateDoubleScalar(report.ncut));
    mxSetField(info, 0, "segments", mxCreateDoubleScalar(static_cast<double>(report.segments)));
    mxSetField(info, 0, "products", mxCreateDoubleScalar(static_cast<double>(report.products)));
    mxSetField(info, 0, "solves", mxCreateDoubleScalar(static_cast<double>(report.solves)));
    mxSetField(info, 0, "threads", mxCreateDoubleScalar(static_cast<double>(report.threads)));
    return info;
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    partition::PartitionCall<mwIndex> call = {};
    const char* message = nullptr;
    try {
        ncut::MatrixView<mwIndex> W = {};
        ncut::ValueView start = {};
        if (nrhs >= partition::minInputs) {
            W = matrixViewOf(prhs[0]);
            start = viewOf(prhs[1]);
        }
        ncut::OptionsView options = {};
        if (nrhs == 3) {
            const mxArray* const o = prhs[2];
            options.isStruct = mxIsStruct(o);
            options.numel = mxGetNumberOfElements(o);
            if (options.isStruct && options.numel == 1) {
                const int count = mxGetNumberOfFields(o);
                for (int f = 0; f < count; ++f)
                    options.fields.push_back({mxGetFieldNameByNumber(o, f), viewOf(mxGetFieldByNumber(o, 0, f))});
            }
        }
        message = partition::checkCall(nlhs, nrhs, W, start, nrhs == 3 ? &options : nullptr, call);
    } catch (const std::bad_alloc&) {
        message = partition::messages::noMemory;
    }
    if (message != nullptr) {
        mexErrMsgTxt(message);
        return;
    }

    mxArray* const labels = mxCreateDoubleMatrix(call.W.n, 1, mxREAL);
    if (labels == nullptr) {
        mexErrMsgTxt(partition::messages::noMemory);
        return;
    }
    call.options.solve.interrupted = interruptPending;
    partition::Report report;
    if (const char* failure = partition::partitionCall(call, mxGetPr(labels), report)) {
        mxDestroyArray(labels);
        mexErrMsgTxt(failure);
        return;
    }
    mxArray* info = nullptr;
    if (nlhs >= 2) {
        try {
            info = infoStruct(report);
        } catch (const std::bad_alloc&) {
        }
        if (info == nullptr) {
            mxDestroyArray(labels);
            mexErrMsgTxt(partition::messages::noMemory);
            return;
        }
    }
    // The host always provides the first output slot, even for nlhs = 0.
    plhs[0] = labels;
    if (nlhs >= 2) plhs[1] = info;
}
