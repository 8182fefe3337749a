// The stand-in host's arrays: full arrays own a zeroed byte buffer (real part,
// then imaginary part); sparse arrays own Pr, Ir and Jc (n+1 entries).
#include "mex.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

struct mxArray_tag {
    mxClassID classId;
    bool complex;
    bool sparse;
    std::vector<mwSize> dims;       // at least two
    std::vector<unsigned char> real; // full: numel elements (or a few, when unbacked)
    std::vector<unsigned char> imag;
    std::vector<double> pr;          // sparse: nzmax entries
    std::vector<mwIndex> ir;         // sparse: nzmax entries
    std::vector<mwIndex> jc;         // sparse: n+1 entries
};

namespace {

bool sparseCreationFails = false;
std::size_t live = 0;

std::size_t elementSize(mxClassID classId)
{
    switch (classId) {
    case mxLOGICAL_CLASS: return sizeof(mxLogical);
    case mxCHAR_CLASS: return sizeof(mxChar);
    case mxDOUBLE_CLASS: return 8;
    case mxSINGLE_CLASS: return 4;
    case mxINT8_CLASS: case mxUINT8_CLASS: return 1;
    case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
    case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    default: return sizeof(void*); // cells and structs: element handles
    }
}

std::size_t product(const std::vector<mwSize>& dims, std::size_t from)
{
    std::size_t p = 1;
    for (std::size_t d = from; d < dims.size(); ++d) p *= dims[d];
    return p;
}

mxArray* makeFull(std::vector<mwSize> dims, mxClassID classId, mxComplexity complexity, std::size_t stored)
{
    while (dims.size() < 2) dims.push_back(1);
    mxArray* a = new mxArray_tag{classId, complexity == mxCOMPLEX, false, dims, {}, {}, {}, {}, {}};
    a->real.assign(stored * elementSize(classId), 0);
    if (a->complex) a->imag.assign(stored * elementSize(classId), 0);
    ++live;
    return a;
}

} // namespace

extern "C" {

void mexErrMsgTxt(const char* message) { throw mexhost::Error(message); }

mxClassID mxGetClassID(const mxArray* a) { return a->classId; }
bool mxIsUint32(const mxArray* a) { return a->classId == mxUINT32_CLASS; }
bool mxIsDouble(const mxArray* a) { return a->classId == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
size_t mxGetM(const mxArray* a) { return a->dims[0]; }
size_t mxGetN(const mxArray* a) { return product(a->dims, 1); }
size_t mxGetNumberOfElements(const mxArray* a) { return product(a->dims, 0); }
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }

void* mxGetData(const mxArray* a)
{
    auto* m = const_cast<mxArray*>(a);
    if (m->sparse) return m->pr.empty() ? nullptr : m->pr.data();
    return m->real.empty() ? nullptr : m->real.data();
}

void* mxGetImagData(const mxArray* a)
{
    auto* m = const_cast<mxArray*>(a);
    return m->imag.empty() ? nullptr : m->imag.data();
}

double* mxGetPr(const mxArray* a) { return static_cast<double*>(mxGetData(a)); }

double mxGetScalar(const mxArray* a)
{
    const void* d = mxGetData(a);
    if (d == nullptr) return 0.0;
    switch (a->classId) {
    case mxDOUBLE_CLASS: return *static_cast<const double*>(d);
    case mxSINGLE_CLASS: return *static_cast<const float*>(d);
    case mxINT8_CLASS: return *static_cast<const std::int8_t*>(d);
    case mxUINT8_CLASS: return *static_cast<const std::uint8_t*>(d);
    case mxINT16_CLASS: return *static_cast<const std::int16_t*>(d);
    case mxUINT16_CLASS: return *static_cast<const std::uint16_t*>(d);
    case mxINT32_CLASS: return *static_cast<const std::int32_t*>(d);
    case mxUINT32_CLASS: return *static_cast<const std::uint32_t*>(d);
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const std::int64_t*>(d));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const std::uint64_t*>(d));
    case mxLOGICAL_CLASS: return *static_cast<const mxLogical*>(d) ? 1.0 : 0.0;
    case mxCHAR_CLASS: return *static_cast<const mxChar*>(d);
    default: return 0.0;
    }
}

mwIndex* mxGetIr(const mxArray* a) { return a->sparse ? const_cast<mxArray*>(a)->ir.data() : nullptr; }
mwIndex* mxGetJc(const mxArray* a) { return a->sparse ? const_cast<mxArray*>(a)->jc.data() : nullptr; }
mwSize mxGetNzmax(const mxArray* a) { return a->sparse ? a->pr.size() : mxGetNumberOfElements(a); }

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity)
{
    if (sparseCreationFails) return nullptr;
    if (nzmax == 0) nzmax = 1; // as the hosts do
    mxArray* a;
    try {
        a = new mxArray_tag{mxDOUBLE_CLASS, complexity == mxCOMPLEX, true, {m, n}, {}, {}, {}, {}, {}};
        a->pr.assign(nzmax, 0.0);
        a->ir.assign(nzmax, 0);
        a->jc.assign(n + 1, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ++live;
    return a;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity)
{
    std::vector<mwSize> d(dims, dims + ndim);
    std::size_t numel = 1;
    for (mwSize x : d) numel *= x;
    return makeFull(d, classId, complexity, numel);
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity)
{
    return makeFull({m, n}, classId, complexity, m * n);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity)
{
    return makeFull({m, n}, mxDOUBLE_CLASS, complexity, m * n);
}

mxArray* mxCreateDoubleScalar(double value)
{
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    std::memcpy(a->real.data(), &value, sizeof value);
    return a;
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) { return makeFull({m, n}, mxLOGICAL_CLASS, mxREAL, m * n); }

mxArray* mxCreateCellMatrix(mwSize m, mwSize n) { return makeFull({m, n}, mxCELL_CLASS, mxREAL, m * n); }

mxArray* mxCreateString(const char* text)
{
    const std::size_t length = std::strlen(text);
    mxArray* a = makeFull({1, length}, mxCHAR_CLASS, mxREAL, length);
    std::memcpy(a->real.data(), text, length);
    return a;
}

void mxDestroyArray(mxArray* a)
{
    if (a == nullptr) return;
    --live;
    delete a;
}

} // extern "C"

namespace mexhost {

void failSparseCreation(bool on) { sparseCreationFails = on; }

mxArray* createUnbacked(mxClassID classId, mwSize m, mwSize n) { return makeFull({m, n}, classId, mxREAL, 4); }

std::size_t liveArrays() { return live; }

} // namespace mexhost
