// torvanel's Octave-native entry point: the same call, checks and messages as
// the MEX module, with the result computed straight into Octave's own
// SparseMatrix (the MEX layer would allocate, zero and then copy it).
#include "contract.hpp"
#include "torvanelHelp.hpp" // TORVANEL_HELP, generated from matlab/torvanel.m

#include <octave/oct.h>

#include <new>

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

    const auto n = static_cast<octave_idx_type>(call.n);
    const auto nzmax = static_cast<octave_idx_type>(call.nzmax);
    SparseMatrix W;
    try {
        W = SparseMatrix(n, n, nzmax);
    } catch (const std::bad_alloc&) {
        error("torvanel: %s", messages::noMemory);
    }

    computeAffinity<octave_idx_type>(call, {W.xdata(), W.xridx(), W.xcidx(), call.nzmax});
    return ovl(W);
}
