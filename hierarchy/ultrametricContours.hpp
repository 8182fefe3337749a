// A hierarchy of regions from a boundary map: the watershed regions of the
// map, merged pair by pair along their weakest common boundary, which gives
// an ultrametric contour map (Arbelaez, Maire, Fowlkes and Malik 2011,
// "Contour detection and hierarchical image segmentation", TPAMI 33(5),
// section 4: the greedy merging of the oriented watershed's regions by the
// mean boundary strength on their common border).
//
//   regions:  the watershed by flooding of E (Meyer 1994) over the
//             4-connected grid, seeded at E's regional minima, with no
//             watershed lines: every pixel belongs to the basin that
//             reached it first.
//   merges:   with B(a, b) the 4-neighbour pixel pairs (p, q) with p in a
//             and q in b, the dissimilarity of two touching regions is
//               d(a, b) = sum over B(a, b) of max(E(p), E(q)) / |B(a, b)|,
//             the mean of the map on their border. The pair of least d is
//             merged (ties: the lower pair of ids), its d the merge's
//             height; the border of the union is the union of the borders,
//             so d stays a mean over pixel pairs. Heights never decrease
//             (a union's border mean lies between its parts'), so cutting
//             the tree at any height gives a partition whose boundaries are
//             the contours of that height and above.
//   areaScale: with A the smaller region's pixels, a pair with A below
//             areaScale is scored d(a, b) A / areaScale instead, so that
//             small regions merge first (a textured patch is cut into many
//             small basins whose borders are all strong); the height is
//             then the greatest score so far, to stay monotone. 0: none.
//
// Regions are numbered 0 .. R-1 in the order of their seed's first pixel;
// merge t (0-based) makes region R + t. Deterministic; E needs no range but
// shall be finite.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace torvanel::hierarchy {

// The host's interrupt poll; true stops the work.
struct InterruptPoll {
    bool (*pending)(void*) = nullptr;
    void* context = nullptr;
    bool operator()() const { return pending != nullptr && pending(context); }
};

enum class Status { done, interrupted };

struct Merge {
    std::uint32_t a = 0, b = 0; // the merged regions, a < b
    double height = 0;           // their border's mean boundary strength
};

namespace detail {

// Pixels between two polls: some 10 ms of flooding.
constexpr std::size_t pollStride = std::size_t(1) << 18;

inline std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t p)
{
    while (parent[p] != p) {
        parent[p] = parent[parent[p]];
        p = parent[p];
    }
    return p;
}

// The 4-neighbours of pixel p = i + M j (at most 4; returns their count).
inline int neighbours(std::size_t M, std::size_t N, std::size_t p, std::size_t (&q)[4])
{
    const std::size_t i = p % M, j = p / M;
    int count = 0;
    if (i > 0) q[count++] = p - 1;
    if (i + 1 < M) q[count++] = p + 1;
    if (j > 0) q[count++] = p - M;
    if (j + 1 < N) q[count++] = p + M;
    return count;
}

} // namespace detail

// The watershed regions of E (M-by-N, column-major): labels[p] in 0 .. R-1,
// returning R via regionCount. E's regional minima (4-connected plateaus of
// one value with no lower neighbour) seed the basins; the flood then takes
// pixels in the order of (E, time of reaching), each joining the basin of
// the pixel that reached it.
inline Status watershedRegions(std::size_t M, std::size_t N, const double* E, std::uint32_t* labels,
                               std::size_t& regionCount, const InterruptPoll& poll = {})
{
    const std::size_t n = M * N;
    regionCount = 0;
    if (n == 0) return Status::done;
    constexpr std::uint32_t none = UINT32_MAX;

    // Plateaus: union of equal-valued 4-neighbours.
    std::vector<std::uint32_t> parent(n); // n: the plateau forest
    for (std::size_t p = 0; p < n; ++p) parent[p] = static_cast<std::uint32_t>(p);
    std::vector<char> lowerNeighbour(n, 0); // n: has a neighbour of lower E
    for (std::size_t p = 0; p < n; ++p) {
        std::size_t q[4];
        const int count = detail::neighbours(M, N, p, q);
        for (int t = 0; t < count; ++t) {
            if (E[q[t]] < E[p]) lowerNeighbour[p] = 1;
            else if (E[q[t]] == E[p] && q[t] > p) {
                const std::uint32_t a = detail::findRoot(parent, static_cast<std::uint32_t>(p));
                const std::uint32_t b = detail::findRoot(parent, static_cast<std::uint32_t>(q[t]));
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        }
        if (p % detail::pollStride == 0 && poll()) return Status::interrupted;
    }
    // A plateau is a regional minimum when none of its pixels has a lower
    // neighbour. Roots are each plateau's first pixel, so numbering them in
    // pixel order numbers the minima by their first pixel.
    std::vector<char> isMinimum(n, 1); // n, indexed by root
    for (std::size_t p = 0; p < n; ++p)
        if (lowerNeighbour[p]) isMinimum[detail::findRoot(parent, static_cast<std::uint32_t>(p))] = 0;
    std::vector<std::uint32_t> rootLabel(n, none); // n, indexed by root
    for (std::size_t p = 0; p < n; ++p) labels[p] = none;

    // The flood: a min-heap of (E, arrival), each pixel pushed once, when
    // it is labelled.
    using Entry = std::pair<double, std::uint64_t>; // (E, arrival << 32 | pixel) fits: n < 2^32
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::uint64_t arrival = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t root = detail::findRoot(parent, static_cast<std::uint32_t>(p));
        if (!isMinimum[root]) continue;
        if (rootLabel[root] == none) rootLabel[root] = static_cast<std::uint32_t>(regionCount++);
        labels[p] = rootLabel[root];
        heap.emplace(E[p], (arrival++ << 32) | p);
    }
    std::size_t popped = 0;
    while (!heap.empty()) {
        const std::size_t p = static_cast<std::size_t>(heap.top().second & 0xffffffffu);
        heap.pop();
        std::size_t q[4];
        const int count = detail::neighbours(M, N, p, q);
        for (int t = 0; t < count; ++t) {
            if (labels[q[t]] != none) continue;
            labels[q[t]] = labels[p];
            heap.emplace(std::max(E[q[t]], E[p]), (arrival++ << 32) | q[t]);
        }
        if (++popped % detail::pollStride == 0 && poll()) return Status::interrupted;
    }
    return Status::done;
}

// The merges of the R regions in labels (0 .. R-1, every one present) by
// least score (the mean border strength, scaled down for regions below
// areaScale pixels), R - 1 of them on a connected grid; merge t makes
// region R + t.
inline Status ultrametricMerges(std::size_t M, std::size_t N, const double* E, const std::uint32_t* labels,
                                std::size_t R, std::vector<Merge>& merges, double areaScale = 0,
                                const InterruptPoll& poll = {})
{
    merges.clear();
    if (R < 2) return Status::done;
    struct Link {
        std::uint32_t other;
        double sum;          // sum of max(E(p), E(q)) over the border's pixel pairs
        std::uint64_t pairs; // the border's pixel pairs
    };
    struct Edge {
        std::uint32_t a, b;
        double value;
    };

    // Every border pixel pair, with a < b, sorted by (a, b); sums in that
    // order, so in pixel order within each pair of regions.
    std::vector<Edge> edges;
    for (std::size_t j = 0; j < N; ++j) {
        for (std::size_t i = 0; i < M; ++i) {
            const std::size_t p = i + M * j;
            const std::size_t below = p + 1, right = p + M;
            if (i + 1 < M && labels[below] != labels[p])
                edges.push_back({std::min(labels[p], labels[below]), std::max(labels[p], labels[below]),
                                 std::max(E[p], E[below])});
            if (j + 1 < N && labels[right] != labels[p])
                edges.push_back({std::min(labels[p], labels[right]), std::max(labels[p], labels[right]),
                                 std::max(E[p], E[right])});
        }
        if (poll()) return Status::interrupted;
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });

    // links[r]: region r's borders, sorted by the other region. New regions
    // have the largest ids yet, so appending them keeps every list sorted.
    const std::size_t total = 2 * R - 1;
    std::vector<std::vector<Link>> links(total); // total: every region the merges make
    for (std::size_t k = 0; k < edges.size();) {
        std::size_t end = k;
        double sum = 0;
        while (end < edges.size() && edges[end].a == edges[k].a && edges[end].b == edges[k].b) sum += edges[end++].value;
        links[edges[k].a].push_back({edges[k].b, sum, end - k});
        links[edges[k].b].push_back({edges[k].a, sum, end - k});
        k = end;
    }
    for (std::size_t r = 0; r < R; ++r)
        std::sort(links[r].begin(), links[r].end(), [](const Link& x, const Link& y) { return x.other < y.other; });
    std::vector<Edge>().swap(edges);

    // The pair heap: (mean, a, b) least first; entries of a merged region are
    // stale and dropped when they surface.
    using Entry = std::pair<double, std::uint64_t>; // (mean, a << 32 | b)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::vector<double> area(2 * R - 1, 0.0);
    for (std::size_t p = 0; p < M * N; ++p) area[labels[p]] += 1;
    const auto score = [&](const Link& l, std::uint32_t r) {
        const double m = l.sum / static_cast<double>(l.pairs);
        const double small = std::min(area[l.other], area[r]);
        return areaScale > 0 && small < areaScale ? m * small / areaScale : m;
    };
    for (std::size_t a = 0; a < R; ++a)
        for (const Link& l : links[a])
            if (l.other > a) heap.emplace(score(l, static_cast<std::uint32_t>(a)), (std::uint64_t(a) << 32) | l.other);
    std::vector<char> alive(total, 0); // total
    std::fill(alive.begin(), alive.begin() + static_cast<std::ptrdiff_t>(R), 1);
    std::vector<double> height(total, 0.0); // total: each region's merge height
    merges.reserve(R - 1);

    while (!heap.empty()) {
        const Entry top = heap.top();
        heap.pop();
        const std::uint32_t a = static_cast<std::uint32_t>(top.second >> 32);
        const std::uint32_t b = static_cast<std::uint32_t>(top.second & 0xffffffffu);
        if (!alive[a] || !alive[b]) continue;
        const std::uint32_t c = static_cast<std::uint32_t>(R + merges.size());
        // Rounding in the border sums could let a union's mean fall a few
        // ulps below its parts' height: the tree keeps heights monotone.
        const double h = std::max({top.first, height[a], height[b]});
        merges.push_back({a, b, h});
        height[c] = h;
        alive[a] = alive[b] = 0;
        alive[c] = 1;
        area[c] = area[a] + area[b];

        // c's borders: a's and b's merged by the other region, less a-b.
        std::vector<Link>& la = links[a];
        std::vector<Link>& lb = links[b];
        std::vector<Link>& lc = links[c];
        lc.reserve(la.size() + lb.size());
        std::size_t x = 0, y = 0;
        while (x < la.size() || y < lb.size()) {
            Link next;
            if (y == lb.size() || (x < la.size() && la[x].other < lb[y].other)) next = la[x++];
            else if (x == la.size() || lb[y].other < la[x].other) next = lb[y++];
            else {
                next = {la[x].other, la[x].sum + lb[y].sum, la[x].pairs + lb[y].pairs};
                ++x;
                ++y;
            }
            if (next.other == a || next.other == b) continue;
            lc.push_back(next);
        }
        std::vector<Link>().swap(la);
        std::vector<Link>().swap(lb);
        // Each neighbour drops its links to a and b and gains one to c.
        for (const Link& l : lc) {
            std::vector<Link>& lo = links[l.other];
            lo.erase(std::remove_if(lo.begin(), lo.end(), [a, b](const Link& m) { return m.other == a || m.other == b; }),
                     lo.end());
            lo.push_back({c, l.sum, l.pairs});
            heap.emplace(score(l, c), (std::uint64_t(l.other) << 32) | c);
        }
        if (merges.size() % 1024 == 0 && poll()) return Status::interrupted;
    }
    return Status::done;
}

} // namespace torvanel::hierarchy
