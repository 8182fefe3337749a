// libFuzzer target: contourHierarchy's mexFunction through the stand-in host,
// with the argument counts, the boundary map, the options and the host's
// interrupt decoded from the input bytes, against an independent oracle.
//
// A refused call must raise exactly the message of the first failing check,
// in the order of help contourHierarchy, and leave the output slots and the
// host's arrays alone. An accepted call must return regions, the M-by-N
// real double labels 1 .. R, every label used, each region 4-connected and
// holding exactly one of E's regional minima (found here), the regions
// numbered in the order of their minimum's first pixel; and merges, the
// (R-1)-by-3 (0-by-3 for R = 0) rows [a b height], a < b, both regions
// alive (made before this row, not merged yet), heights finite and
// non-decreasing. The merges are replayed on a reference that keeps each
// live pair's border sum and count and each region's feature sums (or bin
// counts): each row's pair must touch and hold the least score, (the mean
// border strength + beta D(a, b)) times A / areaScale where the smaller
// region's A pixels are below areaScale, D the distance of the regions' mean
// features or the mean chi2 of their channels' histograms, the lower pair on
// ties; and its height must be its score raised to the heights of the two
// merges that made its regions (none for a watershed region). Maps of dyadic
// values with areaScale <= 1 (no scaling) and no appearance are compared
// exactly, ties included; the others within 1e-12 of the map's largest
// magnitude (plus beta times D's scale with appearance), any pair within
// that of the least accepted. Appearance of weight 0 must give the same bits
// as none (the call is made again without it).
//
// A call with an interrupt pending in the host may end in "Interrupted"
// (identifier contourHierarchy:interrupted) or finish; either way as above.
//
// TORVANEL_FUZZ_VERBOSE=1 prints each call and its outcome.
//
// Input format, read front to back (missing bytes read as 0):
//   header   nrhs%4, nlhs%4, interrupt (%16: 15 pending, 14 pending after interrupt/16 polls)
//   map      kind, M%17, N%17, palette, seed[4], fault, where
//   options  kind, mode, raw[8]
//   and for options kinds 12-15 the appearance options:
//            fields, bins, weight, shape, channels, palette, seed[4], fault, where
// tests/fuzz/makeHierarchySeeds.py writes seeds in this format.
#include "fuzzBytes.hpp"
#include "mex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzzBytes::ByteReader;
using fuzzBytes::Rng;

// The messages of help contourHierarchy, in the order the checks run.
namespace msg {
constexpr const char* notEnoughInputs = "Not enough input arguments";
constexpr const char* tooManyInputs = "Too many input arguments";
constexpr const char* tooManyOutputs = "Too many output arguments";
constexpr const char* mapShape = "Boundary map shall be a real full M-by-N double or single array";
constexpr const char* tooManyPixels = "Boundary map shall have fewer than 2^31 pixels";
constexpr const char* mapFinite = "Boundary map shall have finite values";
constexpr const char* optionsClass = "Options shall be a scalar struct";
constexpr const char* unknownOption =
    "Options shall only hold areaScale, appearance, appearanceBins and appearanceWeight";
constexpr const char* areaScaleValue = "Option areaScale shall be a non-negative finite number";
constexpr const char* appearanceShape =
    "Option appearance shall be a real full M-by-N-by-c double or single array, M-by-N the map's size";
constexpr const char* appearanceFinite = "Option appearance shall have finite values";
constexpr const char* binsValue = "Option appearanceBins shall be a positive integer of at most 1024";
constexpr const char* binsAlone = "Option appearanceBins needs the option appearance";
constexpr const char* binNumbers = "Option appearance shall hold bin numbers 1 .. appearanceBins";
constexpr const char* weightValue = "Option appearanceWeight shall be a non-negative finite number";
constexpr const char* weightAlone = "Option appearanceWeight needs the option appearance";
constexpr const char* interrupted = "Interrupted";
} // namespace msg

std::string description;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "oracle failure: %s %s\n  call: %s\n", what, detail.c_str(), description.c_str());
    std::abort();
}

bool verbose() { return std::getenv("TORVANEL_FUZZ_VERBOSE") != nullptr; }

struct Destroy {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

Array create(mxClassID c, std::vector<mwSize> dims, mxComplexity complexity = mxREAL)
{
    return Array(mxCreateNumericArray(dims.size(), dims.data(), c, complexity));
}

bool isNumericOrLogical(const mxArray* a) { return mxIsNumeric(a) || mxIsLogical(a); }

// Element i of a real numeric or logical array, as a double.
double element(const mxArray* a, std::size_t i)
{
    const auto* d = static_cast<const unsigned char*>(mxGetData(a));
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: { double v; std::memcpy(&v, d + 8 * i, 8); return v; }
    case mxSINGLE_CLASS: { float v; std::memcpy(&v, d + 4 * i, 4); return v; }
    case mxLOGICAL_CLASS: return d[i] != 0 ? 1 : 0;
    case mxINT8_CLASS: { std::int8_t v; std::memcpy(&v, d + i, 1); return v; }
    case mxUINT8_CLASS: return d[i];
    case mxINT32_CLASS: { std::int32_t v; std::memcpy(&v, d + 4 * i, 4); return v; }
    case mxUINT64_CLASS: { std::uint64_t v; std::memcpy(&v, d + 8 * i, 8); return static_cast<double>(v); }
    default: fail("element of an unexpected class");
    }
}

// ---------------------------------------------------------------------------
// Decoding.

// The map's values. palette%6: 0 one value, 1 walls (rows and columns of
// a few levels on zero), 2 a few dyadic levels, 3 uniform in [0, 1), 4
// magnitudes up to 1e6 of either sign, 5 small integers of either sign.
double mapValue(std::uint8_t palette, Rng& rng, double constant, const std::vector<double>& levels)
{
    switch (palette % 6) {
    case 0: return constant;
    case 2: return levels[rng.below(levels.size())];
    case 3: return rng.uniform();
    case 4: return (rng.uniform() - 0.5) * std::pow(10.0, static_cast<double>(rng.below(13)) - 6);
    case 5: return static_cast<double>(rng.below(9)) - 4;
    default: return 0;
    }
}

// The map (slot 0). kind%16: 0-8 double M-by-N, 9-10 single M-by-N,
// 11 double M-by-N-by-1 or -by-2, 12 complex, 13 sparse, 14 another class
// (uint8, logical, char, cell), 15 an unbacked 65536-by-32768 double or single.
Array decodeMap(ByteReader& in, std::size_t& M, std::size_t& N, std::string& summary)
{
    const std::uint8_t kind = in.byte() % 16;
    M = in.byte() % 17;
    N = in.byte() % 17;
    const std::uint8_t palette = in.byte();
    Rng rng(in.dword());
    const std::uint8_t fault = in.byte(), where = in.byte();
    summary = "map kind " + std::to_string(kind) + " " + std::to_string(M) + "x" + std::to_string(N) + " palette " +
              std::to_string(palette % 6) + " fault " + std::to_string(fault % 8);
    const std::size_t n = M * N;
    if (kind == 15) {
        M = std::size_t(1) << 16;
        N = std::size_t(1) << 15;
        return Array(mexhost::createUnbacked(palette & 1 ? mxSINGLE_CLASS : mxDOUBLE_CLASS, M, N));
    }
    std::vector<double> values(n);
    const double constant = static_cast<double>(rng.below(17)) / 4 - 1;
    std::vector<double> levels(1 + rng.below(4));
    for (double& l : levels) l = static_cast<double>(rng.below(17)) / 8;
    for (double& v : values) v = mapValue(palette, rng, constant, levels);
    if (palette % 6 == 1 && n > 0) { // walls
        const std::size_t walls = 1 + rng.below(4);
        for (std::size_t w = 0; w < walls; ++w) {
            const double level = static_cast<double>(1 + rng.below(4)) / 4;
            if (rng.next() & 1) {
                const std::size_t i = rng.below(M);
                for (std::size_t j = 0; j < N; ++j) values[i + M * j] = level;
            } else {
                const std::size_t j = rng.below(N);
                for (std::size_t i = 0; i < M; ++i) values[i + M * j] = level;
            }
        }
    }
    if (n > 0 && fault % 8 >= 1 && fault % 8 <= 3)
        values[where % n] = fault % 8 == 1 ? NAN : fault % 8 == 2 ? INFINITY : -INFINITY;

    Array a;
    if (kind <= 8 || kind == 11 || kind == 12) {
        std::vector<mwSize> dims = {M, N};
        if (kind == 11) dims.push_back(palette & 0x80 ? 2 : 1);
        a = create(mxDOUBLE_CLASS, dims, kind == 12 ? mxCOMPLEX : mxREAL);
        double* const d = mxGetPr(a.get());
        for (std::size_t p = 0; p < n; ++p) d[p] = values[p];
    } else if (kind <= 10) {
        a = create(mxSINGLE_CLASS, {M, N});
        auto* const d = static_cast<float*>(mxGetData(a.get()));
        for (std::size_t p = 0; p < n; ++p) d[p] = static_cast<float>(values[p]);
    } else if (kind == 13) {
        a = Array(mxCreateSparse(M, N, 1, mxREAL));
    } else {
        static const mxClassID others[4] = {mxUINT8_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS, mxCELL_CLASS};
        a = create(others[palette / 64], {M, N});
    }
    return a;
}

// An option's value of a given form: 0 a double scalar x, 1 single, 2 int8,
// 3 logical (x != 0), 4 a 1-by-2, 5 empty, 6 complex, 7 char, 8 never set
// (null), 9 1-by-1-by-1.
enum Form { scalar, single, int8, logical, pair, empty, complexScalar, text, unset, cube };
struct Value {
    Form form;
    double x;
};

mxArray* valueOf(const Value& v)
{
    mxArray* a = nullptr;
    switch (v.form) {
    case scalar: return mxCreateDoubleScalar(v.x);
    case single: a = mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL);
        *static_cast<float*>(mxGetData(a)) = static_cast<float>(v.x);
        return a;
    case int8: a = mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL);
        *static_cast<std::int8_t*>(mxGetData(a)) = static_cast<std::int8_t>(v.x);
        return a;
    case logical: return mxCreateLogicalScalar(v.x != 0);
    case pair: a = mxCreateDoubleMatrix(1, 2, mxREAL); mxGetPr(a)[0] = mxGetPr(a)[1] = v.x; return a;
    case empty: return mxCreateDoubleMatrix(0, 0, mxREAL);
    case complexScalar: a = mxCreateDoubleMatrix(1, 1, mxCOMPLEX); mxGetPr(a)[0] = v.x; return a;
    case text: return mxCreateString("3");
    case unset: return nullptr;
    case cube: {
        const mwSize dims[3] = {1, 1, 1};
        a = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        mxGetPr(a)[0] = v.x;
        return a;
    }
    }
    return nullptr;
}

// appearanceBins and appearanceWeight, by byte%32.
const Value binsValues[32] = {
    {scalar, 0},    {scalar, 1},    {scalar, 2},     {scalar, 3},   {scalar, 4},         {scalar, 5},
    {scalar, 8},    {scalar, 12},   {scalar, 16},    {scalar, 1024}, {scalar, 1025},     {scalar, 2.5},
    {scalar, NAN},  {scalar, INFINITY}, {scalar, -1}, {scalar, -0.0}, {pair, 3},         {single, 4},
    {int8, 3},      {logical, 1},   {text, 3},       {empty, 0},    {complexScalar, 3},  {unset, 0},
    {cube, 3},      {scalar, 1e300}, {scalar, 1023.5}, {scalar, 4.9e-324}, {scalar, 2},  {scalar, 3},
    {scalar, 6},    {scalar, 7}};
const Value weightValues[32] = {
    {scalar, 0},    {scalar, 0.5},  {scalar, 1},     {scalar, 2},   {scalar, -1},        {scalar, INFINITY},
    {scalar, NAN},  {scalar, -0.0}, {scalar, 1e300}, {scalar, 4.9e-324}, {scalar, 0.25}, {scalar, 10},
    {single, 0.5},  {int8, 2},      {logical, 1},    {pair, 1},     {empty, 0},          {text, 1},
    {complexScalar, 1}, {unset, 0}, {scalar, -INFINITY}, {scalar, 1e-300}, {scalar, 0},  {scalar, 0.5},
    {scalar, 1},    {scalar, 2},    {scalar, 0},     {scalar, 3},   {scalar, 0.125},     {scalar, 100},
    {logical, 0},   {int8, -1}};

// The features (field appearance) for an M-by-N map, B the bin count their
// bin-number palettes use. shape%16: 0-6 double M-by-N-by-c, 7-9 single,
// 10 another size (channels/4%4: M+1-by-N, M-by-N+1, N-by-M, 1-by-MN),
// 11 M-by-N-by-c-by-(1 + channels/4%2), 12 complex, 13 sparse M-by-N,
// 14 another class (channels/4%5: int32, uint8, logical, char, cell), 15
// M-by-N-by-0 (never set when channels & 64). c = 1 + channels%3, given as
// M-by-N-by-1 rather than M-by-N when c is 1 and channels & 128. Values by
// palette%8: 0 one value per channel, 1 uniform in [0, 1), 2 integers
// -2 .. 2, 3 bin numbers 1 .. B, 4 bin numbers 1 .. 3 by halves of the map,
// 5 magnitudes up to 5e5 of either sign, 6 1e6 plus uniform in [0, 1) (the
// means cancel), 7 multiples of 1/8 in [0, 2]. fault%8 at element where%numel:
// 1 NaN, 2 Inf, 3 -Inf, 4 0, 5 B + 1, 6 plus 0.5.
mxArray* decodeFeatures(ByteReader& in, std::size_t M, std::size_t N, double B, std::string& summary)
{
    const std::uint8_t shape = in.byte() % 16, channels = in.byte(), palette = in.byte() % 8;
    Rng rng(in.dword());
    const std::uint8_t fault = in.byte() % 8, where = in.byte();
    const std::size_t c = 1 + channels % 3;
    summary += " appearance shape " + std::to_string(shape) + " c " + std::to_string(c) + " palette " +
               std::to_string(palette) + " fault " + std::to_string(fault);
    if (M * N > (std::size_t(1) << 16)) return mxCreateDoubleScalar(1); // the unbacked map: refused before
    std::vector<mwSize> dims = {M, N};
    if (c > 1 || channels & 0x80) dims.push_back(c);
    if (shape == 10) {
        switch (channels / 4 % 4) {
        case 0: dims[0] = M + 1; break;
        case 1: dims[1] = N + 1; break;
        case 2: dims[0] = N; dims[1] = M; break;
        default: dims[0] = 1; dims[1] = M * N;
        }
    } else if (shape == 11) {
        if (dims.size() == 2) dims.push_back(1);
        dims.push_back(1 + channels / 4 % 2);
    } else if (shape == 13) {
        return mxCreateSparse(M, N, 1, mxREAL);
    } else if (shape == 14) {
        static const mxClassID others[4] = {mxINT32_CLASS, mxUINT8_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};
        if (channels / 4 % 5 == 4) return mxCreateCellMatrix(M, N);
        mxArray* const a = mxCreateNumericArray(dims.size(), dims.data(), others[channels / 4 % 5], mxREAL);
        if (mxGetNumberOfElements(a) > 0 && mxGetClassID(a) != mxCHAR_CLASS)
            static_cast<unsigned char*>(mxGetData(a))[0] = 1; // a valid bin number as int32, uint8 or logical
        return a;
    } else if (shape == 15) {
        if (channels & 64) return nullptr;
        dims.resize(2);
        dims.push_back(0);
    }
    std::size_t numel = 1;
    for (mwSize d : dims) numel *= d;
    std::vector<double> values(numel);
    const std::size_t plane = std::max<std::size_t>(dims[0] * dims[1], 1);
    std::vector<double> constants(c);
    for (double& v : constants) v = static_cast<double>(rng.below(9)) / 4 - 1;
    for (std::size_t e = 0; e < numel; ++e) {
        const std::size_t p = e % plane, k = e / plane % c, i = p % std::max<std::size_t>(dims[0], 1),
                          j = p / std::max<std::size_t>(dims[0], 1);
        double& v = values[e];
        switch (palette) {
        case 0: v = constants[k]; break;
        case 1: v = rng.uniform(); break;
        case 2: v = static_cast<double>(rng.below(5)) - 2; break;
        case 3: v = static_cast<double>(1 + rng.below(static_cast<std::size_t>(B))); break;
        case 4: v = 1 + (2 * i >= M ? 1 : 0) + (k % 2 == 1 && 2 * j >= N ? 1 : 0); break;
        case 5: v = (rng.uniform() - 0.5) * std::pow(10.0, static_cast<double>(rng.below(7))); break;
        case 6: v = 1e6 + rng.uniform(); break;
        default: v = static_cast<double>(rng.below(17)) / 8;
        }
    }
    if (numel > 0 && fault >= 1 && fault <= 6) {
        double& v = values[where % numel];
        v = fault == 1 ? NAN : fault == 2 ? INFINITY : fault == 3 ? -INFINITY : fault == 4 ? 0 : fault == 5 ? B + 1 : v + 0.5;
    }
    mxArray* const a = mxCreateNumericArray(dims.size(), dims.data(), shape >= 7 && shape <= 9 ? mxSINGLE_CLASS : mxDOUBLE_CLASS,
                                            shape == 12 ? mxCOMPLEX : mxREAL);
    if (mxGetClassID(a) == mxSINGLE_CLASS) {
        auto* const d = static_cast<float*>(mxGetData(a));
        for (std::size_t e = 0; e < numel; ++e) d[e] = static_cast<float>(values[e]);
    } else {
        double* const d = mxGetPr(a);
        for (std::size_t e = 0; e < numel; ++e) d[e] = values[e];
    }
    return a;
}

// The appearance options: the bytes fields, bins and weight (binsValues,
// weightValues), then the features' (decodeFeatures). fields:
// bit 0 areaScale (areaScale, the options' value), 1 appearance, 2
// appearanceBins, 3 appearanceWeight, 4 appearanceDistance (unknown); the
// names rotated by fields/32%4 and reversed when fields & 128.
Array decodeAppearance(ByteReader& in, std::size_t M, std::size_t N, double areaScale, std::string& summary)
{
    const std::uint8_t fields = in.byte();
    const Value bins = binsValues[in.byte() % 32], weight = weightValues[in.byte() % 32];
    const char* const all[5] = {"areaScale", "appearance", "appearanceBins", "appearanceWeight", "appearanceDistance"};
    std::vector<const char*> names;
    for (int f = 0; f < 5; ++f)
        if (fields >> f & 1) names.push_back(all[f]);
    if (!names.empty()) std::rotate(names.begin(), names.begin() + fields / 32 % 4 % names.size(), names.end());
    if (fields & 128) std::reverse(names.begin(), names.end());
    char values[80];
    std::snprintf(values, sizeof values, " bins %d:%.17g weight %d:%.17g", bins.form, bins.x, weight.form, weight.x);
    summary += "; appearance fields " + std::to_string(fields) + values;

    Array s(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
    // The bin-number palettes draw from 1 .. B: the bins value when a bin count, else 3.
    const double B = bins.x >= 1 && bins.x <= 1024 && bins.x == std::floor(bins.x) ? bins.x : 3;
    mxArray* const F = decodeFeatures(in, M, N, B, summary);
    if (fields & 1) mxSetField(s.get(), 0, "areaScale", mxCreateDoubleScalar(areaScale));
    if (fields & 2) mxSetField(s.get(), 0, "appearance", F);
    else if (F != nullptr) mxDestroyArray(F);
    if (fields & 4) mxSetField(s.get(), 0, "appearanceBins", valueOf(bins));
    if (fields & 8) mxSetField(s.get(), 0, "appearanceWeight", valueOf(weight));
    if (fields & 16) mxSetField(s.get(), 0, "appearanceDistance", mxCreateString("chi2"));
    return s;
}

// The options (slot 1) for an M-by-N map. kind%16: 0-3 {areaScale}, 4 a
// struct without fields, 5 areaScale never set, 6 areaScale and threads, 7
// only areascale, 8 a 1-by-2 struct, 9 a double, 10 a cell, 11 areaScale of
// another class or shape (mode/32: single, int8, logical, uint64, 1-by-2,
// empty, complex, char; 1-by-1-by-1 with mode 255); 12-15 a struct of the
// appearance options, from the bytes after raw (decodeAppearance).
Array decodeOptions(ByteReader& in, std::size_t M, std::size_t N, std::string& summary)
{
    const std::uint8_t kind = in.byte() % 16, mode = in.byte();
    const std::uint64_t raw = in.integral<std::uint64_t>();
    const double scales[] = {0.0, 1.0, 2.0, 3.0, 5.0, 10.0, 20.0, 0.5, 1e300, -1.0, NAN, INFINITY, -0.0, 4.9e-324,
                             1e-300, 100.0, 1.5, 4.0, 7.0, 64.0};
    constexpr std::size_t count = sizeof scales / sizeof scales[0];
    double x;
    if (mode % 32 < count) x = scales[mode % 32];
    else std::memcpy(&x, &raw, 8);
    summary = "options kind " + std::to_string(kind) + " mode " + std::to_string(mode) + " value " + std::to_string(x);
    if (kind >= 12) return decodeAppearance(in, M, N, x, summary);

    auto structOf = [](std::vector<const char*> names, mwSize columns = 1) {
        return Array(mxCreateStructMatrix(1, columns, static_cast<int>(names.size()), names.data()));
    };
    if (kind == 4) return structOf({});
    if (kind == 5) return structOf({"areaScale"});
    if (kind == 8) return structOf({"areaScale"}, 2);
    if (kind == 9) return Array(mxCreateDoubleScalar(x));
    if (kind == 10) return Array(mxCreateCellMatrix(1, 1));
    Array s = kind == 6 ? structOf({"areaScale", "threads"}) : kind == 7 ? structOf({"areascale"})
                                                                          : structOf({"areaScale"});
    mxArray* value = nullptr;
    if (kind == 11) {
        switch (mode / 32) {
        case 0: value = mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL);
            *static_cast<float*>(mxGetData(value)) = static_cast<float>(std::isfinite(x) ? std::fmin(x, 1e38) : x);
            break;
        case 1: value = mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL);
            *static_cast<std::int8_t*>(mxGetData(value)) = static_cast<std::int8_t>(raw);
            break;
        case 2: value = mxCreateLogicalScalar(raw & 1); break;
        case 3: value = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
            std::memcpy(mxGetData(value), &raw, 8);
            break;
        case 4: value = mxCreateDoubleMatrix(1, 2, mxREAL); mxGetPr(value)[0] = x; break;
        case 5: value = mxCreateDoubleMatrix(0, 0, mxREAL); break;
        case 6: value = mxCreateDoubleMatrix(1, 1, mxCOMPLEX); mxGetPr(value)[0] = x; break;
        default: {
            if (mode == 255) {
                const mwSize dims[3] = {1, 1, 1};
                value = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
                mxGetPr(value)[0] = 2;
            } else {
                value = mxCreateString("5");
            }
        }
        }
    } else {
        value = mxCreateDoubleScalar(x);
    }
    mxSetFieldByNumber(s.get(), 0, 0, value);
    if (kind == 6) mxSetFieldByNumber(s.get(), 0, 1, mxCreateDoubleScalar(2));
    return s;
}


// ---------------------------------------------------------------------------
// The oracle.

// What a good call runs with, from its options.
struct Expected {
    double areaScale = 0;
    bool appearance = false;      // features given
    std::vector<double> features; // c M N
    std::size_t channels = 0;     // c
    double bins = 0;              // B; 0: the features are values
    double weight = 0;            // beta, 1 when appearance is given alone
};

// Whether v is a real full numeric or logical 1-by-1; x its value then.
bool scalarOf(const mxArray* v, double& x)
{
    if (v == nullptr || !isNumericOrLogical(v) || mxIsComplex(v) || mxIsSparse(v) || mxGetNumberOfDimensions(v) != 2 ||
        mxGetNumberOfElements(v) != 1)
        return false;
    x = element(v, 0);
    return true;
}

// The first failing check's message, or null when the call is good; then
// out holds what it runs with.
const char* judge(int nlhs, int nrhs, const std::vector<mxArray*>& slots, Expected& out)
{
    out = Expected();
    if (nrhs < 1) return msg::notEnoughInputs;
    if (nrhs > 2) return msg::tooManyInputs;
    if (nlhs > 2) return msg::tooManyOutputs;
    const mxArray* const E = slots[0];
    if ((mxGetClassID(E) != mxDOUBLE_CLASS && mxGetClassID(E) != mxSINGLE_CLASS) || mxIsComplex(E) ||
        mxIsSparse(E) || mxGetNumberOfDimensions(E) != 2)
        return msg::mapShape;
    const std::size_t n = mxGetNumberOfElements(E);
    if (n >= (std::size_t(1) << 31)) return msg::tooManyPixels;
    for (std::size_t p = 0; p < n; ++p)
        if (!std::isfinite(element(E, p))) return msg::mapFinite;
    if (nrhs < 2) return nullptr;
    const mxArray* const options = slots[1];
    if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) return msg::optionsClass;
    static const char* const known[4] = {"areaScale", "appearance", "appearanceBins", "appearanceWeight"};
    bool given[4] = {false, false, false, false};
    const mxArray* field[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int f = 0; f < mxGetNumberOfFields(options); ++f) {
        int k = 0;
        while (k < 4 && std::strcmp(mxGetFieldNameByNumber(options, f), known[k]) != 0) ++k;
        if (k == 4) return msg::unknownOption;
        given[k] = true;
        field[k] = mxGetFieldByNumber(options, 0, f);
    }
    // The fields in the order of the checks, whatever their order in the struct.
    if (given[0] && !(scalarOf(field[0], out.areaScale) && out.areaScale >= 0 && std::isfinite(out.areaScale)))
        return msg::areaScaleValue;
    if (given[1]) {
        // M-by-N-by-c, c >= 1: two dimensions (c = 1) or three.
        const mxArray* const F = field[1];
        if (F == nullptr || (mxGetClassID(F) != mxDOUBLE_CLASS && mxGetClassID(F) != mxSINGLE_CLASS) ||
            mxIsComplex(F) || mxIsSparse(F) || mxGetNumberOfDimensions(F) > 3)
            return msg::appearanceShape;
        const mwSize* const dims = mxGetDimensions(F);
        const std::size_t M = mxGetM(E), N = mxGetN(E);
        out.channels = mxGetNumberOfDimensions(F) == 3 ? dims[2] : 1;
        if (dims[0] != M || dims[1] != N || out.channels < 1) return msg::appearanceShape;
        out.features.resize(mxGetNumberOfElements(F));
        for (std::size_t e = 0; e < out.features.size(); ++e)
            if (!std::isfinite(out.features[e] = element(F, e))) return msg::appearanceFinite;
        out.appearance = true;
        out.weight = 1;
    }
    if (given[2]) {
        if (!(scalarOf(field[2], out.bins) && out.bins >= 1 && out.bins <= 1024 && out.bins == std::floor(out.bins)))
            return msg::binsValue;
        if (!given[1]) return msg::binsAlone;
        for (double f : out.features)
            if (!(f >= 1 && f <= out.bins && f == std::floor(f))) return msg::binNumbers;
    }
    if (given[3]) {
        if (!(scalarOf(field[3], out.weight) && out.weight >= 0 && std::isfinite(out.weight))) return msg::weightValue;
        if (!given[1]) return msg::weightAlone;
    }
    return nullptr;
}

// The 4-neighbours of p = i + M j.
int neighbours(std::size_t M, std::size_t N, std::size_t p, std::size_t (&q)[4])
{
    const std::size_t i = p % M, j = p / M;
    int k = 0;
    if (i > 0) q[k++] = p - 1;
    if (i + 1 < M) q[k++] = p + 1;
    if (j > 0) q[k++] = p - M;
    if (j + 1 < N) q[k++] = p + M;
    return k;
}

// regions: labels 1 .. R, all used, each 4-connected with exactly one
// regional minimum of E, numbered by their minimum's first pixel. Returns R
// and the labels from 0.
std::size_t checkRegions(const mxArray* regions, const std::vector<double>& E, std::size_t M, std::size_t N,
                         std::vector<std::size_t>& label)
{
    if (mxGetClassID(regions) != mxDOUBLE_CLASS || mxIsComplex(regions) || mxIsSparse(regions) ||
        mxGetNumberOfDimensions(regions) != 2 || mxGetM(regions) != M || mxGetN(regions) != N)
        fail("regions is no M-by-N real double matrix");
    const std::size_t n = M * N;
    const double* const r = mxGetPr(regions);
    double top = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (!(r[p] >= 1 && r[p] <= static_cast<double>(n) && r[p] == std::floor(r[p])))
            fail("a label out of 1 .. M*N", std::to_string(r[p]));
        top = std::max(top, r[p]);
    }
    const std::size_t R = static_cast<std::size_t>(top);
    label.assign(n, 0);
    for (std::size_t p = 0; p < n; ++p) label[p] = static_cast<std::size_t>(r[p]) - 1;
    std::vector<std::size_t> size(R, 0), first(R, n);
    for (std::size_t p = 0; p < n; ++p) {
        ++size[label[p]];
        first[label[p]] = std::min(first[label[p]], p);
    }
    for (std::size_t k = 0; k < R; ++k)
        if (size[k] == 0) fail("a label is not used", std::to_string(k + 1));
    // Connectivity: a flood from each region's first pixel within the region.
    std::vector<char> seen(n, 0);
    std::vector<std::size_t> stack;
    for (std::size_t k = 0; k < R; ++k) {
        std::size_t reached = 0;
        stack.assign(1, first[k]);
        seen[first[k]] = 1;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            ++reached;
            std::size_t q[4];
            for (int t = 0, c = neighbours(M, N, p, q); t < c; ++t)
                if (!seen[q[t]] && label[q[t]] == k) {
                    seen[q[t]] = 1;
                    stack.push_back(q[t]);
                }
        }
        if (reached != size[k]) fail("a region is not 4-connected", std::to_string(k + 1));
    }
    // Regional minima: plateaus of one value (4-connected) without a lower neighbour.
    std::vector<std::size_t> plateau(n, n);
    std::vector<std::size_t> minimumOf(R, n); // each region's minimum's first pixel
    std::size_t minima = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (plateau[s] != n) continue;
        std::vector<std::size_t> members;
        bool lower = false;
        stack.assign(1, s);
        plateau[s] = s;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            members.push_back(p);
            std::size_t q[4];
            for (int t = 0, c = neighbours(M, N, p, q); t < c; ++t) {
                if (E[q[t]] < E[p]) lower = true;
                if (E[q[t]] == E[p] && plateau[q[t]] == n) {
                    plateau[q[t]] = s;
                    stack.push_back(q[t]);
                }
            }
        }
        if (lower) continue;
        ++minima;
        const std::size_t k = label[s];
        for (std::size_t p : members)
            if (label[p] != k) fail("a regional minimum is split between regions", std::to_string(s));
        if (minimumOf[k] != n) fail("a region holds two regional minima", std::to_string(k + 1));
        minimumOf[k] = s; // s: the plateau's first pixel
    }
    if (minima != R) fail("regions are not one per regional minimum", std::to_string(minima) + " minima, R " + std::to_string(R));
    for (std::size_t k = 1; k < R; ++k)
        if (minimumOf[k - 1] >= minimumOf[k]) fail("regions are not numbered by their minimum's first pixel");
    return R;
}

// Whether every value is a multiple of 1/64 below 2^20 in magnitude: then
// every border sum of a map of at most 256 pixels is exact.
bool dyadic(const std::vector<double>& E)
{
    for (double v : E)
        if (!(std::fabs(v) < 0x1p20 && v * 64 == std::floor(v * 64))) return false;
    return true;
}

// D(a, b) of two regions from their feature columns x, y (width each) and
// pixels A, B: the distance of the means over the c value columns, or the
// mean over the channels of chi2 of the normalized histograms, a column
// per bin in use, channel[column] its channel.
double distance(const double* x, double A, const double* y, double B, std::size_t c, bool histograms,
                const std::vector<std::size_t>& channel)
{
    if (!histograms) {
        double squares = 0;
        for (std::size_t k = 0; k < c; ++k) squares += (x[k] / A - y[k] / B) * (x[k] / A - y[k] / B);
        return std::sqrt(squares);
    }
    std::vector<double> chi2(c, 0); // c
    for (std::size_t j = 0; j < channel.size(); ++j) {
        const double u = x[j] / A, v = y[j] / B;
        if (u + v > 0) chi2[channel[j]] += (u - v) * (u - v) / (u + v) / 2;
    }
    double mean = 0;
    for (double d : chi2) mean += d;
    return mean / static_cast<double>(c);
}

// merges against a replay of the merging from the regions.
void checkMerges(const mxArray* merges, const std::vector<double>& E, std::size_t M, std::size_t N,
                 const std::vector<std::size_t>& label, std::size_t R, const Expected& options)
{
    const double areaScale = options.areaScale;
    const std::size_t T = R == 0 ? 0 : R - 1;
    if (mxGetClassID(merges) != mxDOUBLE_CLASS || mxIsComplex(merges) || mxIsSparse(merges) ||
        mxGetNumberOfDimensions(merges) != 2 || mxGetM(merges) != T || mxGetN(merges) != 3)
        fail("merges is no (R-1)-by-3 real double matrix", std::to_string(mxGetM(merges)) + "x" + std::to_string(mxGetN(merges)));
    const double* const m = mxGetPr(merges);
    const std::size_t n = M * N, ids = 2 * R; // regions R + t for merge t, 0-based
    std::vector<char> alive(ids, 0);
    std::vector<double> size(ids, 0), made(ids, -std::numeric_limits<double>::infinity()), sum(ids * ids, 0),
        pairs(ids * ids, 0); // made: height, none for a watershed region
    for (std::size_t k = 0; k < R; ++k) alive[k] = 1;
    for (std::size_t p = 0; p < n; ++p) {
        size[label[p]] += 1;
        for (int side = 0; side < 2; ++side) { // the pixel below, then the one to the right
            const std::size_t q = side == 0 ? p + 1 : p + M;
            if ((side == 0 && p % M + 1 == M) || q >= n) continue;
            const std::size_t a = label[p], b = label[q];
            if (a == b) continue;
            const double w = std::max(E[p], E[q]);
            sum[a * ids + b] += w;
            sum[b * ids + a] += w;
            pairs[a * ids + b] += 1;
            pairs[b * ids + a] += 1;
        }
    }
    double largest = 0;
    for (double v : E) largest = std::max(largest, std::fabs(v));

    // The features per region, width columns: with beta 0 none (the tree
    // without appearance); values, c sums; bin numbers, a count per bin in
    // use in each channel (a bin no pixel holds adds nothing to chi2).
    const bool looks = options.appearance && options.weight != 0;
    const std::size_t c = looks ? options.channels : 0;
    const bool histograms = options.bins > 0;
    std::vector<std::size_t> channel;  // width: each column's channel
    std::vector<std::size_t> column(c * n); // c M N: each feature's column
    double largestFeature = 0;
    for (std::size_t k = 0; k < c; ++k) {
        std::vector<std::size_t> binColumn(histograms ? static_cast<std::size_t>(options.bins) + 1 : 0, SIZE_MAX); // B + 1
        for (std::size_t p = 0; p < n; ++p) {
            const double f = options.features[k * n + p];
            largestFeature = std::max(largestFeature, std::fabs(f));
            if (!histograms) {
                column[k * n + p] = k;
                continue;
            }
            std::size_t& j = binColumn[static_cast<std::size_t>(f)];
            if (j == SIZE_MAX) {
                j = channel.size();
                channel.push_back(k);
            }
            column[k * n + p] = j;
        }
    }
    const std::size_t width = histograms ? channel.size() : c;
    std::vector<double> feature(ids * width, 0); // ids width
    for (std::size_t k = 0; k < c; ++k)
        for (std::size_t p = 0; p < n; ++p)
            feature[label[p] * width + column[k * n + p]] += histograms ? 1 : options.features[k * n + p];

    // Exact: maps of dyadic values, no scaling, no appearance. Otherwise
    // each score is within rounding of its value: a border mean of at most
    // 480 pixel pairs is off by some 480 eps |E|max (1.1e-13 |E|max); a
    // feature mean of at most 256 pixels by 256 eps |F|max, so D of values
    // by 512 eps sqrt(c) |F|max (the means may cancel: the error is not
    // relative to D); a chi2 D, at most 256 c terms of sum at most 2c over
    // 2c, by 256 c eps <= 768 eps (1.7e-13). The kernel's and this
    // reference's scores differ by at most the sum of both, under 3.5e-13
    // of |E|max + beta (sqrt(c) |F|max or 1): 1e-12 of that bounds it. The
    // area scaling only shrinks the errors.
    const bool exact = !looks && areaScale <= 1 && n <= 256 && dyadic(E);
    const double magnitude =
        largest + (looks ? options.weight * (histograms ? 1 : std::sqrt(static_cast<double>(c)) * largestFeature) : 0);
    const double tolerance = 1e-12 * magnitude + 16 * DBL_TRUE_MIN;
    auto score = [&](std::size_t a, std::size_t b) {
        double d = sum[a * ids + b] / pairs[a * ids + b];
        if (looks)
            d += options.weight * distance(&feature[a * width], size[a], &feature[b * width], size[b], c, histograms,
                                           channel);
        const double A = std::min(size[a], size[b]);
        return A < areaScale ? d * A / areaScale : d;
    };
    // Each touching pair's score, kept until one of its regions merges.
    std::vector<double> scores(ids * ids, 0); // ids ids
    for (std::size_t a = 0; a < R; ++a)
        for (std::size_t b = a + 1; b < R; ++b)
            if (pairs[a * ids + b] > 0) scores[a * ids + b] = scores[b * ids + a] = score(a, b);
    double previous = -INFINITY;
    for (std::size_t t = 0; t < T; ++t) {
        const double ra = m[t], rb = m[t + T], h = m[t + 2 * T];
        char row[200];
        std::snprintf(row, sizeof row, "row %zu: [%.17g %.17g %.17g]", t + 1, ra, rb, h);
        if (!(ra >= 1 && rb > ra && rb <= static_cast<double>(R + t) && ra == std::floor(ra) && rb == std::floor(rb)))
            fail("a merge's ids are not a < b among the regions made so far", row);
        const std::size_t a = static_cast<std::size_t>(ra) - 1, b = static_cast<std::size_t>(rb) - 1;
        if (!alive[a] || !alive[b]) fail("a merge takes a region merged before", row);
        if (!std::isfinite(h)) fail("a merge's height is not finite", row);
        if (h < previous) fail("heights decrease", row);
        if (pairs[a * ids + b] == 0) fail("a merge joins regions that do not touch", row);
        // The least score and, among the equal least, the lower pair.
        double least = INFINITY;
        std::size_t la = 0, lb = 0;
        for (std::size_t i = 0; i < R + t; ++i)
            for (std::size_t j = i + 1; alive[i] && j < R + t; ++j)
                if (alive[j] && pairs[i * ids + j] > 0 && scores[i * ids + j] < least) {
                    least = scores[i * ids + j];
                    la = i;
                    lb = j;
                }
        const double s = scores[a * ids + b], expected = std::max({s, made[a], made[b]});
        char detail[400];
        std::snprintf(detail, sizeof detail, "%s; score %.17g, least %.17g of [%zu %zu], expected height %.17g", row, s,
                      least, la + 1, lb + 1, expected);
        if (exact) {
            if (a != la || b != lb) fail("a merge is not the pair of least score (the lower on ties)", detail);
            if (h != expected) fail("a merge's height is not its score raised to its parts'", detail);
        } else if (looks) {
            // Any pair within rounding of the least; its height within rounding of its score.
            if (!(s <= least + tolerance)) fail("a merge is not a pair of least score", detail);
            if (!(std::fabs(h - expected) <= tolerance)) fail("a merge's height is not its score raised to its parts'", detail);
        } else {
            const double factor = areaScale > 1 ? std::min(1.0, std::min(size[a], size[b]) / areaScale) : 1.0;
            if (!(s <= least + tolerance)) fail("a merge is not a pair of least score", detail);
            if (!(std::fabs(h - expected) <= 1e-12 * std::max(std::fabs(expected), largest * factor) + 16 * DBL_TRUE_MIN))
                fail("a merge's height is not its score raised to its parts'", detail);
        }
        previous = h;
        // The union: region R + t, its borders and features the sums of its parts'.
        const std::size_t u = R + t;
        alive[a] = alive[b] = 0;
        alive[u] = 1;
        size[u] = size[a] + size[b];
        made[u] = h;
        for (std::size_t j = 0; j < width; ++j) feature[u * width + j] = feature[a * width + j] + feature[b * width + j];
        for (std::size_t k = 0; k < u; ++k) {
            if (!alive[k]) continue;
            sum[u * ids + k] = sum[k * ids + u] = sum[a * ids + k] + sum[b * ids + k];
            pairs[u * ids + k] = pairs[k * ids + u] = pairs[a * ids + k] + pairs[b * ids + k];
            if (pairs[u * ids + k] > 0) scores[u * ids + k] = scores[k * ids + u] = score(k, u);
        }
    }
}

const char* const knownMessages[] = {msg::notEnoughInputs, msg::tooManyInputs, msg::tooManyOutputs, msg::mapShape,
                                     msg::tooManyPixels,   msg::mapFinite,     msg::optionsClass,   msg::unknownOption,
                                     msg::areaScaleValue, msg::appearanceShape, msg::appearanceFinite,
                                     msg::binsValue,       msg::binsAlone,     msg::binNumbers,     msg::weightValue,
                                     msg::weightAlone};

// Distinct stand-ins for whatever the host left in the output slots.
char slotMarks[3];
mxArray* slotMark(int i) { return reinterpret_cast<mxArray*>(&slotMarks[i]); }

// Appearance of weight 0 gives the same bits as none: the call again with
// areaScale alone, against regions and (when made) merges.
void sameWithoutAppearance(const mxArray* E, double areaScale, const mxArray* regions, const mxArray* merges)
{
    const char* names[1] = {"areaScale"};
    const Array options(mxCreateStructMatrix(1, 1, 1, names));
    mxSetFieldByNumber(options.get(), 0, 0, mxCreateDoubleScalar(areaScale));
    const mxArray* prhs[2] = {E, options.get()};
    mxArray* plhs[2] = {nullptr, nullptr};
    try {
        mexhost::call(2, plhs, 2, prhs);
    } catch (const mexhost::Error& e) {
        fail("the call without appearance refused with", e.what());
    }
    const Array plain(plhs[0]), plainMerges(plhs[1]);
    auto same = [](const mxArray* x, const mxArray* y) {
        return mxGetM(x) == mxGetM(y) && mxGetN(x) == mxGetN(y) &&
               (mxGetNumberOfElements(x) == 0 ||
                std::memcmp(mxGetPr(x), mxGetPr(y), 8 * mxGetNumberOfElements(x)) == 0);
    };
    if (!same(regions, plain.get())) fail("weight 0 gives other regions than no appearance");
    if (merges != nullptr && !same(merges, plainMerges.get())) fail("weight 0 gives other merges than no appearance");
}

void runOne(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const int nrhs = in.byte() % 4, nlhs = in.byte() % 4;
    const std::uint8_t interrupt = in.byte();
    std::vector<Array> slots(3);
    std::size_t M = 0, N = 0;
    std::string mapSummary, optionsSummary;
    slots[0] = decodeMap(in, M, N, mapSummary);
    slots[1] = decodeOptions(in, M, N, optionsSummary);
    slots[2] = Array(mxCreateDoubleScalar(1));
    description = "nrhs " + std::to_string(nrhs) + " nlhs " + std::to_string(nlhs) + " interrupt " +
                  std::to_string(interrupt) + "; " + mapSummary + "; " + optionsSummary;

    std::vector<mxArray*> raw;
    for (const Array& a : slots) raw.push_back(a.get());
    Expected options;
    const char* const expected = judge(nlhs, nrhs, raw, options);

    // Exactly nrhs inputs and max(nlhs, 1) output slots, on the heap, so
    // that AddressSanitizer sees any access past them.
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[static_cast<std::size_t>(nrhs)]);
    for (int i = 0; i < nrhs; ++i) prhs[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(i)];
    const int outSlots = nlhs > 1 ? nlhs : 1;
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[static_cast<std::size_t>(outSlots)]);
    for (int i = 0; i < outSlots; ++i) plhs[static_cast<std::size_t>(i)] = slotMark(i);

    const std::size_t liveBefore = mexhost::liveArrays();
    std::string error, identifier;
    bool refused = false;
    if (interrupt % 16 == 15) mexhost::setInterruptPending(true);
    else if (interrupt % 16 == 14) mexhost::interruptAfter(interrupt / 16);
    try {
        mexhost::call(nlhs, plhs.get(), nrhs, prhs.get());
    } catch (const mexhost::Error& e) {
        refused = true;
        error = e.what();
        identifier = e.identifier;
    } catch (...) {
        mexhost::setInterruptPending(false);
        fail("an exception other than the host's error escaped mexFunction");
    }
    mexhost::setInterruptPending(false);
    if (verbose()) std::fprintf(stderr, "%s: %s\n", description.c_str(), refused ? error.c_str() : "accepted");

    for (int i = nlhs > 1 ? 2 : 1; i < outSlots; ++i)
        if (plhs[static_cast<std::size_t>(i)] != slotMark(i)) fail("an output slot past the outputs was written");
    if (refused) {
        const bool interruptedCall = error == msg::interrupted && expected == nullptr && interrupt % 16 >= 14;
        if (interruptedCall) {
            if (identifier != "contourHierarchy:interrupted") fail("Interrupted with the identifier", identifier);
        } else {
            bool known = false;
            for (const char* m : knownMessages) known = known || error == m;
            if (!known) fail("not a message of help contourHierarchy:", error);
            if (expected == nullptr) fail("refused a good call with:", error);
            if (error != expected) fail("refused with", error + " instead of: " + expected);
        }
        for (int i = 0; i < outSlots; ++i)
            if (plhs[static_cast<std::size_t>(i)] != slotMark(i)) fail("a refused call wrote an output slot");
        if (mexhost::liveArrays() != liveBefore) fail("a refused call left an array alive");
        return;
    }
    if (expected != nullptr) fail("accepted a call that should be refused with:", expected);
    const int outputs = nlhs >= 2 ? 2 : 1;
    for (int i = 0; i < outputs; ++i)
        if (plhs[static_cast<std::size_t>(i)] == slotMark(i) || plhs[static_cast<std::size_t>(i)] == nullptr)
            fail("an accepted call left an output unset", std::to_string(i + 1));
    if (mexhost::liveArrays() != liveBefore + static_cast<std::size_t>(outputs))
        fail("an accepted call did not create exactly its outputs");
    const Array regions(plhs[0]);
    const Array merges(outputs == 2 ? plhs[1] : nullptr);
    std::vector<double> E(M * N);
    for (std::size_t p = 0; p < M * N; ++p) E[p] = element(raw[0], p);
    std::vector<std::size_t> label;
    const std::size_t R = checkRegions(regions.get(), E, M, N, label);
    if (merges) checkMerges(merges.get(), E, M, N, label, R, options);
    if (options.appearance && options.weight == 0) sameWithoutAppearance(raw[0], options.areaScale, regions.get(), merges.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t liveAtStart = mexhost::liveArrays();
    runOne(data, size);
    if (mexhost::liveArrays() != liveAtStart) fail("arrays created during the call were not all destroyed");
    return 0;
}
