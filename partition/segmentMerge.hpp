// Greedy merges of the segments of a labelled graph, over the graph of
// segments: per segment its volume, its cut and the weight to each
// segment it touches,
//   C(a, b) = sum_{l(j) = a} sum_{l(p) = b} W(p, j),   cut(a) = sum_{b != a} C(a, b),
//   vol(a) = sum_{l(j) = a} d_j,
// so that a merge costs the segments' adjacency, not W's entries or all
// c^2 pairs, and the next pair is taken from a heap of pair scores that a
// merge updates for the merged segment's pairs only. Three merges use it:
//   mergeDown     pairs at the least k-way normalized cut until k are left;
//   mergeSmall    segments below a size into their best neighbour;
//   mergeWeak     pairs whose two-way cut is maxNcut or more.
// Memory: 24 bytes per segment and 16 per (ordered) pair of touching
// segments, and the heaps' entries (24 bytes each, a merge adding one per
// neighbour of the merged segment).
//
// W is any weight view (weightView.hpp), read in place.
//
// Each merge polls `stopped` every pollStride steps and returns early when
// it says so (the labels are then unspecified).
#pragma once

#include "columnPool.hpp"
#include "weightView.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

namespace torvanel::partition::kwayDetail {

// task(part, t) for t = 0 .. count-1, each once, on the pool's threads in
// any order (part < pool->parts(): the running thread's scratch), or in
// order on the calling thread without a pool. Each t writes its own
// outputs, so nothing depends on which thread ran it. A task's exception
// is rethrown once all have ended.
template <typename Task>
void forEachTask(ncut::ColumnPool* pool, std::size_t count, const Task& task)
{
    if (pool == nullptr || pool->parts() == 1 || count <= 1) {
        for (std::size_t t = 0; t < count; ++t) task(std::size_t{0}, t);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failed(pool->parts()); // parts
    pool->run([&](std::size_t part) {
        try {
            for (std::size_t t; (t = next.fetch_add(1)) < count;) task(part, t);
        } catch (...) {
            failed[part] = std::current_exception();
            next.store(count);
        }
    });
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

// The fixed node ranges of the pooled passes' partial sums: [t size, (t+1) size).
inline std::size_t rangeCount(std::size_t n, std::size_t size) { return (n + size - 1) / size; }

// Merges between polls: a merge touches one segment's adjacency (tens to
// hundreds of entries), so 256 of them are well under a millisecond.
constexpr std::size_t pollStride = 256;

// A segment's weight to another: (segment, C(a, segment)).
struct Link {
    std::uint32_t to;
    double weight;
};

struct SegmentGraph {
    std::vector<double> volume, cut;        // c each
    std::vector<std::vector<Link>> row;     // c: row a holds C(a, t) for t != a, t ascending
    std::vector<std::uint32_t> version;     // c: bumped when a segment's sums change
    std::vector<std::uint32_t> into;        // c: the segment it joined (itself while alive)
    std::vector<char> alive;                // c
    std::size_t pairs = 0;                  // pairs of touching segments
};

// The graph of segments of labels l (c segments, 0 .. c-1, some perhaps
// empty). C(a, b) sums W's entries column by column (j ascending), each
// column in storage order, as a dense c-by-c accumulation over W would;
// vol(a) sums d_j in j order; cut(a) sums C(a, b) in b order. The rows are
// summed on the pool where given, each row by one thread: the same bits.
template <typename View>
SegmentGraph segmentGraph(const View& W, const double* degree, const std::uint32_t* label, std::size_t c,
                          ncut::ColumnPool* pool = nullptr)
{
    const std::size_t n = nodeCount(W);
    SegmentGraph g;
    g.volume.assign(c, 0.0);
    g.cut.assign(c, 0.0);
    g.row.resize(c);
    g.version.assign(c, 0);
    g.into.resize(c);
    g.alive.assign(c, 1);
    for (std::size_t a = 0; a < c; ++a) g.into[a] = static_cast<std::uint32_t>(a);
    for (std::size_t j = 0; j < n; ++j) g.volume[label[j]] += degree[j];

    // The nodes of each segment, ascending (a counting sort).
    std::vector<std::size_t> first(c + 1, 0); // c+1
    for (std::size_t j = 0; j < n; ++j) ++first[label[j] + 1];
    for (std::size_t a = 0; a < c; ++a) first[a + 1] += first[a];
    std::vector<std::size_t> nodes(n); // n
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1); // c
        for (std::size_t j = 0; j < n; ++j) nodes[next[label[j]]++] = j;
    }
    // Per thread: C(a, t) of the segment a being summed, whether t is set
    // (c each), and the t set.
    struct Scratch {
        std::vector<double> sum;
        std::vector<char> seen;
        std::vector<std::uint32_t> touched;
    };
    std::vector<Scratch> scratch(pool != nullptr ? pool->parts() : 1); // parts
    for (Scratch& sc : scratch) {
        sc.sum.assign(c, 0.0);
        sc.seen.assign(c, 0);
    }
    std::vector<std::size_t> pairs(c, 0); // c: the segments each touches
    forEachTask(pool, c, [&](std::size_t part, std::size_t a) {
        std::vector<double>& sum = scratch[part].sum;
        std::vector<char>& seen = scratch[part].seen;
        std::vector<std::uint32_t>& touched = scratch[part].touched;
        for (std::size_t i = first[a]; i < first[a + 1]; ++i) {
            const std::size_t j = nodes[i];
            forEachEntry(W, j, [&](std::size_t p, double w) {
                const std::uint32_t t = label[p];
                if (t == a) return;
                if (!seen[t]) {
                    seen[t] = 1;
                    touched.push_back(t);
                }
                sum[t] += w;
            });
        }
        std::sort(touched.begin(), touched.end());
        pairs[a] = touched.size();
        std::vector<Link>& links = g.row[a];
        links.reserve(touched.size());
        for (const std::uint32_t t : touched) {
            links.push_back({t, sum[t]});
            g.cut[a] += sum[t];
            sum[t] = 0;
            seen[t] = 0;
        }
        touched.clear();
    });
    for (const std::size_t count : pairs) g.pairs += count;
    g.pairs /= 2;
    return g;
}

// The first link of a row to segment s or beyond (the row ascending).
template <typename Links>
auto linkAt(Links& links, std::uint32_t s)
{
    return std::lower_bound(links.begin(), links.end(), s, [](const Link& l, std::uint32_t x) { return l.to < x; });
}

inline bool touching(const SegmentGraph& g, std::uint32_t a, std::uint32_t t)
{
    const auto at = linkAt(g.row[a], t);
    return at != g.row[a].end() && at->to == t;
}

// C(a, t) as row a holds it; 0 where a does not touch t.
inline double between(const SegmentGraph& g, std::uint32_t a, std::uint32_t t)
{
    const auto at = linkAt(g.row[a], t);
    return at != g.row[a].end() && at->to == t ? at->weight : 0.0;
}

// Sets row t's entry for segment s to w, inserting it where absent.
inline void setLink(std::vector<Link>& links, std::uint32_t s, double w)
{
    const auto at = linkAt(links, s);
    if (at != links.end() && at->to == s) at->weight = w;
    else links.insert(at, {s, w});
}

inline void eraseLink(std::vector<Link>& links, std::uint32_t s)
{
    const auto at = linkAt(links, s);
    if (at != links.end() && at->to == s) links.erase(at);
}

// Segment `gone` joins `keep`:
//   cut(keep) += cut(gone) - 2 C(keep, gone),   vol(keep) += vol(gone),
//   C(keep, t) = C(t, keep) = C(keep, t) + C(gone, t) for every other t,
// C(keep, gone) as row `cutRow` holds it (the two rows may differ by
// rounding until a merge makes them equal). Afterwards row keep lists the
// merged segment's neighbours.
inline void mergeInto(SegmentGraph& g, std::uint32_t keep, std::uint32_t gone, std::uint32_t cutRow)
{
    const double joint = between(g, cutRow, cutRow == keep ? gone : keep);
    g.cut[keep] += g.cut[gone] - 2 * joint;
    g.volume[keep] += g.volume[gone];
    std::vector<Link> merged;
    const std::vector<Link>& a = g.row[keep];
    const std::vector<Link>& b = g.row[gone];
    merged.reserve(a.size() + b.size());
    std::size_t x = 0, y = 0;
    while (x < a.size() || y < b.size()) {
        if (y == b.size() || (x < a.size() && a[x].to < b[y].to)) {
            if (a[x].to != gone) merged.push_back(a[x]);
            ++x;
        } else if (x == a.size() || b[y].to < a[x].to) {
            if (b[y].to != keep) merged.push_back(b[y]);
            ++y;
        } else {
            merged.push_back({a[x].to, a[x].weight + b[y].weight});
            ++x;
            ++y;
        }
    }
    // The pairs of keep or gone (theirs counted once) give way to keep's new ones.
    g.pairs = g.pairs + merged.size() - (a.size() + b.size() - (touching(g, keep, gone) ? 1 : 0));
    for (const Link& l : g.row[gone])
        if (l.to != keep) eraseLink(g.row[l.to], gone);
    for (const Link& l : merged) setLink(g.row[l.to], keep, l.weight);
    g.row[keep] = std::move(merged);
    g.row[gone] = std::vector<Link>();
    g.alive[gone] = 0;
    g.into[gone] = keep;
    ++g.version[keep];
}

// label[j] replaced by the segment its segment finally joined.
inline void relabel(SegmentGraph& g, std::vector<std::uint32_t>& label)
{
    for (std::size_t a = 0; a < g.into.size(); ++a) {
        std::uint32_t root = static_cast<std::uint32_t>(a);
        while (g.into[root] != root) root = g.into[root];
        for (std::uint32_t s = static_cast<std::uint32_t>(a); g.into[s] != root;) { // path compression
            const std::uint32_t next = g.into[s];
            g.into[s] = root;
            s = next;
        }
    }
    for (std::uint32_t& l : label) l = g.into[l];
}

// Labels renumbered 0 .. c-1 in order of first appearance; returns c.
inline std::size_t renumber(std::vector<std::uint32_t>& label, std::size_t segments)
{
    std::vector<std::uint32_t> name(segments, std::numeric_limits<std::uint32_t>::max()); // segments
    std::uint32_t next = 0;
    for (std::uint32_t& l : label) {
        if (name[l] == std::numeric_limits<std::uint32_t>::max()) name[l] = next++;
        l = name[l];
    }
    return next;
}

inline double ratio(double x, double v) { return v > 0 ? x / v : 0.0; }

// The change of the k-way ncut when segments a < b merge,
//   (cut(a) + cut(b) - 2 C(a, b)) / (vol(a) + vol(b)) - cut(a)/vol(a) - cut(b)/vol(b),
// with C(a, b) as row a holds it, evaluated in this order.
inline double mergeChange(const SegmentGraph& g, std::uint32_t a, std::uint32_t b, double C)
{
    return ratio(g.cut[a] + g.cut[b] - 2 * C, g.volume[a] + g.volume[b]) - ratio(g.cut[a], g.volume[a]) -
           ratio(g.cut[b], g.volume[b]);
}

// A scored pair a < b, with the versions of both when it was scored.
struct PairScore {
    double score;
    std::uint32_t a, b;
    std::uint32_t versionA, versionB;
};

inline bool current(const SegmentGraph& g, const PairScore& p)
{
    return g.alive[p.a] && g.alive[p.b] && g.version[p.a] == p.versionA && g.version[p.b] == p.versionB;
}

// A heap of pair scores, `later` ordering them (the top is the one no other
// comes before). A merge makes the merged segments' entries stale: they
// are dropped as they reach the top, and all at once when they outnumber
// the current ones (so that the heap holds at most about three entries per
// pair of touching segments, and each stale entry costs O(1) amortized).
template <typename Later>
struct PairHeap {
    std::vector<PairScore> entries;
    Later later;

    void push(const PairScore& p)
    {
        entries.push_back(p);
        std::push_heap(entries.begin(), entries.end(), later);
    }
    // The top current entry, or null; stale ones on the way are dropped.
    const PairScore* top(const SegmentGraph& g)
    {
        if (entries.size() > 2 * g.pairs + 1024) {
            entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const PairScore& p) { return !current(g, p); }),
                          entries.end());
            std::make_heap(entries.begin(), entries.end(), later);
        }
        while (!entries.empty() && !current(g, entries.front())) {
            std::pop_heap(entries.begin(), entries.end(), later);
            entries.pop_back();
        }
        return entries.empty() ? nullptr : &entries.front();
    }
    void pop()
    {
        std::pop_heap(entries.begin(), entries.end(), later);
        entries.pop_back();
    }
};

// Pairs of segments merged, until k are left, each time the pair whose
// union gives the least k-way normalized cut (mergeChange), the first pair
// (a, b) in order on ties, the merged segment keeping a's number; every
// pair of segments is a candidate, touching or not. Returns the segments
// left, labels renumbered; false in `done` when stopped.
//
// Pairs that touch are kept in a heap. Two that do not touch have
//   change = -(r_a vol(b) + r_b vol(a)) / (vol(a) + vol(b)) >= -max(r_a, r_b),
// r_a = cut(a) / vol(a) (0 for no volume; a weighted mean of r_a, r_b less
// both), so they are searched, in order of r descending, only when the
// heap's best is not below -max r (with 64 eps for the rounding of the
// three quotients and two differences, about 10 eps at most).
template <typename View, typename Stopped>
std::size_t mergeDown(const View& W, const double* degree, std::vector<std::uint32_t>& label,
                      std::size_t segments, std::size_t k, const Stopped& stopped, bool& done,
                      ncut::ColumnPool* pool = nullptr)
{
    done = true;
    if (segments <= k) return segments;
    const std::size_t c = segments;
    SegmentGraph g = segmentGraph(W, degree, label.data(), c, pool);
    const auto later = [](const PairScore& x, const PairScore& y) { // the heap's top: least score, then (a, b)
        if (x.score != y.score) return x.score > y.score;
        if (x.a != y.a) return x.a > y.a;
        return x.b > y.b;
    };
    PairHeap<decltype(later)> pairs{{}, later};
    const auto push = [&](std::uint32_t a, std::uint32_t b) { // a < b
        pairs.push({mergeChange(g, a, b, between(g, a, b)), a, b, g.version[a], g.version[b]});
    };
    for (std::uint32_t a = 0; a < c; ++a)
        for (const Link& l : g.row[a])
            if (l.to > a) pairs.entries.push_back({mergeChange(g, a, l.to, l.weight), a, l.to, 0, 0});
    std::make_heap(pairs.entries.begin(), pairs.entries.end(), later);
    struct Ratio {
        double r; // cut / vol
        std::uint32_t segment, version;
        bool operator<(const Ratio& o) const { return r < o.r; }
    };
    std::priority_queue<Ratio> ratios; // the segments' r, the highest on top
    for (std::uint32_t a = 0; a < c; ++a) ratios.push({ratio(g.cut[a], g.volume[a]), a, 0});
    constexpr double margin = 1 + 64 * std::numeric_limits<double>::epsilon();
    std::vector<std::uint32_t> byRatio;  // alive segments, r descending (built when searched)
    std::vector<char> touches(c, 0);     // c: the segments the searched one touches
    for (std::size_t left = c, step = 0; left > k; --left, ++step) {
        if (step % pollStride == 0 && stopped()) {
            done = false;
            return segments;
        }
        PairScore best{std::numeric_limits<double>::infinity(), 0, 0, 0, 0};
        bool found = false;
        if (const PairScore* top = pairs.top(g)) {
            best = *top;
            found = true;
        }
        while (!ratios.empty() && !(g.alive[ratios.top().segment] && g.version[ratios.top().segment] == ratios.top().version))
            ratios.pop();
        const double highest = ratios.empty() ? 0.0 : ratios.top().r; // max r over the alive segments
        if (!found || !(best.score < -highest * margin)) {
            byRatio.clear();
            for (std::uint32_t a = 0; a < c; ++a)
                if (g.alive[a]) byRatio.push_back(a);
            std::stable_sort(byRatio.begin(), byRatio.end(), [&](std::uint32_t x, std::uint32_t y) {
                return ratio(g.cut[x], g.volume[x]) > ratio(g.cut[y], g.volume[y]);
            });
            for (std::size_t i = 0; i < byRatio.size(); ++i) {
                const std::uint32_t s = byRatio[i];
                // Pairs among the segments after s change by -r_s margin at least.
                if (found && best.score < -ratio(g.cut[s], g.volume[s]) * margin) break;
                for (const Link& l : g.row[s]) touches[l.to] = 1;
                for (std::size_t i2 = i + 1; i2 < byRatio.size(); ++i2) {
                    const std::uint32_t t = byRatio[i2];
                    if (touches[t]) continue;
                    const std::uint32_t a = std::min(s, t), b = std::max(s, t);
                    const double change = mergeChange(g, a, b, 0.0);
                    if (!found || change < best.score || (change == best.score && (a < best.a || (a == best.a && b < best.b)))) {
                        best = {change, a, b, 0, 0};
                        found = true;
                    }
                }
                for (const Link& l : g.row[s]) touches[l.to] = 0;
            }
        }
        const std::uint32_t a = best.a, b = best.b;
        mergeInto(g, a, b, a);
        for (const Link& l : g.row[a]) push(std::min(a, l.to), std::max(a, l.to));
        ratios.push({ratio(g.cut[a], g.volume[a]), a, g.version[a]});
    }
    relabel(g, label);
    return renumber(label, c);
}

// Segments of fewer than minSize nodes, smallest first (the first on
// ties), each merged into the touching segment b whose union lowers the
// normalized cut most,
//   (cut(a) + cut(b) - 2 C(a, b)) / (vol(a) + vol(b)) - cut(a)/vol(a) - cut(b)/vol(b),
// over the b with C(a, b) > 0 (the first b on ties); the merged segment
// keeps b's number. A small segment touching none (its own piece of the
// graph) stays. Returns the segments left, labels renumbered; false in
// `done` when stopped.
template <typename View, typename Stopped>
std::size_t mergeSmall(const View& W, const double* degree, std::vector<std::uint32_t>& label,
                       std::size_t segments, std::size_t minSize, const Stopped& stopped, bool& done,
                       ncut::ColumnPool* pool = nullptr)
{
    done = true;
    std::vector<std::size_t> size(segments, 0); // segments
    for (const std::uint32_t l : label) ++size[l];
    std::vector<std::pair<std::size_t, std::uint32_t>> small; // (size, segment), a min-heap
    for (std::uint32_t s = 0; s < segments; ++s)
        if (size[s] > 0 && size[s] < minSize) small.emplace_back(size[s], s);
    if (small.empty()) return renumber(label, segments);
    SegmentGraph g = segmentGraph(W, degree, label.data(), segments, pool);
    const auto later = std::greater<std::pair<std::size_t, std::uint32_t>>();
    std::make_heap(small.begin(), small.end(), later);
    for (std::size_t step = 0; !small.empty(); ++step) {
        if (step % pollStride == 0 && stopped()) {
            done = false;
            return segments;
        }
        std::pop_heap(small.begin(), small.end(), later);
        const auto [count, a] = small.back();
        small.pop_back();
        if (!g.alive[a] || size[a] != count) continue; // merged, or grown since
        std::uint32_t into = a;
        double bestChange = std::numeric_limits<double>::infinity();
        for (const Link& l : g.row[a]) {
            if (!(l.weight > 0)) continue;
            const double change = mergeChange(g, a, l.to, l.weight);
            if (change < bestChange) {
                bestChange = change;
                into = l.to;
            }
        }
        if (into == a) continue; // touches no segment: stays
        mergeInto(g, into, a, a);
        size[into] += size[a];
        size[a] = 0;
        if (size[into] < minSize) {
            small.emplace_back(size[into], into);
            std::push_heap(small.begin(), small.end(), later);
        }
    }
    relabel(g, label);
    return renumber(label, segments);
}

// Pairs of touching segments whose two-way cut
//   C(a, b) / vol(a) + C(a, b) / vol(b)
// is maxNcut or more merged, the highest first (the first pair (a, b) in
// order on ties), the merged segment keeping a's number, until none is
// left; pairs with no weight between them have cut 0 and stay. Returns
// the segments left, labels renumbered; false in `done` when stopped.
template <typename View, typename Stopped>
std::size_t mergeWeak(const View& W, const double* degree, std::vector<std::uint32_t>& label,
                      std::size_t segments, double maxNcut, const Stopped& stopped, bool& done,
                      ncut::ColumnPool* pool = nullptr)
{
    done = true;
    const std::size_t c = segments;
    SegmentGraph g = segmentGraph(W, degree, label.data(), c, pool);
    const auto score = [&](std::uint32_t a, std::uint32_t b, double C) {
        return ratio(C, g.volume[a]) + ratio(C, g.volume[b]);
    };
    const auto later = [](const PairScore& x, const PairScore& y) { // the heap's top: highest score, then (a, b)
        if (x.score != y.score) return x.score < y.score;
        if (x.a != y.a) return x.a > y.a;
        return x.b > y.b;
    };
    PairHeap<decltype(later)> pairs{{}, later};
    const auto push = [&](std::uint32_t a, std::uint32_t b, double C) {
        if (C > 0) pairs.push({score(a, b, C), a, b, g.version[a], g.version[b]});
    };
    for (std::uint32_t a = 0; a < c; ++a)
        for (const Link& l : g.row[a])
            if (l.to > a) push(a, l.to, l.weight);
    for (std::size_t step = 0;; ++step) {
        if (step % pollStride == 0 && stopped()) {
            done = false;
            return segments;
        }
        const PairScore* top = pairs.top(g);
        if (top == nullptr || !(top->score >= maxNcut)) break;
        const std::uint32_t a = top->a, b = top->b;
        pairs.pop();
        mergeInto(g, a, b, a);
        for (const Link& l : g.row[a]) {
            const std::uint32_t lo = std::min(a, l.to), hi = std::max(a, l.to);
            push(lo, hi, l.weight);
        }
    }
    relabel(g, label);
    return renumber(label, c);
}

} // namespace torvanel::partition::kwayDetail
