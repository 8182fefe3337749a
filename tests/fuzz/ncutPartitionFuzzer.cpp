// libFuzzer target: ncutPartition's mexFunction through the stand-in host,
// with W, start, the options and the argument counts decoded from the input
// bytes, against an independent oracle.
//
// A refused call must raise the message of the first failing check in the
// order of help ncutPartition, judged here from the arrays (W's checks as
// ncutEigs's fuzzer judges them, fuzzGraph.hpp), leave the output slots
// alone and leak nothing. "The eigensolver did not converge" is allowed for
// valid calls only; "Interrupted" exactly when the stand-in's interrupt
// (set by a byte, or as a watchdog on long calls) was found pending. An
// accepted call must return labels 1..S, each used, S = info.segments at
// most maxSegments (and n), one segment for maxNcut 0, info.ncut the k-way
// normalized cut of the labels recomputed from W, info's fields consistent
// with the method asked for (a split's ncut below maxNcut and one per
// segment made, k-way labels numbered by first node, no solves for 'kway',
// 'auto' keeping the k-way labels only for a lower cut), segments of
// minSize nodes or more from the recursive method, and the same labels and
// info again on another thread count.
//
// TORVANEL_FUZZ_VERBOSE=1 prints each call and its outcome.
//
// Input format, read front to back (missing bytes read as 0):
//   header   nrhs%5, nlhs%4, interrupt (low nibble 15: pending after high-nibble polls,
//            else after watchdogPolls)
//   W        as ncutEigsFuzzer's (decodeW), n at most maxNodes
//   start    kind, columns, mode, seed
//   options  kind, fieldCount%7, {name, kind, a, b}*
// tests/fuzz/makePartitionSeeds.py writes seeds in this format.
#include "fuzzBytes.hpp"
#include "fuzzGraph.hpp"
#include "mex.h"

#include <algorithm>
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
using namespace fuzzGraph;
using Real = long double;

// The messages of help ncutPartition that ncutEigs's list does not hold.
namespace partitionMsg {
constexpr const char* startMatrix = "start shall be a real finite double matrix of one row per node of W";
constexpr const char* unknownOption =
    "Options shall only hold maxSegments, maxNcut, minSize, threads, method and labels";
constexpr const char* maxSegments = "Option maxSegments shall be a positive integer";
constexpr const char* maxNcut = "Option maxNcut shall be a non-negative number";
constexpr const char* minSize = "Option minSize shall be a positive integer";
constexpr const char* method = "Option method shall be 'recursive', 'kway' or 'auto'";
constexpr const char* labels = "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
} // namespace partitionMsg

// Graphs of tens of nodes keep each call to a few milliseconds.
constexpr std::size_t maxNodes = 40;

std::string description;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "oracle failure: %s %s\n  call: %s\n", what, detail.c_str(), description.c_str());
    std::abort();
}

std::string format(const char* pattern, double a, double b = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

bool verbose() { return std::getenv("TORVANEL_FUZZ_VERBOSE") != nullptr; }

// ---------------------------------------------------------------------------
// Decoding (W's in fuzzGraph.hpp).

// start (slot 1). kind%16: 0-9 n-by-q doubles, q = 1 + columns%4 (mode%4:
// random, cosine waves, constant, wide magnitudes), 10 one row too many,
// 11 no column, 12 single, 13 a NaN or an infinity, 14 complex, 15 n-by-1-by-2.
Array decodeStart(ByteReader& in, std::size_t n, std::string& summary)
{
    const std::uint8_t kind = in.byte() % 16, columns = in.byte(), mode = in.byte(), seed = in.byte();
    const std::size_t q = 1 + columns % 4;
    summary = "start kind " + std::to_string(kind) + " q " + std::to_string(q) + " mode " + std::to_string(mode % 4);
    switch (kind) {
    case 10: return Array(mxCreateDoubleMatrix(n + 1, q, mxREAL));
    case 11: return Array(mxCreateDoubleMatrix(n, 0, mxREAL));
    case 12: return Array(mxCreateNumericMatrix(n, q, mxSINGLE_CLASS, mxREAL));
    case 14: return Array(mxCreateNumericMatrix(n, q, mxDOUBLE_CLASS, mxCOMPLEX));
    case 15: {
        const mwSize dims[3] = {n, 1, 2};
        return Array(mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL));
    }
    default: break;
    }
    Array s(mxCreateDoubleMatrix(n, q, mxREAL));
    double* const v = mxGetPr(s.get()); // n*q entries
    Rng rng(seed);
    for (std::size_t t = 0; t < q; ++t)
        for (std::size_t j = 0; j < n; ++j) {
            double& x = v[n * t + j];
            switch (mode % 4) {
            case 0: x = rng.uniform() - 0.5; break;
            case 1: x = std::cos(3.141592653589793 * static_cast<double>((t + 1) * (2 * j + 1)) / static_cast<double>(2 * n)); break;
            case 2: x = static_cast<double>(t); break;
            default: x = (rng.uniform() - 0.5) * std::pow(10.0, static_cast<double>(rng.below(600)) - 300); break;
            }
        }
    if (kind == 13 && n > 0) v[rng.below(n * q)] = specials[3 + rng.below(3)];
    return s;
}

const char* const optionNames[8] = {"maxSegments", "maxNcut", "minSize", "threads", "method", "labels",
                                    "MaxSegments", "tol"};

// A char row (or, shape set, a column).
Array text(const char* t, bool column = false)
{
    Array a(mxCreateString(t));
    if (!column || std::strlen(t) < 2) return a;
    const mwSize dims[2] = {std::strlen(t), 1};
    Array c(mxCreateNumericArray(2, dims, mxCHAR_CLASS, mxREAL));
    std::memcpy(mxGetData(c.get()), t, std::strlen(t));
    return c;
}

// n labels of at most `segments` distinct values from 1, as a double column
// (or a row, or of another class).
Array labelArray(std::size_t n, std::size_t segments, std::uint8_t b, mxClassID c = mxDOUBLE_CLASS)
{
    Array a(b & 1 ? mxCreateNumericMatrix(1, n, c, mxREAL) : mxCreateNumericMatrix(n, 1, c, mxREAL));
    Rng rng(b);
    for (std::size_t j = 0; j < n; ++j) {
        const double l = static_cast<double>(1 + (b & 2 ? j * segments / std::max<std::size_t>(n, 1) : rng.below(segments)));
        if (c == mxDOUBLE_CLASS) mxGetPr(a.get())[j] = l;
        else static_cast<std::uint8_t*>(mxGetData(a.get()))[j] = static_cast<std::uint8_t>(l);
    }
    return a;
}

// A value for option `name` of n nodes. kind%16: 0-7 a good one, 8 a special
// value, 9-10 empty (the default), 11 of another class, 12-14 no number,
// 15 left unset (a null field).
Array optionValue(std::size_t name, std::uint8_t kind, std::uint8_t a, std::uint8_t b, std::size_t n, bool& unset)
{
    unset = false;
    kind %= 16;
    if (kind == 15) {
        unset = true;
        return nullptr;
    }
    if (kind == 9) return Array(mxCreateDoubleMatrix(0, 0, mxREAL));
    if (kind == 10) return Array(mxCreateCellMatrix(0, 0));
    if (kind >= 12) return oddValue(static_cast<std::uint8_t>(a + kind));
    if (kind == 8 || kind == 11) {
        if (name == 4) { // method: near misses
            const char* const texts[] = {"Recursive", "kway ", "k", "automatic", "", "recursive"};
            return text(texts[a % 6], kind == 11 || a % 6 == 5);
        }
        if (name == 5) { // labels: one bad value, a wrong count, or another class
            Array l = labelArray(n, 3, b, kind == 11 ? mxUINT8_CLASS : mxDOUBLE_CLASS);
            const double bad[] = {0.0, static_cast<double>(n + 1), 1.5, NAN, -1.0, INFINITY};
            if (kind == 8 && n > 0) mxGetPr(l.get())[b % n] = bad[a % 6];
            if (kind == 8 && a % 7 == 6) return labelArray(n + 1, 2, b);
            return l;
        }
        const double odd[] = {0.0, -1.0, 1.5, NAN, INFINITY, 1e300, 9007199254740992.0, 1.0, -0.0, 1e-300, 2.0, 4.5e15};
        return numericScalar(kind == 8 ? 0 : static_cast<std::uint8_t>(1 + b % 7), odd[a % 12]);
    }
    switch (name) {
    case 0: return numericScalar(0, 1 + a % 8);
    case 1: {
        const double ncuts[] = {0.15, 0.0, 0.05, 0.5, 1.0, 2.0, INFINITY, 1e-300};
        return numericScalar(0, ncuts[a % 8]);
    }
    case 2: return numericScalar(0, a & 8 ? static_cast<double>(n / 2 + a % 3) : 1 + a % 4);
    case 3: return numericScalar(0, 1 + a % 4);
    case 4: {
        const char* const methods[] = {"recursive", "kway", "auto"};
        return text(methods[a % 3]);
    }
    case 5: return labelArray(n, 1 + a % 8, b);
    default: return numericScalar(0, 1);
    }
}

struct Field {
    std::size_t name;
    Array value;        // null: unset, or handed to the first struct
    const mxArray* raw; // the value, wherever it is held
};

// The options (slot 2). kind%8: 0-4 a 1x1 struct, 5 a 1x2 struct, 6 a 0x0
// struct, 7 no struct.
Array decodeOptions(ByteReader& in, std::size_t n, std::vector<Field>& fields, std::uint8_t& kind, std::string& summary)
{
    kind = in.byte() % 8;
    const std::uint8_t count = in.byte() % 7;
    for (std::size_t f = 0; f < count; ++f) {
        const std::size_t name = in.byte() % 8;
        const std::uint8_t valueKind = in.byte(), a = in.byte(), b = in.byte();
        bool seen = false;
        for (const Field& field : fields) seen = seen || field.name == name;
        if (seen) continue; // a struct names a field once
        bool unset = false;
        Array value = optionValue(name, valueKind, a, b, n, unset);
        const mxArray* const raw = value.get();
        fields.push_back({name, std::move(value), raw});
    }
    summary = "options kind " + std::to_string(kind) + " {";
    for (const Field& f : fields) {
        summary += std::string(" ") + optionNames[f.name];
        const mxArray* v = f.raw;
        if (v == nullptr) continue;
        if (mxIsChar(v)) {
            char t[32] = "";
            mxGetString(v, t, sizeof t);
            summary += std::string("='") + t + "'";
        } else if (mxGetNumberOfElements(v) == 1 && isNumericOrLogical(v) && !mxIsComplex(v) && !mxIsSparse(v)) {
            summary += format("=%g", firstElement(v));
        } else {
            summary += "=<" + std::to_string(mxGetM(v)) + "x" + std::to_string(mxGetN(v)) + " class " +
                       std::to_string(static_cast<int>(mxGetClassID(v))) + ">";
        }
    }
    summary += " }";
    if (kind == 7) return oddValue(count);
    return nullptr; // a struct: buildOptions makes it, once per thread count
}

// A full copy of an option value (those a good call may hold: numbers,
// text and empties).
Array copyOf(const mxArray* v)
{
    if (v == nullptr) return nullptr;
    if (mxGetNumberOfElements(v) == 0 || !(isNumericOrLogical(v) || mxIsChar(v)) || mxIsComplex(v) || mxIsSparse(v))
        return Array(mxCreateDoubleMatrix(0, 0, mxREAL));
    Array c(mxCreateNumericArray(mxGetNumberOfDimensions(v), mxGetDimensions(v), mxGetClassID(v), mxREAL));
    const std::size_t bytes = mxIsChar(v) || mxIsLogical(v) ? 1
                              : mxIsDouble(v) || mxGetClassID(v) == mxINT64_CLASS || mxGetClassID(v) == mxUINT64_CLASS ? 8
                              : mxGetClassID(v) == mxINT8_CLASS || mxGetClassID(v) == mxUINT8_CLASS ? 1
                              : mxGetClassID(v) == mxINT16_CLASS || mxGetClassID(v) == mxUINT16_CLASS ? 2 : 4;
    std::memcpy(mxGetData(c.get()), mxGetData(v), bytes * mxGetNumberOfElements(v));
    return c;
}

// The options struct of kind (0-6) holding the fields' values; with
// threads > 0, copies of them and the threads field set to it (added when
// absent).
Array buildOptions(std::uint8_t kind, std::vector<Field>& fields, std::size_t threads)
{
    std::vector<const char*> names;
    bool hasThreads = false;
    for (const Field& f : fields) {
        names.push_back(optionNames[f.name]);
        hasThreads = hasThreads || f.name == 3;
    }
    if (threads > 0 && !hasThreads) names.push_back("threads");
    const mwSize columns = kind == 5 ? 2 : kind == 6 ? 0 : 1;
    Array s(mxCreateStructMatrix(kind == 6 ? 0 : 1, columns, static_cast<int>(names.size()), names.data()));
    if (columns == 0) return s;
    for (Field& f : fields) {
        if (threads > 0 && f.name == 3) continue;
        if (f.raw == nullptr) continue;
        mxSetField(s.get(), 0, optionNames[f.name], threads > 0 ? copyOf(f.raw).release() : f.value.release());
    }
    if (threads > 0) mxSetField(s.get(), 0, "threads", mxCreateDoubleScalar(static_cast<double>(threads)));
    return s;
}

// ---------------------------------------------------------------------------
// The oracle.

// What a valid call asks for.
struct Asked {
    std::size_t maxSegments = 4, minSize = 1, threads = 0; // threads 0: the default
    double maxNcut = 0.15;
    std::string method = "recursive";
    bool labels = false;
};

bool isText(const mxArray* v, std::string& t)
{
    if (!mxIsChar(v) || mxGetNumberOfDimensions(v) != 2 || mxGetM(v) != 1) return false;
    t.assign(static_cast<const char*>(mxGetData(v)), mxGetN(v));
    return true;
}

Judgement judge(int nlhs, int nrhs, const std::vector<mxArray*>& slots, Asked& asked)
{
    Judgement out;
    auto first = [&](const char* m) {
        out.must = {m};
        return out;
    };
    if (nrhs < 2) return first(msg::notEnoughInputs);
    if (nrhs > 3) return first(msg::tooManyInputs);
    if (nlhs > 2) return first(msg::tooManyOutputs);
    const mxArray* W = slots[0];
    if (const char* m = judgeW(W, out)) {
        if (*m != '\0') out.must = {m};
        return out;
    }
    const std::size_t n = mxGetN(W);
    const mxArray* s = slots[1];
    bool good = mxGetClassID(s) == mxDOUBLE_CLASS && !mxIsComplex(s) && !mxIsSparse(s) &&
                mxGetNumberOfDimensions(s) == 2 && mxGetM(s) == n && mxGetN(s) >= 1;
    for (std::size_t e = 0; good && e < mxGetNumberOfElements(s); ++e) good = std::isfinite(mxGetPr(s)[e]);
    if (!good) return first(partitionMsg::startMatrix);
    if (nrhs < 3) return out;

    const mxArray* o = slots[2];
    if (!mxIsStruct(o) || mxGetNumberOfElements(o) != 1) return first(msg::optionsClass);
    const mxArray* given[6] = {}; // by optionNames' order; null when absent or empty
    for (int f = 0; f < mxGetNumberOfFields(o); ++f) {
        std::size_t which = 0;
        while (which < 6 && std::strcmp(mxGetFieldNameByNumber(o, f), optionNames[which]) != 0) ++which;
        if (which == 6) return first(partitionMsg::unknownOption);
        const mxArray* v = mxGetFieldByNumber(o, 0, f);
        if (v != nullptr && mxGetNumberOfElements(v) > 0) given[which] = v;
    }
    double x = 0;
    auto count = [](double v) { return v >= 1e15 ? std::size_t{1} << 52 : static_cast<std::size_t>(v); };
    if (given[0]) {
        if (!positiveInteger(given[0])) return first(partitionMsg::maxSegments);
        asked.maxSegments = count(firstElement(given[0]));
    }
    if (given[1]) {
        if (!realScalar(given[1], x) || !(x >= 0)) return first(partitionMsg::maxNcut);
        asked.maxNcut = x;
    }
    if (given[2]) {
        if (!positiveInteger(given[2])) return first(partitionMsg::minSize);
        asked.minSize = count(firstElement(given[2]));
    }
    if (given[3]) {
        if (!positiveInteger(given[3])) return first(msg::threadsValue);
        asked.threads = count(firstElement(given[3]));
    }
    if (given[4]) {
        std::string t;
        if (!isText(given[4], t) || (t != "recursive" && t != "kway" && t != "auto")) return first(partitionMsg::method);
        asked.method = t;
    }
    if (const mxArray* l = given[5]) {
        bool ok = mxGetClassID(l) == mxDOUBLE_CLASS && !mxIsComplex(l) && !mxIsSparse(l) && mxGetNumberOfElements(l) == n;
        for (std::size_t j = 0; ok && j < n; ++j) {
            const double v = mxGetPr(l)[j];
            ok = v >= 1 && v <= static_cast<double>(n) && v == std::floor(v);
        }
        if (!ok) return first(partitionMsg::labels);
        asked.labels = true;
    }
    return out;
}

const char* const knownMessages[] = {
    msg::notEnoughInputs,         msg::tooManyInputs,         msg::tooManyOutputs,      msg::matrixClass,
    msg::notSymmetric,            msg::badWeights,            msg::infiniteDegree,      partitionMsg::startMatrix,
    msg::optionsClass,            partitionMsg::unknownOption, partitionMsg::maxSegments, partitionMsg::maxNcut,
    partitionMsg::minSize,        msg::threadsValue,          partitionMsg::method,     partitionMsg::labels,
    msg::noMemory,                msg::notConverged,          msg::interrupted,
    msg::gridClass, msg::gridFields,
};

// ---------------------------------------------------------------------------
// The checks of an accepted call.

const mxArray* field(const mxArray* info, const char* name)
{
    const mxArray* f = mxGetField(info, 0, name);
    if (f == nullptr) fail("info lacks field", name);
    return f;
}

double scalarField(const mxArray* info, const char* name)
{
    const mxArray* f = field(info, name);
    if (mxGetClassID(f) != mxDOUBLE_CLASS || mxIsComplex(f) || mxIsSparse(f) || mxGetNumberOfElements(f) != 1)
        fail("info field is no real double scalar:", name);
    return *mxGetPr(f);
}

std::size_t countField(const mxArray* info, const char* name)
{
    const double x = scalarField(info, name);
    if (!(x >= 0 && x == std::floor(x) && x < 1e15)) fail("info field is no count:", name + format(" %g", x));
    return static_cast<std::size_t>(x);
}

std::string textField(const mxArray* info, const char* name)
{
    const mxArray* f = field(info, name);
    if (!mxIsChar(f) || mxGetM(f) > 1) fail("info field is no char row:", name);
    const char* d = static_cast<const char*>(mxGetData(f));
    return d == nullptr ? std::string() : std::string(d, mxGetNumberOfElements(f));
}

// The k-way normalized cut of the labels on W, sum over segments S of
// cut(S, V - S) / vol(S), each from its own sums (no differences); a
// segment of no volume adds nothing. tolerance: the bound of a sum in
// double beside it, each segment's terms within n ulps of its volume.
Real kwayNcut(const mxArray* W, const std::vector<std::size_t>& label, std::size_t segments, Real& tolerance)
{
    const std::size_t n = mxGetN(W);
    const mwIndex* const Jc = mxGetJc(W);
    const mwIndex* const Ir = mxGetIr(W);
    const double* const Pr = mxGetPr(W);
    std::vector<Real> cut(segments + 1, 0), volume(segments + 1, 0); // by label
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k) {
            volume[label[j]] += Pr[k];
            if (label[Ir[k]] != label[j]) cut[label[j]] += Pr[k];
        }
    Real ncut = 0;
    tolerance = 0;
    for (std::size_t s = 1; s <= segments; ++s) {
        if (!(volume[s] > 0)) continue;
        ncut += cut[s] / volume[s];
        tolerance += 8 * static_cast<Real>(n + 2) * std::numeric_limits<double>::epsilon();
    }
    return ncut;
}

struct Outcome {
    std::vector<double> labels;
    std::vector<double> info; // ncut, segments, products, solves, recursiveNcut, kwayNcut, then ncuts
    std::string method, kwayFrom;
};

// The outputs of an accepted call: their classes and shapes, the labels'
// numbering, info against the labels and the options.
Outcome checkOutputs(const mxArray* W, int nlhs, mxArray* const* plhs, const Asked& asked)
{
    const std::size_t n = mxGetN(W);
    const mxArray* L = plhs[0];
    if (mxGetClassID(L) != mxDOUBLE_CLASS || mxIsComplex(L) || mxIsSparse(L) || mxGetNumberOfDimensions(L) != 2 ||
        mxGetM(L) != n || mxGetN(L) != 1)
        fail("labels is no n-by-1 real double matrix");
    Outcome out;
    out.labels.assign(mxGetPr(L), mxGetPr(L) + n);
    std::size_t segments = n == 0 ? 1 : 0;
    std::vector<std::size_t> label(n); // n
    for (std::size_t j = 0; j < n; ++j) {
        const double l = out.labels[j];
        if (!(l >= 1 && l <= static_cast<double>(n) && l == std::floor(l))) fail("a label is no integer in 1..n", format("%g", l));
        label[j] = static_cast<std::size_t>(l);
        segments = std::max(segments, label[j]);
    }
    std::vector<std::size_t> size(segments + 1, 0); // by label
    for (std::size_t l : label) ++size[l];
    for (std::size_t s = 1; s <= segments && n > 0; ++s)
        if (size[s] == 0) fail("a label in 1..segments is unused", std::to_string(s));
    if (segments > std::max<std::size_t>(1, std::min(asked.maxSegments, n)))
        fail("more segments than maxSegments", std::to_string(segments));
    if (asked.maxNcut == 0 && segments != 1) fail("maxNcut 0 gave more than one segment", std::to_string(segments));
    if (nlhs < 2) return out;

    const mxArray* info = plhs[1];
    if (!mxIsStruct(info) || mxGetNumberOfElements(info) != 1) fail("info is no scalar struct");
    const char* const expected[] = {"ncuts", "ncut", "segments", "products", "solves", "threads",
                                    "method", "recursiveNcut", "kwayNcut", "kwayFrom"};
    if (mxGetNumberOfFields(info) != 10) fail("info has the wrong fields", std::to_string(mxGetNumberOfFields(info)));
    for (int f = 0; f < 10; ++f)
        if (std::strcmp(mxGetFieldNameByNumber(info, f), expected[f]) != 0) fail("info field", mxGetFieldNameByNumber(info, f));
    if (countField(info, "segments") != segments) fail("info.segments is not max(labels)");
    const double ncut = scalarField(info, "ncut");
    Real tolerance = 0;
    const Real reference = kwayNcut(W, label, segments, tolerance);
    if (!(std::fabs(ncut - reference) <= tolerance * (1 + reference)))
        fail("info.ncut is not the labels' k-way cut", format("%.17g vs %.17g", ncut, static_cast<double>(reference)));
    const std::size_t products = countField(info, "products"), solves = countField(info, "solves");
    const std::size_t threads = countField(info, "threads");
    if ((n > 0 && threads < 1) || (asked.threads > 0 && threads > asked.threads)) fail("info.threads", std::to_string(threads));
    out.method = textField(info, "method");
    out.kwayFrom = textField(info, "kwayFrom");
    const double recursiveNcut = scalarField(info, "recursiveNcut"), kway = scalarField(info, "kwayNcut");
    const mxArray* ncuts = field(info, "ncuts");
    if (mxGetClassID(ncuts) != mxDOUBLE_CLASS || mxGetN(ncuts) != 1 || mxIsSparse(ncuts) || mxIsComplex(ncuts))
        fail("info.ncuts is no double column");
    const double* const split = mxGetPr(ncuts);
    const std::size_t splits = mxGetM(ncuts);

    // 'auto' runs the k-way method beside recursive labels of two segments or more.
    const bool recursiveRun = asked.method != "kway";
    const bool kwayRun = asked.method == "kway" || (asked.method == "auto" && (out.method == "kway" || segments >= 2));
    if (std::isnan(recursiveNcut) == recursiveRun)
        fail("info.recursiveNcut is not NaN exactly when recursive did not run", format("%g", recursiveNcut));
    if (std::isnan(kway) == kwayRun) fail("info.kwayNcut is not NaN exactly when k-way did not run", format("%g", kway));
    if (out.method != "recursive" && out.method != "kway") fail("info.method", out.method);
    if ((asked.method == "recursive" && out.method != "recursive") || (asked.method == "kway" && out.method != "kway"))
        fail("info.method is not the method asked for", out.method);
    if (ncut != (out.method == "kway" ? kway : recursiveNcut)) fail("info.ncut is not the chosen method's cut");
    if (asked.method == "auto" && out.method == "kway" && !(kway < recursiveNcut))
        fail("'auto' kept k-way labels of no lower cut", format("%.17g vs %.17g", kway, recursiveNcut));
    const std::string from = kwayRun ? (out.kwayFrom == "labels" || out.kwayFrom == "vectors" ? "ok" : "bad") : out.kwayFrom;
    if (from != (kwayRun ? "ok" : "")) fail("info.kwayFrom", out.kwayFrom);
    if (out.kwayFrom == "labels" && !asked.labels) fail("k-way labels from labels that were not given");
    if (asked.method == "kway" && (solves != 0 || products != 0)) fail("the k-way method solved an eigenproblem");
    if (out.method == "kway") {
        if (splits != 0) fail("k-way labels with splits in info.ncuts");
        std::size_t next = 1;
        for (std::size_t j = 0; j < n; ++j) {
            if (label[j] > next) fail("k-way labels not numbered by their first node", std::to_string(j));
            if (label[j] == next) ++next;
        }
    } else {
        if (splits + 1 != segments && n > 0) fail("info.ncuts does not hold one cut per split", std::to_string(splits));
        for (std::size_t s = 0; s < splits; ++s)
            if (!(split[s] >= 0 && split[s] < asked.maxNcut)) fail("a split's ncut is not below maxNcut", format("%g", split[s]));
        if (segments > 1)
            for (std::size_t s = 1; s <= segments; ++s)
                if (size[s] < asked.minSize)
                    fail("the recursive method made a segment below minSize",
                         format("segment %g of %g nodes", static_cast<double>(s), static_cast<double>(size[s])));
    }
    out.info = {ncut, static_cast<double>(segments), static_cast<double>(products), static_cast<double>(solves),
                recursiveNcut, kway};
    out.info.insert(out.info.end(), split, split + splits);
    return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 8 * a.size()) == 0);
}

// Calls that poll this often (a segment's solve takes a few hundred
// products) are stopped by the stand-in's interrupt.
constexpr std::size_t watchdogPolls = 3000;

char slotMarks[3];
mxArray* slotMark(int i) { return reinterpret_cast<mxArray*>(&slotMarks[i]); }

struct Result {
    bool refused = false;
    std::string error;
    std::size_t polls = 0;
    std::vector<Array> outputs;
};

// One call with exactly nrhs inputs and max(nlhs, 1) output slots, on the
// heap so that AddressSanitizer sees any access past them.
Result call(int nlhs, int nrhs, const std::vector<mxArray*>& raw, std::size_t pollsAllowed)
{
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[static_cast<std::size_t>(nrhs)]);
    for (int i = 0; i < nrhs; ++i) prhs[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(i)];
    const int outSlots = nlhs > 1 ? nlhs : 1;
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[static_cast<std::size_t>(outSlots)]);
    for (int i = 0; i < outSlots; ++i) plhs[static_cast<std::size_t>(i)] = slotMark(i);
    Result r;
    const std::size_t liveBefore = mexhost::liveArrays(), pollsBefore = mexhost::interruptPolls();
    mexhost::interruptAfter(pollsAllowed);
    try {
        mexhost::call(nlhs, plhs.get(), nrhs, prhs.get());
    } catch (const mexhost::Error& e) {
        r.refused = true;
        r.error = e.what();
    } catch (...) {
        fail("an exception other than the host's error escaped mexFunction");
    }
    mexhost::setInterruptPending(false);
    r.polls = mexhost::interruptPolls() - pollsBefore;
    const int written = r.refused ? 0 : std::max(nlhs, 1);
    for (int i = 0; i < outSlots; ++i)
        if ((i < written) == (plhs[static_cast<std::size_t>(i)] == slotMark(i)))
            fail(r.refused ? "a refused call wrote an output slot" : "an output slot written or left", std::to_string(i));
    for (int i = 0; i < written; ++i) r.outputs.emplace_back(plhs[static_cast<std::size_t>(i)]);
    const std::size_t expectedArrays = r.refused ? 0 : 1 + (nlhs >= 2 ? 11 : 0);
    if (mexhost::liveArrays() != liveBefore + expectedArrays)
        fail("a call left other arrays than its outputs", std::to_string(mexhost::liveArrays() - liveBefore));
    return r;
}

void runOne(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const int nrhs = in.byte() % 5, nlhs = in.byte() % 4;
    // An interrupt after the polls the byte says, or else after watchdogPolls.
    const std::uint8_t interruptByte = in.byte();
    const std::size_t pollsAllowed = (interruptByte & 0x0f) == 0x0f ? interruptByte >> 4 : watchdogPolls;

    DecodedW W = decodeW(in, maxNodes);
    std::string startSummary, optionsSummary;
    std::vector<Array> slots;
    slots.push_back(std::move(W.array));
    slots.push_back(decodeStart(in, W.n, startSummary));
    std::vector<Field> fields;
    std::uint8_t optionsKind = 0;
    Array notStruct = decodeOptions(in, W.n, fields, optionsKind, optionsSummary);
    slots.push_back(notStruct != nullptr ? std::move(notStruct) : buildOptions(optionsKind, fields, 0));
    slots.push_back(Array(mxCreateDoubleScalar(1)));
    description = "nrhs " + std::to_string(nrhs) + " nlhs " + std::to_string(nlhs) + " interrupt after " +
                  std::to_string(pollsAllowed) + " polls; " + W.summary + "; " + startSummary + "; " + optionsSummary;

    std::vector<mxArray*> raw;
    for (const Array& a : slots) raw.push_back(a.get());
    Asked asked;
    const Judgement judgement = judge(nlhs, nrhs, raw, asked);
    const bool valid = judgement.must.empty();

    const Result r = call(nlhs, nrhs, raw, pollsAllowed);
    if (verbose()) std::fprintf(stderr, "%s: %s (%zu polls)\n", description.c_str(), r.refused ? r.error.c_str() : "accepted", r.polls);

    if (!valid && r.polls != 0) fail("a refused call polled for interrupts");
    const bool stopped = r.polls > pollsAllowed;
    if (stopped && r.polls != pollsAllowed + 1) fail("the call went on polling after an interrupt");
    if (stopped != (r.refused && r.error == msg::interrupted))
        fail(stopped ? "an interrupt did not stop the call" : "Interrupted without an interrupt", r.error);
    if (r.refused) {
        bool known = false;
        for (const char* m : knownMessages) known = known || r.error == m;
        if (!known) fail("not a message of help ncutPartition:", r.error);
        if (r.error == msg::noMemory) fail("the partition failed:", r.error);
        if (r.error == msg::notConverged || r.error == msg::interrupted) {
            if (!valid) fail("a solve of a call that should be refused with:", judgement.must.front());
        } else if (!judgement.allows(r.error)) {
            fail("refused with", r.error + (valid ? std::string(" (the call is valid)")
                                                  : " instead of: " + std::string(judgement.must.front())));
        }
        return;
    }
    if (!valid) fail("accepted a call that should be refused with:", judgement.must.front());
    std::vector<mxArray*> outputs;
    for (const Array& a : r.outputs) outputs.push_back(a.get());
    const Outcome first = checkOutputs(raw[0], nlhs, outputs.data(), asked);

    // Another thread count: the same labels and info, bit for bit.
    const std::size_t otherThreads = asked.threads == 1 ? 3 : 1;
    if (nrhs == 2) { // a struct of threads alone
        optionsKind = 0;
        fields.clear();
    }
    Array again = buildOptions(optionsKind, fields, otherThreads);
    std::vector<mxArray*> rawAgain = {raw[0], raw[1], again.get()};
    Asked askedAgain = asked;
    askedAgain.threads = otherThreads;
    description += "; again on " + std::to_string(otherThreads) + " threads";
    const Result r2 = call(nlhs, 3, rawAgain, pollsAllowed);
    if (r2.refused) {
        if (r2.error != msg::interrupted && r2.error != msg::notConverged)
            fail("refused on another thread count:", r2.error);
        return;
    }
    std::vector<mxArray*> outputsAgain;
    for (const Array& a : r2.outputs) outputsAgain.push_back(a.get());
    const Outcome second = checkOutputs(raw[0], nlhs, outputsAgain.data(), askedAgain);
    if (!sameBits(first.labels, second.labels)) fail("other labels on another thread count");
    if (!sameBits(first.info, second.info) || first.method != second.method || first.kwayFrom != second.kwayFrom)
        fail("another info on another thread count");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t liveAtStart = mexhost::liveArrays();
    runOne(data, size);
    if (mexhost::liveArrays() != liveAtStart) fail("arrays created during the call were not all destroyed");
    return 0;
}
