// The argument contract of ncutEigs, shared by every host binding:
//
//   [Y, lambda, info] = ncutEigs(W, k, options)
//
// A binding describes W, k and the options as views of the host's own data
// (no copy), runs checkCall, raises the host's error with the message it
// returns, creates the outputs, runs the solver on the checked call and,
// when the split option asks for it, the sweep cut of the solver's Y(:,2).
// Nothing here knows a host.
#pragma once

#include "gridFormContract.hpp"
#include "gridView.hpp"
#include "ncutArgumentViews.hpp"
#include "ncutEigs.hpp"
#include "ncutSplit.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace torvanel::ncut {

// The messages, fixed English, raised through the host's error operation,
// in the order the checks run.
namespace messages {
constexpr const char* notEnoughInputs = "Not enough input arguments";
constexpr const char* tooManyInputs = "Too many input arguments";
constexpr const char* tooManyOutputs = "Too many output arguments";
constexpr const char* matrixClass = "W shall be a real double sparse square matrix";
constexpr const char* notSymmetric = "W shall be symmetric";
constexpr const char* badWeights = "W shall hold finite non-negative weights";
constexpr const char* infiniteDegree = "W shall have finite column sums";
constexpr const char* kValue = "k shall be an integer from 1 to the size of W";
constexpr const char* optionsClass = "Options shall be a scalar struct";
constexpr const char* unknownOption = "Options shall only hold threads, tol, maxIterations, subspace, start and split";
constexpr const char* threadsValue = "Option threads shall be a positive integer";
constexpr const char* tolValue = "Option tol shall be a number between 0 and 1";
constexpr const char* maxIterationsValue = "Option maxIterations shall be a positive integer";
constexpr const char* subspaceValue = "Option subspace shall be a positive integer";
constexpr const char* startValue =
    "Option start shall be a real full double matrix of finite values with as many rows as W";
constexpr const char* splitValue = "Option split shall be a positive integer";
constexpr const char* splitK = "Option split needs k of at least 2";
constexpr const char* noMemory = "Not enough memory";
constexpr const char* notConverged = "The eigensolver did not converge";
constexpr const char* internalError = "Internal error in the eigensolver";
// Not raised as such in Octave, whose own interrupt the bindings pass on.
constexpr const char* interrupted = "Interrupted";
} // namespace messages

constexpr int minInputs = 2, maxInputs = 3, maxOutputs = 3;

// A checked call: its weights W (in place) or the grid form's store, k,
// the options.
template <typename Index>
struct NcutCall {
    std::size_t n;        // the nodes
    bool onGrid;          // the grid form: store, else W
    SparseSymmetric<Index> W;
    grid::GridWeights store;
    std::size_t k;
    Options options;
    std::size_t splitMinSize = 0; // the split option: the least side of the cut; 0 when not asked for
};

namespace detail {

inline bool isRealFullScalar(const ValueView& v)
{
    return v.isNumeric && !v.isComplex && !v.isSparse && v.numel == 1;
}

// A finite positive integer, as a count no larger than cap.
inline bool positiveInteger(const ValueView& v, std::size_t cap, std::size_t& count)
{
    if (!isRealFullScalar(v) || !(v.scalar >= 1 && std::isfinite(v.scalar)) || v.scalar != std::floor(v.scalar))
        return false;
    count = v.scalar >= static_cast<double>(cap) ? cap : static_cast<std::size_t>(v.scalar);
    return true;
}

// Whether row p (a host index) names a node below n.
template <typename Index>
bool rowInRange(Index p, std::size_t n)
{
    if constexpr (std::numeric_limits<Index>::is_signed)
        if (p < 0) return false;
    return static_cast<std::size_t>(p) < n;
}

// Column pointers that start at 0, never decrease and end within nzmax.
template <typename Index>
bool validPointers(const MatrixView<Index>& W)
{
    const Index* const Jc = W.Jc;
    if (Jc == nullptr || Jc[0] != 0) return false;
    for (std::size_t j = 0; j < W.cols; ++j)
        if (Jc[j + 1] < Jc[j]) return false;
    return static_cast<std::size_t>(Jc[W.cols]) <= W.nzmax && (Jc[W.cols] == 0 || (W.Ir != nullptr && W.Pr != nullptr));
}

inline bool sameWeight(double a, double b)
{
    return a == b || (a != a && b != b); // NaN is left to the weight check
}

// What one range of columns of W found: the message of the first of its
// columns that breaks the structure (a row out of range, rows not
// increasing, a non-zero W(p,j) above the diagonal without an equal W(j,p));
// the non-zeros above and below the diagonal; whether a weight is negative
// or not finite.
struct RangeCheck {
    const char* message = nullptr;
    std::size_t above = 0, below = 0;
    bool badWeight = false;
};

// The first position in [from, end) of column p whose row is row or more
// (the column's rows increasing), else end.
template <typename Index>
Index findRow(const Index* Ir, Index from, Index end, std::size_t row)
{
    while (from < end) {
        const Index middle = from + (end - from) / 2;
        if (static_cast<std::size_t>(Ir[middle]) < row) from = middle + 1;
        else end = middle;
    }
    return from;
}

// The checks of columns [j0, j1) of W, and degree[j] = sum_k Pr[k] in
// storage order. Each non-zero W(p,j), p < j, meets its mirror W(j,p) in
// column p: the first time by binary search, later from where the last
// search of that column ended (for fixed p the columns j come in order).
// cursor: j1-base entries, position + 1 in column p for p >= base, 0 unset.
template <typename Index>
void checkRange(const MatrixView<Index>& W, std::size_t j0, std::size_t j1, std::size_t base, Index* cursor,
                double* degree, RangeCheck& out)
{
    const std::size_t n = W.cols;
    const Index* const Jc = W.Jc;
    const Index* const Ir = W.Ir;
    const double* const Pr = W.Pr;
    std::size_t above = 0, below = 0; // counted here, not in out: the ranges' outs share cache lines
    bool badWeight = false;
    const auto finish = [&](const char* message) {
        out.message = message;
        out.above = above;
        out.below = below;
        out.badWeight = badWeight;
    };
    for (std::size_t j = j0; j < j1; ++j) {
        double d = 0;
        for (Index k = Jc[j]; k < Jc[j + 1]; ++k) {
            const Index row = Ir[k];
            if (!rowInRange(row, n)) return finish(messages::matrixClass);
            if (k > Jc[j] && !(Ir[k - 1] < row)) return finish(messages::notSymmetric);
            const double w = Pr[k];
            d += w;
            badWeight = badWeight || !(w >= 0 && w <= std::numeric_limits<double>::max());
            const std::size_t p = static_cast<std::size_t>(row);
            if (w == 0 || p == j) continue; // stored zeros count as absent
            if (p > j) {
                ++below;
                continue;
            }
            ++above;
            Index c;
            if (p < base) {
                c = findRow(Ir, Jc[p], Jc[p + 1], j);
            } else {
                Index& next = cursor[p - base];
                c = next == 0 ? findRow(Ir, Jc[p], Jc[p + 1], j) : next - 1;
                while (c < Jc[p + 1] && static_cast<std::size_t>(Ir[c]) < j) ++c;
                next = c + 1;
            }
            if (c == Jc[p + 1] || static_cast<std::size_t>(Ir[c]) != j || !sameWeight(Pr[c], w))
                return finish(messages::notSymmetric);
        }
        degree[j] = d;
    }
    finish(nullptr);
}

} // namespace detail

// The first failing check of W's message (a real double sparse square
// matrix, symmetric, of finite non-negative weights, finite degrees and a
// finite total), or null when W is good; the columns are checked by
// ranges on `threads` threads (0: the solver's default for W's stored
// entries), with the same message for any count.
//
// Symmetry: every non-zero above the diagonal has an equal mirror below it,
// and there are as many non-zeros below as above. With rows increasing in
// each column (as hosts keep them; a column whose rows do not increase is
// reported as asymmetric) the mirrors are distinct entries, so they are all
// the non-zeros below. Stored zeros count as absent.
template <typename Index>
const char* checkWeights(const MatrixView<Index>& W, std::size_t threads)
{
    if (!W.isDouble || W.isComplex || !W.isSparse || W.rows != W.cols || !detail::validPointers(W))
        return messages::matrixClass;
    const std::size_t n = W.cols;
    const Index* const Jc = W.Jc;
    ColumnPool pool(std::min({threadCount(threads, static_cast<std::size_t>(Jc[n])), std::max<std::size_t>(n, 1), maxThreads}));
    const std::size_t parts = pool.parts();
    const std::vector<std::size_t> bounds = balancedRanges(Jc, n, parts); // parts+1
    // Range t keeps cursors for the columns from base[t] = j0 - (j1 - j0)
    // on, those its mirrors mostly lie in on an image's band; below that it
    // searches.
    std::vector<std::size_t> base(parts);                   // parts
    std::vector<std::vector<Index>> cursors(parts);         // parts: j1 - base entries each
    std::vector<double> degree(n);                          // n
    std::vector<detail::RangeCheck> found(parts);           // parts
    for (std::size_t t = 0; t < parts; ++t) {
        const std::size_t j0 = bounds[t], j1 = bounds[t + 1];
        base[t] = j0 >= j1 - j0 ? j0 - (j1 - j0) : 0;
        cursors[t].assign(j1 - base[t], Index{0});
    }
    pool.run([&](std::size_t t) {
        detail::checkRange(W, bounds[t], bounds[t + 1], base[t], cursors[t].data(), degree.data(), found[t]);
    });
    std::size_t above = 0, below = 0;
    bool badWeight = false;
    for (const detail::RangeCheck& range : found) { // ranges in column order: the first failure is the first
        if (range.message != nullptr) return range.message;
        above += range.above;
        below += range.below;
        badWeight = badWeight || range.badWeight;
    }
    if (above != below) return messages::notSymmetric;
    if (badWeight) return messages::badWeights;
    // The solver's degrees, summed in the same order, and their total (the
    // volume its closed-form vectors are scaled by).
    double volume = 0;
    for (std::size_t j = 0; j < n; ++j) {
        volume += degree[j];
        if (!(degree[j] <= std::numeric_limits<double>::max()) || !(volume <= std::numeric_limits<double>::max()))
            return messages::infiniteDegree;
    }
    return nullptr;
}

namespace detail {

// The options struct's message, or null when its fields are good; o and
// splitMinSize then hold them. n: the rows of W.
inline const char* readOptions(const OptionsView& options, std::size_t n, Options& o, std::size_t& splitMinSize)
{
    if (!options.isStruct || options.numel != 1) return messages::optionsClass;
    const char* const names[] = {"threads", "tol", "maxIterations", "subspace", "start", "split"};
    constexpr std::size_t known = 6;
    const ValueView* given[known] = {}; // by names' order; null when absent or empty
    for (const FieldView& field : options.fields) {
        std::size_t which = 0;
        while (which < known && std::strcmp(field.name, names[which]) != 0) ++which;
        if (which == known) return messages::unknownOption;
        if (field.value.numel > 0) given[which] = &field.value;
    }
    constexpr std::size_t countCap = std::size_t{1} << 52; // beyond any count the solver can use
    if (given[0] && !positiveInteger(*given[0], maxThreads, o.threads)) return messages::threadsValue;
    if (given[1]) {
        const ValueView& tol = *given[1];
        if (!isRealFullScalar(tol) || !(tol.scalar > 0 && tol.scalar < 1)) return messages::tolValue;
        o.tol = tol.scalar;
    }
    if (given[2] && !positiveInteger(*given[2], countCap, o.maxIterations)) return messages::maxIterationsValue;
    if (given[3] && !positiveInteger(*given[3], countCap, o.subspace)) return messages::subspaceValue;
    if (given[4]) {
        const ValueView& start = *given[4];
        if (!start.isDouble || start.isComplex || start.isSparse || start.ndims != 2 || start.rows != n ||
            start.data == nullptr)
            return messages::startValue;
        for (std::size_t e = 0; e < start.numel; ++e)
            if (!std::isfinite(start.data[e])) return messages::startValue;
        o.start = start.data;
        o.startCount = start.cols;
    }
    if (given[5] && !positiveInteger(*given[5], countCap, splitMinSize)) return messages::splitValue;
    return nullptr;
}

} // namespace detail

// The first failing check's message, or null when the call is good; call
// then describes it. options may be null (two inputs). Index is the host's
// sparse index type.
// The pool of a call's passes over its weights: `threads` (0: the solver's
// default for its stored entries).
template <typename Index>
std::size_t callThreads(const NcutCall<Index>& call, std::size_t threads)
{
    const std::size_t entries = call.onGrid ? totalStoredEntries(grid::wholeView<std::size_t>(call.store))
                                            : static_cast<std::size_t>(call.W.Jc[call.n]);
    return std::min({threadCount(threads, entries), std::max<std::size_t>(call.n, 1), maxThreads});
}

// The first failing check's message, or null when the call is good; call
// then describes it, the grid form's store built. options may be null (two
// inputs). Index is the host's sparse index type. May throw std::bad_alloc.
template <typename Index>
const char* checkCall(int nlhs, int nrhs, const WeightsView<Index>& W, const ValueView& k, const OptionsView* options,
                      NcutCall<Index>& call)
{
    if (nrhs < minInputs) return messages::notEnoughInputs;
    if (nrhs > maxInputs) return messages::tooManyInputs;
    if (nlhs > maxOutputs) return messages::tooManyOutputs;

    // G's checks need no option; W's run on the options' threads. The
    // options' message comes after the weights' and k's.
    grid::GridTerms terms;
    call.onGrid = W.isStruct;
    if (call.onGrid)
        if (const char* message = checkGridForm(W.grid, terms)) return message;
    const std::size_t n = call.onGrid ? terms.M * terms.N : W.matrix.cols;
    call.n = n;
    call.options = Options{};
    call.splitMinSize = 0;
    const char* const optionsMessage =
        options != nullptr ? detail::readOptions(*options, n, call.options, call.splitMinSize) : nullptr;

    if (!call.onGrid)
        if (const char* message = checkWeights(W.matrix, call.options.threads)) return message;

    if (!detail::isRealFullScalar(k) || !(k.scalar >= 1) || k.scalar != std::floor(k.scalar) ||
        !(k.scalar <= static_cast<double>(n)))
        return messages::kValue;
    if (!call.onGrid) call.W = {n, W.matrix.Jc, W.matrix.Ir, W.matrix.Pr};
    call.k = static_cast<std::size_t>(k.scalar);

    if (optionsMessage != nullptr) return optionsMessage;
    if (call.splitMinSize > 0 && call.k < 2) return messages::splitK;
    return call.onGrid ? buildGridForm(terms, call.options.threads, call.store) : nullptr;
}

namespace detail {

// task()'s message (null on success), or the message of what it threw:
// nothing throws into the host.
template <typename Task>
const char* guarded(const Task& task) noexcept
{
    try {
        return task();
    } catch (const std::bad_alloc&) {
        return messages::noMemory;
    } catch (...) {
        return messages::internalError;
    }
}

} // namespace detail

// Runs the solver on a checked call into the host's outputs: null on
// success, messages::interrupted when the call's interrupt poll stopped it,
// else the message to raise.
template <typename Index>
const char* solveCall(const NcutCall<Index>& call, const Result& result, Report& report) noexcept
{
    return detail::guarded([&]() -> const char* {
        const Status status = call.onGrid ? solve(grid::wholeView<std::size_t>(call.store), call.k, call.options, result, report)
                                          : solve(call.W, call.k, call.options, result, report);
        switch (status) {
        case Status::converged: return nullptr;
        case Status::interrupted: return messages::interrupted;
        case Status::notConverged: break;
        }
        return messages::notConverged;
    });
}

// The sweep cut of y = Y(:,2) of a solved call (splitMinSize > 0) into side
// (n entries, the host's logical array): null on success, else the message
// to raise.
template <typename Index, typename Flag>
const char* splitCall(const NcutCall<Index>& call, const double* Y, Flag* side, double& ncut) noexcept
{
    return detail::guarded([&]() -> const char* {
        const std::size_t n = call.n;
        ColumnPool pool(callThreads(call, call.options.threads));
        ncut = call.onGrid ? sweepCut(grid::wholeView<std::size_t>(call.store), Y + n, call.splitMinSize, side, pool).ncut
                           : sweepCut(call.W, Y + n, call.splitMinSize, side, pool).ncut;
        return nullptr;
    });
}

} // namespace torvanel::ncut
