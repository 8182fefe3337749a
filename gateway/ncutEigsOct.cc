// ncutEigs's Octave-native entry point: [Y, lambda, info] = ncutEigs(W, k, options),
// W a sparse matrix or the grid form G of an image's terms.
//
// Reads W in place (sparse_matrix_value() shares Octave's storage and the
// const accessors keep it shared), checks the call with the shared contract,
// and has the solver write straight into the output matrices; the split
// option's sweep cut follows from them.
#include "ncutEigsContract.hpp"
#include "ncutEigsHelp.hpp" // TORVANEL_HELP, generated from matlab/ncutEigs.m

#include <octave/oct.h>
#include <octave/oct-map.h>
#include <octave/quit.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace torvanel::ncut;

// One value with the array its data lives in, alive for the whole call.
struct HeldValue {
    NDArray array; // a full double matrix shares the value's storage
    ValueView view = {};
};

void describe(const octave_value& v, HeldValue& held)
{
    const dim_vector dims = v.dims();
    std::size_t cols = 1; // as the MEX interface counts them: all trailing dimensions
    for (int d = 1; d < dims.ndims(); ++d) cols *= static_cast<std::size_t>(dims(d));
    ValueView& view = held.view;
    view.isNumeric = v.isnumeric() || v.islogical();
    view.isDouble = v.is_double_type();
    view.isComplex = v.iscomplex();
    view.isSparse = v.issparse();
    view.ndims = static_cast<std::size_t>(dims.ndims());
    view.rows = static_cast<std::size_t>(dims(0));
    view.cols = cols;
    view.numel = static_cast<std::size_t>(v.numel());
    view.pages = dims.ndims() >= 3 ? static_cast<std::size_t>(dims(2)) : 1;
    const bool realFull = view.isNumeric && !view.isComplex && !view.isSparse;
    if (realFull && view.isDouble) {
        held.array = v.array_value();
        view.data = static_cast<const NDArray&>(held.array).data();
    }
    if (realFull && view.numel == 1) view.scalar = v.double_value();
}

// The solver's interrupt poll: Octave's own signal handling (Ctrl-C,
// SIGTERM) runs here, on the interpreter's thread, and what it throws is
// held until the solver has stopped and freed its threads and memory.
bool interruptPending(void* context)
{
    if (!octave_signal_caught) return false;
    try {
        octave_quit();
    } catch (...) {
        *static_cast<std::exception_ptr*>(context) = std::current_exception();
        return true;
    }
    return false;
}

// A struct argument's fields (a scalar struct's; names and values hold
// them for the call).
void describeStruct(const octave_value& o, OptionsView& view, std::vector<std::string>& names,
                    std::vector<HeldValue>& values)
{
    view.isStruct = o.isstruct();
    view.numel = static_cast<std::size_t>(o.numel());
    if (!view.isStruct || view.numel != 1) return;
    const octave_scalar_map map = o.scalar_map_value();
    const string_vector keys = map.fieldnames();
    const std::size_t count = static_cast<std::size_t>(keys.numel());
    names.resize(count);
    values.resize(count);
    for (std::size_t f = 0; f < count; ++f) {
        names[f] = keys(static_cast<octave_idx_type>(f));
        describe(map.contents(names[f]), values[f]);
    }
    for (std::size_t f = 0; f < count; ++f) view.fields.push_back({names[f].c_str(), values[f].view});
}

} // namespace

DEFUN_DLD (ncutEigs, args, nargout, TORVANEL_HELP)
{
    const int nrhs = args.length();
    const char* message = nullptr;
    NcutCall<octave_idx_type> call = {};
    SparseMatrix S; // W, sharing the argument's storage
    HeldValue k;
    std::vector<std::string> names, gridNames;
    std::vector<HeldValue> values, gridValues;
    try {
        WeightsView<octave_idx_type> W = {};
        if (nrhs >= minInputs) {
            const octave_value& w = args(0);
            W.isStruct = w.isstruct();
            if (W.isStruct) describeStruct(w, W.grid, gridNames, gridValues);
            MatrixView<octave_idx_type>& matrix = W.matrix;
            matrix.isDouble = w.is_double_type();
            matrix.isComplex = w.iscomplex();
            matrix.isSparse = w.issparse();
            matrix.rows = static_cast<std::size_t>(w.rows());
            matrix.cols = static_cast<std::size_t>(w.columns());
            if (matrix.isDouble && !matrix.isComplex && matrix.isSparse && w.ndims() == 2) {
                S = w.sparse_matrix_value();
                const SparseMatrix& shared = S; // the const accessors never unshare
                matrix.Jc = shared.cidx();
                matrix.Ir = shared.ridx();
                matrix.Pr = shared.data();
                matrix.nzmax = static_cast<std::size_t>(shared.nzmax());
            }
            describe(args(1), k);
        }
        OptionsView options = {};
        if (nrhs == 3) describeStruct(args(2), options, names, values);
        message = checkCall(nargout, nrhs, W, k.view, nrhs == 3 ? &options : nullptr, call);
    } catch (const std::bad_alloc&) {
        message = messages::noMemory;
    }
    if (message != nullptr) error("ncutEigs: %s", message);

    const std::size_t n = call.n, kk = call.k;
    const auto rows = static_cast<octave_idx_type>(n), cols = static_cast<octave_idx_type>(kk);
    const bool withSplit = nargout >= 3 && call.splitMinSize > 0;
    Matrix Y, lambda, component, residual;
    boolNDArray split;
    try {
        Y = Matrix(rows, cols);
        lambda = Matrix(cols, 1);
        if (nargout >= 3) {
            component = Matrix(rows, 1);
            residual = Matrix(cols, 1);
        }
        if (withSplit) split = boolNDArray(dim_vector(rows, 1));
    } catch (const std::bad_alloc&) {
        error("ncutEigs: %s", messages::noMemory);
    }
    Report report;
    const Result result = {Y.fortran_vec(), lambda.fortran_vec(), nargout >= 3 ? component.fortran_vec() : nullptr,
                           nargout >= 3 ? residual.fortran_vec() : nullptr};
    std::exception_ptr interrupt;
    call.options.interrupted = interruptPending;
    call.options.interruptContext = &interrupt;
    if (const char* failure = solveCall(call, result, report)) {
        if (interrupt) std::rethrow_exception(interrupt);
        if (failure == messages::notConverged) error_with_id("ncutEigs:notConverged", "ncutEigs: %s", failure);
        if (failure == messages::interrupted) error_with_id("ncutEigs:interrupted", "ncutEigs: %s", failure);
        error("ncutEigs: %s", failure);
    }
    double splitNcut = 0;
    if (withSplit)
        if (const char* failure = splitCall(call, static_cast<const Matrix&>(Y).data(), split.fortran_vec(), splitNcut)) {
            if (failure == messages::interrupted) error_with_id("ncutEigs:interrupted", "ncutEigs: %s", failure);
            error("ncutEigs: %s", failure);
        }

    octave_value_list out(std::max(nargout, 1));
    out(0) = Y;
    if (nargout >= 2) out(1) = lambda;
    if (nargout >= 3) {
        octave_scalar_map info;
        info.assign("products", static_cast<double>(report.products));
        info.assign("restarts", static_cast<double>(report.restarts));
        info.assign("iterations", static_cast<double>(report.iterations));
        info.assign("components", static_cast<double>(report.components));
        info.assign("component", component);
        info.assign("threads", static_cast<double>(report.threads));
        info.assign("converged", true);
        info.assign("residuals", residual);
        info.assign("method", std::string(pathName(report.method)));
        info.assign("fallback", std::string(report.fallback));
        if (withSplit) {
            info.assign("split", split);
            info.assign("splitNcut", splitNcut);
        }
        out(2) = info;
    }
    return out;
}
