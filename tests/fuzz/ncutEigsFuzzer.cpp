// libFuzzer target: ncutEigs's mexFunction through the stand-in host, with
// W, k, the options and the argument counts decoded from the input bytes,
// against an independent oracle.
//
// Every call either raises one of torvanel::ncut::messages whose condition
// really holds for the arrays (judged here from the arrays themselves, check
// by check in the documented order, without the contract's code), or, when
// none holds, returns outputs that are checked on their own terms: sizes and
// classes, lambda ascending in [0, 2], the closed-form vectors of lambda = 0,
// Y D-orthonormal, each residual recomputed from W and compared with
// info.residuals, the components against a union-find, the split against a
// brute-force sweep and, on small well-scaled graphs, lambda against Eigen's
// dense solver. "The eigensolver did not converge" is allowed for valid
// calls only. The interrupt switch, set by a byte (or as a watchdog on long
// solves), must stop the call with "Interrupted" exactly at the first poll
// that finds it pending. Refused calls leave the output slots alone;
// nothing leaks.
//
// TORVANEL_FUZZ_VERBOSE=1 prints each call and its outcome, =2 also W's
// entries (run the fuzzer on a single input to see one).
//
// Input format, read front to back (missing bytes read as 0):
//   header   nrhs%5, nlhs%5, interrupt (low nibble 15: pending after high-nibble polls,
//            else after watchdogPolls)
//   W        kind, size, shape, shapeParameter, palette, isolation, slack, seed[4],
//            faultCount%5, {kind, where[2], value[2]}*
//   k        kind, mode, value
//   options  kind, fieldCount%7, {name, kind, a, b}*
// tests/fuzz/makeNcutSeeds.py writes seeds in this format.
#include "ncutEigsContract.hpp"
#include "lanczos.hpp"
#include "smallComponents.hpp"

#include "fuzzBytes.hpp"
#include "fuzzGraph.hpp"
#include "mex.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace msg = torvanel::ncut::messages;
using Real = long double; // the oracle's sums: wider than the solver's

using fuzzBytes::ByteReader;
using fuzzBytes::Rng;
using namespace fuzzGraph;

// The decoded call in words, printed with any oracle failure.
std::string description;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "oracle failure: %s %s\n  call: %s\n", what, detail.c_str(), description.c_str());
    std::abort();
}

std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

bool verbose() { return std::getenv("TORVANEL_FUZZ_VERBOSE") != nullptr; }

// ---------------------------------------------------------------------------
// Decoding (W's in fuzzGraph.hpp).

// k (slot 1). kind%16: 0-9 a double, 10-13 another numeric class, 14-15
// something else; mode%16 picks the value: small, around n, or no count.
Array decodeK(ByteReader& in, std::size_t n, std::string& summary)
{
    const std::uint8_t kind = in.byte() % 16, mode = in.byte() % 16, value = in.byte();
    const double dn = static_cast<double>(n);
    double x;
    switch (mode) {
    case 6: x = dn; break;
    case 7: x = std::max(1.0, dn - static_cast<double>(value % 3)); break;
    case 8: x = dn + 1; break;
    case 9: x = 0; break;
    case 10: x = -1; break;
    case 11: x = 1.5; break;
    case 12: x = NAN; break;
    case 13: x = INFINITY; break;
    case 14: x = 9007199254740993.0; break;
    // k from 32 to n - 3 of a large component would run Lanczos with a
    // Krylov space near n, costly under the sanitizers: k stays below 32 or
    // near n (the dense solve).
    case 15: x = static_cast<double>(value % (std::min<std::size_t>(n, 30) + 2)); break;
    default: x = static_cast<double>(1 + value % std::max<std::size_t>(1, std::min<std::size_t>(n, 12))); break;
    }
    summary = format("k %g", x) + " kind " + std::to_string(kind);
    if (kind >= 14) return oddValue(value);
    return numericScalar(kind < 10 ? 0 : static_cast<std::uint8_t>(kind - 9), x);
}

const char* const optionNames[] = {"threads", "tol", "maxIterations", "subspace", "start", "split",
                                   "Tol", "method", "maxiterations", "x"};

// A value for option `name` of n nodes. kind%16: 0-7 a good one for it,
// 8 a special double, 9-10 empty (the default), 11 of another numeric
// class, 12-14 no number, 15 left unset (a null field).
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
        // Valid counts stay small: a solve that does not converge takes all
        // of maxIterations, so it never sees the huge ones.
        const double odd[] = {0.0, -1.0, 1.5, NAN, INFINITY, 1e300, 2.0, 0.999, 1.0, 4.0, 1e-20, 9007199254740992.0};
        double x = odd[a % 12];
        if (name == 2 && x > 1000) x = 2.0;
        if (name == 4) { // start: a scalar, or a wrong matrix
            switch (a % 5) {
            case 0: return numericScalar(0, x);
            case 1: return Array(mxCreateNumericMatrix(n, 1, mxSINGLE_CLASS, mxREAL));
            case 2: { const mwSize dims[] = {n, 1, 2}; return Array(mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL)); }
            case 3: return Array(mxCreateDoubleMatrix(n + 1, 1, mxREAL));
            default: {
                Array s(mxCreateDoubleMatrix(n, 2, mxREAL));
                if (n > 0) mxGetPr(s.get())[b % (2 * n)] = specials[3 + b % 3]; // NaN or an infinity
                return s;
            }
            }
        }
        return numericScalar(kind == 8 ? 0 : static_cast<std::uint8_t>(1 + b % 7), x);
    }
    switch (name) {
    case 0: return numericScalar(0, 1 + a % 4);
    case 1: {
        const double tols[] = {1e-8, 1e-10, 1e-6, 1e-4, 1e-12, 0.5, 1e-3, 1e-9};
        return numericScalar(0, tols[a % 8]);
    }
    case 2: {
        const double counts[] = {1, 2, 3, 5, 20, 300, 1000, 50};
        return numericScalar(0, counts[a % 8]);
    }
    case 3: return numericScalar(0, 1 + a % 60);
    case 4: { // n-by-(a%4) start vectors: random, zero, or constant
        const std::size_t cols = a % 4;
        Array s(mxCreateDoubleMatrix(n, cols, mxREAL));
        Rng rng(b);
        double* const v = mxGetPr(s.get());
        for (std::size_t e = 0; e < n * cols; ++e) v[e] = b % 3 == 0 ? 0.0 : b % 3 == 1 ? 1.0 : rng.uniform() - 0.5;
        return s;
    }
    case 5: return numericScalar(0, 1 + a % std::max<std::size_t>(1, n / 2 + 1));
    default: return numericScalar(0, 1.0);
    }
}

// The options (slot 2). kind%8: 0-4 a 1x1 struct, 5 a 1x2 struct, 6 a 0x0
// struct, 7 no struct.
Array decodeOptions(ByteReader& in, std::size_t n, std::string& summary)
{
    const std::uint8_t kind = in.byte() % 8, count = in.byte() % 7;
    std::vector<std::size_t> names;
    std::vector<Array> values;
    std::vector<bool> unset;
    for (std::size_t f = 0; f < count; ++f) {
        const std::size_t name = in.byte() % 10;
        const std::uint8_t valueKind = in.byte(), a = in.byte(), b = in.byte();
        if (std::find(names.begin(), names.end(), name) != names.end()) continue; // a struct names a field once
        bool isUnset = false;
        values.push_back(optionValue(name, valueKind, a, b, n, isUnset));
        unset.push_back(isUnset);
        names.push_back(name);
    }
    summary = "options kind " + std::to_string(kind) + " {";
    for (std::size_t f = 0; f < names.size(); ++f) {
        summary += std::string(" ") + optionNames[names[f]];
        const mxArray* v = values[f].get();
        if (v != nullptr && mxGetNumberOfElements(v) == 1 && mxIsNumeric(v) && !mxIsComplex(v) && !mxIsSparse(v))
            summary += format("=%g", mxGetScalar(v));
        else if (v != nullptr)
            summary += "=<" + std::to_string(mxGetM(v)) + "x" + std::to_string(mxGetN(v)) + " class " +
                       std::to_string(static_cast<int>(mxGetClassID(v))) + ">";
    }
    summary += " }";
    if (kind == 7) return oddValue(count);
    std::vector<const char*> fieldNames;
    for (std::size_t name : names) fieldNames.push_back(optionNames[name]);
    const mwSize columns = kind == 5 ? 2 : kind == 6 ? 0 : 1;
    Array s(mxCreateStructMatrix(kind == 6 ? 0 : 1, columns, static_cast<int>(fieldNames.size()), fieldNames.data()));
    for (std::size_t f = 0; f < names.size(); ++f)
        if (!unset[f] && columns > 0) mxSetField(s.get(), 0, fieldNames[f], values[f].release());
    return s;
}

// ---------------------------------------------------------------------------
// The oracle: what must happen, from the arrays alone.

struct Graph {
    std::size_t n = 0;
    const mwIndex* Jc = nullptr;
    const mwIndex* Ir = nullptr;
    const double* Pr = nullptr;
    std::vector<Real> degree;       // n: exact-ish column sums
    std::vector<std::size_t> label; // n: union-find component, by the smallest node
    std::vector<std::size_t> isolated; // nodes of zero degree, ascending
    std::size_t components = 0;
    std::size_t positive = 0;       // components of positive volume
    std::size_t largest = 0;        // nodes in the largest component of positive volume
    bool integerWeights = true;     // every stored value an integer: volumes exact in any order
    bool wellScaled = true;         // every non-zero weight within [1e-150, 1e150]
};

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t x)
{
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

Graph analyse(const mxArray* W)
{
    Graph g;
    g.n = mxGetN(W);
    g.Jc = mxGetJc(W);
    g.Ir = mxGetIr(W);
    g.Pr = mxGetPr(W);
    const std::size_t n = g.n;
    g.degree.assign(n, 0);
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = g.Jc[j]; k < g.Jc[j + 1]; ++k) {
            const std::size_t p = g.Ir[k];
            const double w = g.Pr[k];
            g.degree[j] += w;
            g.integerWeights = g.integerWeights && w == std::floor(w) && w < 1e6;
            g.wellScaled = g.wellScaled && (w == 0 || (w >= 1e-150 && w <= 1e150));
            if (w > 0 && p != j) parent[findRoot(parent, p)] = findRoot(parent, j);
        }
    g.label.resize(n);
    std::vector<std::size_t> size(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        g.label[j] = findRoot(parent, j);
        ++size[g.label[j]];
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (g.label[j] != j) continue;
        ++g.components;
        if (g.degree[j] > 0 || size[j] > 1) {
            ++g.positive;
            g.largest = std::max(g.largest, size[j]);
        }
    }
    for (std::size_t j = 0; j < n; ++j)
        if (!(g.degree[j] > 0)) g.isolated.push_back(j);
    return g;
}


struct OptionsSeen {
    const mxArray* value[6] = {}; // by optionNames' order; null when absent or empty
    bool given(std::size_t i) const { return value[i] != nullptr; }
};

Judgement judge(int nlhs, int nrhs, const std::vector<mxArray*>& slots, OptionsSeen& seen, std::size_t& kOut)
{
    Judgement out;
    auto first = [&](const char* m) {
        out.must = {m};
        return out;
    };
    if (nrhs < 2) return first(msg::notEnoughInputs);
    if (nrhs > 3) return first(msg::tooManyInputs);
    if (nlhs > 3) return first(msg::tooManyOutputs);
    const mxArray* W = slots[0];
    if (const char* m = judgeW(W, out)) {
        if (*m != '\0') out.must = {m};
        return out;
    }
    const std::size_t n = mxGetN(W);
    double k;
    if (!realScalar(slots[1], k) || !(k >= 1) || k != std::floor(k) || !(k <= static_cast<double>(n)))
        return first(msg::kValue);
    kOut = static_cast<std::size_t>(k);
    if (nrhs < 3) return out;

    const mxArray* o = slots[2];
    if (!mxIsStruct(o) || mxGetNumberOfElements(o) != 1) return first(msg::optionsClass);
    for (int f = 0; f < mxGetNumberOfFields(o); ++f) {
        const char* name = mxGetFieldNameByNumber(o, f);
        std::size_t which = 0;
        while (which < 6 && std::strcmp(name, optionNames[which]) != 0) ++which;
        if (which == 6) return first(msg::unknownOption);
        const mxArray* v = mxGetFieldByNumber(o, 0, f);
        if (v != nullptr && mxGetNumberOfElements(v) > 0) seen.value[which] = v;
    }
    if (seen.given(0) && !positiveInteger(seen.value[0])) return first(msg::threadsValue);
    double tol;
    if (seen.given(1) && !(realScalar(seen.value[1], tol) && tol > 0 && tol < 1)) return first(msg::tolValue);
    if (seen.given(2) && !positiveInteger(seen.value[2])) return first(msg::maxIterationsValue);
    if (seen.given(3) && !positiveInteger(seen.value[3])) return first(msg::subspaceValue);
    if (const mxArray* s = seen.value[4]) {
        bool good = mxGetClassID(s) == mxDOUBLE_CLASS && !mxIsComplex(s) && !mxIsSparse(s) &&
                    mxGetNumberOfDimensions(s) == 2 && mxGetM(s) == n;
        for (std::size_t e = 0; good && e < mxGetNumberOfElements(s); ++e) good = std::isfinite(mxGetPr(s)[e]);
        if (!good) return first(msg::startValue);
    }
    if (seen.given(5) && !positiveInteger(seen.value[5])) return first(msg::splitValue);
    if (seen.given(5) && kOut < 2) return first(msg::splitK);
    return out;
}

const char* const knownMessages[] = {
    msg::notEnoughInputs, msg::tooManyInputs,      msg::tooManyOutputs,  msg::matrixClass,   msg::notSymmetric,
    msg::badWeights,      msg::infiniteDegree,     msg::kValue,          msg::optionsClass,  msg::unknownOption,
    msg::threadsValue,    msg::tolValue,           msg::maxIterationsValue, msg::subspaceValue, msg::startValue,
    msg::splitValue,      msg::splitK,             msg::noMemory,        msg::notConverged,  msg::internalError,
    msg::interrupted,
    msg::gridClass, msg::gridFields,
};

bool isKnownMessage(const std::string& m)
{
    for (const char* known : knownMessages)
        if (m == known) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The checks of a solved call.

const mxArray* field(const mxArray* info, const char* name)
{
    const mxArray* f = mxGetField(info, 0, name);
    if (f == nullptr) fail("info lacks field", name);
    return f;
}

double doubleScalar(const mxArray* info, const char* name)
{
    const mxArray* f = field(info, name);
    if (mxGetClassID(f) != mxDOUBLE_CLASS || mxIsComplex(f) || mxIsSparse(f) || mxGetNumberOfElements(f) != 1)
        fail("info field is no real double scalar:", name);
    return *mxGetPr(f);
}

std::size_t count(const mxArray* info, const char* name)
{
    const double x = doubleScalar(info, name);
    if (!(x >= 0 && x == std::floor(x) && x < 1e15)) fail("info field is no count:", name + format(" %g", x));
    return static_cast<std::size_t>(x);
}

std::string text(const mxArray* a)
{
    if (!mxIsChar(a) || mxGetM(a) > 1) fail("a text field is no char row");
    const char* d = static_cast<const char*>(mxGetData(a));
    return d == nullptr ? std::string() : std::string(d, mxGetNumberOfElements(a));
}

const mxArray* realMatrix(const mxArray* a, std::size_t m, std::size_t n, const char* what, bool finite = true)
{
    if (a == nullptr) fail("missing output", what);
    if (mxGetClassID(a) != mxDOUBLE_CLASS || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2)
        fail("output is no real full double matrix:", what);
    if (mxGetM(a) != m || mxGetN(a) != n)
        fail("output size", std::string(what) + " " + std::to_string(mxGetM(a)) + "x" + std::to_string(mxGetN(a)));
    for (std::size_t e = 0; finite && e < m * n; ++e)
        if (!std::isfinite(mxGetPr(a)[e])) fail("output has a non-finite entry:", what);
    return a;
}

// Components numbered as documented: positive volume first, by volume
// descending (ties by smallest node), then the isolated nodes in node order.
void checkNumbering(const Graph& g, const double* number)
{
    const std::size_t n = g.n, c = g.components;
    std::vector<std::size_t> byRoot(n, 0), rootOf(c + 1, n);
    std::vector<Real> volume(c + 1, 0);
    std::vector<std::size_t> smallest(c + 1, n);
    for (std::size_t j = 0; j < n; ++j) {
        const double x = number[j];
        if (!(x >= 1 && x <= static_cast<double>(c) && x == std::floor(x))) fail("component number out of 1..c");
        const std::size_t C = static_cast<std::size_t>(x);
        if (rootOf[C] == n) rootOf[C] = g.label[j];
        if (rootOf[C] != g.label[j]) fail("info.component joins two components", std::to_string(C));
        if (byRoot[g.label[j]] == 0) byRoot[g.label[j]] = C;
        if (byRoot[g.label[j]] != C) fail("info.component splits a component", std::to_string(j));
        volume[C] += g.degree[j];
        smallest[C] = std::min(smallest[C], j);
    }
    std::size_t iso = 0;
    for (std::size_t C = 1; C <= c; ++C) {
        const bool isolatedNode = !(volume[C] > 0);
        if (C <= g.positive) {
            if (isolatedNode) fail("an isolated node numbered among the components of positive volume");
            if (C == 1) continue;
            const Real before = volume[C - 1], now = volume[C];
            if (now > before * (1 + 1e-12L)) fail("components not by volume descending", std::to_string(C));
            if (now == before && g.integerWeights && smallest[C] < smallest[C - 1])
                fail("components of equal volume not by smallest node", std::to_string(C));
        } else {
            if (!isolatedNode) fail("a component of positive volume numbered after the isolated nodes");
            if (smallest[C] != g.isolated[iso++]) fail("isolated nodes not numbered in node order");
        }
    }
}

// The columns of lambda = 0: column 0 constant; column t < positive of
// components numbered: positive on component t, zero on 1..t-1, one
// non-positive value on 0, t+1, ... and the isolated nodes; column t >=
// positive the unit vector of isolated node t - positive.
void checkNullVectors(const Graph& g, const double* Y, std::size_t count, const double* number)
{
    const std::size_t n = g.n;
    for (std::size_t t = 0; t < count; ++t) {
        const double* y = Y + n * t;
        if (t >= g.positive) {
            const std::size_t i = g.isolated[t - g.positive];
            for (std::size_t j = 0; j < n; ++j)
                if (y[j] != (j == i ? 1.0 : 0.0)) fail("an isolated node's column is not its unit vector", std::to_string(t));
            continue;
        }
        if (number == nullptr) { // without info: constant on each component
            for (std::size_t j = 0; j < n; ++j)
                if (y[j] != y[g.label[j]] && g.degree[j] > 0) fail("a column of lambda = 0 not constant on a component");
            continue;
        }
        double inside = NAN, outside = NAN;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t C = static_cast<std::size_t>(number[j]) - 1;
            double& expect = (t > 0 && C == t) ? inside : (C == 0 || C > t) ? outside : inside;
            if (t > 0 && C > 0 && C < t) {
                if (y[j] != 0) fail("column of lambda = 0 not zero on an earlier component", std::to_string(t));
                continue;
            }
            if (std::isnan(expect)) expect = y[j];
            if (y[j] != expect) fail("column of lambda = 0 not constant where it should be", std::to_string(t));
        }
        if (t == 0 && !(outside > 0)) fail("the first column is not a positive constant", format("%g", outside));
        // outside may be below the least double (-0): vol_c tiny beside the volumes around it.
        if (t > 0 && !(inside > 0 && std::signbit(outside)))
            fail("a component's column of lambda = 0 has the wrong signs",
                 format("column %g: %g inside, %g outside", static_cast<double>(t), inside, outside));
    }
}

// The brute-force sweep of y = Y(:,2): every threshold cut's ncut from its
// own sums (no differences), against the winner reported. The values are
// compared on well-scaled graphs only: elsewhere the solver's differences of
// sums may round a cut or a side's volume to 0.
void checkSplit(const Graph& g, const double* y, std::size_t minSize, const mxArray* split, double splitNcut)
{
    const std::size_t n = g.n;
    if (!mxIsLogical(split) || mxGetM(split) != n || mxGetN(split) != 1) fail("info.split is no n-by-1 logical");
    const mxLogical* side = mxGetLogicals(split);
    if (std::isnan(splitNcut)) fail("info.splitNcut is NaN");
    std::size_t chosen = 0;
    for (std::size_t j = 0; j < n; ++j) chosen += side[j] ? 1 : 0;
    if (!std::isfinite(splitNcut)) {
        if (chosen != 0) fail("info.split not all false beside an Inf ncut");
    }

    std::vector<std::size_t> order(n); // n: the node of each rank
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [y](std::size_t a, std::size_t b) { return y[a] > y[b]; });
    constexpr Real eps = std::numeric_limits<double>::epsilon();
    Real total = 0;
    for (std::size_t j = 0; j < n; ++j) total += g.degree[j];
    std::vector<std::uint8_t> inA(n, 0);
    std::vector<Real> ncut(n, NAN), tolerance(n, 0); // n: by the size s of A_s; NaN where s is no valid cut
    Real assoc = 0;
    for (std::size_t s = 1; s < n; ++s) {
        inA[order[s - 1]] = 1;
        assoc += g.degree[order[s - 1]];
        if (s < minSize || n - s < minSize || !(y[order[s - 1]] > y[order[s]])) continue;
        Real cut = 0, rest = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (!inA[j]) {
                rest += g.degree[j];
                continue;
            }
            for (std::size_t k = g.Jc[j]; k < g.Jc[j + 1]; ++k)
                if (!inA[g.Ir[k]]) cut += g.Pr[k];
        }
        ncut[s] = cut / assoc + cut / rest;
        tolerance[s] = 64 * static_cast<Real>(n) * eps * (1 + assoc / rest + (ncut[s] + 1) * total / rest);
        if (s == chosen && std::isfinite(splitNcut))
            for (std::size_t j = 0; j < n; ++j)
                if ((side[j] != 0) != (inA[j] != 0)) fail("info.split is not the top of y's ranking");
    }
    if (std::isfinite(splitNcut) && (chosen == 0 || chosen >= n || std::isnan(static_cast<double>(ncut[chosen]))))
        fail("info.split is no valid threshold cut", std::to_string(chosen));
    if (!g.wellScaled) return;
    for (std::size_t s = 1; s < n; ++s) {
        if (std::isnan(static_cast<double>(ncut[s]))) continue;
        if (!std::isfinite(splitNcut)) {
            if (ncut[s] < 1e12)
                fail("info.splitNcut is Inf beside a finite cut", format("%.17g at %g", static_cast<double>(ncut[s]),
                                                                         static_cast<double>(s)));
            continue;
        }
        const Real slack = (tolerance[s] + tolerance[chosen]) * (1 + splitNcut);
        if (s == chosen && std::fabs(ncut[s] - splitNcut) > slack)
            fail("info.splitNcut differs from the cut's ncut",
                 format("%.17g vs %.17g", splitNcut, static_cast<double>(ncut[s])));
        if (ncut[s] < splitNcut - slack)
            fail("another threshold has a smaller ncut",
                 format("size %g: %.17g < %.17g", static_cast<double>(s), static_cast<double>(ncut[s]), splitNcut));
    }
}

struct Solved {
    std::size_t k;
    double tol;
    std::size_t threadsAsked; // 0: the default
    std::size_t splitMinSize;  // 0: none
};

void checkOutputs(const Graph& g, int nlhs, mxArray* const* plhs, const Solved& s)
{
    const std::size_t n = g.n, k = s.k;
    const double* Y = mxGetPr(realMatrix(plhs[0], n, k, "Y"));
    const double* lambda = nlhs >= 2 ? mxGetPr(realMatrix(plhs[1], k, 1, "lambda")) : nullptr;
    const mxArray* info = nlhs >= 3 ? plhs[2] : nullptr;
    const std::size_t nullCount = std::min(k, g.components), nev = k - nullCount;

    const double* number = nullptr;
    const double* residuals = nullptr;
    if (info != nullptr) {
        if (!mxIsStruct(info) || mxGetNumberOfElements(info) != 1) fail("info is no scalar struct");
        const char* const expected[] = {"products", "restarts", "iterations", "components", "component", "threads",
                                        "converged", "residuals", "method", "fallback", "split", "splitNcut"};
        const int fields = s.splitMinSize > 0 ? 12 : 10;
        if (mxGetNumberOfFields(info) != fields) fail("info has the wrong fields", std::to_string(mxGetNumberOfFields(info)));
        for (int f = 0; f < fields; ++f)
            if (std::strcmp(mxGetFieldNameByNumber(info, f), expected[f]) != 0)
                fail("info field", mxGetFieldNameByNumber(info, f));
        const std::size_t products = count(info, "products"), restarts = count(info, "restarts");
        const std::size_t iterations = count(info, "iterations"), threads = count(info, "threads");
        if (count(info, "components") != g.components) fail("info.components", std::to_string(g.components));
        number = mxGetPr(realMatrix(field(info, "component"), n, 1, "info.component"));
        // Off the well-scaled range the solver's squares of D y under- or
        // overflow (its residual may come out 0, Inf or NaN).
        residuals = mxGetPr(realMatrix(field(info, "residuals"), k, 1, "info.residuals", g.wellScaled));
        const mxArray* converged = field(info, "converged");
        if (!mxIsLogical(converged) || mxGetNumberOfElements(converged) != 1 || !*mxGetLogicals(converged))
            fail("info.converged is not a true logical scalar");
        const std::string method = text(field(info, "method"));
        text(field(info, "fallback"));
        if (nev == 0) {
            if (products + restarts + iterations + threads != 0 || method != "closed form")
                fail("a closed-form solve reports work", method);
        } else {
            if (method != "dense" && method != "lanczos" && method != "lobpcg") fail("info.method", method);
            if (products < nev) fail("fewer products than vectors checked");
            const std::size_t positiveNodes = n - g.isolated.size();
            const std::size_t cap = std::min<std::size_t>(
                {s.threadsAsked > 0 ? s.threadsAsked : std::numeric_limits<std::size_t>::max(), positiveNodes,
                 torvanel::ncut::maxThreads});
            if (threads < 1 || threads > cap) fail("info.threads", std::to_string(threads));
        }
        checkNumbering(g, number);
    }

    // lambda: from the output, or without it the Rayleigh quotient, from
    // y'(D - W)y = sum over the entries of W(p,j) (y_j - y_p)^2 / 2.
    std::vector<Real> value(k);
    std::vector<Real> Ly(n), Dy(n);
    constexpr double slack = 1e-12;
    for (std::size_t t = 0; t < k; ++t) {
        const double* y = Y + n * t;
        Real form = 0, yDy = 0;
        for (std::size_t j = 0; j < n; ++j) {
            Real wy = 0;
            for (std::size_t e = g.Jc[j]; e < g.Jc[j + 1]; ++e) {
                const Real yp = y[g.Ir[e]];
                wy += g.Pr[e] * yp;
                form += g.Pr[e] * (y[j] - yp) * (y[j] - yp) / 2;
            }
            Dy[j] = g.degree[j] * y[j];
            Ly[j] = Dy[j] - wy;
            yDy += y[j] * Dy[j];
        }
        value[t] = lambda != nullptr ? lambda[t] : (yDy > 0 ? form / yDy : 0);
        const Real l = value[t];
        if (lambda != nullptr) {
            if (t < nullCount && lambda[t] != 0) fail("lambda of a component is not exactly 0", std::to_string(t));
            if (!(l >= 0 && l <= 2 + slack)) fail("lambda outside [0, 2]", format("%.17g", static_cast<double>(l)));
            if (t > 0 && lambda[t] < lambda[t - 1]) fail("lambda not ascending", std::to_string(t));
        }
        if (t >= nullCount)
            for (std::size_t i : g.isolated)
                if (y[i] != 0) fail("a vector of lambda > 0 is not zero on an isolated node", std::to_string(t));
        // The residual against W itself, relative and in the symmetric form.
        Real rr = 0, dd = 0, symmetric = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const Real r = Ly[j] - l * Dy[j];
            rr += r * r;
            dd += Dy[j] * Dy[j];
            if (g.degree[j] > 0) symmetric += r * r / g.degree[j];
        }
        const Real relative = dd > 0 ? std::sqrt(rr / dd) : 0;
        if (g.wellScaled) {
            const Real bound = t < nullCount ? 1e-12L : 4 * static_cast<Real>(s.tol) * (2 - l) * (1 + 1e-6L) + 1e-12L;
            if (!(std::sqrt(symmetric) <= bound))
                fail("a residual is above the tolerance's bound",
                     format("column %g: %.3g > %.3g", static_cast<double>(t), static_cast<double>(std::sqrt(symmetric)),
                            static_cast<double>(bound)));
            if (residuals != nullptr &&
                !(std::fabs(residuals[t] - static_cast<double>(relative)) <= 1e-10 + 1e-6 * residuals[t]))
                fail("info.residuals differs from the residual of Y",
                     format("column %g: %.17g vs %.17g", static_cast<double>(t), residuals[t], static_cast<double>(relative)));
        }
    }
    checkNullVectors(g, Y, nullCount, number);

    // D-orthonormality of every column but the isolated nodes' unit vectors.
    if (g.wellScaled) {
        const double bound = 3e-8 * std::sqrt(static_cast<double>(g.positive + 1));
        const std::size_t from = std::min(g.positive, nullCount);
        for (std::size_t a = 0; a < k; ++a) {
            if (a >= from && a < nullCount) continue;
            for (std::size_t b = a; b < k; ++b) {
                if (b >= from && b < nullCount) continue;
                Real dot = 0;
                for (std::size_t j = 0; j < n; ++j) dot += g.degree[j] * Y[n * a + j] * Y[n * b + j];
                const double defect = std::fabs(static_cast<double>(dot) - (a == b ? 1.0 : 0.0));
                if (!(defect <= bound))
                    fail("Y is not D-orthonormal", format("(%g, %g): %.3g", static_cast<double>(a), static_cast<double>(b), defect));
            }
        }
    }

    // lambda against the dense spectrum: zeros of the isolated nodes, and
    // 1 - eig(D^-1/2 W D^-1/2) on the others.
    if (g.wellScaled && n <= 80 && s.tol <= 1e-8) {
        std::vector<std::size_t> place(n, n);
        std::size_t m = 0;
        for (std::size_t j = 0; j < n; ++j)
            if (g.degree[j] > 0) place[j] = m++;
        Eigen::MatrixXd N = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t e = g.Jc[j]; e < g.Jc[j + 1]; ++e) {
                const std::size_t p = g.Ir[e];
                if (place[p] == n || place[j] == n) continue;
                N(static_cast<Eigen::Index>(place[p]), static_cast<Eigen::Index>(place[j])) +=
                    static_cast<double>(g.Pr[e] / std::sqrt(g.degree[p] * g.degree[j]));
            }
        std::vector<double> mu(n - m, 0.0);
        if (m > 0) {
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(N, Eigen::EigenvaluesOnly);
            for (Eigen::Index i = 0; i < eigen.eigenvalues().size(); ++i) mu.push_back(1 - eigen.eigenvalues()[i]);
        }
        std::sort(mu.begin(), mu.end());
        if (verbose())
            for (std::size_t t = 0; t < k; ++t)
                std::fprintf(stderr, "  lambda(%zu) = %.17g, dense %.17g\n", t + 1, static_cast<double>(value[t]), mu[t]);
        // Below: the returned vectors span a space whose Rayleigh quotients
        // lie above the spectrum's, up to their residuals and Gram defect.
        // Above: an eigenvalue missed by the Krylov space is searched for by
        // a rough run (lanczos::checkTol), so one that close may stay missed.
        const double below = 1e-6 + 8 * static_cast<double>(k) * s.tol;
        const double above = 2 * torvanel::ncut::lanczos::checkTol + below;
        for (std::size_t t = 0; t < k; ++t)
            if (!(static_cast<double>(value[t]) >= mu[t] - below && static_cast<double>(value[t]) <= mu[t] + above))
                fail("lambda differs from the dense spectrum",
                     format("lambda(%g) = %.17g, dense %.17g", static_cast<double>(t + 1), static_cast<double>(value[t]), mu[t]));
    }

    if (s.splitMinSize > 0 && info != nullptr)
        checkSplit(g, Y + n, s.splitMinSize, field(info, "split"), doubleScalar(info, "splitNcut"));
}

// Products with W that a solve may take (those of a 96-node ring are
// about 400) before the stand-in's interrupt stops it.
constexpr std::size_t watchdogPolls = 1000;

// Distinct stand-ins for whatever the host left in the output slots.
char slotMarks[4];
mxArray* slotMark(int i) { return reinterpret_cast<mxArray*>(&slotMarks[i]); }

void runOne(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const int nrhs = in.byte() % 5, nlhs = in.byte() % 5;
    // An interrupt after the polls the byte says, or else after
    // watchdogPolls: a solve that long (Lanczos restarts running out on an
    // ill-conditioned graph, say) ends as interrupted, checked as any.
    const std::uint8_t interruptByte = in.byte();
    const std::size_t pollsAllowed = (interruptByte & 0x0f) == 0x0f ? interruptByte >> 4 : watchdogPolls;

    DecodedW W = decodeW(in);
    std::string kSummary, optionsSummary;
    std::vector<Array> slots;
    slots.push_back(std::move(W.array));
    slots.push_back(decodeK(in, W.n, kSummary));
    slots.push_back(decodeOptions(in, W.n, optionsSummary));
    slots.push_back(Array(mxCreateDoubleScalar(1)));
    description = "nrhs " + std::to_string(nrhs) + " nlhs " + std::to_string(nlhs) + " interrupt after " +
                  std::to_string(pollsAllowed) + " polls; " + W.summary +
                  "; " + kSummary + "; " + optionsSummary;

    std::vector<mxArray*> raw;
    for (const Array& a : slots) raw.push_back(a.get());
    OptionsSeen seen;
    std::size_t k = 0;
    const Judgement judgement = judge(nlhs, nrhs, raw, seen, k);
    const bool valid = judgement.must.empty();

    // Exactly nrhs inputs and max(nlhs, 1) output slots, on the heap, so that
    // AddressSanitizer sees any access past them.
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[static_cast<std::size_t>(nrhs)]);
    for (int i = 0; i < nrhs; ++i) prhs[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(i)];
    const int outSlots = nlhs > 1 ? nlhs : 1;
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[static_cast<std::size_t>(outSlots)]);
    for (int i = 0; i < outSlots; ++i) plhs[static_cast<std::size_t>(i)] = slotMark(i);

    const std::size_t liveBefore = mexhost::liveArrays(), pollsBefore = mexhost::interruptPolls();
    mexhost::interruptAfter(pollsAllowed);
    std::string error;
    bool refused = false;
    try {
        mexhost::call(nlhs, plhs.get(), nrhs, prhs.get());
    } catch (const mexhost::Error& e) {
        refused = true;
        error = e.what();
    } catch (...) {
        fail("an exception other than the host's error escaped mexFunction");
    }
    mexhost::setInterruptPending(false);
    const std::size_t polls = mexhost::interruptPolls() - pollsBefore;

    if (verbose()) {
        std::fprintf(stderr, "%s: %s (%zu polls)\n", description.c_str(), refused ? error.c_str() : "solved", polls);
        const mxArray* w = raw[0];
        if (mxIsSparse(w) && mxGetM(w) == mxGetN(w)) {
            double total = 0;
            for (std::size_t e = 0; e < mxGetJc(w)[mxGetN(w)] && e < mxGetNzmax(w); ++e) total += mxGetPr(w)[e];
            std::fprintf(stderr, "  sum of the stored values: %.17g\n", total);
        }
        if (mxIsSparse(w) && std::getenv("TORVANEL_FUZZ_VERBOSE")[0] == '2')
            for (std::size_t j = 0; j < mxGetN(w); ++j)
                for (std::size_t e = mxGetJc(w)[j]; e < mxGetJc(w)[j + 1] && e < mxGetNzmax(w); ++e)
                    std::fprintf(stderr, "  W(%zu,%zu) = %.17g\n", mxGetIr(w)[e], j, mxGetPr(w)[e]);
    }

    // Interrupts: the call stops at the first poll that finds one pending,
    // and only a solve polls. Work beyond the small components (one of more
    // nodes than they hold, with vectors of lambda > 0 to find) polls.
    if (!valid && polls != 0) fail("a refused call polled for interrupts");
    const bool stopped = polls > pollsAllowed;
    if (stopped && polls != pollsAllowed + 1) fail("the solve went on polling after an interrupt");
    if (stopped != (refused && error == msg::interrupted))
        fail(stopped ? "an interrupt did not stop the call" : "Interrupted without an interrupt", error);
    const bool solved = !refused || error == msg::notConverged || error == msg::interrupted;
    if (valid && solved) {
        const Graph g = analyse(raw[0]);
        if (k > g.components && g.largest > torvanel::ncut::pieces::smallComponent && polls == 0)
            fail("an iterative solve never polled for interrupts");
    }

    for (int i = 0; i < outSlots; ++i)
        if (refused && plhs[static_cast<std::size_t>(i)] != slotMark(i)) fail("a refused call wrote an output slot");
    if (refused) {
        if (!isKnownMessage(error)) fail("not a known message:", error);
        if (error == msg::internalError || error == msg::noMemory) fail("the solver failed:", error);
        if (error == msg::notConverged || error == msg::interrupted) {
            if (!valid) fail("a solve of a call that should be refused with:", judgement.must.front());
        } else if (!judgement.allows(error)) {
            fail("refusal whose condition does not hold:",
                 error + (valid ? std::string(" (the call is valid)") : " (expected: " + std::string(judgement.must.front()) + ")"));
        }
        if (mexhost::liveArrays() != liveBefore) fail("a refused call left arrays alive");
        return;
    }
    if (!valid) fail("accepted a call that should be refused with:", judgement.must.front());

    // Outputs: Y always (the host's first slot exists for nlhs = 0), lambda
    // and info when asked for, and nothing else alive.
    for (int i = 0; i < outSlots; ++i)
        if ((i < std::max(nlhs, 1)) == (plhs[static_cast<std::size_t>(i)] == slotMark(i)))
            fail("output slot written or left", std::to_string(i));
    std::vector<Array> outputs;
    for (int i = 0; i < std::max(nlhs, 1); ++i) outputs.emplace_back(plhs[static_cast<std::size_t>(i)]);
    const bool withSplit = seen.given(5) && nlhs >= 3;
    const std::size_t expectedArrays = 1 + (nlhs >= 2 ? 1 : 0) + (nlhs >= 3 ? (withSplit ? 13 : 11) : 0);
    if (mexhost::liveArrays() != liveBefore + expectedArrays)
        fail("a solved call left other arrays than its outputs",
             std::to_string(mexhost::liveArrays() - liveBefore) + " vs " + std::to_string(expectedArrays));

    Solved s{k, torvanel::ncut::defaultTol, 0, 0};
    if (seen.given(1)) realScalar(seen.value[1], s.tol);
    if (seen.given(0)) s.threadsAsked = static_cast<std::size_t>(std::min(1e6, firstElement(seen.value[0])));
    if (withSplit) s.splitMinSize = static_cast<std::size_t>(std::min(1e15, firstElement(seen.value[5])));
    checkOutputs(analyse(raw[0]), nlhs, plhs.get(), s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t liveAtStart = mexhost::liveArrays();
    runOne(data, size);
    if (mexhost::liveArrays() != liveAtStart) fail("arrays created during the call were not all destroyed");
    return 0;
}
