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
//             small basins whose borders are all strong); a merge's
//             height is then the greatest of its score and its parts'
//             heights, to stay monotone. 0: none.
//   appearance: c per-pixel features F and a weight beta; a pair scores
//               d(a, b) + beta D(a, b)
//             (before the area scaling), so that regions of like
//             appearance merge before those of unlike appearance behind a
//             border equally weak. Either F holds values (e.g. L*a*b*) and
//               D(a, b) = |mu(a) - mu(b)|,
//             the Euclidean distance of the regions' mean features; or F
//             holds bin numbers 1 .. B in each channel, h_k(a) is the
//             normalized histogram of channel k over region a, and
//               D(a, b) = sum_k chi2(h_k(a), h_k(b)) / c,
//               chi2(x, y) = sum over x_j + y_j > 0 of (x_j - y_j)^2 / (x_j + y_j) / 2,
//             in [0, 1]. A union's sums and counts are its parts', exactly.
//             Its score may fall below its parts' heights: heights stay
//             monotone as for areaScale. beta 0: none, the same bits as
//             without features.
//
// Regions are numbered 0 .. R-1 in the order of their seed's first pixel;
// merge t (0-based) makes region R + t. Deterministic; E needs no range but
// shall be finite.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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

// Per-pixel features that enter the merge score (see above).
struct Appearance {
    const double* features = nullptr; // channels planes of M*N, column-major, one after another
    std::size_t channels = 0;         // c
    std::size_t bins = 0;             // B: features are bin numbers 1 .. B; 0: values
    double weight = 0;                // beta; 0 (or no channels): none
    bool on() const { return weight != 0 && channels > 0; }
};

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

// D of two regions from their feature sums x, y (width entries each: c sums of
// values, or c B bin counts) and their pixels A, B (see Appearance):
//   values: sqrt(sum_k (x_k / A - y_k / B)^2),
//   bins:   sum over x_j / A + y_j / B > 0 of (x_j / A - y_j / B)^2 / (x_j / A + y_j / B) / (2 c).
// Symmetric to the bit: D(x, y) and D(y, x) are the same double.
inline double appearanceDistance(const double* x, double areaX, const double* y, double areaY,
                                 const Appearance& appearance)
{
    const std::size_t width = appearance.bins > 0 ? appearance.channels * appearance.bins : appearance.channels;
    double sum = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const double u = x[k] / areaX, v = y[k] / areaY, difference = u - v;
        if (appearance.bins == 0) sum += difference * difference;
        else if (u + v > 0) sum += difference * difference / (u + v);
    }
    return appearance.bins == 0 ? std::sqrt(sum) : sum / (2.0 * static_cast<double>(appearance.channels));
}

// The merges of the R regions in labels (0 .. R-1, every one present) by
// least score (the mean border strength plus beta times the appearance
// distance, scaled down for regions below areaScale pixels), R - 1 of them
// on a connected grid; merge t makes region R + t.
inline Status ultrametricMerges(std::size_t M, std::size_t N, const double* E, const std::uint32_t* labels,
                                std::size_t R, std::vector<Merge>& merges, double areaScale = 0,
                                const Appearance& appearance = {}, const InterruptPoll& poll = {})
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

    // links[s]: the borders of the region in slot s, sorted by the other
    // region's slot. Region r starts in slot r; a union keeps the slot of
    // the part with more borders and takes in the other's, so that a merge
    // costs the smaller part's borders (a region that grows by many small
    // ones is not copied at each: 2048x2048 of noise took 137 s copying).
    std::vector<std::vector<Link>> links(R); // R slots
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

    std::vector<std::uint32_t> id(R);   // R: the region each slot holds now
    std::vector<double> area(R, 0.0);   // R: its pixels
    // R: its merge height; none (-Inf) for a watershed region, so that a
    // map of any sign has its scores as heights.
    std::vector<double> height(R, -std::numeric_limits<double>::infinity());
    std::vector<char> alive(R, 1);      // R: whether the slot holds a region
    for (std::size_t r = 0; r < R; ++r) id[r] = static_cast<std::uint32_t>(r);
    for (std::size_t p = 0; p < M * N; ++p) area[labels[p]] += 1;
    // The features' sums (or bin counts) of the region in each slot, width per slot.
    const bool looks = appearance.on();
    const std::size_t c = looks ? appearance.channels : 0, B = appearance.bins;
    const std::size_t width = B > 0 ? c * B : c;
    std::vector<double> featureSum(R * width, 0.0); // R width
    for (std::size_t k = 0; k < c; ++k) {
        const double* const plane = appearance.features + k * M * N; // M N
        for (std::size_t p = 0; p < M * N; ++p) {
            if (B > 0) featureSum[labels[p] * width + k * B + static_cast<std::size_t>(plane[p]) - 1] += 1;
            else featureSum[labels[p] * width + k] += plane[p];
        }
    }
    // score = (border mean + beta D) * min(1, smaller area / areaScale)
    const auto score = [&](const Link& l, std::uint32_t slot) {
        double m = l.sum / static_cast<double>(l.pairs);
        if (looks)
            m += appearance.weight * appearanceDistance(&featureSum[slot * width], area[slot], &featureSum[l.other * width],
                                                        area[l.other], appearance);
        const double small = std::min(area[l.other], area[slot]);
        return areaScale > 0 && small < areaScale ? m * small / areaScale : m;
    };
    const auto find = [&](std::vector<Link>& list, std::uint32_t slot) {
        return std::lower_bound(list.begin(), list.end(), slot,
                                [](const Link& l, std::uint32_t s) { return l.other < s; });
    };
    // Adds a border of (sum, pairs) with slot to list: to its link there,
    // or as a new one in order. Returns the link.
    const auto addBorder = [&](std::vector<Link>& list, std::uint32_t slot, double sum, std::uint64_t pairs) {
        auto k = find(list, slot);
        if (k != list.end() && k->other == slot) {
            k->sum += sum;
            k->pairs += pairs;
            return k;
        }
        return list.insert(k, {slot, sum, pairs});
    };

    // The pair heap, least (score, lower id, higher id) first. An entry is
    // stale when a slot has emptied or the pair's score has changed since
    // (a newer entry holds it); a pair whose regions were renumbered by a
    // merge keeps its score, and its entry, surfacing with the old ids
    // (never above the new), goes back with the new.
    struct Entry {
        double score;
        std::uint32_t low, high;         // the regions' ids when pushed
        std::uint32_t lowSlot, highSlot; // their slots
        bool operator>(const Entry& o) const
        {
            if (score != o.score) return score > o.score;
            return low != o.low ? low > o.low : high > o.high;
        }
    };
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    const auto push = [&](std::uint32_t s, const Link& l) {
        const std::uint32_t t = l.other;
        const double value = score(l, s);
        if (id[s] < id[t]) heap.push({value, id[s], id[t], s, t});
        else heap.push({value, id[t], id[s], t, s});
    };
    for (std::size_t a = 0; a < R; ++a)
        for (const Link& l : links[a])
            if (l.other > a) push(static_cast<std::uint32_t>(a), l);
    merges.reserve(R - 1);

    while (!heap.empty()) {
        const Entry top = heap.top();
        heap.pop();
        if (!alive[top.lowSlot] || !alive[top.highSlot]) continue;
        const auto it = find(links[top.lowSlot], top.highSlot);
        if (it == links[top.lowSlot].end() || it->other != top.highSlot) continue;
        const double now = score(*it, top.lowSlot);
        if (now != top.score) continue;
        if (id[top.lowSlot] != top.low || id[top.highSlot] != top.high) {
            push(top.lowSlot, *it);
            continue;
        }
        // Rounding in the border sums could let a union's mean fall a few
        // ulps below its parts' height: the tree keeps heights monotone.
        const double h = std::max({now, height[top.lowSlot], height[top.highSlot]});
        merges.push_back({top.low, top.high, h});

        const bool keepLow = links[top.lowSlot].size() >= links[top.highSlot].size();
        const std::uint32_t keep = keepLow ? top.lowSlot : top.highSlot;
        const std::uint32_t gone = keepLow ? top.highSlot : top.lowSlot;
        // The kept part's own area enters its pairs' scores while it is
        // below areaScale, its means always: then every pair is scored anew.
        const bool rescoreAll = looks || (areaScale > 0 && area[keep] < areaScale);
        area[keep] += area[gone];
        for (std::size_t k = 0; k < width; ++k) featureSum[keep * width + k] += featureSum[gone * width + k];
        height[keep] = h;
        id[keep] = static_cast<std::uint32_t>(R - 1 + merges.size());
        alive[gone] = 0;

        std::vector<Link>& kept = links[keep];
        kept.erase(find(kept, gone));
        for (const Link& l : links[gone]) {
            if (l.other == keep) continue;
            // The border with l.other, on both sides: the sums add in one
            // order on either side, so both hold the same bits.
            const auto k = addBorder(kept, l.other, l.sum, l.pairs);
            std::vector<Link>& other = links[l.other];
            other.erase(find(other, gone));
            addBorder(other, keep, l.sum, l.pairs);
            if (!rescoreAll) push(keep, *k);
        }
        std::vector<Link>().swap(links[gone]);
        if (rescoreAll)
            for (const Link& l : kept) push(keep, l);
        if (merges.size() % 1024 == 0 && poll()) return Status::interrupted;
    }
    return Status::done;
}

} // namespace torvanel::hierarchy
