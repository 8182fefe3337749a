// mexFunction through the stand-in host: the argument contract (every
// message, the order of the checks, the refusals that keep the kernel and the
// host safe) and accepted calls compared with the kernel's own result.
#include "affinity.hpp"
#include "contract.hpp"
#include "mex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace msg = torvanel::messages;

// Builds a valid argument list for mexFunction, lets a test replace single arguments or counts,
// makes the call and checks either the error text or the sparse matrix that comes back. A Call
// owns the inputs, invoke turns them into raw pointers and returns an Outcome, and kernelResult
// runs torvanel::buildAffinity on the same arrays to give the Expected values for
// expectResultEquals. Arrays are held by unique_ptr with this deleter, so comparing
// mexhost::liveArrays before and after a call shows what the call itself left alive. The host's
// switch for failing sparse creation is shared state, so the test that sets it must also clear it.
struct Destroy {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

// Copies raw bytes with no conversion, so T must be the C++ type of classId and values may hold at
// most m * n elements. Values are in column-major order: for a 2x3 array the first two fill column
// 0.
template <typename T>
Array numeric(mxClassID classId, std::size_t m, std::size_t n, std::initializer_list<T> values)
{
    Array a(mxCreateNumericMatrix(m, n, classId, mxREAL));
    // An empty array may have a null data pointer, and memcpy must not be given null even for zero
    // bytes.
    if (values.size() != 0) std::memcpy(mxGetData(a.get()), values.begin(), values.size() * sizeof(T));
    return a;
}

Array uint32s(std::size_t m, std::size_t n, std::initializer_list<std::uint32_t> v)
{
    return numeric(mxUINT32_CLASS, m, n, v);
}
Array doubles(std::size_t m, std::size_t n, std::initializer_list<double> v) { return numeric(mxDOUBLE_CLASS, m, n, v); }
Array scalar(double x) { return Array(mxCreateDoubleScalar(x)); }

// The seven inputs of a good call on a 2x3 image, and the knobs to spoil it.
struct Call {
    std::vector<Array> inputs;
    int nlhs = 1;
    // What the call claims, independent of inputs.size(): with nrhs = 6 all seven pointers are
    // still there, so only the count is wrong. Adding an eighth array with set does not raise it
    // either.
    int nrhs = 7;

    Call()
    {
        // Column-major pixels, n = 2 * 3 = 6: pixel 0 is 0.0, pixel 1 below it is 0.5, and pixel 2
        // at the top of the next column is 1.0.
        inputs.push_back(doubles(2, 3, {0.0, 0.5, 1.0, 2.0, 0.25, 3.0}));
        inputs.push_back(uint32s(1, 7, {0, 1, 0, 1, 3, 5, 4}));
        // Zero-based column starts into the row indices above, n + 1 = 7 of them. Column 0 is
        // entries 0 and 1 (rows 0, 1), column 1 is entry 2 (row 0), column 2 is empty because 3 ==
        // 3, column 3 holds rows 1 and 3, column 4 row 5 and column 5 row 4.
        inputs.push_back(uint32s(1, 7, {0, 2, 3, 3, 5, 6, 7}));
        inputs.push_back(doubles(0, 0, {}));
        inputs.push_back(scalar(1.5));
        inputs.push_back(scalar(0.75));
        inputs.push_back(doubles(0, 0, {}));
    }
    // The slot is zero-based, so slot 4 is input 5. A slot past the end is first filled up with
    // empty double arrays. Returning the call allows several replacements in one expression.
    Call& set(int slot, Array a)
    {
        while (static_cast<int>(inputs.size()) <= slot) inputs.push_back(doubles(0, 0, {}));
        inputs[static_cast<std::size_t>(slot)] = std::move(a);
        return *this;
    }
};

// Owns the returned matrix, so it can be moved but not copied, and the matrix is destroyed with
// it.
struct Outcome {
    std::string error; // empty when the call returned
    Array result;
    bool firstSlotWritten = false;
};

// Whatever the host left in the output slots: a refused call must not change them.
char slotMarks[2];
// The two addresses are distinct and belong to no array; they are only compared, and must not be
// dereferenced or destroyed.
mxArray* slotMark(int i) { return reinterpret_cast<mxArray*>(&slotMarks[i]); }

Outcome invoke(const Call& call)
{
    // Borrowed pointers: the call keeps ownership, so it must outlive mexFunction's use of them.
    std::vector<const mxArray*> prhs;
    for (const Array& a : call.inputs) prhs.push_back(a.get());
    mxArray* plhs[2] = {slotMark(0), slotMark(1)};
    Outcome out;
    try {
        mexFunction(call.nlhs, plhs, call.nrhs, prhs.data());
    } catch (const mexhost::Error& e) {
        // A refusal arrives as an exception from the host. Catching it here lets the slots be
        // examined after a failed call just as after a good one.
        out.error = e.what();
    }
    out.firstSlotWritten = plhs[0] != slotMark(0);
    // Ownership is taken only of a changed slot; otherwise the mark itself, the address of a
    // static char, would be handed to mxDestroyArray.
    if (out.firstSlotWritten) out.result.reset(plhs[0]);
    EXPECT_EQ(plhs[1], slotMark(1)) << "second output slot written";
    return out;
}

// The kernel run directly on the call's arrays, with the index type the stand-in host uses.
struct Expected {
    std::vector<mwIndex> Jc, Ir;
    std::vector<double> Pr;
};

// Value must match the image's class, since the image data is cast and not converted. The sigmas
// come as arguments and not from the call, so a test can compare a call with the result for other
// sigmas.
template <typename Value>
Expected kernelResult(const Call& call, double ss, double si)
{
    const mxArray* image = call.inputs[0].get();
    const mxArray* ir = call.inputs[1].get();
    const mxArray* jc = call.inputs[2].get();
    const std::size_t M = mxGetM(image), N = mxGetN(image);
    const auto* Jc = static_cast<const std::uint32_t*>(mxGetData(jc));
    // The first pointer need not be zero: the good call gives 7 - 0 = 7 entries, while pointers
    // running from 2 to 4 give 4 - 2 = 2, and the arrays below are sized to that.
    const std::size_t nz = Jc[M * N] - Jc[0];
    Expected e;
    e.Jc.resize(M * N + 1);
    e.Ir.resize(nz);
    e.Pr.resize(nz);
    torvanel::buildAffinity<mwIndex, Value>(
        {M, N, static_cast<const Value*>(mxGetData(image))},
        {static_cast<const std::uint32_t*>(mxGetData(ir)), mxGetNumberOfElements(ir), Jc, M * N + 1}, ss, si,
        {e.Pr.data(), e.Ir.data(), e.Jc.data(), nz});
    return e;
}

// A failed ASSERT leaves only this function, so the calling test carries on. The checks go from
// error to type to size to column pointers before entries are read, because the later ones rely on
// the earlier.
void expectResultEquals(const Outcome& out, const Expected& e, std::size_t n)
{
    ASSERT_EQ(out.error, "");
    ASSERT_NE(out.result, nullptr);
    const mxArray* W = out.result.get();
    ASSERT_TRUE(mxIsSparse(W));
    ASSERT_FALSE(mxIsComplex(W));
    ASSERT_EQ(mxGetM(W), n);
    ASSERT_EQ(mxGetN(W), n);
    const mwIndex* Jc = mxGetJc(W);
    for (std::size_t j = 0; j <= n; ++j) ASSERT_EQ(Jc[j], e.Jc[j]) << "Jc[" << j << "]";
    for (std::size_t k = 0; k < e.Pr.size(); ++k) {
        ASSERT_EQ(mxGetIr(W)[k], e.Ir[k]) << "entry " << k;
        // Compares bit patterns, which is stricter than ==: 0.0 and -0.0 differ, and a NaN equals
        // only a NaN of the same bits.
        ASSERT_EQ(std::memcmp(&mxGetPr(W)[k], &e.Pr[k], sizeof(double)), 0)
            << "entry " << k << ": " << mxGetPr(W)[k] << " vs " << e.Pr[k];
    }
}

Array complexScalar()
{
    return Array(mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX));
}

struct ContractCase {
    const char* name;
    // Receives a fresh good call, so a row states only what differs from it.
    std::function<void(Call&)> spoil;
    const char* message; // "" when accepted
};

// Rows that break two rules at once pin the order of the checks: with two outputs and six inputs
// the expected message is the one for the inputs. Such a row must keep both faults, or it no
// longer tells the order.
std::vector<ContractCase> contractCases()
{
    return {
        {"seven inputs, one output", [](Call&) {}, ""},
        {"eight inputs: the extra one ignored", [](Call& c) { c.set(7, Array(mxCreateCellMatrix(1, 1))); c.nrhs = 8; },
         ""},
        {"no output requested", [](Call& c) { c.nlhs = 0; }, ""},
        {"inputs 4 and 7 of any class",
         [](Call& c) { c.set(3, Array(mxCreateString("x"))).set(6, Array(mxCreateCellMatrix(2, 2))); }, ""},
        {"Jc as a column vector", [](Call& c) { c.set(2, uint32s(7, 1, {0, 2, 3, 3, 5, 6, 7})); }, ""},
        {"Jc as a 7x1x1 array", [](Call& c) {
             const mwSize dims[] = {7, 1, 1};
             Array a(mxCreateNumericArray(3, dims, mxUINT32_CLASS, mxREAL));
             const std::uint32_t Jc[] = {0, 2, 3, 3, 5, 6, 7};
             // Copies 7 * 4 = 28 bytes, the same pointers as in the good call, so only the shape
             // differs.
             std::memcpy(mxGetData(a.get()), Jc, sizeof Jc);
             c.set(2, std::move(a));
         }, ""},
        {"Ir longer than needed", [](Call& c) { c.set(1, uint32s(3, 3, {0, 1, 0, 1, 3, 5, 4, 99, 99})); }, ""},
        {"Jc[0] > 0: earlier rows are never visited",
         [](Call& c) { c.set(1, uint32s(1, 4, {99, 7, 1, 0})).set(2, uint32s(1, 7, {2, 3, 3, 3, 3, 3, 4})); }, ""},
        {"sigmas of integer class and with several elements",
         [](Call& c) { c.set(4, numeric<std::int8_t>(mxINT8_CLASS, 1, 2, {2, 9})).set(5, doubles(2, 1, {0.5, 7})); },
         ""},

        {"six inputs", [](Call& c) { c.nrhs = 6; }, msg::notEnoughInputs},
        {"no inputs", [](Call& c) { c.nrhs = 0; }, msg::notEnoughInputs},
        {"two outputs", [](Call& c) { c.nlhs = 2; }, msg::tooManyOutputs},
        {"two outputs and six inputs: the input count comes first", [](Call& c) { c.nlhs = 2; c.nrhs = 6; },
         msg::notEnoughInputs},
        {"Ir of class double", [](Call& c) { c.set(1, doubles(1, 7, {0, 1, 0, 1, 3, 5, 4})); }, msg::indexPairClass},
        {"Jc of class int32", [](Call& c) { c.set(2, numeric<std::int32_t>(mxINT32_CLASS, 1, 7, {0, 2, 3, 3, 5, 6, 7})); },
         msg::indexPairClass},
        {"Ir double and Jc of the wrong length: the class comes first",
         [](Call& c) { c.set(1, doubles(1, 1, {0})).set(2, uint32s(1, 2, {0, 0})); }, msg::indexPairClass},
        {"Jc one element short", [](Call& c) { c.set(2, uint32s(1, 6, {0, 2, 3, 3, 5, 6})); },
         msg::wrongIndexRepresentation},
        {"Jc one element long", [](Call& c) { c.set(2, uint32s(1, 8, {0, 2, 3, 3, 5, 6, 7, 7})); },
         msg::wrongIndexRepresentation},
        {"cell image with a wrong Jc: the Jc length comes first",
         [](Call& c) { c.set(0, Array(mxCreateCellMatrix(2, 3))).set(2, uint32s(1, 2, {0, 0})); },
         msg::wrongIndexRepresentation},

        {"cell image", [](Call& c) { c.set(0, Array(mxCreateCellMatrix(2, 3))); }, msg::imageClass},
        {"char image", [](Call& c) { c.set(0, Array(mxCreateString("abcdef"))); c.set(2, uint32s(1, 7, {0, 0, 0, 0, 0, 0, 0})); },
         msg::imageClass},
        {"complex image", [](Call& c) { c.set(0, Array(mxCreateNumericMatrix(2, 3, mxDOUBLE_CLASS, mxCOMPLEX))); },
         msg::imageClass},
        {"sparse image", [](Call& c) { c.set(0, Array(mxCreateSparse(2, 3, 1, mxREAL))); }, msg::imageClass},
        {"image of 2^63 pixels", [](Call& c) {
             c.set(0, Array(mexhost::createUnbacked(mxDOUBLE_CLASS, std::size_t{1} << 31, std::size_t{1} << 32)));
             // 2^31 * 2^32 = 2^63 still fits a 64-bit size, and this length is exactly one more,
             // so the length check has nothing to object to and the size check decides.
             c.set(2, Array(mexhost::createUnbacked(mxUINT32_CLASS, (std::size_t{1} << 63) + 1, 1)));
         }, msg::imageTooLarge},
        {"image whose pixel count overflows", [](Call& c) {
             c.set(0, Array(mexhost::createUnbacked(mxDOUBLE_CLASS, std::size_t{1} << 32, std::size_t{1} << 32)));
             // 2^32 * 2^32 = 2^64 wraps to 0 in 64 bits, and 0 + 1 would ask for exactly this
             // one-element array. Expecting the length message shows that the wrapped product must
             // not be accepted.
             c.set(2, Array(mexhost::createUnbacked(mxUINT32_CLASS, 1, 1)));
         }, msg::wrongIndexRepresentation},
        {"decreasing Jc", [](Call& c) { c.set(2, uint32s(1, 7, {0, 2, 1, 3, 5, 6, 7})); }, msg::decreasingColumnPointers},
        {"Jc claiming 4e9 entries beside a 7-element Ir",
         [](Call& c) { c.set(2, uint32s(1, 7, {0, 2, 3, 3, 5, 6, 4000000000u})); }, msg::shortRowIndices},
        {"Jc[n] one past Ir", [](Call& c) { c.set(1, uint32s(1, 6, {0, 1, 0, 1, 3, 5})); }, msg::shortRowIndices},
        {"row index n", [](Call& c) { c.set(1, uint32s(1, 7, {0, 1, 0, 1, 3, 6, 4})); }, msg::rowOutOfRange},
        {"row index 2^32 - 1", [](Call& c) { c.set(1, uint32s(1, 7, {0, 4294967295u, 0, 1, 3, 5, 4})); },
         msg::rowOutOfRange},
        {"unsorted rows in a column", [](Call& c) { c.set(1, uint32s(1, 7, {1, 0, 0, 1, 3, 5, 4})); },
         msg::rowsNotIncreasing},
        {"a duplicate row in a column", [](Call& c) { c.set(1, uint32s(1, 7, {0, 0, 0, 1, 3, 5, 4})); },
         msg::rowsNotIncreasing},
        {"empty spatial sigma", [](Call& c) { c.set(4, doubles(0, 0, {})); }, msg::sigmaClass},
        {"cell intensity sigma", [](Call& c) { c.set(5, Array(mxCreateCellMatrix(1, 1))); }, msg::sigmaClass},
        {"char sigma", [](Call& c) { c.set(4, Array(mxCreateString("5"))); }, msg::sigmaClass},
        {"complex sigma", [](Call& c) { c.set(5, complexScalar()); }, msg::sigmaClass},
        {"sparse sigma", [](Call& c) { c.set(4, Array(mxCreateSparse(1, 1, 1, mxREAL))); }, msg::sigmaClass},
    };
}

TEST(ArgumentContract, MessagesAndOrder)
{
    for (const ContractCase& tc : contractCases()) {
        SCOPED_TRACE(tc.name);
        Call call;
        tc.spoil(call);
        // Counted after the spoiling, so the replaced inputs are already included and a difference
        // can come only from the call.
        const std::size_t before = mexhost::liveArrays();
        Outcome out = invoke(call);
        EXPECT_EQ(out.error, tc.message);
        if (*tc.message != '\0') {
            EXPECT_FALSE(out.firstSlotWritten) << "a refused call wrote the output slot";
            EXPECT_EQ(mexhost::liveArrays(), before) << "a refused call created an array";
        } else {
            // mxGetScalar takes the first element as a double, so the int8 pair 2, 9 gives 2 and
            // the pair 0.5, 7 gives 0.5.
            const double ss = mxGetScalar(call.inputs[4].get()), si = mxGetScalar(call.inputs[5].get());
            // The accepted rows all keep the 2x3 double image, hence the double kernel and n = 6.
            expectResultEquals(out, kernelResult<double>(call, ss, si), 6);
        }
    }
}

TEST(ArgumentContract, EmptyImagesGiveAnEmptyResult)
{
    const std::size_t shapes[][2] = {{0, 0}, {0, 4}, {3, 0}};
    for (const auto& shape : shapes) {
        Call call;
        // With no pixels the pointer array still needs 0 + 1 = 1 element, whatever the other
        // dimension is.
        call.set(0, doubles(shape[0], shape[1], {})).set(1, uint32s(0, 0, {})).set(2, uint32s(1, 1, {0}));
        const Outcome out = invoke(call);
        ASSERT_EQ(out.error, "") << shape[0] << "x" << shape[1];
        EXPECT_EQ(mxGetM(out.result.get()), 0u);
        EXPECT_EQ(mxGetN(out.result.get()), 0u);
        EXPECT_EQ(mxGetJc(out.result.get())[0], 0u);
    }
}

TEST(ArgumentContract, NegativeSigmasEqualTheirMagnitudes)
{
    Call positive, negative;
    negative.set(4, scalar(-1.5)).set(5, scalar(-0.75));
    const Outcome a = invoke(positive), b = invoke(negative);
    ASSERT_EQ(b.error, "");
    // Both calls share image and pattern, so the kernel can run on the positive call with the
    // magnitudes and serve as reference for the negative one.
    expectResultEquals(b, kernelResult<double>(positive, 1.5, 0.75), 6);
    expectResultEquals(a, kernelResult<double>(positive, 1.5, 0.75), 6);
}

TEST(ArgumentContract, OutOfMemoryWritesNothing)
{
    Call call;
    mexhost::failSparseCreation(true);
    const std::size_t before = mexhost::liveArrays();
    const Outcome out = invoke(call);
    // Cleared before the checks, so the failure does not carry over into later tests.
    mexhost::failSparseCreation(false);
    EXPECT_EQ(out.error, msg::noMemory);
    EXPECT_FALSE(out.firstSlotWritten) << "the output slot was written";
    EXPECT_EQ(mexhost::liveArrays(), before);
}

// Every image class is read in its own class: the result equals the kernel's on that class.
template <typename Value>
void expectClassAccepted(mxClassID classId, std::initializer_list<Value> values)
{
    Call call;
    // Only the image and the intensity sigma change; the spatial sigma stays at the good call's
    // 1.5, which is why 1.5 goes to the kernel below.
    call.set(0, numeric<Value>(classId, 2, 3, values)).set(5, scalar(40.0));
    const Outcome out = invoke(call);
    expectResultEquals(out, kernelResult<Value>(call, 1.5, 40.0), 6);
}

// The integer rows put extreme values in pixels 0 and 1, which the default pattern links both ways
// (row 1 in column 0, row 0 in column 1). For int8, 127 - (-128) = 255 does not fit the class
// itself.
TEST(ArgumentContract, EveryImageClassReadInItsOwnClass)
{
    expectClassAccepted<double>(mxDOUBLE_CLASS, {0, 1, 2, 3, 4, 5});
    expectClassAccepted<float>(mxSINGLE_CLASS, {0.5f, 1, -2, 3, 4, 1e30f});
    expectClassAccepted<std::int8_t>(mxINT8_CLASS, {-128, 127, 0, 1, -1, 5});
    expectClassAccepted<std::uint8_t>(mxUINT8_CLASS, {0, 255, 3, 200, 1, 7});
    expectClassAccepted<std::int16_t>(mxINT16_CLASS, {-32768, 32767, 0, 1, -1, 5});
    expectClassAccepted<std::uint16_t>(mxUINT16_CLASS, {0, 65535, 3, 200, 1, 7});
    expectClassAccepted<std::int32_t>(mxINT32_CLASS, {INT32_MIN, INT32_MAX, 0, 1, -1, 5});
    expectClassAccepted<std::uint32_t>(mxUINT32_CLASS, {0, UINT32_MAX, 3, 200, 1, 7});
    expectClassAccepted<std::int64_t>(mxINT64_CLASS, {INT64_MIN, INT64_MAX, 0, 1, -1, 5});
    expectClassAccepted<std::uint64_t>(mxUINT64_CLASS, {0, UINT64_MAX, 3, 200, 1, 7});
    expectClassAccepted<bool>(mxLOGICAL_CLASS, {true, false, true, true, false, false});
}

// A uint8 image gives what its double copy gives: no wrap-around, no over-read.
TEST(ArgumentContract, Uint8ImageEqualsItsDoubleCopy)
{
    Call typed, copy;
    typed.set(0, numeric<std::uint8_t>(mxUINT8_CLASS, 2, 3, {0, 255, 17, 200, 1, 99})).set(5, scalar(60.0));
    copy.set(0, doubles(2, 3, {0, 255, 17, 200, 1, 99})).set(5, scalar(60.0));
    // The reference comes from the double copy, not from the uint8 array. For pixels 0 and 1, 0 -
    // 255 is -255 in double but would wrap to 1 in uint8, so the two results could not agree if
    // the arithmetic stayed in eight bits.
    expectResultEquals(invoke(typed), kernelResult<double>(copy, 1.5, 60.0), 6);
}

} // namespace
