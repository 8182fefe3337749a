// ncutEigs's MEX entry point: [Y, lambda, info] = ncutEigs(W, k, options),
// W a sparse matrix or the grid form G of an image's terms.
//
// Binds the host's arrays (read in place, never copied) to the shared
// argument contract (which builds G's store), raises the first failing check's message, creates the
// outputs and has the solver write into them, then the split option's sweep
// cut of its Y(:,2) into info. Uses the documented MEX API
// only, so it builds with MATLAB's mex and with Octave's mkoctfile --mex.
#include "ncutEigsContract.hpp"

#include "ncutMexViews.hpp"

#include <new>
#include <vector>

namespace {

using namespace torvanel::ncut;
using namespace torvanel::ncut::mex;

// split: n-by-1 logical, or null when the split option was not given (then
// info has neither split field).
mxArray* infoStruct(const Report& report, mxArray* component, mxArray* residual, mxArray* split, double splitNcut)
{
    const char* fields[] = {"products", "restarts",  "iterations", "components", "component", "threads",
                            "converged", "residuals", "method",     "fallback",   "split",     "splitNcut"};
    mxArray* const info = mxCreateStructMatrix(1, 1, split != nullptr ? 12 : 10, fields);
    if (info == nullptr) return nullptr;
    mxSetField(info, 0, "products", mxCreateDoubleScalar(static_cast<double>(report.products)));
    mxSetField(info, 0, "restarts", mxCreateDoubleScalar(static_cast<double>(report.restarts)));
    mxSetField(info, 0, "iterations", mxCreateDoubleScalar(static_cast<double>(report.iterations)));
    mxSetField(info, 0, "components", mxCreateDoubleScalar(static_cast<double>(report.components)));
    mxSetField(info, 0, "component", component);
    mxSetField(info, 0, "threads", mxCreateDoubleScalar(static_cast<double>(report.threads)));
    mxSetField(info, 0, "converged", mxCreateLogicalScalar(true));
    mxSetField(info, 0, "residuals", residual);
    mxSetField(info, 0, "method", mxCreateString(pathName(report.method)));
    mxSetField(info, 0, "fallback", mxCreateString(report.fallback));
    if (split != nullptr) {
        mxSetField(info, 0, "split", split);
        mxSetField(info, 0, "splitNcut", mxCreateDoubleScalar(splitNcut));
    }
    return info;
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    NcutCall<mwIndex> call = {};
    const char* message = nullptr;
    try {
        WeightsView<mwIndex> W = {};
        ValueView k = {};
        if (nrhs >= minInputs) {
            W = weightsViewOf(prhs[0]);
            k = viewOf(prhs[1]);
        }
        OptionsView options = {};
        if (nrhs == 3) options = optionsViewOf(prhs[2]);
        message = checkCall(nlhs, nrhs, W, k, nrhs == 3 ? &options : nullptr, call);
    } catch (const std::bad_alloc&) {
        message = messages::noMemory;
    }
    // mexErrMsgTxt does not return, and MATLAB's runs no destructors: the
    // grid form's store is freed before every raise.
    if (message != nullptr) {
        call.store = {};
        mexErrMsgTxt(message);
        return;
    }

    const std::size_t n = call.n, k = call.k;
    const bool withInfo = nlhs >= 3;
    const bool withSplit = withInfo && call.splitMinSize > 0;
    mxArray* const Y = mxCreateDoubleMatrix(n, k, mxREAL);
    mxArray* const lambda = mxCreateDoubleMatrix(k, 1, mxREAL);
    mxArray* const component = withInfo ? mxCreateDoubleMatrix(n, 1, mxREAL) : nullptr;
    mxArray* const residual = withInfo ? mxCreateDoubleMatrix(k, 1, mxREAL) : nullptr;
    mxArray* const split = withSplit ? mxCreateLogicalMatrix(n, 1) : nullptr;
    if (Y == nullptr || lambda == nullptr || (withInfo && (component == nullptr || residual == nullptr)) ||
        (withSplit && split == nullptr)) {
        call.store = {};
        mexErrMsgTxt(messages::noMemory);
        return;
    }
    Report report;
    call.options.interrupted = interruptPending;
    const Result result = {mxGetPr(Y), mxGetPr(lambda), withInfo ? mxGetPr(component) : nullptr,
                           withInfo ? mxGetPr(residual) : nullptr};
    if (const char* failure = solveCall(call, result, report)) {
        call.store = {};
        raiseFailure("ncutEigs:notConverged", "ncutEigs:interrupted", failure);
        return;
    }
    double splitNcut = 0;
    if (withSplit)
        if (const char* failure = splitCall(call, mxGetPr(Y), mxGetLogicals(split), splitNcut)) {
            call.store = {};
            raiseFailure("ncutEigs:notConverged", "ncutEigs:interrupted", failure);
            return;
        }
    call.store = {};
    mxArray* const info = withInfo ? infoStruct(report, component, residual, split, splitNcut) : nullptr;
    if (withInfo && info == nullptr) {
        mexErrMsgTxt(messages::noMemory);
        return;
    }

    // The host always provides the first output slot, even for nlhs = 0.
    plhs[0] = Y;
    if (nlhs >= 2)
        plhs[1] = lambda;
    else
        mxDestroyArray(lambda);
    if (withInfo) plhs[2] = info;
}
