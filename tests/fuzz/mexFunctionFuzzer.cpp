// libFuzzer target: mexFunction through the stand-in host, with arguments
// decoded from the input bytes, against an independent oracle.
//
// Every call must either raise one of torvanel::messages whose condition
// really holds for the arguments (checked here from the arrays themselves,
// without the contract's code), or, when no condition holds, return exactly
// the affinities computed below from the closed form. Refused calls leave the
// output slots and the host's live-array count alone; nothing leaks.
//
// Input format, read front to back (missing bytes read as 0):
//   header   nrhs%10, nlhs%3, flags (flags%16 == 15: the host's out-of-memory switch)
//   image    kind, shape, M, N, N2, palette, seed[4]
//   pattern  density, seed[4], lead, tail, faultCount%4, {kind, where[2], value[4]}*,
//            irClass, jcClass, irShape, jcShape
//   sigma    (slot 5, then slot 6) kind, mode, raw[8]
//   others   (slots 4, 7, 8, 9) kind
// tests/fuzz/makeSeeds.py writes seeds in this format.
#include "contract.hpp"
#include "fuzzBytes.hpp"
#include "mex.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzzBytes::ByteReader;
using fuzzBytes::Rng;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "oracle failure: %s %s\n", what, detail.c_str());
    std::abort();
}

bool verbose() { return std::getenv("TORVANEL_FUZZ_VERBOSE") != nullptr; }

struct Destroy {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

std::size_t elementBytes(mxClassID c)
{
    switch (c) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
    default: return 1;
    }
}

bool isNumericOrLogical(mxClassID c)
{
    switch (c) {
    case mxDOUBLE_CLASS: case mxSINGLE_CLASS: case mxINT8_CLASS: case mxUINT8_CLASS: case mxINT16_CLASS:
    case mxUINT16_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS:
    case mxLOGICAL_CLASS: return true;
    default: return false;
    }
}

// Element i of a numeric or logical array, as a double.
double elementAsDouble(const mxArray* a, std::size_t i)
{
    const unsigned char* d = static_cast<const unsigned char*>(mxGetData(a)) + i * elementBytes(mxGetClassID(a));
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: { double v; std::memcpy(&v, d, 8); return v; }
    case mxSINGLE_CLASS: { float v; std::memcpy(&v, d, 4); return static_cast<double>(v); }
    case mxINT8_CLASS: { std::int8_t v; std::memcpy(&v, d, 1); return v; }
    case mxUINT8_CLASS: return *d;
    case mxINT16_CLASS: { std::int16_t v; std::memcpy(&v, d, 2); return v; }
    case mxUINT16_CLASS: { std::uint16_t v; std::memcpy(&v, d, 2); return v; }
    case mxINT32_CLASS: { std::int32_t v; std::memcpy(&v, d, 4); return v; }
    case mxUINT32_CLASS: { std::uint32_t v; std::memcpy(&v, d, 4); return v; }
    case mxINT64_CLASS: { std::int64_t v; std::memcpy(&v, d, 8); return static_cast<double>(v); }
    case mxUINT64_CLASS: { std::uint64_t v; std::memcpy(&v, d, 8); return static_cast<double>(v); }
    case mxLOGICAL_CLASS: return *d != 0 ? 1.0 : 0.0;
    default: fail("elementAsDouble on a non-numeric array");
    }
}

// Stores x (an integer value or, for floating classes, any double) as element i.
void storeElement(mxArray* a, std::size_t i, double x, std::uint64_t bits)
{
    unsigned char* d = static_cast<unsigned char*>(mxGetData(a)) + i * elementBytes(mxGetClassID(a));
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: std::memcpy(d, &x, 8); break;
    case mxSINGLE_CLASS: {
        const float f = std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max()
                            ? (x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity())
                            : static_cast<float>(x);
        std::memcpy(d, &f, 4);
        break;
    }
    case mxLOGICAL_CLASS: *d = bits & 1; break;
    default: std::memcpy(d, &bits, elementBytes(mxGetClassID(a))); break; // integers: the low bytes
    }
}

Array create(mxClassID c, std::vector<mwSize> dims, mxComplexity complexity = mxREAL)
{
    return Array(mxCreateNumericArray(dims.size(), dims.data(), c, complexity));
}

const double specials[] = {1.0, 0.5, 2.0, 3.0, 0.0, -0.0, -1.0, -2.5, NAN, INFINITY, -INFINITY, 1e-300, 1e300,
                           4.9e-324, 1e-160, 1e160};
constexpr std::size_t specialCount = sizeof specials / sizeof specials[0];

const mxClassID numericClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                    mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                    mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS};

// An array of a class the module has no use for, or of an awkward kind, with zeroed data.
Array oddArray(std::uint8_t kind)
{
    switch (kind % 12) {
    case 0: return create(mxDOUBLE_CLASS, {0, 0});
    case 1: return Array(mxCreateDoubleScalar(7.0));
    case 2: return Array(mxCreateCellMatrix(2, 2));
    case 3: return Array(mxCreateString("x"));
    case 4: return create(mxSTRUCT_CLASS, {1, 1});
    case 5: return create(mxFUNCTION_CLASS, {1, 1});
    case 6: return Array(mxCreateSparse(3, 3, 2, mxREAL));
    case 7: return create(mxDOUBLE_CLASS, {1, 1}, mxCOMPLEX);
    case 8: return create(mxUINT32_CLASS, {1, 5});
    case 9: return Array(mxCreateLogicalMatrix(2, 1));
    case 10: return create(mxINT8_CLASS, {2, 2, 2});
    default: return Array(mxCreateCellMatrix(0, 0));
    }
}

// Pixel values: the palette picks small integers (close values, weights well
// above underflow), bytes, full-range values of the class, or a mix of specials.
void fillImage(mxArray* a, std::uint8_t palette, Rng& rng)
{
    const std::size_t count = mxGetNumberOfElements(a);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t r = rng.next();
        double x;
        std::uint64_t bits;
        switch (palette % 4) {
        case 0: bits = r % 4; x = static_cast<double>(bits); break;
        case 1: bits = r % 256; x = static_cast<double>(bits); break;
        case 2: bits = r; std::memcpy(&x, &bits, 8); break;
        default:
            x = (r >> 8) % 3 == 0 ? specials[r % specialCount] : static_cast<double>(r % 5);
            bits = (r >> 8) % 3 == 0 ? r : r % 5;
            break;
        }
        storeElement(a, i, x, bits);
    }
}

// The image (slot 1). kind%18: 0-10 numericClasses, 11 char, 12 cell,
// 13 struct, 14 function handle, 15 complex (single when shape bit 4 is set),
// 16 sparse, 17 huge: an array that reports a size far beyond memory and holds
// only a few elements (the module must refuse it before reading). shape%4:
// 2 gives M x N x N2, 3 gives M x N x 1 x N2, else M x N.
Array decodeImage(ByteReader& in, bool& huge)
{
    const std::uint8_t kind = in.byte() % 18, shape = in.byte();
    std::size_t M = in.byte() % 9, N = in.byte() % 9, N2 = 1 + in.byte() % 4;
    const std::uint8_t palette = in.byte();
    Rng rng(in.integral<std::uint32_t>());
    huge = false;
    if (kind == 17) {
        static const std::size_t shapes[][2] = {
            {std::size_t{1} << 31, std::size_t{1} << 32}, // 2^63 pixels
            {std::size_t{1} << 32, std::size_t{1} << 32}, // M*N overflows
            {std::size_t{1} << 32, 1},                    // 2^32 pixels
            {3, 6148914691236517205u},                    // 2^64 - 1 pixels: M*N + 1 overflows
            {std::size_t{1} << 63, 2},                    // M*N wraps to 0
            {(std::size_t{1} << 63) + 1, 1},              // 2^63 + 1 pixels
        };
        huge = true;
        const auto& s = shapes[M % 6];
        return Array(mexhost::createUnbacked(numericClasses[N % 11], s[0], s[1]));
    }
    if (M * N * N2 > 64) N2 = 1;
    std::vector<mwSize> dims = {M, N};
    if (shape % 4 == 2) dims.push_back(N2);
    if (shape % 4 == 3) dims.insert(dims.end(), {1, N2});
    Array a;
    if (kind <= 10) {
        a = create(numericClasses[kind], dims);
        fillImage(a.get(), palette, rng);
    } else if (kind == 11) {
        a = create(mxCHAR_CLASS, dims);
    } else if (kind == 12) {
        a = create(mxCELL_CLASS, dims);
    } else if (kind == 13) {
        a = create(mxSTRUCT_CLASS, dims);
    } else if (kind == 14) {
        a = create(mxFUNCTION_CLASS, dims);
    } else if (kind == 15) {
        a = create(shape & 0x10 ? mxSINGLE_CLASS : mxDOUBLE_CLASS, dims, mxCOMPLEX);
        fillImage(a.get(), palette, rng);
    } else {
        a = Array(mxCreateSparse(M, N * N2, 1, mxREAL));
    }
    return a;
}

// An index array of the class and shape the bytes pick, holding values.
Array indexArray(const std::vector<std::uint32_t>& values, std::uint8_t classByte, std::uint8_t shape)
{
    const std::size_t k = values.size();
    std::vector<mwSize> dims;
    switch (shape % 4) {
    case 0: dims = {1, k}; break;
    case 1: dims = {k, 1}; break;
    case 2: dims = {1, 1, k}; break;
    default: dims = k % 2 == 0 ? std::vector<mwSize>{2, k / 2} : std::vector<mwSize>{1, k}; break;
    }
    static const mxClassID others[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS, mxUINT64_CLASS,
                                       mxINT64_CLASS,  mxUINT8_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,
                                       mxCELL_CLASS,   mxUINT32_CLASS, mxDOUBLE_CLASS,  mxSTRUCT_CLASS};
    mxClassID c = mxUINT32_CLASS;
    mxComplexity complexity = mxREAL;
    if (classByte >= 192) {
        const std::size_t pick = (classByte - 192u) % 12;
        if (pick == 10) return Array(mxCreateSparse(1, k, 1, mxREAL));
        c = others[pick];
        if (pick == 9) complexity = mxCOMPLEX; // complex uint32: its real part holds the values
    }
    Array a = create(c, dims, complexity);
    if (isNumericOrLogical(c) || c == mxCHAR_CLASS) {
        for (std::size_t i = 0; i < k; ++i) {
            if (c == mxCHAR_CLASS)
                static_cast<char*>(mxGetData(a.get()))[i] = static_cast<char>(values[i]);
            else
                storeElement(a.get(), i, static_cast<double>(values[i]), values[i]);
        }
    }
    return a;
}

// The pattern (slots 2 and 3) over n pixels: sorted rows per column from the
// seed, then the faults the bytes name.
// unbackedJc: when set, Jc may be an unbacked array claiming claimedJc pointers
// (the bytes decide); returns whether it is.
bool decodePattern(ByteReader& in, std::size_t n, bool hugeImage, bool unbackedJc, std::size_t claimedJc, Array& ir,
                   Array& jc)
{
    const std::uint8_t density = in.byte();
    Rng rng(in.integral<std::uint32_t>());
    const std::size_t lead = in.byte() % 4, tail = in.byte() % 4;
    if (hugeImage) n = 4; // a small pattern beside the huge image
    std::vector<std::uint32_t> Ir, Jc;
    for (std::size_t i = 0; i < lead; ++i) Ir.push_back(static_cast<std::uint32_t>(rng.next()));
    Jc.push_back(static_cast<std::uint32_t>(lead));
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t p = 0; p < n; ++p)
            if (rng.next() % 255 < density || (p == j && (density & 1))) Ir.push_back(static_cast<std::uint32_t>(p));
        Jc.push_back(static_cast<std::uint32_t>(Ir.size()));
    }
    for (std::size_t i = 0; i < tail; ++i) Ir.push_back(static_cast<std::uint32_t>(rng.next()));

    // Each fault applies to whatever the earlier ones left, so every index is
    // bounded by the vectors' current sizes.
    const std::size_t faults = in.byte() % 4;
    for (std::size_t f = 0; f < faults; ++f) {
        const std::uint8_t kind = in.byte() % 10;
        const std::size_t where = in.integral<std::uint16_t>();
        const std::uint32_t value = in.integral<std::uint32_t>();
        switch (kind) {
        case 1: { // a decreasing column pointer
            if (Jc.size() < 2) break;
            const std::size_t j = where % (Jc.size() - 1);
            Jc[j] = static_cast<std::uint32_t>(std::size_t{Jc[j + 1]} + 1 + value % 3);
            break;
        }
        case 2: { // a row >= n, within the entries in use where possible
            if (Ir.empty()) break;
            const std::size_t first = Jc.empty() ? 0 : Jc.front(), last = Jc.empty() ? 0 : Jc.back();
            const std::size_t k = first < last && last <= Ir.size() ? first + where % (last - first) : where % Ir.size();
            Ir[k] = value & 1 ? 0xffffffffu - (value >> 1) % 3 : static_cast<std::uint32_t>(n + (value >> 1) % 3);
            break;
        }
        case 3: case 4: { // an unsorted or a duplicate row in a column with two entries or more
            for (std::size_t t = 0; t + 1 < Jc.size(); ++t) {
                const std::size_t j = (where + t) % (Jc.size() - 1);
                const std::size_t k0 = Jc[j], k1 = Jc[j + 1];
                if (k1 >= k0 + 2 && k1 <= Ir.size()) {
                    const std::size_t k = k0 + 1 + value % (k1 - k0 - 1);
                    if (kind == 3) std::swap(Ir[k], Ir[k - 1]);
                    else Ir[k] = Ir[k - 1];
                    break;
                }
            }
            break;
        }
        case 5: // Jc[n] past the end of Ir
            if (Jc.empty()) break;
            if (value & 1) {
                const std::size_t keep = Jc.back() > 0 ? Jc.back() - 1 - (Jc.back() > 1 ? (value >> 1) % 2 : 0) : 0;
                if (keep < Ir.size()) Ir.resize(keep);
            } else {
                Jc.back() += 1 + (value >> 1) % 3;
            }
            break;
        case 6: // a wrong Jc length
            if (value & 1 && !Jc.empty()) Jc.push_back(Jc.back());
            else if (!Jc.empty()) Jc.pop_back();
            break;
        case 7: { // a huge Jc[n]
            static const std::uint32_t huge[] = {4000000000u, 0xffffffffu, 0x80000000u, 0x7fffffffu};
            if (!Jc.empty()) Jc.back() = huge[value % 4];
            break;
        }
        case 8: if (!Jc.empty()) Jc[where % Jc.size()] = value; break;
        case 9: if (!Ir.empty()) Ir[where % Ir.size()] = value; break;
        default: break;
        }
    }
    const std::uint8_t irClass = in.byte(), jcClass = in.byte(), irShape = in.byte(), jcShape = in.byte();
    ir = indexArray(Ir, irClass, irShape);
    if (unbackedJc && (jcShape & 4)) {
        jc = Array(mexhost::createUnbacked(mxUINT32_CLASS, claimedJc, 1));
        return true;
    }
    jc = indexArray(Jc, jcClass, jcShape);
    return false;
}

// A sigma (slots 5 and 6): mostly a double scalar, or any other class or kind.
Array decodeSigma(ByteReader& in)
{
    const std::uint8_t kind = in.byte() % 24, mode = in.byte();
    const std::uint64_t raw = in.integral<std::uint64_t>();
    double x;
    std::uint64_t bits;
    if (mode % 17 < specialCount) {
        x = specials[mode % 17];
        bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(mode % 7) - 3); // small integers
    } else {
        std::memcpy(&x, &raw, 8);
        bits = raw;
    }
    Array a;
    switch (kind) {
    case 0: case 1: case 2: case 3: case 4: case 5: a = create(mxDOUBLE_CLASS, {1, 1}); break;
    case 6: a = create(mxSINGLE_CLASS, {1, 1}); break;
    case 7: a = create(mxINT8_CLASS, {1, 1}); break;
    case 8: a = create(mxUINT8_CLASS, {1, 1}); break;
    case 9: a = create(mxINT16_CLASS, {1, 1}); break;
    case 10: a = create(mxINT32_CLASS, {1, 1}); break;
    case 11: a = create(mxUINT64_CLASS, {1, 1}); break;
    case 12: a = create(mxINT64_CLASS, {1, 1}); break;
    case 13: a = create(mxLOGICAL_CLASS, {1, 1}); break;
    case 14: // several elements: the first is used
        a = create(mxDOUBLE_CLASS, {1, 3});
        storeElement(a.get(), 1, 99.0, 0);
        storeElement(a.get(), 2, NAN, 0);
        break;
    case 15: return create(mxDOUBLE_CLASS, {0, 0});
    case 16: return create(mxUINT32_CLASS, {1, 0});
    case 17: a = create(mxDOUBLE_CLASS, {1, 1}, mxCOMPLEX); break;
    case 18: return Array(mxCreateSparse(1, 1, 1, mxREAL));
    case 19: return Array(mxCreateString("5"));
    case 20: return Array(mxCreateCellMatrix(1, 1));
    case 21: return create(mxSTRUCT_CLASS, {1, 1});
    case 22: a = create(mxUINT16_CLASS, {1, 1}); break;
    default: a = create(mxUINT32_CLASS, {1, 1}); break;
    }
    storeElement(a.get(), 0, x, bits);
    return a;
}

// What the oracle derives from the arrays, with the module's code out of the loop.
struct Judgement {
    std::vector<std::string> justified; // messages whose condition holds
    bool valid() const { return justified.empty(); }
};

bool usableSigma(const mxArray* a)
{
    return isNumericOrLogical(mxGetClassID(a)) && !mxIsComplex(a) && !mxIsSparse(a) && mxGetNumberOfElements(a) > 0;
}

Judgement judge(int nlhs, int nrhs, const std::vector<mxArray*>& slots, bool jcBacked)
{
    namespace msg = torvanel::messages;
    Judgement out;
    auto holds = [&](const char* m) { out.justified.emplace_back(m); };
    if (nrhs < 7) holds(msg::notEnoughInputs);
    if (nlhs > 1) holds(msg::tooManyOutputs);
    if (nrhs < 7) return out; // the remaining inputs are not there to judge

    const mxArray *image = slots[0], *ir = slots[1], *jc = slots[2];
    const unsigned __int128 n = static_cast<unsigned __int128>(mxGetM(image)) * mxGetN(image);
    const bool indexClassesOk = mxGetClassID(ir) == mxUINT32_CLASS && mxGetClassID(jc) == mxUINT32_CLASS;
    if (!indexClassesOk) holds(msg::indexPairClass);
    const bool jcLengthOk = mxGetNumberOfElements(jc) == n + 1;
    if (!jcLengthOk) holds(msg::wrongIndexRepresentation);
    if (!isNumericOrLogical(mxGetClassID(image)) || mxIsComplex(image) || mxIsSparse(image)) holds(msg::imageClass);
    if (n > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) holds(msg::imageTooLarge);
    if (!usableSigma(slots[4]) || !usableSigma(slots[5])) holds(msg::sigmaClass);

    if (!indexClassesOk || !jcLengthOk || !jcBacked) return out;
    const std::size_t count = static_cast<std::size_t>(n);
    const auto* Jc = static_cast<const std::uint32_t*>(mxGetData(jc));
    const auto* Ir = static_cast<const std::uint32_t*>(mxGetData(ir));
    bool monotone = true;
    for (std::size_t j = 0; j < count; ++j) monotone = monotone && Jc[j] <= Jc[j + 1];
    if (!monotone) holds(msg::decreasingColumnPointers);
    const bool enoughRows = Jc[count] <= mxGetNumberOfElements(ir);
    if (!enoughRows) holds(msg::shortRowIndices);
    if (!monotone || !enoughRows) return out;
    bool inRange = true, increasing = true;
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k) {
            inRange = inRange && Ir[k] < count;
            increasing = increasing && (k == Jc[j] || Ir[k] > Ir[k - 1]);
        }
    if (!inRange) holds(msg::rowOutOfRange);
    if (!increasing) holds(msg::rowsNotIncreasing);
    return out;
}

bool sameWeight(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The result must be the n-by-n real sparse matrix with the input pattern,
// weighted by the closed form.
void checkResult(const mxArray* W, const std::vector<mxArray*>& slots)
{
    const mxArray *image = slots[0], *ir = slots[1], *jc = slots[2];
    const std::size_t M = mxGetM(image), n = mxGetNumberOfElements(image);
    const auto* Jc = static_cast<const std::uint32_t*>(mxGetData(jc));
    const auto* Ir = static_cast<const std::uint32_t*>(mxGetData(ir));
    const double ss = elementAsDouble(slots[4], 0), si = elementAsDouble(slots[5], 0);
    if (W == nullptr) fail("accepted call returned no matrix");
    if (!mxIsSparse(W) || mxIsComplex(W) || mxGetClassID(W) != mxDOUBLE_CLASS) fail("result is not real sparse double");
    if (mxGetM(W) != n || mxGetN(W) != n) fail("result size");
    const std::size_t nnz = Jc[n] - Jc[0];
    if (mxGetNzmax(W) < nnz) fail("result nzmax");
    const mwIndex* Wp = mxGetJc(W);
    const mwIndex* Wi = mxGetIr(W);
    const double* Wx = mxGetPr(W);
    for (std::size_t j = 0; j <= n; ++j)
        if (Wp[j] != Jc[j] - Jc[0]) fail("result column pointer", std::to_string(j));
    const double a = 1.0 / (ss * ss), b = 1.0 / (si * si);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k) {
            const std::size_t p = Ir[k], out = k - Jc[0];
            if (Wi[out] != p) fail("result row", std::to_string(out));
            double w = 1.0;
            if (p != j) {
                const std::int64_t dc = static_cast<std::int64_t>(p / M) - static_cast<std::int64_t>(j / M);
                const std::int64_t dr = static_cast<std::int64_t>(p % M) - static_cast<std::int64_t>(j % M);
                const std::int64_t d2 = dc * dc + dr * dr;
                const double t = elementAsDouble(image, p) - elementAsDouble(image, j);
                w = std::exp((-static_cast<double>(d2)) * a - (t * t) * b);
            }
            if (!sameWeight(Wx[out], w)) {
                char detail[160];
                std::snprintf(detail, sizeof detail, "entry %zu (row %zu, column %zu): %.17g, expected %.17g", out, p,
                              j, Wx[out], w);
                fail("weight", detail);
            }
        }
    }
}

const char* const fixedMessages[] = {
    torvanel::messages::notEnoughInputs,    torvanel::messages::tooManyOutputs,
    torvanel::messages::indexPairClass,     torvanel::messages::wrongIndexRepresentation,
    torvanel::messages::imageClass,         torvanel::messages::imageTooLarge,
    torvanel::messages::decreasingColumnPointers, torvanel::messages::tooManyEntries,
    torvanel::messages::shortRowIndices,    torvanel::messages::rowOutOfRange,
    torvanel::messages::rowsNotIncreasing,  torvanel::messages::sigmaClass,
    torvanel::messages::noMemory,
};

bool isFixedMessage(const std::string& m)
{
    for (const char* f : fixedMessages)
        if (m == f) return true;
    return false;
}

// Distinct stand-ins for whatever the host left in the output slots.
char slotMarks[2];
mxArray* slotMark(int i) { return reinterpret_cast<mxArray*>(&slotMarks[i]); }

void runOne(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const int nrhs = in.byte() % 10, nlhs = in.byte() % 3;
    const bool outOfMemory = in.byte() % 16 == 15;

    std::vector<Array> slots(9);
    bool huge = false;
    slots[0] = decodeImage(in, huge);
    // An unbacked Jc claiming n+1 pointers only where n+1 cannot be addressed
    // or n is past the signed 64-bit range: the module must refuse before reading it.
    const unsigned __int128 n128 = static_cast<unsigned __int128>(mxGetM(slots[0].get())) * mxGetN(slots[0].get());
    const bool unaddressable = n128 + 1 > std::numeric_limits<std::size_t>::max() ||
                               n128 > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    // (n+1 taken modulo 2^64, as a module that forgets the overflow would.)
    const bool jcBacked = !decodePattern(in, huge ? 0 : static_cast<std::size_t>(n128), huge, huge && unaddressable,
                                         static_cast<std::size_t>(n128 + 1), slots[1], slots[2]);
    slots[4] = decodeSigma(in);
    slots[5] = decodeSigma(in);
    for (int s : {3, 6, 7, 8}) slots[static_cast<std::size_t>(s)] = oddArray(in.byte());

    std::vector<mxArray*> raw;
    for (const Array& a : slots) raw.push_back(a.get());
    const Judgement judgement = judge(nlhs, nrhs, raw, jcBacked);

    // Exactly nrhs inputs and max(nlhs, 1) output slots, on the heap, so that
    // AddressSanitizer sees any access past them.
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[static_cast<std::size_t>(nrhs)]);
    for (int i = 0; i < nrhs; ++i) prhs[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(i)];
    const int outSlots = nlhs > 1 ? nlhs : 1;
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[static_cast<std::size_t>(outSlots)]);
    for (int i = 0; i < outSlots; ++i) plhs[static_cast<std::size_t>(i)] = slotMark(i);

    const std::size_t liveBefore = mexhost::liveArrays();
    std::string error;
    bool refused = false;
    mexhost::failSparseCreation(outOfMemory);
    try {
        mexFunction(nlhs, plhs.get(), nrhs, prhs.get());
    } catch (const mexhost::Error& e) {
        refused = true;
        error = e.what();
    } catch (...) {
        fail("an exception other than the host's error escaped mexFunction");
    }
    mexhost::failSparseCreation(false);

    if (verbose())
        std::fprintf(stderr, "nrhs %d nlhs %d oom %d image class %d %zux%zu: %s\n", nrhs, nlhs, outOfMemory,
                     static_cast<int>(mxGetClassID(raw[0])), mxGetM(raw[0]), mxGetN(raw[0]),
                     refused ? error.c_str() : "accepted");

    for (int i = 1; i < outSlots; ++i)
        if (plhs[static_cast<std::size_t>(i)] != slotMark(i)) fail("an output slot past the first was written");
    if (refused) {
        if (!isFixedMessage(error)) fail("not a fixed message:", error);
        bool justified = false;
        for (const std::string& m : judgement.justified) justified = justified || m == error;
        if (error == torvanel::messages::noMemory) justified = judgement.valid() && outOfMemory;
        if (!justified) fail("refusal whose condition does not hold:", error);
        if (plhs[0] != slotMark(0)) fail("a refused call wrote the first output slot");
        if (mexhost::liveArrays() != liveBefore) fail("a refused call left an array alive");
    } else {
        if (!judgement.valid()) fail("accepted a call that should be refused with:", judgement.justified.front());
        if (outOfMemory) fail("accepted a call although the host had no memory");
        if (mexhost::liveArrays() != liveBefore + 1) fail("an accepted call did not create exactly its result");
        Array W(plhs[0]);
        checkResult(W.get(), raw);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t liveAtStart = mexhost::liveArrays();
    runOne(data, size);
    if (mexhost::liveArrays() != liveAtStart) fail("arrays created during the call were not all destroyed");
    return 0;
}
