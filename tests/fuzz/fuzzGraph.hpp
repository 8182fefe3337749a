// The weight matrices W and the scalar and odd option values that the
// fuzzers of ncutEigs's and ncutPartition's bindings decode from their input
// bytes, and the documented checks of W that both oracles share (W's class,
// pointers, rows, symmetry, weights and degrees, judged from the arrays).
#pragma once

#include "ncutEigsContract.hpp"

#include "fuzzBytes.hpp"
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

namespace fuzzGraph {

namespace msg = torvanel::ncut::messages;
using fuzzBytes::ByteReader;
using fuzzBytes::Rng;

struct Destroy {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

// ---------------------------------------------------------------------------
// Decoding.

const double specials[] = {0.0, -0.0, -1.0, NAN, INFINITY, -INFINITY, 1e-300, 1e300, 4.9e-324, 1.5, 1e-160, 1e160,
                           std::numeric_limits<double>::max()};
constexpr std::size_t specialCount = sizeof specials / sizeof specials[0];

// One stored entry of W while it is built: rows may be anything, in any order.
struct Entry {
    std::size_t row;
    double value;
};

// A symmetric W of n nodes from the shape and palette, as columns of
// entries with rows ascending.
inline std::vector<std::vector<Entry>> symmetricColumns(std::size_t n, std::uint8_t shape, std::uint8_t parameter,
                                                 std::uint8_t palette, std::uint8_t isolation, Rng& rng)
{
    std::vector<double> weight(n * n, 0.0);  // n*n, column major
    std::vector<std::uint8_t> stored(n * n); // n*n
    // Weights keep the sum of all degrees finite (palette 7 aside): the
    // closed-form vector of lambda = 0 divides by it.
    auto draw = [&]() -> double {
        switch (palette % 8) {
        case 0: return 1.0;
        case 1: return 1.0 - rng.uniform(); // (0, 1]
        case 2: return static_cast<double>(rng.below(4)); // 0: a stored zero
        case 3: return std::pow(10.0, 12 * rng.uniform() - 6);
        case 4: return rng.below(16) == 0 ? specials[rng.below(specialCount)] : 1.0;
        case 5: return (1.0 - rng.uniform()) * 1e-150;
        case 6: return (1.0 - rng.uniform()) * 1e150;
        default: return std::numeric_limits<double>::max() / static_cast<double>(1 + rng.below(4)); // degrees overflow
        }
    };
    auto edge = [&](std::size_t p, std::size_t j) {
        if (p >= n || j >= n) return;
        const double w = draw();
        weight[n * j + p] = weight[n * p + j] = w;
        stored[n * j + p] = stored[n * p + j] = 1;
    };
    const std::size_t q = parameter;
    switch (shape % 8) {
    case 0: { // random, about 1 + q%8 neighbours per node
        const double p = std::min(1.0, static_cast<double>(1 + q % 8) / static_cast<double>(std::max<std::size_t>(n, 1)));
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < j; ++i)
                if (rng.uniform() < p) edge(i, j);
        break;
    }
    case 1: // a path, or a ring
        for (std::size_t j = 1; j < n; ++j) edge(j - 1, j);
        if (q & 1 && n > 2) edge(0, n - 1);
        break;
    case 2: { // a grid of 1 + q%16 rows
        const std::size_t rows = 1 + q % 16;
        for (std::size_t j = 0; j < n; ++j) {
            if (j % rows + 1 < rows) edge(j, j + 1);
            edge(j, j + rows);
        }
        break;
    }
    case 3: { // pieces of 1 + q%8 nodes: cliques, or paths when bit 3 is set
        const std::size_t size = 1 + q % 8;
        for (std::size_t start = 0; start < n; start += size)
            for (std::size_t j = start; j < std::min(n, start + size); ++j)
                for (std::size_t i = start; i < j; ++i)
                    if (!(q & 8) || i + 1 == j) edge(i, j);
        break;
    }
    case 4: // a star around node q % n
        for (std::size_t j = 0; j < n; ++j)
            if (j != q % n) edge(q % n, j);
        break;
    case 5: { // two dense halves joined by one edge
        const std::size_t half = n / 2;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < j; ++i)
                if ((i < half) == (j < half) && rng.below(3) != 0) edge(i, j);
        if (half > 0 && half < n) edge(half - 1, half);
        break;
    }
    case 6: // complete
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < j; ++i) edge(i, j);
        break;
    default: // a path cut with probability 2^-(1 + q%8) at each edge: components of many sizes
        for (std::size_t j = 1; j < n; ++j)
            if (rng.below(std::size_t{2} << (q % 8)) != 0) edge(j - 1, j);
        break;
    }
    // Isolated nodes: none, about one in eight, half, or all.
    const std::size_t isolate = isolation % 4;
    if (isolate > 0)
        for (std::size_t j = 0; j < n; ++j) {
            const bool drop = isolate == 3 || (isolate == 2 && rng.below(2) == 0) || (isolate == 1 && rng.below(8) == 0);
            if (!drop) continue;
            for (std::size_t p = 0; p < n; ++p) stored[n * j + p] = stored[n * p + j] = 0;
        }
    // Self-loops (bit 2) on about a third of the nodes; stored zeros (bit 3) on the diagonal elsewhere.
    for (std::size_t j = 0; j < n; ++j) {
        if (isolation & 4 && rng.below(3) == 0) {
            weight[n * j + j] = palette % 8 == 7 ? 1.0 : draw();
            stored[n * j + j] = 1;
        } else if (isolation & 8 && !stored[n * j + j]) {
            weight[n * j + j] = 0.0;
            stored[n * j + j] = 1;
        }
    }
    std::vector<std::vector<Entry>> columns(n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = 0; p < n; ++p)
            if (stored[n * j + p]) columns[j].push_back({p, weight[n * j + p]});
    return columns;
}

// The faults that act on the columns: each on whatever the earlier ones left.
inline void spoilColumns(std::vector<std::vector<Entry>>& columns, std::uint8_t kind, std::size_t where, std::size_t value)
{
    const std::size_t n = columns.size();
    if (n == 0) return;
    std::vector<Entry>& column = columns[where % n];
    const std::size_t j = where % n;
    const double values[] = {2.0, 0.5, NAN, -1.0, INFINITY, 0.0, 1e300, 4.9e-324};
    switch (kind) {
    case 1: // one entry's value changed, its mirror not
        if (!column.empty()) column[value % column.size()].value = values[(value >> 8) % 8];
        break;
    case 2: // one entry removed
        if (!column.empty()) column.erase(column.begin() + static_cast<std::ptrdiff_t>(value % column.size()));
        break;
    case 3: { // one entry added on one side: a non-zero (asymmetric) or a stored zero (symmetric)
        const std::size_t p = value % n;
        const bool zero = (value >> 8) & 1;
        auto at = std::lower_bound(column.begin(), column.end(), p,
                                   [](const Entry& e, std::size_t r) { return e.row < r; });
        if (at == column.end() || at->row != p) column.insert(at, {p, zero ? 0.0 : 1.0});
        break;
    }
    case 4: // two neighbouring rows swapped: unsorted
        if (column.size() >= 2) {
            const std::size_t k = 1 + value % (column.size() - 1);
            std::swap(column[k], column[k - 1]);
        }
        break;
    case 5: { // one entry duplicated, on one side or on both (then symmetric in sum)
        if (column.empty()) break;
        const std::size_t k = value % column.size();
        const Entry e = column[k];
        column.insert(column.begin() + static_cast<std::ptrdiff_t>(k), e);
        if ((value >> 8) & 1 && e.row != j && e.row < n) {
            std::vector<Entry>& mirror = columns[e.row];
            for (std::size_t m = 0; m < mirror.size(); ++m)
                if (mirror[m].row == j) {
                    mirror.insert(mirror.begin() + static_cast<std::ptrdiff_t>(m), mirror[m]);
                    break;
                }
        }
        break;
    }
    case 6: { // a row out of range
        if (column.empty()) break;
        const std::size_t rows[] = {n, n + 1, std::numeric_limits<std::size_t>::max(),
                                    std::numeric_limits<std::size_t>::max() / 2 + 1};
        column[value % column.size()].row = rows[(value >> 8) % 4];
        break;
    }
    case 7: { // one entry and its mirror set to one value: symmetric, maybe no weight
        if (column.empty()) break;
        Entry& e = column[value % column.size()];
        e.value = values[(value >> 8) % 8];
        if (e.row < n && e.row != j)
            for (Entry& m : columns[e.row])
                if (m.row == j) m.value = e.value;
        break;
    }
    default: break;
    }
}

struct DecodedW {
    Array array;
    std::size_t n = 0;
    std::string summary;
};

// W (slot 0). kind%16: 0-10 the compressed columns built above (faults
// included), 11 full double, 12 complex sparse, 13 non-square sparse,
// 14 single full, 15 a cell. The size byte's top bits choose the range of n:
// 0-7, 0-31, 0-63 (components small enough for the dense solve of each), and
// with bit 5 also set 65-96 (the Lanczos iteration on the larger ones),
// unless maxNodes is below that (then n % (maxNodes + 1)).
inline DecodedW decodeW(ByteReader& in, std::size_t maxNodes = 96)
{
    const std::uint8_t kind = in.byte() % 16, size = in.byte(), shape = in.byte(), parameter = in.byte();
    const std::uint8_t palette = in.byte(), isolation = in.byte(), slack = in.byte();
    Rng rng(in.dword());
    std::size_t n;
    switch (size >> 6) {
    case 0: n = size % 8; break;
    case 1: n = size % 32; break;
    case 2: n = size % 64; break;
    default: n = size & 0x20 ? 65 + size % 32 : size % 64; break;
    }
    if (n > maxNodes) n %= maxNodes + 1;
    std::vector<std::vector<Entry>> columns = symmetricColumns(n, shape, parameter, palette, isolation, rng);
    const std::size_t faults = in.byte() % 5;
    std::vector<std::uint8_t> jcFaults; // kind 8: column pointers broken after the build
    std::vector<std::size_t> jcWhere, jcValue;
    for (std::size_t f = 0; f < faults; ++f) {
        const std::uint8_t faultKind = in.byte() % 9;
        const std::size_t where = in.word(), value = in.word();
        if (faultKind == 8) {
            jcFaults.push_back(faultKind);
            jcWhere.push_back(where);
            jcValue.push_back(value);
        } else {
            spoilColumns(columns, faultKind, where, value);
        }
    }

    DecodedW out;
    out.n = n;
    char summary[160];
    std::snprintf(summary, sizeof summary, "W kind %u n %zu shape %u/%u palette %u isolation %u faults %zu", kind, n,
                  shape % 8, parameter, palette % 8, isolation, faults);
    out.summary = summary;
    if (kind == 11) {
        out.array.reset(mxCreateDoubleMatrix(n, n, mxREAL));
        return out;
    }
    if (kind == 14) {
        out.array.reset(mxCreateNumericMatrix(n, n, mxSINGLE_CLASS, mxREAL));
        return out;
    }
    if (kind == 15) {
        out.array.reset(mxCreateCellMatrix(n, n));
        return out;
    }
    std::size_t entries = 0;
    for (const auto& column : columns) entries += column.size();
    const std::size_t nzmax = entries + slack % 4;
    out.array.reset(mxCreateSparse(kind == 13 ? n + 1 : n, n, nzmax, kind == 12 ? mxCOMPLEX : mxREAL));
    mwIndex* const Jc = mxGetJc(out.array.get());
    mwIndex* const Ir = mxGetIr(out.array.get());
    double* const Pr = mxGetPr(out.array.get());
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        Jc[j] = k;
        for (const Entry& e : columns[j]) {
            Ir[k] = e.row;
            Pr[k++] = e.value;
        }
    }
    Jc[n] = k;
    // The capacity past Jc[n] holds garbage that must never be read as entries.
    for (; k < mxGetNzmax(out.array.get()); ++k) {
        Ir[k] = static_cast<mwIndex>(rng.next());
        Pr[k] = NAN;
    }
    for (std::size_t f = 0; f < jcFaults.size(); ++f) {
        const std::size_t j = jcWhere[f] % (n + 1);
        switch (jcValue[f] % 4) {
        case 0: Jc[0] = 1 + jcValue[f] / 4 % 2; break;          // a first pointer past 0
        case 1: Jc[j] = (j < n ? Jc[j + 1] : Jc[j]) + 1; break; // a decreasing pointer
        case 2: Jc[n] = mxGetNzmax(out.array.get()) + 1; break; // past the capacity
        default: Jc[n] = std::numeric_limits<mwIndex>::max(); break;
        }
    }
    return out;
}

// A numeric scalar of the class the byte picks, holding x (converted as
// MATLAB's conversion would, which the oracle never relies on: it reads
// the stored element back).
inline Array numericScalar(std::uint8_t classPick, double x)
{
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT16_CLASS,
                                        mxINT32_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS, mxINT64_CLASS};
    const mxClassID c = classes[classPick % 8];
    Array a(mxCreateNumericMatrix(1, 1, c, mxREAL));
    void* d = mxGetData(a.get());
    const double clamped = std::isnan(x) ? 0.0 : std::max(-1e18, std::min(1e18, x));
    switch (c) {
    case mxDOUBLE_CLASS: *static_cast<double*>(d) = x; break;
    case mxSINGLE_CLASS: *static_cast<float*>(d) = static_cast<float>(std::max(-1e38, std::min(1e38, x))); break;
    case mxINT8_CLASS: *static_cast<std::int8_t*>(d) = static_cast<std::int8_t>(std::max(-128.0, std::min(127.0, clamped))); break;
    case mxUINT16_CLASS: *static_cast<std::uint16_t*>(d) = static_cast<std::uint16_t>(std::max(0.0, std::min(65535.0, clamped))); break;
    case mxINT32_CLASS: *static_cast<std::int32_t*>(d) = static_cast<std::int32_t>(std::max(-2e9, std::min(2e9, clamped))); break;
    case mxUINT64_CLASS: *static_cast<std::uint64_t*>(d) = static_cast<std::uint64_t>(std::max(0.0, clamped)); break;
    case mxLOGICAL_CLASS: *static_cast<mxLogical*>(d) = x != 0; break;
    default: *static_cast<std::int64_t*>(d) = static_cast<std::int64_t>(clamped); break;
    }
    return a;
}

// Arrays that are no number: the same few for k and every option.
inline Array oddValue(std::uint8_t pick)
{
    switch (pick % 8) {
    case 0: return Array(mxCreateString("2"));
    case 1: return Array(mxCreateCellMatrix(1, 1));
    case 2: { // complex 1
        Array a(mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX));
        *mxGetPr(a.get()) = 1;
        return a;
    }
    case 3: { // sparse 1
        Array a(mxCreateSparse(1, 1, 1, mxREAL));
        mxGetJc(a.get())[1] = 1;
        *mxGetPr(a.get()) = 1;
        return a;
    }
    case 4: { // [1 2]
        Array a(mxCreateDoubleMatrix(1, 2, mxREAL));
        mxGetPr(a.get())[0] = 1;
        mxGetPr(a.get())[1] = 2;
        return a;
    }
    case 5: { // a struct
        const char* names[] = {"x"};
        return Array(mxCreateStructMatrix(1, 1, 1, names));
    }
    case 6: return Array(mxCreateDoubleMatrix(0, 0, mxREAL));
    default: return Array(mxCreateLogicalMatrix(1, 0));
    }
}

inline bool isNumericOrLogical(const mxArray* a) { return mxIsNumeric(a) || mxIsLogical(a); }

// Element 0 of a numeric or logical array, read in its own class.
inline double firstElement(const mxArray* a)
{
    const void* d = mxGetData(a);
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return *static_cast<const double*>(d);
    case mxSINGLE_CLASS: return static_cast<double>(*static_cast<const float*>(d));
    case mxINT8_CLASS: return *static_cast<const std::int8_t*>(d);
    case mxUINT8_CLASS: return *static_cast<const std::uint8_t*>(d);
    case mxINT16_CLASS: return *static_cast<const std::int16_t*>(d);
    case mxUINT16_CLASS: return *static_cast<const std::uint16_t*>(d);
    case mxINT32_CLASS: return *static_cast<const std::int32_t*>(d);
    case mxUINT32_CLASS: return *static_cast<const std::uint32_t*>(d);
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const std::int64_t*>(d));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const std::uint64_t*>(d));
    case mxLOGICAL_CLASS: return *static_cast<const mxLogical*>(d) ? 1.0 : 0.0;
    default: std::abort(); // callers pass numeric or logical arrays
    }
}

// A real full numeric (or logical) array of one element.
inline bool realScalar(const mxArray* a, double& x)
{
    if (!isNumericOrLogical(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1) return false;
    x = firstElement(a);
    return true;
}

inline bool positiveInteger(const mxArray* a)
{
    double x;
    return realScalar(a, x) && std::isfinite(x) && x >= 1 && x == std::floor(x);
}

// The messages the call may raise: those of the first check (in the
// documented order) whose condition holds; empty when the call is valid.
// `maybe` collects messages that may be raised where the rows of W are not
// increasing in a column (hosts always keep them so; the contract may then
// report the matrix as not symmetric, or take it as the sum of its entries).
struct Judgement {
    std::vector<const char*> must;
    std::vector<const char*> maybe;
    bool allows(const std::string& m) const
    {
        for (const char* a : must)
            if (m == a) return true;
        for (const char* a : maybe)
            if (m == a) return true;
        return false;
    }
};

// The W checks: class and shape; pointers; rows in range and symmetry;
// weights; degrees. Null when W passes.
inline const char* judgeW(const mxArray* W, Judgement& out)
{
    // A struct is the grid form; the only one made here (oddValue's) holds
    // the unknown field x.
    if (mxIsStruct(W)) return mxGetNumberOfElements(W) != 1 ? msg::gridClass : msg::gridFields;
    if (mxGetClassID(W) != mxDOUBLE_CLASS || mxIsComplex(W) || !mxIsSparse(W) || mxGetM(W) != mxGetN(W))
        return msg::matrixClass;
    const std::size_t n = mxGetN(W), nzmax = mxGetNzmax(W);
    const mwIndex* Jc = mxGetJc(W);
    const mwIndex* Ir = mxGetIr(W);
    const double* Pr = mxGetPr(W);
    if (Jc[0] != 0) return msg::matrixClass;
    for (std::size_t j = 0; j < n; ++j)
        if (Jc[j + 1] < Jc[j]) return msg::matrixClass;
    if (Jc[n] > nzmax) return msg::matrixClass;

    bool inRange = true, increasing = true;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k) {
            inRange = inRange && Ir[k] < n;
            increasing = increasing && (k == Jc[j] || Ir[k] > Ir[k - 1]);
        }
    if (!inRange) {
        out.must = {msg::matrixClass, msg::notSymmetric}; // which first depends on where the walk meets it
        return "";
    }
    // W(p,j) as the sum of its stored non-zeros (NaN equal to NaN).
    std::vector<double> sum(n * n, 0.0); // n*n, column major
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k)
            if (Pr[k] != 0) sum[n * j + Ir[k]] += Pr[k];
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = 0; p < j; ++p) {
            const double a = sum[n * j + p], b = sum[n * p + j];
            if (!(a == b || (std::isnan(a) && std::isnan(b)))) {
                out.must = {msg::notSymmetric};
                return "";
            }
        }
    if (!increasing) out.maybe.push_back(msg::notSymmetric);

    for (std::size_t k = 0; k < Jc[n]; ++k)
        if (!(Pr[k] >= 0 && Pr[k] <= std::numeric_limits<double>::max())) return msg::badWeights;
    double volume = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double d = 0; // in storage order, as sum(W) adds them
        for (std::size_t k = Jc[j]; k < Jc[j + 1]; ++k) d += Pr[k];
        volume += d;
        if (!std::isfinite(d) || !std::isfinite(volume)) return msg::infiniteDegree; // the degrees or their total
    }
    return nullptr;
}

} // namespace fuzzGraph
