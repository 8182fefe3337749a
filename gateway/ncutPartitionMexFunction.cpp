// ncutPartition's MEX entry point: [labels, info] = ncutPartition(W, start, options),
// W a sparse matrix or the grid form G of an image's terms.
//
// Binds the host's arrays (read in place, never copied) to the argument
// contract (which builds G's store), raises the first failing check's message, then has the
// partition (recursive, k-way or the better of both) write the labels. Uses the documented MEX API only,
// so it builds with MATLAB's mex and with Octave's mkoctfile --mex.
#include "ncutPartitionContract.hpp"

#include "ncutMexViews.hpp"

#include <cmath>
#include <new>
#include <vector>

namespace {

using namespace torvanel;
using namespace torvanel::ncut::mex;

mxArray* column(const std::vector<double>& values)
{
    mxArray* const a = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    if (a != nullptr && !values.empty()) std::copy(values.begin(), values.end(), mxGetPr(a));
    return a;
}

mxArray* infoStruct(const partition::Report& report, const partition::Choice& choice)
{
    const char* fields[] = {"ncuts", "ncut", "segments", "products", "solves", "threads",
                            "method", "recursiveNcut", "kwayNcut", "kwayFrom"};
    mxArray* const info = mxCreateStructMatrix(1, 1, 10, fields);
    if (info == nullptr) return nullptr;
    mxSetField(info, 0, "ncuts", column(report.ncuts));
    mxSetField(info, 0, "ncut", mxCreateDoubleScalar(report.ncut));
    mxSetField(info, 0, "segments", mxCreateDoubleScalar(static_cast<double>(report.segments)));
    mxSetField(info, 0, "products", mxCreateDoubleScalar(static_cast<double>(report.products)));
    mxSetField(info, 0, "solves", mxCreateDoubleScalar(static_cast<double>(report.solves)));
    mxSetField(info, 0, "threads", mxCreateDoubleScalar(static_cast<double>(report.threads)));
    mxSetField(info, 0, "method", mxCreateString(choice.method == partition::Method::kway ? "kway" : "recursive"));
    mxSetField(info, 0, "recursiveNcut", mxCreateDoubleScalar(choice.recursiveNcut));
    mxSetField(info, 0, "kwayNcut", mxCreateDoubleScalar(choice.kwayNcut));
    mxSetField(info, 0, "kwayFrom", mxCreateString(std::isnan(choice.kwayNcut) ? ""
                                                   : choice.kwayFromLabels ? "labels" : "vectors"));
    return info;
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    partition::PartitionCall<mwIndex> call = {};
    const char* message = nullptr;
    try {
        ncut::WeightsView<mwIndex> W = {};
        ncut::ValueView start = {};
        if (nrhs >= partition::minInputs) {
            W = weightsViewOf(prhs[0]);
            start = viewOf(prhs[1]);
        }
        ncut::OptionsView options = {};
        if (nrhs == 3) options = optionsViewOf(prhs[2]);
        message = partition::checkCall(nlhs, nrhs, W, start, nrhs == 3 ? &options : nullptr, call);
    } catch (const std::bad_alloc&) {
        message = partition::messages::noMemory;
    }
    // mexErrMsgTxt does not return, and MATLAB's runs no destructors: the
    // grid form's store is freed before every raise.
    if (message != nullptr) {
        call.store = {};
        mexErrMsgTxt(message);
        return;
    }

    mxArray* const labels = mxCreateDoubleMatrix(call.n, 1, mxREAL);
    if (labels == nullptr) {
        call.store = {};
        mexErrMsgTxt(partition::messages::noMemory);
        return;
    }
    call.options.solve.interrupted = interruptPending;
    partition::Report report;
    partition::Choice choice;
    if (const char* failure = partition::partitionCall(call, mxGetPr(labels), report, choice)) {
        mxDestroyArray(labels);
        call.store = {};
        raiseFailure("ncutPartition:notConverged", "ncutPartition:interrupted", failure);
        return;
    }
    call.store = {};
    mxArray* info = nullptr;
    if (nlhs >= 2) {
        try {
            info = infoStruct(report, choice);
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
