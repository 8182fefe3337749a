// torvanel's Octave-native entry point: the same call, checks and messages as
// the MEX module, with the result computed straight into arrays that Octave's
// own sparse matrix then adopts (the MEX layer would allocate, zero and then
// copy it; SparseMatrix(n, n, nzmax) would zero it first).
#include "contract.hpp"
#include "torvanelHelp.hpp" // TORVANEL_HELP, generated from matlab/torvanel.m

#include <octave/oct.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

torvanel::ElementClass elementClassOf(const octave_value& v)
{
    using torvanel::ElementClass;
    if (v.is_double_type()) return ElementClass::Double;
    if (v.is_single_type()) return ElementClass::Single;
    if (v.is_int8_type()) return ElementClass::Int8;
    if (v.is_uint8_type()) return ElementClass::Uint8;
    if (v.is_int16_type()) return ElementClass::Int16;
    if (v.is_uint16_type()) return ElementClass::Uint16;
    if (v.is_int32_type()) return ElementClass::Int32;
    if (v.is_uint32_type()) return ElementClass::Uint32;
    if (v.is_int64_type()) return ElementClass::Int64;
    if (v.is_uint64_type()) return ElementClass::Uint64;
    if (v.islogical()) return ElementClass::Logical;
    return ElementClass::Other;
}

// The typed array behind one input, alive for the whole call. For a full
// matrix Octave's *_array_value shares the input's storage (no copy); ranges,
// scalars and diagonal matrices are converted.
struct HeldArray {
    NDArray d;
    FloatNDArray s;
    int8NDArray i8;
    uint8NDArray u8;
    int16NDArray i16;
    uint16NDArray u16;
    int32NDArray i32;
    uint32NDArray u32;
    int64NDArray i64;
    uint64NDArray u64;
    boolNDArray b;
};

const void* heldData(const octave_value& v, torvanel::ElementClass elementClass, HeldArray& held)
{
    using torvanel::ElementClass;
    switch (elementClass) {
    case ElementClass::Double: held.d = v.array_value(); return held.d.data();
    case ElementClass::Single: held.s = v.float_array_value(); return held.s.data();
    case ElementClass::Int8: held.i8 = v.int8_array_value(); return held.i8.data();
    case ElementClass::Uint8: held.u8 = v.uint8_array_value(); return held.u8.data();
    case ElementClass::Int16: held.i16 = v.int16_array_value(); return held.i16.data();
    case ElementClass::Uint16: held.u16 = v.uint16_array_value(); return held.u16.data();
    case ElementClass::Int32: held.i32 = v.int32_array_value(); return held.i32.data();
    case ElementClass::Uint32: held.u32 = v.uint32_array_value(); return held.u32.data();
    case ElementClass::Int64: held.i64 = v.int64_array_value(); return held.i64.data();
    case ElementClass::Uint64: held.u64 = v.uint64_array_value(); return held.u64.data();
    case ElementClass::Logical: held.b = v.bool_array_value(); return held.b.data();
    case ElementClass::Other: break;
    }
    return nullptr;
}

torvanel::ArrayView viewOf(const octave_value& v, HeldArray& held)
{
    const torvanel::ElementClass elementClass = elementClassOf(v);
    const dim_vector dims = v.dims();
    std::size_t cols = 1; // as the MEX interface counts them: all trailing dimensions
    for (int d = 1; d < dims.ndims(); ++d) cols *= static_cast<std::size_t>(dims(d));
    const bool complex = v.iscomplex(), sparse = v.issparse();
    // Complex and sparse values are refused by the contract, which needs no data for that.
    const void* data = complex || sparse ? nullptr : heldData(v, elementClass, held);
    return {elementClass, complex, sparse, static_cast<std::size_t>(dims(0)), cols,
            static_cast<std::size_t>(v.numel()), data};
}

// The allocator Sparse<T, Alloc> frees an adopted array with (std::allocator,
// or std::pmr::polymorphic_allocator where Octave is built with it).
template <typename Matrix>
struct SparseAllocator;
template <typename T, typename Alloc>
struct SparseAllocator<Sparse<T, Alloc>> {
    using type = Alloc;
};

template <typename T>
using ResultAllocator =
    typename std::allocator_traits<typename SparseAllocator<Sparse<double>>::type>::template rebind_alloc<T>;

template <typename T>
struct ResultDeleter {
    std::size_t count;
    void operator()(T* p) const
    {
        ResultAllocator<T> allocator;
        std::allocator_traits<ResultAllocator<T>>::deallocate(allocator, p, count);
    }
};

// One array of the result, owned here until the matrix adopts it.
template <typename T>
using ResultArray = std::unique_ptr<T[], ResultDeleter<T>>;

// count elements, left uninitialised; throws std::bad_alloc.
template <typename T>
ResultArray<T> allocateUninitialised(std::size_t count)
{
    ResultAllocator<T> allocator;
    return ResultArray<T>(std::allocator_traits<ResultAllocator<T>>::allocate(allocator, count),
                          ResultDeleter<T>{count});
}

// Faults in the whole pages of [p, p + bytes) with one call where Linux can
// (MADV_POPULATE_WRITE, 5.14 and later), far cheaper than a fault per page as
// the kernel first writes each. Elsewhere, or if it fails, they fault in as
// they are written.
void prefault(void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const long pageSize = sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = pageSize > 0 ? static_cast<std::uintptr_t>(pageSize) : 4096;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) / page * page, last = (begin + bytes) / page * page;
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

// W(p,j) of a checked call as an n-by-n SparseMatrix with room for
// max(Jc[n], 1) entries (as SparseMatrix(n, n, Jc[n]) would have), each array
// written once, by the kernel. Throws std::bad_alloc, freeing whatever it had
// allocated.
SparseMatrix affinityResult(const torvanel::AffinityCall& call)
{
    const std::size_t n = call.n;
    const std::size_t nzmax = std::max<std::size_t>(call.nzmax, 1);
    ResultArray<double> Wx = allocateUninitialised<double>(nzmax);                   // Wx: nzmax entries
    ResultArray<octave_idx_type> Wi = allocateUninitialised<octave_idx_type>(nzmax); // Wi: nzmax entries
    ResultArray<octave_idx_type> Wp = allocateUninitialised<octave_idx_type>(n + 1); // Wp: n+1 entries

    prefault(Wx.get(), nzmax * sizeof(double));
    prefault(Wi.get(), nzmax * sizeof(octave_idx_type));
    prefault(Wp.get(), (n + 1) * sizeof(octave_idx_type));

    torvanel::computeAffinity<octave_idx_type>(call, {Wx.get(), Wi.get(), Wp.get(), nzmax});
    // The kernel writes Wp[n] = Jc[n] - Jc[0] entries; the room past them (the
    // spare entry of an empty result, or Jc[0] entries) holds zeros, as
    // Octave's own constructors leave it.
    const auto used = static_cast<std::size_t>(Wp[n]);
    std::fill(Wx.get() + used, Wx.get() + nzmax, 0.0);
    std::fill(Wi.get() + used, Wi.get() + nzmax, octave_idx_type{0});

    const auto size = static_cast<octave_idx_type>(n);
    Sparse<double> adopted(dim_vector(size, size), static_cast<octave_idx_type>(nzmax), Wx.get(), Wi.get(),
                           Wp.get());
    Wx.release(); // the matrix frees them from here on
    Wi.release();
    Wp.release();
    return SparseMatrix(adopted);
}

} // namespace

DEFUN_DLD (torvanel, args, nargout, TORVANEL_HELP)
{
    using namespace torvanel;

    const int nrhs = args.length();
    HeldArray held[inputCount];
    ArrayView inputs[inputCount] = {};
    if (nrhs >= inputCount)
        for (const InputSlot slot : readSlots) inputs[slot] = viewOf(args(slot), held[slot]);

    AffinityCall call = {};
    if (const char* message = checkCall<octave_idx_type>(nargout, nrhs, inputs, call))
        error("torvanel: %s", message);

    SparseMatrix W;
    try {
        W = affinityResult(call);
    } catch (const std::bad_alloc&) { // the result's arrays are already freed
        error("torvanel: %s", messages::noMemory);
    }
    return ovl(W);
}
