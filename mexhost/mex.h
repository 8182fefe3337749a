// A small stand-in for a MEX host: the array and error operations torvanel's
// gateway uses, plus the constructors its tests need. Written from the MEX
// interface's documented behaviour. mwIndex is size_t, as in MATLAB, so that
// together with Octave (signed 64-bit) both signednesses are built and tested.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef bool mxLogical;
typedef char mxChar;

typedef enum {
    mxUNKNOWN_CLASS = 0, mxCELL_CLASS, mxSTRUCT_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS, mxVOID_CLASS,
    mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT8_CLASS, mxINT16_CLASS, mxUINT16_CLASS,
    mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS, mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX } mxComplexity;

struct mxArray_tag;
typedef struct mxArray_tag mxArray;

extern "C" {
// The gateway's entry point, defined by the module.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Raises the host's error: throws mexhost::Error carrying the message.
[[noreturn]] void mexErrMsgTxt(const char* message);

mxClassID mxGetClassID(const mxArray* a);
bool mxIsUint32(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
size_t mxGetM(const mxArray* a);
size_t mxGetN(const mxArray* a); // product of all trailing dimensions
size_t mxGetNumberOfElements(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
void* mxGetData(const mxArray* a);       // real part; null when the array holds no elements
void* mxGetImagData(const mxArray* a);   // imaginary part of a complex array, else null
double* mxGetPr(const mxArray* a);       // the raw real data, whatever the class
double mxGetScalar(const mxArray* a);    // first element as a double; 0 when empty
mwIndex* mxGetIr(const mxArray* a);      // sparse only, else null
mwIndex* mxGetJc(const mxArray* a);      // sparse only, else null
mwSize mxGetNzmax(const mxArray* a);

// Returns null when the host's out-of-memory switch is on (mexhost::failSparseCreation).
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
mxArray* mxCreateString(const char* text);
void mxDestroyArray(mxArray* a);
}

namespace mexhost {

// What mexErrMsgTxt throws.
struct Error : std::runtime_error {
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// While on, mxCreateSparse makes no matrix and returns null.
void failSparseCreation(bool on);

// An array that reports the given size but holds only a few zeroed elements:
// for size checks that must refuse before any data is read.
mxArray* createUnbacked(mxClassID classId, mwSize m, mwSize n);

// Arrays created and not yet destroyed.
std::size_t liveArrays();

} // namespace mexhost
