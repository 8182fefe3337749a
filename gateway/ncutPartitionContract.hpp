// ncutPartition's argument contract, shared by its host bindings:
//
//   [labels, info] = ncutPartition(W, start, options)
//
// W as ncutEigs takes it; start the n-by-q leading nontrivial generalized
// eigenvectors of W (q >= 1, real, finite), the first that of the second
// smallest lambda; options maxSegments, maxNcut, minSize, threads, method
// ('recursive', 'kway' or 'auto') and labels (an over-segmentation for the
// k-way method: one positive integer per node). The checks run in this
// order; the first that fails gives the message.
#pragma once

#include "ncutEigsContract.hpp"
#include "ncutPartition.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace torvanel::partition {

namespace messages {
using namespace ncut::messages;
constexpr const char* startMatrix = "start shall be a real finite double matrix of one row per node of W";
constexpr const char* unknownOption =
    "Options shall only hold maxSegments, maxNcut, minSize, threads, method and labels";
constexpr const char* maxSegmentsValue = "Option maxSegments shall be a positive integer";
constexpr const char* maxNcutValue = "Option maxNcut shall be a non-negative number";
constexpr const char* minSizeValue = "Option minSize shall be a positive integer";
constexpr const char* methodValue = "Option method shall be 'recursive', 'kway' or 'auto'";
constexpr const char* labelsValue = "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
} // namespace messages

constexpr int minInputs = 2, maxInputs = 3, maxOutputs = 2;

// A checked call: its weights W (in place) or the grid form's store, the
// start, the options.
template <typename Index>
struct PartitionCall {
    std::size_t n;        // the nodes
    bool onGrid;          // the grid form: store, else W
    SparseSymmetric<Index> W;
    grid::GridWeights store;
    const double* start; // n-by-startCount
    std::size_t startCount;
    Options options;
    Method method;
    const double* labels; // n, or null: the k-way method's over-segmentation
};

namespace detail {

// The options struct's message, or null when its fields are good; call's
// options, method and labels then hold them. n: the rows of W.
template <typename Index>
const char* readOptions(const ncut::OptionsView& options, std::size_t n, PartitionCall<Index>& call)
{
    using ncut::detail::isRealFullScalar;
    using ncut::detail::positiveInteger;
    if (!options.isStruct || options.numel != 1) return messages::optionsClass;
    const char* const names[] = {"maxSegments", "maxNcut", "minSize", "threads", "method", "labels"};
    constexpr std::size_t known = 6;
    const ncut::ValueView* given[known] = {}; // by names' order; null when absent or empty
    for (const ncut::FieldView& field : options.fields) {
        std::size_t which = 0;
        while (which < known && std::strcmp(field.name, names[which]) != 0) ++which;
        if (which == known) return messages::unknownOption;
        if (field.value.numel > 0) given[which] = &field.value;
    }
    Options& o = call.options;
    constexpr std::size_t countCap = std::size_t{1} << 52; // beyond any count of nodes
    if (given[0] && !positiveInteger(*given[0], countCap, o.maxSegments)) return messages::maxSegmentsValue;
    if (given[1]) {
        const ncut::ValueView& v = *given[1];
        if (!isRealFullScalar(v) || !(v.scalar >= 0)) return messages::maxNcutValue;
        o.maxNcut = v.scalar;
    }
    if (given[2] && !positiveInteger(*given[2], countCap, o.minSize)) return messages::minSizeValue;
    if (given[3] && !positiveInteger(*given[3], ncut::maxThreads, o.solve.threads)) return messages::threadsValue;
    if (given[4]) {
        const std::string& text = given[4]->text;
        if (text == "recursive") call.method = Method::recursive;
        else if (text == "kway") call.method = Method::kway;
        else if (text == "auto") call.method = Method::automatic;
        else return messages::methodValue;
    }
    if (given[5]) {
        const ncut::ValueView& v = *given[5];
        if (!v.isDouble || v.isComplex || v.isSparse || v.numel != n || v.data == nullptr) return messages::labelsValue;
        for (std::size_t j = 0; j < n; ++j) {
            const double l = v.data[j];
            if (!(l >= 1 && l <= static_cast<double>(n) && l == std::floor(l))) return messages::labelsValue;
        }
        call.labels = v.data;
    }
    return nullptr;
}

} // namespace detail

// The first failing check's message, or null when the call is good; call
// then describes it, the grid form's store built. options may be null (two
// inputs). May throw std::bad_alloc.
template <typename Index>
const char* checkCall(int nlhs, int nrhs, const ncut::WeightsView<Index>& W, const ncut::ValueView& start,
                      const ncut::OptionsView* options, PartitionCall<Index>& call)
{
    if (nrhs < minInputs) return messages::notEnoughInputs;
    if (nrhs > maxInputs) return messages::tooManyInputs;
    if (nlhs > maxOutputs) return messages::tooManyOutputs;

    // G's checks need no option; W's run on the options' threads. The
    // options' message comes after the weights' and start's.
    grid::GridTerms terms;
    call.onGrid = W.isStruct;
    if (call.onGrid)
        if (const char* message = ncut::checkGridForm(W.grid, terms)) return message;
    const std::size_t n = call.onGrid ? terms.M * terms.N : W.matrix.cols;
    call.n = n;
    call.options = Options{};
    call.method = Method::recursive;
    call.labels = nullptr;
    const char* const optionsMessage = options != nullptr ? detail::readOptions(*options, n, call) : nullptr;

    if (!call.onGrid)
        if (const char* message = ncut::checkWeights(W.matrix, call.options.solve.threads)) return message;

    if (!start.isDouble || start.isComplex || start.isSparse || start.ndims != 2 || start.rows != n ||
        start.cols < 1 || (n > 0 && start.data == nullptr))
        return messages::startMatrix;
    for (std::size_t e = 0; e < start.numel; ++e)
        if (!std::isfinite(start.data[e])) return messages::startMatrix;
    if (!call.onGrid) call.W = {n, W.matrix.Jc, W.matrix.Ir, W.matrix.Pr};
    call.start = start.data;
    call.startCount = start.cols;
    if (optionsMessage != nullptr || !call.onGrid) return optionsMessage;
    return ncut::buildGridForm(terms, call.options.solve.threads, call.store);
}

// Runs the partition of a checked call into labels (n entries), choice
// saying which method's labels they are: null on
// success, messages::interrupted when the call's interrupt poll stopped it,
// else the message to raise.
template <typename Index>
const char* partitionCall(const PartitionCall<Index>& call, double* labels, Report& report, Choice& choice) noexcept
{
    return ncut::detail::guarded([&]() -> const char* {
        const Status status =
            call.onGrid ? ncutPartition(grid::wholeView<std::size_t>(call.store), call.start, call.startCount, call.labels,
                                        call.options, call.method, labels, report, choice)
                        : ncutPartition(call.W, call.start, call.startCount, call.labels, call.options, call.method,
                                        labels, report, choice);
        switch (status) {
        case Status::done: return nullptr;
        case Status::interrupted: return messages::interrupted;
        case Status::notConverged: break;
        }
        return messages::notConverged;
    });
}

} // namespace torvanel::partition
