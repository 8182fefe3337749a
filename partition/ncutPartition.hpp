// The partition of a graph into segments of low k-way normalized cut,
//   ncut = sum over segments s of cut(s) / vol(s),
// by one of two methods or the better of both:
//   recursive  recursive two-way cuts (recursiveBipartition.hpp);
//   kway       the multiclass discretization of the leading eigenvectors
//              (kwayDiscretize.hpp) into maxSegments segments, or, where
//              the caller gives an over-segmentation (labels), that one
//              merged into maxSegments, small segments merged and single
//              nodes moved as the discretization's are, whichever has the
//              lower cut; then the merge of every two segments whose
//              two-way cut is maxNcut or more (the recursive method would
//              not have split them);
//   automatic  both, the k-way one asked for as many segments as the
//              recursive one made (and no maxNcut merges); it is kept when
//              it has as many segments and a lower ncut.
#pragma once

#include "kwayDiscretize.hpp"
#include "recursiveBipartition.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <vector>

namespace torvanel::partition {

enum class Method { recursive, kway, automatic };

// The k-way discretization's settings (see KwayOptions): restarts from 8
// first rows, each dropping up to 7 trailing vectors (no fewer than the
// segments), the vectors discretized into as many segments and merged.
// On regionImage's 321x481 grey image any of 24 to 32 vectors so gives the
// true regions; one run does only for some counts.
constexpr std::size_t kwayRestarts = 8, kwayFewerVectors = 7;

// The k-way method uses at most this many columns of start: each
// alternation of the discretization costs about 2 n q^2 for the rotated
// rows and an SVD of q^3 and more, so that its work grows with q^3 where
// q nears n, and regions that are not the cheapest cuts were found within
// 32 vectors on the region images.
constexpr std::size_t maxKwayVectors = 63;

struct Choice {
    Method method = Method::recursive;                            // the method whose labels were kept
    bool kwayFromLabels = false;                                  // the k-way labels came from the caller's
    double recursiveNcut = std::numeric_limits<double>::quiet_NaN(); // NaN: not run
    double kwayNcut = std::numeric_limits<double>::quiet_NaN();
};

namespace detail {

// The caller's over-segmentation given (labels 1 .. c, one per node) merged
// into k segments as a discretization's are: pairs merged at the least
// k-way cut, segments below minSize merged into their best neighbour,
// single nodes moved while that lowers the cut.
template <typename View>
KwayResult fromLabels(const View& W, const double* degree, const double* given, std::size_t k,
                      const KwayOptions& options, const kwayDetail::StopPoll& stopped)
{
    kwayDetail::Candidate merged;
    const std::size_t n = nodeCount(W);
    merged.label.resize(n);
    std::size_t c = 0;
    for (std::size_t j = 0; j < n; ++j) {
        merged.label[j] = static_cast<std::uint32_t>(given[j] - 1);
        c = std::max<std::size_t>(c, merged.label[j] + 1);
    }
    kwayDetail::mergeAndMove(W, degree, c, k, options, nullptr, stopped, merged);
    KwayResult result;
    result.interrupted = merged.stopped;
    result.labels = std::move(merged.label);
    result.segments = merged.segments;
    result.ncut = merged.ncut;
    result.mergedNcut = merged.mergedNcut;
    result.moves = merged.moves;
    return result;
}

// The k-way method into labels (1, 2, ...): Y = [1 / sqrt(vol V), start]
// (the lambda = 0 vector first, as ncutEigs gives it) discretized into
// `segments`; where given (n labels 1, 2, ..., else null), the caller's
// over-segmentation merged into as many, kept instead when it has more
// segments, or as many and a lower cut; then the merges of maxNcut (none
// when it is Inf). fromGiven says whether the given labels were kept.
template <typename View>
Status kwayPartition(const View& W, const double* start, std::size_t startCount, const double* given,
                     std::size_t segments, double maxNcut, const Options& options, double* labels, Report& report,
                     bool& fromGiven)
{
    const std::size_t n = nodeCount(W);
    report = Report{};
    fromGiven = false;
    std::fill(labels, labels + n, 1.0);
    if (n == 0) return Status::done;
    std::vector<double> degree(n, 0.0); // n: d_j = sum_p W(p, j)
    double volume = 0;
    std::size_t entries = 0;
    for (std::size_t j = 0; j < n; ++j) {
        forEachEntry(W, j, [&](std::size_t, double w) { degree[j] += w; });
        volume += degree[j];
        entries += storedEntries(W, j);
    }
    // maxNcut 0 splits nothing, as in the recursive method.
    if (!(maxNcut > 0)) {
        report.segments = 1;
        report.threads = 1;
        return Status::done;
    }
    const std::size_t q = std::min(startCount, maxKwayVectors);
    const std::size_t m = q + 1;
    std::vector<double> Y(n * m); // n-by-m
    std::fill(Y.begin(), Y.begin() + static_cast<std::ptrdiff_t>(n), volume > 0 ? 1 / std::sqrt(volume) : 1.0);
    std::copy(start, start + n * q, Y.begin() + static_cast<std::ptrdiff_t>(n));

    KwayOptions kway;
    kway.segments = std::min(std::max<std::size_t>(1, segments), n);
    kway.overSegments = m;
    kway.restarts = kwayRestarts;
    kway.fewerVectors = std::min(kwayFewerVectors, m > kway.segments ? m - kway.segments : 0);
    kway.minSize = std::max<std::size_t>(1, options.minSize);
    kway.threads = ncut::threadCount(options.solve.threads, entries);
    kway.interrupted = options.solve.interrupted;
    kway.interruptContext = options.solve.interruptContext;
    // The given labels are merged and moved on a thread of their own while
    // the restarts run (on one thread, after them): they need nothing of the
    // discretization. That thread reads `stop`, which the calling thread
    // raises when the host asks it to stop; returning early, the future's
    // destructor waits for the thread, which then ends at its next poll.
    std::atomic<bool> stop{false};
    const kwayDetail::StopPoll hostPoll{&stop, kway.interrupted, kway.interruptContext};
    const kwayDetail::StopPoll flagPoll{&stop};
    const bool threaded = given != nullptr && kway.threads > 1;
    const auto mergeGiven = [&] {
        return fromLabels(W, degree.data(), given, kway.segments, kway, threaded ? flagPoll : hostPoll);
    };
    std::future<KwayResult> fromGivenLabels;
    if (threaded) fromGivenLabels = std::async(std::launch::async, mergeGiven);
    KwayResult result = kwayDiscretize(W, degree.data(), Y.data(), m, kway);
    if (result.interrupted) {
        stop = true;
        return Status::interrupted;
    }
    Y = std::vector<double>(); // its memory back before the moves (on one thread) and the merges
    if (given != nullptr) {
        if (threaded)
            while (fromGivenLabels.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready && !hostPoll()) {
            }
        if (hostPoll()) return Status::interrupted;
        KwayResult other = threaded ? fromGivenLabels.get() : mergeGiven();
        if (other.interrupted) return Status::interrupted;
        if (other.segments > result.segments || (other.segments == result.segments && other.ncut < result.ncut)) {
            result = std::move(other);
            fromGiven = true;
        }
    }
    std::size_t count = result.segments;
    if (std::isfinite(maxNcut)) {
        bool done = true;
        ncut::ColumnPool pool(kway.threads);
        count = kwayDetail::mergeWeak(W, degree.data(), result.labels, count, maxNcut, hostPoll, done, &pool);
        if (!done) return Status::interrupted;
    }

    std::vector<std::size_t> label(result.labels.begin(), result.labels.end()); // n
    for (std::size_t j = 0; j < n; ++j) labels[j] = static_cast<double>(label[j] + 1);
    report.segments = count;
    report.ncut = detail::kWayNcut(W, label, count);
    report.threads = std::min(kway.threads, kwayRestarts);
    return Status::done;
}

} // namespace detail

// Segments W's nodes into labels (n entries: 1, 2, ...) by method; start as
// recursiveBipartition takes it (the k-way method uses all its columns);
// given: an over-segmentation for the k-way method (n labels 1, 2, ...) or
// null. choice says which method's labels were kept and the ncut of each run.
template <typename View>
Status ncutPartition(const View& W, const double* start, std::size_t startCount, const double* given,
                     const Options& options, Method method, double* labels, Report& report, Choice& choice)
{
    choice = Choice{};
    if (method == Method::kway) {
        const Status status = detail::kwayPartition(W, start, startCount, given, options.maxSegments, options.maxNcut,
                                                    options, labels, report, choice.kwayFromLabels);
        choice.method = Method::kway;
        choice.kwayNcut = report.ncut;
        return status;
    }
    const Status status = recursiveBipartition(W, start, startCount, options, labels, report);
    choice.recursiveNcut = report.ncut;
    if (status != Status::done || method == Method::recursive || report.segments < 2) return status;

    std::vector<double> kwayLabels(nodeCount(W)); // n
    Report kwayReport;
    bool fromGiven = false;
    const Status kwayStatus =
        detail::kwayPartition(W, start, startCount, given, report.segments, std::numeric_limits<double>::infinity(),
                              options, kwayLabels.data(), kwayReport, fromGiven);
    if (kwayStatus != Status::done) return kwayStatus;
    choice.kwayNcut = kwayReport.ncut;
    choice.kwayFromLabels = fromGiven;
    if (kwayReport.segments == report.segments && kwayReport.ncut < report.ncut) {
        std::copy(kwayLabels.begin(), kwayLabels.end(), labels);
        kwayReport.products = report.products; // the solves the recursive run made still count
        kwayReport.solves = report.solves;
        kwayReport.threads = report.threads;
        report = kwayReport;
        choice.method = Method::kway;
    }
    return Status::done;
}

} // namespace torvanel::partition
