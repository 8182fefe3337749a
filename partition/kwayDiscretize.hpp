// A k-way partition of a graph from its leading generalized eigenvectors:
// the multiclass spectral discretization of Yu and Shi (2003), "Multiclass
// spectral clustering", ICCV. The rows of the eigenvector block are scaled
// to unit length, and a discrete partition matrix and an orthogonal
// rotation are found by alternation: each node takes the column of its
// largest entry in the rotated rows, then the rotation is the orthogonal
// Procrustes fit (an SVD) of the rows to that partition. Around it: a
// discretization into more segments than asked for, merged pair by pair
// into k at the least normalized cut; the merging of segments below a
// minimum size; passes of single-node moves between segments, each lowering
// the normalized cut; and restarts from different first rows, the result of
// lowest k-way normalized cut kept.
//
// More vectors and segments than k are what a graph needs whose regions
// are not the cheapest cuts: on a smooth ramp background the leading
// vectors are the ramp's modes, and a region of low contrast enters the
// span only further on. On regionImage's 321x481 grey image (radius 5) 90%
// of its ellipse's indicator lies in the first 21 vectors, 40% in the first
// 10, and 4 vectors into 4 segments give an ncut 4.2 times the regions'
// (adjusted Rand index 0.26). Any of 24 to 32 vectors, discretized into as
// many segments and merged, with 8 restarts and fewerVectors 7, give the
// regions themselves; a single run does for some counts only (22, 28, 29).
//
// The k-way normalized cut of labels l is
//   ncut = sum over segments s of cut(s) / vol(s),
//   cut(s) = sum of W(p, j) over l(j) = s, l(p) != s,   vol(s) = sum of d_j over l(j) = s,
// a segment of no volume adding nothing. The restarts run at once, each on
// a share of the threads: its discretization's products and P'X, its cuts
// and volumes and its graphs of segments on a pool, the sums over fixed
// node ranges added in range order; its merges and single-node moves on
// its own thread. The same input gives the same bits on any thread count.
#pragma once

#include "eigenSerial.hpp"
#include "segmentMerge.hpp"
#include "sparseSymmetric.hpp" // ncut::forEachRun, for linksOf's using-declaration
#include "weightView.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <future>
#include <limits>
#include <vector>

namespace torvanel::partition {

struct KwayOptions {
    std::size_t segments = 2;      // k: at most this many segments
    std::size_t overSegments = 0;  // discretize into this many (when above k), then merge into k
    std::size_t restarts = 1;      // Yu and Shi's iteration from this many first rows
    std::size_t fewerVectors = 0;  // restarts also drop up to this many trailing vectors (and over-segments)
    std::size_t minSize = 1;       // segments of fewer nodes merge into a neighbour
    std::size_t maxIterations = 200; // of each discretization (66 taken with 28 vectors on the 321x481 region image)
    std::size_t refinePasses = 50; // passes of single-node moves (0: none)
    // Restarts run this many at a time, each on a thread of its own (with
    // 22 bytes per node of its own, and 64 per node on a boundary: refine's
    // kept sums); threads beyond the restarts are shared out among them,
    // for their passes over all nodes. The result does not depend on it.
    std::size_t threads = 1;
    // Those passes sum over fixed ranges of this many nodes, then add the
    // ranges' sums in order: the same bits on any thread count (one range:
    // the serial sums). A multiple of 4096, discretize's chunk, keeps its
    // products' chunks those of one range over all nodes.
    std::size_t rangeNodes = 16384;
    // Polled on the calling thread between steps; true stops the call (the
    // result then says interrupted). Null: never.
    bool (*interrupted)(void* context) = nullptr;
    void* interruptContext = nullptr;
};

struct KwayResult {
    std::vector<std::uint32_t> labels; // n: segment of each node, 0 .. segments-1
    std::size_t segments = 0;          // segments in labels (every label below it used)
    double ncut = 0;                   // k-way normalized cut of labels
    double mergedNcut = 0;             // before the single-node moves (after the merges)
    std::size_t restart = 0;           // the restart that gave the result
    std::size_t iterations = 0;        // its discretization's alternations
    std::size_t moves = 0;             // its single-node moves
    bool interrupted = false;          // stopped by the poll: the rest is unspecified
};

namespace kwayDetail {

// A run's stop poll: the run on the calling thread asks the host (and then
// raises the flag), runs on other threads read the flag.
struct StopPoll {
    std::atomic<bool>* flag;
    bool (*interrupted)(void* context) = nullptr; // null on other threads
    void* context = nullptr;
    bool operator()() const
    {
        if (interrupted != nullptr && !flag->load(std::memory_order_relaxed) && interrupted(context)) flag->store(true);
        return flag->load(std::memory_order_relaxed);
    }
};

// cut(s) and vol(s) of labels l over W, d (n entries each):
//   cut(s) = sum_{l(j) = s} sum_{l(p) != s} W(p, j),   vol(s) = sum_{l(j) = s} d_j,
// summed in j order over each range of rangeNodes nodes, the ranges' sums
// then added in order (on the pool where given).
template <typename View>
void cutsAndVolumes(const View& W, const double* degree, const std::uint32_t* label, std::size_t segments,
                    std::vector<double>& cut, std::vector<double>& volume, ncut::ColumnPool* pool = nullptr,
                    std::size_t rangeNodes = KwayOptions{}.rangeNodes)
{
    const std::size_t n = nodeCount(W);
    const std::size_t size = std::max<std::size_t>(1, rangeNodes);
    const std::size_t ranges = rangeCount(n, size);
    const auto sum = [&](std::size_t j0, std::size_t j1, double* cutOf, double* volumeOf) {
        for (std::size_t j = j0; j < j1; ++j) {
            const std::uint32_t s = label[j];
            volumeOf[s] += degree[j];
            double out = 0;
            forEachEntry(W, j, [&](std::size_t p, double w) {
                if (label[p] != s) out += w;
            });
            cutOf[s] += out;
        }
    };
    cut.assign(segments, 0.0);
    volume.assign(segments, 0.0);
    if (ranges <= 1) {
        sum(0, n, cut.data(), volume.data());
        return;
    }
    std::vector<double> partial(2 * segments * ranges, 0.0); // ranges by (cut, vol): each range's sums
    forEachTask(pool, ranges, [&](std::size_t, std::size_t t) {
        double* const cutOf = partial.data() + 2 * segments * t;
        sum(t * size, std::min(n, (t + 1) * size), cutOf, cutOf + segments);
    });
    for (std::size_t t = 0; t < ranges; ++t)
        for (std::size_t s = 0; s < segments; ++s) {
            cut[s] += partial[2 * segments * t + s];
            volume[s] += partial[2 * segments * t + segments + s];
        }
}

// sum_s cut(s) / vol(s) over the segments of positive volume.
inline double ncutOf(const std::vector<double>& cut, const std::vector<double>& volume)
{
    double ncut = 0;
    for (std::size_t s = 0; s < cut.size(); ++s)
        if (volume[s] > 0) ncut += cut[s] / volume[s];
    return ncut;
}

// Index of the largest entry of column i of B (the first of equal ones).
inline std::uint32_t argmaxColumn(const Eigen::MatrixXd& B, Eigen::Index i)
{
    const double* const b = B.col(i).data();
    Eigen::Index best = 0;
    for (Eigen::Index c = 1; c < B.rows(); ++c)
        if (b[c] > b[best]) best = c;
    return static_cast<std::uint32_t>(best);
}

// Yu and Shi's iteration on the unit rows X (n by r) for c segments from
// first row `first`: X(i, :) = scale_i Xt(0:r-1, i)' (Xt held m by n, node
// i's row its column i; scale_i the inverse length of its first r entries,
// 0 for none), so that fewer leading vectors need no copy of the rows.
// Initial rotation: R(:, 1) = X(first, :)', then R(:, t) is the row least
// aligned with those taken, argmin_i sum_{u<t} |X(i,:) R(:, u)|. Then, until
// the partition repeats: l(i) = argmax_t (X R)(i, t) (of Xt's rows R, the
// positive scale leaving the largest in place); with P the n-by-c indicator
// of l and P'X = U S V' (thin SVD), R = V U'. Returns the alternations made.
// The labels and P'X are formed on the pool (null: this thread), P'X as
// partial sums over the node ranges of rangeNodes, added in range order.
inline std::size_t discretize(const Eigen::MatrixXd& Xt, Eigen::Index r, const Eigen::VectorXd& scale, std::size_t c,
                              Eigen::Index first, std::size_t maxIterations, std::size_t rangeNodes,
                              ncut::ColumnPool* pool, const StopPoll& stopped, std::vector<std::uint32_t>& label)
{
    const Eigen::Index m = r;
    const Eigen::Index n = Xt.cols();
    const Eigen::Index cols = static_cast<Eigen::Index>(c);
    const auto rows = Xt.topRows(m);
    Eigen::MatrixXd R = Eigen::MatrixXd::Zero(m, cols);
    R.col(0) = rows.col(first) * scale(first);
    Eigen::RowVectorXd alignment = Eigen::RowVectorXd::Zero(n);
    for (Eigen::Index t = 1; t < cols; ++t) {
        alignment += (R.col(t - 1).transpose() * rows).cwiseAbs().cwiseProduct(scale.transpose());
        Eigen::Index pick = 0;
        for (Eigen::Index i = 1; i < n; ++i)
            if (alignment(i) < alignment(pick)) pick = i;
        R.col(t) = rows.col(pick) * scale(pick);
    }
    label.assign(static_cast<std::size_t>(n), 0);
    std::vector<std::uint32_t> previous;
    std::size_t iterations = 0;
    // (X R)' is formed chunk nodes at a time from each range's start (a
    // range of a multiple of chunk nodes: the chunks of one range over all).
    constexpr Eigen::Index chunk = 4096;
    const Eigen::Index size = static_cast<Eigen::Index>(std::max<std::size_t>(1, rangeNodes));
    const std::size_t ranges = rangeCount(static_cast<std::size_t>(n), static_cast<std::size_t>(size));
    const std::size_t parts = pool != nullptr ? pool->parts() : 1;
    std::vector<Eigen::MatrixXd> Bt(parts, Eigen::MatrixXd(cols, std::min(chunk, size))); // parts, c by chunk each
    std::vector<Eigen::MatrixXd> XtPof(ranges, Eigen::MatrixXd(m, cols)); // ranges, m by c each: the range's (P'X)'
    for (;;) {
        forEachTask(pool, ranges, [&](std::size_t part, std::size_t t) {
            const Eigen::Index j0 = static_cast<Eigen::Index>(t) * size, j1 = std::min(n, j0 + size);
            Eigen::MatrixXd& B = Bt[part];
            for (Eigen::Index i0 = j0; i0 < j1; i0 += chunk) {
                const Eigen::Index len = std::min(chunk, j1 - i0);
                B.leftCols(len).noalias() = R.transpose() * rows.middleCols(i0, len);
                for (Eigen::Index i = 0; i < len; ++i) label[static_cast<std::size_t>(i0 + i)] = argmaxColumn(B, i);
            }
        });
        if (label == previous || iterations == maxIterations || stopped()) break;
        previous = label;
        ++iterations;
        // (P'X)', the sum of the rows of each segment: m by c.
        forEachTask(pool, ranges, [&](std::size_t, std::size_t t) {
            const Eigen::Index j0 = static_cast<Eigen::Index>(t) * size, j1 = std::min(n, j0 + size);
            Eigen::MatrixXd& S = XtPof[t];
            S.setZero();
            for (Eigen::Index i = j0; i < j1; ++i) S.col(label[static_cast<std::size_t>(i)]) += rows.col(i) * scale(i);
        });
        Eigen::MatrixXd XtP = XtPof[0];
        for (std::size_t t = 1; t < ranges; ++t) XtP += XtPof[t];
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(XtP, Eigen::ComputeThinU | Eigen::ComputeThinV);
        R = svd.matrixU() * svd.matrixV().transpose(); // (P'X)' = V S U'
    }
    return iterations;
}

// The links of node j to each segment, its own entry left out:
// link[s] = sum_{p != j, l(p) = s} W(p, j); touched lists the segments set.
// The column is read in runs: GCC left a per-entry lambda holding the
// search of touched a call per entry.
template <typename View>
void linksOf(const View& W, const std::uint32_t* label, std::size_t j, std::vector<double>& link,
             std::vector<std::uint32_t>& touched)
{
    using Row = ncut::ViewIndex<View>;
    using ncut::forEachRun; // a template of that name in scope: C++17 then finds the view's by ADL
    for (std::uint32_t s : touched) link[s] = 0;
    touched.clear();
    forEachRun<Row>(W, j, [&](const Row* rows, const double* weights, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t p = static_cast<std::size_t>(rows[k]);
            if (p == j) continue;
            const std::uint32_t s = label[p];
            if (link[s] == 0 && std::find(touched.begin(), touched.end(), s) == touched.end()) touched.push_back(s);
            link[s] += weights[k];
        }
    });
}

// A boundary node's sums over its column, kept while neither it nor a
// neighbour moves: its weight to other segments and its links to the
// segments it touches (up to cachedLinks of them), in linksOf's order.
constexpr std::size_t cachedLinks = 4;
struct NodeSums {
    double out = 0;
    std::size_t count = 0; // segments touched; above cachedLinks the links are not kept
    std::uint32_t segment[cachedLinks] = {};
    double link[cachedLinks] = {};
};

// Passes over the nodes in order, each node moved from its segment a to the
// neighbouring segment b that lowers the normalized cut most, if any does
// and a keeps minSize nodes. With e the node's weight to the others,
// L(s) its links to segment s and d its degree:
//   cut'(a) = cut(a) - e + 2 L(a),   vol'(a) = vol(a) - d,
//   cut'(b) = cut(b) + e - 2 L(b),   vol'(b) = vol(b) + d,
// the others unchanged. A move is taken when it lowers the ncut by more
// than 64 eps of it (rounding of the updated sums cannot make it cycle);
// the sums are recomputed after each pass. Only nodes with a neighbour in
// another segment have a move to weigh: a node found without one is
// skipped until a neighbour moves (the same moves as visiting every node,
// for a pass over the boundary's entries instead of all of W's). A
// boundary node's column sums are kept from pass to pass until it or a
// neighbour moves (the late passes move tens of nodes of a boundary of
// thousands: without them each pass summed every boundary column twice).
// Returns the moves made (stopped: between passes).
template <typename View>
std::size_t refine(const View& W, const double* degree, std::vector<std::uint32_t>& label, std::size_t segments,
                   std::size_t minSize, std::size_t passes, const StopPoll& stopped)
{
    const std::size_t n = nodeCount(W);
    std::vector<double> cut, volume;
    std::vector<std::size_t> size(segments, 0); // segments
    for (std::uint32_t l : label) ++size[l];
    std::vector<double> link(segments, 0.0); // segments
    std::vector<std::uint32_t> touched;
    const std::size_t keep = std::max<std::size_t>(minSize, 1);
    std::size_t moves = 0;
    std::vector<char> active(n, 1); // n: may have a neighbour in another segment
    std::vector<char> stale(n, 1);  // n: its sums not kept, or it or a neighbour moved since
    constexpr std::uint32_t noSlot = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> slot(n, noSlot); // n: where its sums are kept
    std::vector<NodeSums> kept;                 // one per node that was found on a boundary
    for (std::size_t pass = 0; pass < passes && !stopped(); ++pass) {
        // cut(s) and vol(s) as cutsAndVolumes gives them: a node without a
        // neighbour elsewhere adds 0 to its segment's cut (and is let be).
        cut.assign(segments, 0.0);
        volume.assign(segments, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t s = label[j];
            volume[s] += degree[j];
            if (!active[j]) continue;
            if (!stale[j]) {
                cut[s] += kept[slot[j]].out;
                continue;
            }
            double out = 0;
            bool boundary = false;
            forEachEntry(W, j, [&](std::size_t p, double w) {
                if (label[p] != s) {
                    out += w;
                    boundary = true;
                }
            });
            cut[s] += out;
            active[j] = boundary;
            if (!boundary || (slot[j] == noSlot && kept.size() == noSlot)) continue;
            if (slot[j] == noSlot) {
                slot[j] = static_cast<std::uint32_t>(kept.size());
                kept.emplace_back();
            }
            NodeSums& sums = kept[slot[j]];
            sums.out = out;
            linksOf(W, label.data(), j, link, touched);
            sums.count = touched.size();
            if (sums.count <= cachedLinks)
                for (std::size_t t = 0; t < sums.count; ++t) {
                    sums.segment[t] = touched[t];
                    sums.link[t] = link[touched[t]];
                }
            stale[j] = 0;
        }
        const double slack = 64 * std::numeric_limits<double>::epsilon() * ncutOf(cut, volume);
        std::size_t moved = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (!active[j]) continue;
            const std::uint32_t a = label[j];
            if (stale[j] || kept[slot[j]].count > cachedLinks) {
                linksOf(W, label.data(), j, link, touched);
            } else {
                const NodeSums& sums = kept[slot[j]];
                for (std::uint32_t s : touched) link[s] = 0;
                touched.assign(sums.segment, sums.segment + sums.count);
                for (std::size_t t = 0; t < sums.count; ++t) link[sums.segment[t]] = sums.link[t];
            }
            if (std::find_if(touched.begin(), touched.end(), [&](std::uint32_t s) { return s != a; }) == touched.end()) {
                active[j] = 0;
                continue;
            }
            if (size[a] <= keep) continue;
            double others = 0;
            for (std::uint32_t s : touched) others += link[s];
            const double d = degree[j];
            const double before = ratio(cut[a], volume[a]);
            const double cutA = cut[a] - others + 2 * link[a];
            const double afterA = ratio(cutA, volume[a] - d);
            std::uint32_t best = a;
            double bestChange = -slack;
            for (std::uint32_t b : touched) {
                if (b == a) continue;
                const double change = afterA + ratio(cut[b] + others - 2 * link[b], volume[b] + d) - before -
                                      ratio(cut[b], volume[b]);
                if (change < bestChange) {
                    bestChange = change;
                    best = b;
                }
            }
            if (best == a) continue;
            cut[best] += others - 2 * link[best];
            volume[best] += d;
            cut[a] = cutA;
            volume[a] -= d;
            --size[a];
            ++size[best];
            label[j] = best;
            ++moved;
            stale[j] = 1;
            forEachEntry(W, j, [&](std::size_t p, double) {
                active[p] = 1;
                stale[p] = 1;
            });
        }
        moves += moved;
        if (moved == 0) break;
    }
    return moves;
}

// The columns of A scaled to unit length, those of zero length left 0.
inline Eigen::MatrixXd unitColumns(const Eigen::MatrixXd& A)
{
    Eigen::MatrixXd B = A;
    for (Eigen::Index i = 0; i < B.cols(); ++i) {
        const double length = B.col(i).norm();
        if (length > 0 && std::isfinite(length)) B.col(i) /= length;
        else B.col(i).setZero();
    }
    return B;
}

// One restart's result (see kwayDiscretize).
struct Candidate {
    std::vector<std::uint32_t> label; // n
    std::size_t segments = 0;
    double ncut = 0, mergedNcut = 0;
    std::size_t iterations = 0, moves = 0;
    bool stopped = false; // by the poll: the rest is unspecified
};

// out.label's c segments (0 .. c-1, some perhaps empty) merged into k at
// the least k-way cut, those below minSize merged into their best
// neighbour, then single nodes moved; out's segments, cuts and moves set
// (out.stopped when the poll stopped it).
template <typename View>
void mergeAndMove(const View& W, const double* degree, std::size_t c, std::size_t k,
                  const KwayOptions& options, ncut::ColumnPool* pool, const StopPoll& stopped, Candidate& out)
{
    std::size_t count = renumber(out.label, c);
    bool done = true;
    count = mergeDown(W, degree, out.label, count, k, stopped, done, pool);
    if (done) count = mergeSmall(W, degree, out.label, count, options.minSize, stopped, done, pool);
    if (!done || stopped()) {
        out.stopped = true;
        return;
    }
    std::vector<double> cut, volume;
    cutsAndVolumes(W, degree, out.label.data(), count, cut, volume, pool, options.rangeNodes);
    out.mergedNcut = ncutOf(cut, volume);
    out.moves = refine(W, degree, out.label, count, options.minSize, options.refinePasses, stopped);
    if (stopped()) {
        out.stopped = true;
        return;
    }
    out.segments = renumber(out.label, count);
    cutsAndVolumes(W, degree, out.label.data(), out.segments, cut, volume, pool, options.rangeNodes);
    out.ncut = ncutOf(cut, volume);
}

// Restart r of kwayDiscretize: Yu and Shi's iteration from its first row
// on its leading vectors, the merges and the moves.
template <typename View>
Candidate restart(const View& W, const double* degree, const Eigen::MatrixXd& Xt, const std::vector<char>& live,
                  std::size_t k, std::size_t r, const KwayOptions& options, ncut::ColumnPool& pool,
                  const StopPoll& stopped)
{
    const std::size_t n = nodeCount(W), m = static_cast<std::size_t>(Xt.rows());
    const double golden = 0.6180339887498949;
    const std::size_t t = std::min(r % (options.fewerVectors + 1), m - 1);
    const std::size_t c = std::max(k, std::min(options.overSegments > t ? options.overSegments - t : 0, n));
    const double place = 0.5 + static_cast<double>(r) * golden;
    std::size_t first = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * (place - std::floor(place))));
    while (!live[first]) first = (first + 1) % n;
    Candidate out;
    // The inverse lengths of the rows' first m - t entries (1 for all of
    // them: Xt's columns are of unit length or 0).
    const Eigen::Index kept = static_cast<Eigen::Index>(m - t);
    Eigen::VectorXd scale = Eigen::VectorXd::Ones(Xt.cols());
    if (t > 0)
        for (Eigen::Index i = 0; i < Xt.cols(); ++i) {
            const double length = Xt.col(i).head(kept).norm();
            scale(i) = length > 0 && std::isfinite(length) ? 1 / length : 0.0;
        }
    out.iterations = discretize(Xt, kept, scale, c, static_cast<Eigen::Index>(first), options.maxIterations,
                                options.rangeNodes, &pool, stopped, out.label);
    if (stopped()) {
        out.stopped = true;
        return out;
    }
    mergeAndMove(W, degree, c, k, options, &pool, stopped, out);
    return out;
}

} // namespace kwayDetail

// Y: n by m, column major (leading dimension n), the generalized
// eigenvectors of (D - W) y = lambda D y of the m smallest lambda (the
// lambda = 0 ones included), as ncutEigs gives them; degree: n entries, d_j
// = sum_p W(p, j); W: any weight view (weightView.hpp), read in place. Options: see KwayOptions. The
// result holds at most options.segments segments (fewer where segments
// came out empty or merged), labels 0 .. segments-1 each used, and their
// k-way normalized cut.
//
// Restart r uses the leading m - t columns of Y, t = r mod (fewerVectors + 1)
// (at least one), discretizes them into max(k, overSegments - t) segments
// from row floor(n frac(1/2 + r g)), g = (sqrt 5 - 1) / 2 (rows spread over
// the nodes, the next nonzero row where that one is 0), merges them into k,
// merges those below minSize and moves single nodes; the result of least
// ncut is kept (the first on ties). More restarts add to the ones taken
// before, so they never give a higher ncut. Rows of Y that are 0 take
// segment 0 in the discretization. A result
// does not depend on the sign or an orthogonal mixing of Y's columns,
// beyond rounding: the rows' lengths and the products X R are unchanged.
template <typename View>
KwayResult kwayDiscretize(const View& W, const double* degree, const double* Y, std::size_t m,
                          const KwayOptions& options)
{
    const std::size_t n = nodeCount(W);
    KwayResult result;
    result.labels.assign(n, 0);
    if (n == 0) return result;
    const std::size_t k = std::max<std::size_t>(1, std::min(options.segments, n));

    // X = Diag(|Y(i, :)|)^-1 Y, rows of zero length left 0, held as its
    // transpose (each node's row contiguous).
    const Eigen::Map<const Eigen::MatrixXd> eigenvectors(Y, static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(m));
    const Eigen::MatrixXd Xt = kwayDetail::unitColumns(eigenvectors.transpose());
    std::vector<char> live(n, 0); // n: rows of positive length
    for (std::size_t i = 0; i < n; ++i) live[i] = Xt.col(static_cast<Eigen::Index>(i)).squaredNorm() > 0;

    std::size_t segments = 1;
    if (k > 1 && m > 0 && std::find(live.begin(), live.end(), 1) != live.end()) {
        const std::size_t restarts = std::max<std::size_t>(1, options.restarts);
        const std::size_t threads = std::max<std::size_t>(1, std::min(options.threads, restarts));
        std::vector<kwayDetail::Candidate> candidates(restarts);
        std::atomic<bool> stop{false};
        const kwayDetail::StopPoll polled{&stop, options.interrupted, options.interruptContext};
        const kwayDetail::StopPoll flagged{&stop};
        // Waves of `threads` restarts: the calling thread runs the first of
        // each, polling the host in its loops, and polls it while it waits
        // for the others, which read the flag. Restart i of a wave of w runs
        // on a pool of its share of options.threads, threads / w, and one
        // more for i < threads mod w.
        const std::size_t allThreads = std::max<std::size_t>(1, options.threads);
        for (std::size_t wave = 0; wave < restarts && !polled(); wave += threads) {
            const std::size_t end = std::min(restarts, wave + threads);
            const std::size_t w = end - wave;
            const auto share = [&](std::size_t r) { return allThreads / w + (r - wave < allThreads % w ? 1 : 0); };
            std::vector<std::future<void>> others;
            for (std::size_t r = wave + 1; r < end; ++r)
                others.push_back(std::async(std::launch::async, [&, r] {
                    ncut::ColumnPool pool(share(r));
                    candidates[r] = kwayDetail::restart(W, degree, Xt, live, k, r, options, pool, flagged);
                }));
            {
                ncut::ColumnPool pool(share(wave));
                candidates[wave] = kwayDetail::restart(W, degree, Xt, live, k, wave, options, pool, polled);
            }
            for (std::future<void>& f : others) {
                while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) polled();
                f.get();
            }
        }
        if (polled()) {
            result.interrupted = true;
            return result;
        }
        std::size_t best = 0; // the least ncut, the first on ties
        for (std::size_t r = 1; r < restarts; ++r)
            if (candidates[r].ncut < candidates[best].ncut) best = r;
        kwayDetail::Candidate& chosen = candidates[best];
        result.labels = std::move(chosen.label);
        segments = chosen.segments;
        result.ncut = chosen.ncut;
        result.mergedNcut = chosen.mergedNcut;
        result.restart = best;
        result.iterations = chosen.iterations;
        result.moves = chosen.moves;
    }
    result.segments = segments;
    if (segments == 1) result.mergedNcut = result.ncut = 0; // nothing is cut
    return result;
}

} // namespace torvanel::partition
