// The host's arrays as the eigensolver's argument contracts see them, and
// the interrupt poll, for the MEX bindings of ncutEigs and ncutPartition
// (documented MEX API only). The host's arrays are read in place.
#pragma once

#include "ncutEigsContract.hpp"

#include "mex.h"

#if defined(HAVE_OCTAVE) // Octave's mex.h
#include <octave/quit.h>
#else
// MATLAB's (libut, undocumented but the MEX convention) and the stand-in host's.
extern "C" bool utIsInterruptPending(void);
#endif

namespace torvanel::ncut::mex {

// The solver's interrupt poll. A pending interrupt is left pending: the
// call ends with the message "Interrupted" and the host then handles it.
inline bool interruptPending(void*)
{
#if defined(HAVE_OCTAVE)
    return octave_signal_caught != 0;
#else
    return utIsInterruptPending();
#endif
}

// Raises a failure of the solve: "The eigensolver did not converge" and
// "Interrupted" with the identifiers <function>:notConverged and
// <function>:interrupted, which callers test instead of the text; any other
// without one. The messages hold no format directives. Like
// mexErrMsgTxt, it does not return (Octave's mex.h does not say so).
inline void raiseFailure(const char* notConvergedId, const char* interruptedId, const char* failure)
{
    if (failure == messages::notConverged) mexErrMsgIdAndTxt(notConvergedId, failure);
    if (failure == messages::interrupted) mexErrMsgIdAndTxt(interruptedId, failure);
    mexErrMsgTxt(failure);
}

inline ValueView viewOf(const mxArray* a)
{
    ValueView v = {};
    if (a == nullptr) return v; // a struct field never set: empty
    v.isNumeric = mxIsNumeric(a) || mxIsLogical(a);
    v.isDouble = mxIsDouble(a);
    v.isComplex = mxIsComplex(a);
    v.isSparse = mxIsSparse(a);
    v.ndims = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    v.rows = mxGetM(a);
    v.cols = mxGetN(a);
    v.numel = mxGetNumberOfElements(a);
    v.pages = v.ndims >= 3 ? static_cast<std::size_t>(mxGetDimensions(a)[2]) : 1;
    const bool realFull = v.isNumeric && !v.isComplex && !v.isSparse;
    if (realFull && v.isDouble && v.numel > 0) v.data = mxGetPr(a);
    if (realFull && v.numel == 1) v.scalar = mxGetScalar(a);
    char text[32];
    if (mxIsChar(a) && v.ndims == 2 && v.rows == 1 && v.cols < sizeof text && mxGetString(a, text, sizeof text) == 0)
        v.text = text;
    return v;
}

inline MatrixView<mwIndex> matrixViewOf(const mxArray* a)
{
    MatrixView<mwIndex> W = {};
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

// The options argument: its fields when it is a scalar struct. May throw
// std::bad_alloc.
inline OptionsView optionsViewOf(const mxArray* o)
{
    OptionsView options = {};
    options.isStruct = mxIsStruct(o);
    options.numel = mxGetNumberOfElements(o);
    if (options.isStruct && options.numel == 1) {
        const int count = mxGetNumberOfFields(o);
        for (int f = 0; f < count; ++f)
            options.fields.push_back({mxGetFieldNameByNumber(o, f), viewOf(mxGetFieldByNumber(o, 0, f))});
    }
    return options;
}

// The weights argument: W, or the grid form G when it is a struct. May
// throw std::bad_alloc.
inline WeightsView<mwIndex> weightsViewOf(const mxArray* a)
{
    WeightsView<mwIndex> W = {};
    W.isStruct = mxIsStruct(a);
    if (W.isStruct) W.grid = optionsViewOf(a);
    else W.matrix = matrixViewOf(a);
    return W;
}

} // namespace torvanel::ncut::mex
