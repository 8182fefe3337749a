// Segmentation by recursive two-way normalized cuts (Shi and Malik 2000):
// the segment of least split cut is split next, while that cut is below
// maxNcut and there are fewer than maxSegments segments.
//
// A segment S is split along the second generalized eigenvector of its own
// weights W(S, S), (D_S - W_S) y = lambda D_S y, at the threshold of least
// normalized cut (sweepCut) with at least minSize nodes on each side. W(S, S)
// is never copied: each solve reads W in place through S's node list and a
// place array (the view's subsetView: W is any
// weight view of a whole graph, weightView.hpp). The
// two segments a split makes are solved at the same time, each on its share
// of the threads, and from 3 threads on, worker threads solve ahead the
// parts of the segments next in line (least split cut first), which are
// taken as they are when those segments are split; the results do not
// depend on the thread count. The
// solves' preconditioners share one coarsening of the whole W, each
// restricted to its segment's nodes, in place of a matching per segment.
//
// A segment whose graph falls apart is split between its pieces first (the
// most even cut between the largest pieces by volume and the rest, at
// normalized cut 0); when no such cut leaves minSize nodes on each side,
// its largest piece is split along its own vector and the rest stays on
// one side.
#pragma once

#include "ncutEigs.hpp"
#include "multigridHierarchy.hpp"
#include "ncutGraph.hpp"
#include "none.hpp"
#include "ncutSplit.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <chrono>
#include <cstddef>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace torvanel::partition {

using ncut::SparseSymmetric; // the host's W, the gateway's view


struct Options {
    std::size_t maxSegments = 4;
    double maxNcut = 0.15;
    std::size_t minSize = 1;
    // A segment's solve serves only its split: 1e-6 gives the splits of the
    // default tolerance on the sombrero with a third fewer products.
    double segmentTol = 1e-6;
    ncut::Options solve; // threads and the interrupt poll (its tol, start: unused)
};

struct Report {
    std::vector<double> ncuts; // the normalized cut of each split made, in order
    double ncut = 0;           // the k-way normalized cut of the result
    std::size_t segments = 1;
    std::size_t products = 0;  // products with W (or a subset) of the segments' solves (those of parts
                               // solved ahead once their segment is split: the same on any thread count)
    std::size_t solves = 0;
    std::size_t threads = 0;
};

enum class Status { done, notConverged, interrupted };

namespace detail {

// A segment's best split: side (one flag per member) true on the nodes that
// form the new segment; ncut Inf when no split is allowed.
struct Split {
    std::vector<char> side;
    double ncut = std::numeric_limits<double>::infinity();
};

// What one solve needs beyond its view: the whole image's vectors to start
// from, the threads and the poll.
struct SolveContext {
    const double* start; // N-by-startCount, column major (N the nodes of W)
    std::size_t startCount;
    std::size_t N;
    double tol;
    ncut::Options options; // threads and poll set by the caller
    std::size_t products = 0;
    std::size_t solves = 0;
};

// Points the place array at S's members: local[node[i]] = i.
inline void place(const std::vector<std::size_t>& node, std::vector<std::size_t>& local)
{
    for (std::size_t i = 0; i < node.size(); ++i) local[node[i]] = i;
}

// Segments of at most this many stored entries are solved on a compact copy
// (16 bytes an entry with 8-byte rows, 32 MB at most, two at a time): a
// subset's passes look up every entry's place and skip those outside, and
// a small segment's solve is hundreds of passes. On the sombrero reduced
// by 2 (35 k pixels, radius 5) the 28-segment bipartition took 0.73 s on
// the grid store's subsets and 0.55 s on the sparse W's, one thread.
constexpr std::size_t compactEntries = std::size_t{1} << 21;

// The two smallest eigenvectors of the view, started from the whole image's
// vectors on its nodes; component: its pieces, numbered by volume descending.
// False when the solve did not converge; throws ncut::detail::Interrupted
// when the poll stopped it.
template <typename View>
bool solveTwo(const View& S, SolveContext& context, std::vector<double>& Y, std::vector<double>& component,
              std::size_t& components)
{
    const std::size_t n = nodeCount(S);
    std::vector<double> start(n * context.startCount); // n-by-startCount: the start's rows of S
    for (std::size_t t = 0; t < context.startCount; ++t)
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t row = ncut::wholeNode(S, i);
            start[n * t + i] = context.start[context.N * t + row];
        }
    ncut::Options options = context.options;
    options.tol = context.tol;
    options.start = context.startCount > 0 ? start.data() : nullptr;
    options.startCount = context.startCount;
    Y.assign(n * 2, 0.0);
    component.assign(n, 0.0);
    std::vector<double> lambda(2);
    ncut::Report report;
    const ncut::Result result{Y.data(), lambda.data(), component.data(), nullptr};
    ncut::Status status;
    const std::size_t* const node = wholeNodes(S);
    const std::size_t entries = node != nullptr ? ncut::totalStoredEntries(S) : 0;
    if (node != nullptr && entries <= compactEntries) {
        // A small segment is solved on a compact copy of its columns (the
        // subset's entries in order, so the same sums), its coarsening
        // still restricted from W's through its nodes.
        using Index = ncut::ViewIndex<View>;
        std::vector<Index> Jc(n + 1, Index{0}); // n+1
        std::vector<Index> Ir;                  // Jc[n]
        std::vector<double> Pr;                 // Jc[n]
        Ir.reserve(entries);
        Pr.reserve(entries);
        for (std::size_t j = 0; j < n; ++j) {
            forEachEntry(S, j, [&](std::size_t p, double w) {
                Ir.push_back(static_cast<Index>(p));
                Pr.push_back(w);
            });
            Jc[j + 1] = static_cast<Index>(Ir.size());
        }
        options.coarseningNode = node;
        status = ncut::solve(ncut::SparseSymmetric<Index>{n, Jc.data(), Ir.data(), Pr.data()}, 2, options, result, report);
    } else {
        status = ncut::solve(S, 2, options, result, report);
    }
    context.products += report.products;
    ++context.solves;
    if (status == ncut::Status::interrupted) throw ncut::detail::Interrupted{};
    components = report.components;
    return status == ncut::Status::converged;
}

// The two-way normalized cut of S split into side and the rest,
//   cut(A, B) / vol(A) + cut(B, A) / vol(B),
// volumes over S's own weights, a side of no volume adding nothing.
template <typename View>
double twoWayNcut(const View& S, const std::vector<char>& side)
{
    double cut[2] = {0, 0}, volume[2] = {0, 0};
    const std::size_t n = nodeCount(S);
    for (std::size_t j = 0; j < n; ++j) {
        const int a = side[j] ? 1 : 0;
        forEachEntry(S, j, [&](std::size_t p, double w) {
            volume[a] += w;
            if ((side[p] ? 1 : 0) != a) cut[a] += w;
        });
    }
    double ncut = 0;
    for (int a = 0; a < 2; ++a)
        if (volume[a] != 0) ncut += cut[a] / volume[a];
    return ncut;
}

// S's best split (see the top of this file). Y: S's two vectors when known
// (the whole image's, with its pieces), else solved for here. False when a
// solve did not converge.
template <typename View>
bool bestSplit(const View& S, const double* Y, const std::vector<double>* knownComponent,
               std::size_t knownComponents, std::size_t minSize, SolveContext& context, Split& split)
{
    const std::size_t n = nodeCount(S);
    split.side.assign(n, 0);
    split.ncut = std::numeric_limits<double>::infinity();
    if (n < 2 * minSize) return true;
    std::vector<double> ownY, ownComponent;
    std::size_t components = knownComponents;
    const std::vector<double>* component = knownComponent;
    if (Y == nullptr) {
        if (!solveTwo(S, context, ownY, ownComponent, components)) return false;
        Y = ownY.data();
        component = &ownComponent;
    }
    if (components == 1) {
        ncut::ColumnPool pool(std::max<std::size_t>(1, context.options.threads));
        split.ncut = ncut::sweepCut(S, Y + n, minSize, split.side.data(), pool).ncut;
        return true;
    }

    // Pieces, largest volume first: the most even cut between the first m
    // of them and the rest that leaves minSize nodes on each side.
    std::vector<std::size_t> sizes(components, 0);
    for (std::size_t j = 0; j < n; ++j) ++sizes[static_cast<std::size_t>((*component)[j]) - 1];
    std::size_t taken = 0, best = none, bestBalance = 0;
    for (std::size_t m = 0; m + 1 < components; ++m) {
        taken += sizes[m];
        if (taken < minSize || n - taken < minSize) continue;
        const std::size_t balance = std::min(taken, n - taken);
        if (best == none || balance > bestBalance) {
            best = m;
            bestBalance = balance;
        }
    }
    if (best != none) {
        for (std::size_t j = 0; j < n; ++j) split.side[j] = static_cast<std::size_t>((*component)[j]) <= best + 1;
        split.ncut = 0;
        return true;
    }
    const std::size_t largest =
        static_cast<std::size_t>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin()) + 1;
    std::vector<std::size_t> inPiece; // the piece's nodes in S's numbering, ascending
    for (std::size_t j = 0; j < n; ++j)
        if (static_cast<std::size_t>((*component)[j]) == largest) inPiece.push_back(j);
    if (inPiece.size() < 2 * minSize) return true;

    // The piece, with a place array of its own: the shared one is read by
    // the solve of the sibling segment meanwhile.
    std::vector<std::size_t> node(inPiece.size()); // the piece's nodes in W's numbering
    for (std::size_t i = 0; i < inPiece.size(); ++i) node[i] = ncut::wholeNode(S, inPiece[i]);
    std::vector<std::size_t> pieceLocal(context.N, 0); // one per node of W
    place(node, pieceLocal);
    const View piece = subsetView(S, node.size(), node.data(), pieceLocal.data());
    std::vector<double> pieceY, pieceComponent;
    std::size_t pieceComponents = 0;
    if (!solveTwo(piece, context, pieceY, pieceComponent, pieceComponents)) return false;
    std::vector<char> pieceSide(node.size(), 0);
    ncut::ColumnPool pool(std::max<std::size_t>(1, context.options.threads));
    const double pieceNcut = ncut::sweepCut(piece, pieceY.data() + node.size(), minSize, pieceSide.data(), pool).ncut;
    if (!(pieceNcut < std::numeric_limits<double>::infinity())) return true;
    for (std::size_t i = 0; i < inPiece.size(); ++i) split.side[inPiece[i]] = pieceSide[i];
    split.ncut = twoWayNcut(S, split.side);
    return true;
}

// The k-way normalized cut sum_S cut(S, V - S) / vol(S) of labels (0-based)
// on W, a segment of no volume adding nothing.
template <typename View>
double kWayNcut(const View& W, const std::vector<std::size_t>& label, std::size_t segments)
{
    std::vector<double> cut(segments, 0.0), volume(segments, 0.0); // segments
    const std::size_t n = nodeCount(W);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t s = label[j];
        forEachEntry(W, j, [&](std::size_t p, double w) {
            volume[s] += w;
            if (label[p] != s) cut[s] += w;
        });
    }
    double ncut = 0;
    for (std::size_t s = 0; s < segments; ++s)
        if (volume[s] != 0) ncut += cut[s] / volume[s];
    return ncut;
}

// Segments whose parts are solved ahead of their split, on worker
// threads: each part's split depends on its members alone, so the labels
// are those of solving one split at a time. Only segments next in line
// whose parts are small enough for one thread each are queued.
//
// Per segment: its parts (members ascending, as the split would make them),
// their best splits, whether their solves converged or what they threw,
// and their products and solves, counted when the segment is split (so
// the report is that of one split at a time, on any thread count).
struct Ahead {
    enum class State { none, queued, running, done };
    State state = State::none;  // guarded by AheadQueue::mutex, as unfinished
    std::size_t unfinished = 0; // parts queued or being solved
    std::array<std::vector<std::size_t>, 2> part; // the parts' members: stay, leave
    std::array<Split, 2> split;
    std::array<bool, 2> converged{{true, true}};
    std::array<std::exception_ptr, 2> failure;
    std::array<std::size_t, 2> products{{0, 0}}, solves{{0, 0}};
};

// The queue of segments to solve ahead, least split cut first, and the
// signals between the calling thread and the workers.
struct AheadQueue {
    std::mutex mutex;
    std::condition_variable work, done; // a segment queued or quit; a segment's parts solved
    std::deque<std::pair<std::size_t, std::size_t>> queued; // (segment, part), each part on a worker of its own
    bool quit = false;
};

// A part solved ahead on one thread has at most this many stored entries
// (some 6500 pixels at radius 5): the calling thread waits for a part a
// worker holds, which its own share of the threads would solve sooner.
constexpr std::size_t aheadEntries = std::size_t{1} << 19;

// The most workers: on the sombrero ('auto', 13 threads) 4 took the
// segmentation from 1.55 to 1.18 s, 12 to 1.14 s, but each worker's
// allocations (its solves' copies and blocks, its allocator arena) raised
// the peak from 255 MB to 285 MB.
constexpr std::size_t maxWorkers = 4;

// One new segment's solve: its members, where its split goes, its threads.
struct Task {
    const std::vector<std::size_t>* members;
    Split* split;
    std::size_t share = 1;
};

// members split by side (one flag per member): stay the unflagged, leave
// the flagged, both ascending as members is. stay may be members itself.
inline void splitMembers(const std::vector<std::size_t>& members, const std::vector<char>& side,
                         std::vector<std::size_t>& stay, std::vector<std::size_t>& leave)
{
    std::vector<std::size_t> kept, left;
    for (std::size_t i = 0; i < members.size(); ++i) (side[i] ? left : kept).push_back(members[i]);
    stay = std::move(kept);
    leave = std::move(left);
}

} // namespace detail

// Segments W's nodes (a whole graph: its segments are its subsetViews) into
// labels (n entries: 1, 2, ...). start: the whole
// graph's leading nontrivial generalized eigenvectors (n-by-startCount,
// column major, startCount >= 1; column 0 that of the second smallest
// lambda), which give the first split and start every segment's solve.
// notConverged when a segment's solve does not converge; interrupted when
// options.solve.interrupted said so (polled on the calling thread only).
template <typename View>
Status recursiveBipartition(const View& W, const double* start, std::size_t startCount, const Options& options,
                            double* labels, Report& report)
{
    using namespace detail;
    const std::size_t n = nodeCount(W);
    report = Report{};
    std::fill(labels, labels + n, 1.0);
    if (n == 0) return Status::done;

    const std::size_t threads = ncut::threadCount(options.solve.threads, ncut::totalStoredEntries(W));
    report.threads = threads;

    // The poll of the calling thread also raises stop, which the solves on
    // other threads poll.
    std::atomic<bool> stop{false};
    const auto hostPoll = [&]() {
        if (!stop && options.solve.interrupted != nullptr && options.solve.interrupted(options.solve.interruptContext))
            stop = true;
        return stop.load();
    };
    struct Poll {
        const decltype(hostPoll)* host;
        std::atomic<bool>* stop;
    };
    Poll mainPoll{&hostPoll, &stop}, workerPoll{nullptr, &stop};
    const auto pollFunction = [](void* context) {
        const Poll& p = *static_cast<const Poll*>(context);
        return p.host != nullptr ? (*p.host)() : p.stop->load();
    };

    // The whole graph's coarsening, built once before the first segment's
    // solve; every segment's preconditioner takes its aggregates
    // restricted to the segment's nodes (multigridHierarchy.hpp).
    std::optional<ncut::multigrid::Coarsening> coarsening;
    const auto coarsen = [&](const std::vector<double>& degree) {
        ncut::ColumnPool pool(threads);
        const ncut::multigrid::Hierarchy<View> whole(W, degree, pool, options.solve.multigrid, [&] {
            if (hostPoll()) throw ncut::detail::Interrupted{};
        });
        coarsening = whole.coarsening();
    };
    std::vector<double> wholeDegree; // n: W's d, for the coarsening

    const auto contextFor = [&](std::size_t share, Poll& poll) {
        SolveContext c{start, startCount, n, options.segmentTol, options.solve};
        c.options.threads = share;
        c.options.interrupted = +pollFunction;
        c.options.interruptContext = &poll;
        c.options.start = nullptr;
        c.options.startCount = 0;
        c.options.coarsening = coarsening ? &*coarsening : nullptr;
        c.options.coarseningNode = nullptr; // the view's own nodes in W
        return c;
    };


    const std::size_t maxSegments = std::min(std::max<std::size_t>(1, options.maxSegments), n); // no more than nodes
    const std::size_t minSize = std::max<std::size_t>(1, options.minSize);
    std::vector<std::size_t> label(n, 0), local(n);
    std::vector<std::vector<std::size_t>> members(maxSegments); // per segment: its nodes, ascending
    std::vector<Split> splits(maxSegments);
    const auto viewOf = [&](const std::vector<std::size_t>& m) {
        return subsetView(W, m.size(), m.data(), local.data());
    };

    // The workers that solve ahead: threads - 1 of them from 3 threads on,
    // at most maxWorkers (on fewer threads, one split's parts at a time),
    // started with the first segment queued, each with a place array of
    // its own (stale places of earlier parts are harmless: a subset view
    // checks node[local[p]] == p). Ended on every way out, those still
    // solving at their next poll.
    const std::size_t workerCount = threads >= 3 ? std::min<std::size_t>(threads - 1, maxWorkers) : 0;
    // Per segment: its Ahead while its parts are queued, solved or taken
    // (allocated then: maxSegments may be as large as n), and whether a
    // part of it is too large to be solved ahead.
    std::vector<std::unique_ptr<Ahead>> ahead(maxSegments);
    std::vector<char> tooLarge(maxSegments, 0);
    AheadQueue queue;
    std::atomic<bool> quitAhead{false};
    Poll aheadPoll{nullptr, &quitAhead};
    std::vector<std::thread> workers;
    // Part i of a's segment solved through the place array at (n entries)
    // on the solver's default threads for its entries, at most maxShare:
    // its split, convergence, products and solves into a.
    const auto solvePart = [&](Ahead& a, std::size_t i, std::vector<std::size_t>& at, std::size_t maxShare,
                               Poll& poll) {
        const std::vector<std::size_t>& part = a.part[i];
        place(part, at);
        const View S = subsetView(W, part.size(), part.data(), at.data());
        SolveContext c = contextFor(std::min(maxShare, ncut::threadCount(0, ncut::totalStoredEntries(S))), poll);
        a.converged[i] = bestSplit(S, nullptr, nullptr, 0, minSize, c, a.split[i]);
        a.products[i] = c.products;
        a.solves[i] = c.solves;
    };
    const auto work = [&] {
        std::vector<std::size_t> ownLocal; // n, once used
        for (;;) {
            std::size_t s = 0, i = 0;
            {
                std::unique_lock<std::mutex> lock(queue.mutex);
                queue.work.wait(lock, [&] { return queue.quit || !queue.queued.empty(); });
                if (queue.quit) return;
                std::tie(s, i) = queue.queued.front();
                queue.queued.pop_front();
                ahead[s]->state = Ahead::State::running;
            }
            Ahead& a = *ahead[s];
            try {
                if (ownLocal.empty()) ownLocal.assign(n, 0);
                solvePart(a, i, ownLocal, 1, aheadPoll);
            } catch (...) {
                a.failure[i] = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                if (--a.unfinished == 0) a.state = Ahead::State::done;
            }
            queue.done.notify_all();
        }
    };
    // Declared after all that the workers use, so that it joins them
    // before any of it ends.
    struct EndWorkers {
        AheadQueue& queue;
        std::atomic<bool>& quit;
        std::vector<std::thread>& workers;
        ~EndWorkers()
        {
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                queue.quit = true;
            }
            quit = true;
            queue.work.notify_all();
            for (std::thread& t : workers) t.join();
        }
    } endWorkers{queue, quitAhead, workers};
    members[0].resize(n);
    for (std::size_t j = 0; j < n; ++j) members[0][j] = local[j] = j;

    try {
        // The first split, from the whole graph's vector.
        if (maxSegments > 1) {
            const ncut::Graph g = [&] {
                ncut::ColumnPool analysis(threads);
                return ncut::analyseGraph(W, analysis);
            }();
            std::vector<double> Y(2 * n, 0.0), component(n);
            std::copy(start, start + n, Y.begin() + static_cast<std::ptrdiff_t>(n));
            for (std::size_t j = 0; j < n; ++j) component[j] = static_cast<double>(g.component[j] + 1);
            wholeDegree = g.degree;
            SolveContext context = contextFor(threads, mainPoll);
            context.start = nullptr; // a piece of the whole graph is solved from scratch, as the whole was
            context.startCount = 0;
            context.tol = options.solve.tol;
            if (!bestSplit(W, Y.data(), &component, g.components(), minSize, context, splits[0]))
                return Status::notConverged;
            report.products += context.products;
            report.solves += context.solves;
        }

        for (std::size_t count = 1; count < maxSegments; ++count) {
            std::size_t parent = 0;
            for (std::size_t s = 1; s < count; ++s)
                if (splits[s].ncut < splits[parent].ncut) parent = s;
            const double cut = splits[parent].ncut;
            if (!(cut < options.maxNcut)) break;
            report.ncuts.push_back(cut);
            const bool solveParts = count + 1 < maxSegments;

            // The parent's parts solved ahead (waited for while a worker
            // holds them; taken back while still queued).
            bool solvedAhead = false;
            {
                std::unique_lock<std::mutex> lock(queue.mutex);
                if (ahead[parent] && ahead[parent]->state == Ahead::State::queued) {
                    queue.queued.erase(std::remove_if(queue.queued.begin(), queue.queued.end(),
                                                      [&](const auto& e) { return e.first == parent; }),
                                       queue.queued.end());
                    ahead[parent].reset();
                }
                while (ahead[parent] && ahead[parent]->state == Ahead::State::running) {
                    Ahead& a = *ahead[parent];
                    // Its part still queued is solved here, on the threads
                    // the solver would give it.
                    const auto e = std::find_if(queue.queued.begin(), queue.queued.end(),
                                                [&](const auto& q) { return q.first == parent; });
                    if (e != queue.queued.end()) {
                        const std::size_t i = e->second;
                        queue.queued.erase(e);
                        lock.unlock();
                        solvePart(a, i, local, threads, mainPoll);
                        lock.lock();
                        if (--a.unfinished == 0) a.state = Ahead::State::done;
                        continue;
                    }
                    queue.done.wait_for(lock, std::chrono::milliseconds(20));
                    lock.unlock();
                    hostPoll();
                    lock.lock();
                    if (stop) return Status::interrupted;
                }
                solvedAhead = ahead[parent] && ahead[parent]->state == Ahead::State::done;
            }

            // The parent's members split: the side goes to the new segment.
            std::vector<Task> tasks;
            if (solvedAhead) {
                Ahead& a = *ahead[parent]; // no worker holds it now
                if (solveParts)
                    for (std::size_t i = 0; i < 2; ++i) {
                        if (a.failure[i]) std::rethrow_exception(a.failure[i]);
                        if (!a.converged[i]) return Status::notConverged;
                        report.products += a.products[i];
                        report.solves += a.solves[i];
                    }
                members[parent] = std::move(a.part[0]);
                members[count] = std::move(a.part[1]);
                splits[parent] = solveParts ? std::move(a.split[0]) : Split{};
                splits[count] = solveParts ? std::move(a.split[1]) : Split{};
            } else {
                splitMembers(members[parent], splits[parent].side, members[parent], members[count]);
                splits[parent] = Split{};
                splits[count] = Split{};
                for (const std::size_t s : {parent, count})
                    if (members[s].size() >= 2 * minSize && solveParts) tasks.push_back({&members[s], &splits[s]});
            }
            ahead[parent].reset();
            tooLarge[parent] = 0;
            for (const std::size_t j : members[count]) label[j] = count;
            place(members[parent], local);
            place(members[count], local);
            if (!tasks.empty() && !coarsening) coarsen(wholeDegree);

            // Both new segments solved at once, the larger on the calling
            // thread, each on its share of the threads and no more than
            // the solver's default for its entries (one thread per 64 Ki):
            // a small segment's passes cost less than waking a pool.
            if (tasks.size() == 2 && tasks[1].members->size() > tasks[0].members->size()) std::swap(tasks[0], tasks[1]);
            std::vector<SolveContext> contexts;
            for (std::size_t t = 0; t < tasks.size(); ++t) {
                const std::size_t even = std::max<std::size_t>(1, (threads + (tasks.size() - 1 - t)) / tasks.size());
                const std::size_t share =
                    std::min(even, ncut::threadCount(0, ncut::totalStoredEntries(viewOf(*tasks[t].members))));
                contexts.push_back(contextFor(share, t == 0 ? mainPoll : workerPoll));
            }
            std::vector<char> converged(tasks.size(), 1);
            std::future<void> other;
            if (tasks.size() == 2)
                other = std::async(std::launch::async, [&] {
                    converged[1] = bestSplit(viewOf(*tasks[1].members), nullptr, nullptr, 0, minSize, contexts[1],
                                             *tasks[1].split);
                });
            try {
                if (!tasks.empty())
                    converged[0] = bestSplit(viewOf(*tasks[0].members), nullptr, nullptr, 0, minSize, contexts[0],
                                             *tasks[0].split);
            } catch (...) {
                stop = true; // the other solve ends at its next poll
                if (other.valid()) other.wait();
                throw;
            }
            if (other.valid()) {
                while (other.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) hostPoll();
                other.get(); // rethrows what the other solve threw
            }
            // The host asked to stop while the other solve ran to its end.
            if (stop) return Status::interrupted;
            for (const SolveContext& c : contexts) {
                report.products += c.products;
                report.solves += c.solves;
            }
            for (const char ok : converged)
                if (!ok) return Status::notConverged;

            // The segments next in line queued for the workers, least split
            // cut first, while they hold fewer than two each.
            if (workerCount == 0 || count + 2 >= maxSegments || !coarsening) continue;
            std::vector<std::size_t> next;
            std::size_t inFlight = 0;
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                for (std::size_t s = 0; s <= count; ++s) {
                    const Ahead::State state = ahead[s] ? ahead[s]->state : Ahead::State::none;
                    inFlight += state == Ahead::State::queued || state == Ahead::State::running;
                    if (state == Ahead::State::none && !tooLarge[s] && splits[s].ncut < options.maxNcut)
                        next.push_back(s);
                }
            }
            std::stable_sort(next.begin(), next.end(),
                             [&](std::size_t a, std::size_t b) { return splits[a].ncut < splits[b].ncut; });
            for (const std::size_t s : next) {
                if (inFlight >= 2 * workerCount) break;
                auto fresh = std::make_unique<Ahead>();
                Ahead& a = *fresh;
                splitMembers(members[s], splits[s].side, a.part[0], a.part[1]);
                for (const std::vector<std::size_t>& part : a.part) {
                    place(part, local);
                    tooLarge[s] = tooLarge[s] || ncut::totalStoredEntries(viewOf(part)) > aheadEntries;
                }
                place(members[s], local);
                if (tooLarge[s]) continue;
                if (workers.empty()) {
                    try {
                        for (std::size_t w = 0; w < workerCount; ++w) workers.emplace_back(work);
                    } catch (const std::system_error&) { // no more threads to be had: those started
                    }
                    if (workers.empty()) break;
                }
                {
                    const std::lock_guard<std::mutex> lock(queue.mutex);
                    for (std::size_t i = 0; i < 2; ++i)
                        if (a.part[i].size() >= 2 * minSize) {
                            queue.queued.emplace_back(s, i);
                            ++a.unfinished;
                        }
                    a.state = a.unfinished > 0 ? Ahead::State::queued : Ahead::State::done;
                    ahead[s] = std::move(fresh);
                }
                queue.work.notify_all();
                ++inFlight;
            }
        }
    } catch (const ncut::detail::Interrupted&) {
        return Status::interrupted;
    }

    const std::size_t segments = 1 + report.ncuts.size();
    report.segments = segments;
    for (std::size_t j = 0; j < n; ++j) labels[j] = static_cast<double>(label[j] + 1);
    report.ncut = kWayNcut(W, label, segments);
    return Status::done;
}

} // namespace torvanel::partition
