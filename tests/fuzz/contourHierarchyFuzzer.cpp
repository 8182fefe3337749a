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
// live pair's border sum and count: each row's pair must touch and hold the
// least score (the mean border strength, times A / areaScale where the
// smaller region's A pixels are below areaScale), the lower pair on ties,
// and its height must be its score raised to the heights of the two merges
// that made its regions (none for a watershed region). Maps of dyadic values
// with areaScale <= 1 (no scaling) are compared exactly, ties included;
// the others within 1e-12 of the map's largest magnitude.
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

// The options (slot 1). kind%12: 0-3 {areaScale}, 4 a struct without
// fields, 5 areaScale never set, 6 areaScale and threads, 7 only areascale,
// 8 a 1-by-2 struct, 9 a double, 10 a cell, 11 areaScale of another class or
// shape (mode/32: single, int8, logical, uint64, 1-by-2, empty, complex, char;
// 1-by-1-by-1 with mode 255).
Array decodeOptions(ByteReader& in, std::string& summary)
{
    const std::uint8_t kind = in.byte() % 12, mode = in.byte();
    const std::uint64_t raw = in.integral<std::uint64_t>();
    const double scales[] = {0.0, 1.0, 2.0, 3.0, 5.0, 10.0, 20.0, 0.5, 1e300, -1.0, NAN, INFINITY, -0.0, 4.9e-324,
                             1e-300, 100.0, 1.5, 4.0, 7.0, 64.0};
    constexpr std::size_t count = sizeof scales / sizeof scales[0];
    double x;
    if (mode % 32 < count) x = scales[mode % 32];
    else std::memcpy(&x, &raw, 8);
    summary = "options kind " + std::to_string(kind) + " mode " + std::to_string(mode) + " value " + std::to_string(x);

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

// The first failing check's message, or null when the call is good; areaScale the option then.
const char* judge(int nlhs, int nrhs, const std::vector<mxArray*>& slots, double& areaScale)
{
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
    areaScale = 0;
    if (nrhs < 2) return nullptr;
    const mxArray* const options = slots[1];
    if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) return msg::optionsClass;
    const int fields = mxGetNumberOfFields(options);
    for (int f = 0; f < fields; ++f)
        if (std::strcmp(mxGetFieldNameByNumber(options, f), "areaScale") != 0) return msg::unknownOption;
    if (fields == 0) return nullptr;
    const mxArray* const v = mxGetFieldByNumber(options, 0, 0);
    if (v == nullptr || !isNumericOrLogical(v) || mxIsComplex(v) || mxIsSparse(v) ||
        mxGetNumberOfDimensions(v) != 2 || mxGetNumberOfElements(v) != 1)
        return msg::areaScaleValue;
    areaScale = element(v, 0);
    if (!(areaScale >= 0) || !std::isfinite(areaScale)) return msg::areaScaleValue;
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

// merges against a replay of the merging from the regions.
void checkMerges(const mxArray* merges, const std::vector<double>& E, std::size_t M, std::size_t N,
                 const std::vector<std::size_t>& label, std::size_t R, double areaScale)
{
    const std::size_t T = R == 0 ? 0 : R - 1;
    if (mxGetClassID(merges) != mxDOUBLE_CLASS || mxIsComplex(merges) || mxIsSparse(merges) ||
        mxGetNumberOfDimensions(merges) != 2 || mxGetM(merges) != T || mxGetN(merges) != 3)
        fail("merges is no (R-1)-by-3 real double matrix", std::to_string(mxGetM(merges)) + "x" + std::to_string(mxGetN(merges)));
    const double* const m = mxGetPr(merges);
    const std::size_t ids = 2 * R; // regions R + t for merge t, 0-based
    std::vector<char> alive(ids, 0);
    std::vector<double> size(ids, 0), made(ids, -std::numeric_limits<double>::infinity()), sum(ids * ids, 0),
        pairs(ids * ids, 0); // made: height, none for a watershed region
    for (std::size_t k = 0; k < R; ++k) alive[k] = 1;
    for (std::size_t p = 0; p < M * N; ++p) {
        size[label[p]] += 1;
        for (int side = 0; side < 2; ++side) { // the pixel below, then the one to the right
            const std::size_t q = side == 0 ? p + 1 : p + M;
            if ((side == 0 && p % M + 1 == M) || q >= M * N) continue;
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
    const bool exact = areaScale <= 1 && M * N <= 256 && dyadic(E);
    auto score = [&](std::size_t a, std::size_t b) {
        const double d = sum[a * ids + b] / pairs[a * ids + b];
        const double A = std::min(size[a], size[b]);
        return A < areaScale ? d * A / areaScale : d;
    };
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
                if (alive[j] && pairs[i * ids + j] > 0) {
                    const double s = score(i, j);
                    if (s < least) {
                        least = s;
                        la = i;
                        lb = j;
                    }
                }
        const double s = score(a, b), expected = std::max({s, made[a], made[b]});
        char detail[400];
        std::snprintf(detail, sizeof detail, "%s; score %.17g, least %.17g of [%zu %zu], expected height %.17g", row, s,
                      least, la + 1, lb + 1, expected);
        if (exact) {
            if (a != la || b != lb) fail("a merge is not the pair of least score (the lower on ties)", detail);
            if (h != expected) fail("a merge's height is not its score raised to its parts'", detail);
        } else {
            const double factor = areaScale > 1 ? std::min(1.0, std::min(size[a], size[b]) / areaScale) : 1.0;
            const double tolerance = 1e-12 * largest + 16 * DBL_TRUE_MIN;
            if (!(s <= least + tolerance)) fail("a merge is not a pair of least score", detail);
            if (!(std::fabs(h - expected) <= 1e-12 * std::max(std::fabs(expected), largest * factor) + 16 * DBL_TRUE_MIN))
                fail("a merge's height is not its score raised to its parts'", detail);
        }
        previous = h;
        // The union: region R + t, its borders the sums of its parts'.
        const std::size_t c = R + t;
        alive[a] = alive[b] = 0;
        alive[c] = 1;
        size[c] = size[a] + size[b];
        made[c] = h;
        for (std::size_t k = 0; k < c; ++k) {
            if (!alive[k]) continue;
            sum[c * ids + k] = sum[k * ids + c] = sum[a * ids + k] + sum[b * ids + k];
            pairs[c * ids + k] = pairs[k * ids + c] = pairs[a * ids + k] + pairs[b * ids + k];
        }
    }
}

const char* const knownMessages[] = {msg::notEnoughInputs, msg::tooManyInputs, msg::tooManyOutputs, msg::mapShape,
                                     msg::tooManyPixels,   msg::mapFinite,     msg::optionsClass,   msg::unknownOption,
                                     msg::areaScaleValue};

// Distinct stand-ins for whatever the host left in the output slots.
char slotMarks[3];
mxArray* slotMark(int i) { return reinterpret_cast<mxArray*>(&slotMarks[i]); }

void runOne(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const int nrhs = in.byte() % 4, nlhs = in.byte() % 4;
    const std::uint8_t interrupt = in.byte();
    std::vector<Array> slots(3);
    std::size_t M = 0, N = 0;
    std::string mapSummary, optionsSummary;
    slots[0] = decodeMap(in, M, N, mapSummary);
    slots[1] = decodeOptions(in, optionsSummary);
    slots[2] = Array(mxCreateDoubleScalar(1));
    description = "nrhs " + std::to_string(nrhs) + " nlhs " + std::to_string(nlhs) + " interrupt " +
                  std::to_string(interrupt) + "; " + mapSummary + "; " + optionsSummary;

    std::vector<mxArray*> raw;
    for (const Array& a : slots) raw.push_back(a.get());
    double areaScale = 0;
    const char* const expected = judge(nlhs, nrhs, raw, areaScale);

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
    if (merges) checkMerges(merges.get(), E, M, N, label, R, areaScale);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t liveAtStart = mexhost::liveArrays();
    runOne(data, size);
    if (mexhost::liveArrays() != liveAtStart) fail("arrays created during the call were not all destroyed");
    return 0;
}
