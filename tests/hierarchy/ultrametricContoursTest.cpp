// The region hierarchy kernel against brute forces.
//   watershedRegions: the properties that define the flooding's regions,
//     checked from scratch (each region 4-connected, holding exactly one
//     regional minimum, found by a plateau search of its own; regions
//     numbered by their minimum's first pixel; every pixel reached from its
//     minimum by a path inside its region on which E never decreases), the
//     labels of a flood simulated entry by entry (a linear search for the
//     least (level, arrival)), and labels worked out by hand.
//   ultrametricMerges: a reference that recomputes every touching pair's
//     score (border mean, area scaling, appearance term) from the current
//     labelling at each step and merges the least; walls worked out by hand.
#include "ultrametricContours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using torvanel::hierarchy::Appearance;
using torvanel::hierarchy::InterruptPoll;
using torvanel::hierarchy::Merge;
using torvanel::hierarchy::Status;
using Labels = std::vector<std::uint32_t>;

struct Map {
    std::size_t M = 0, N = 0;
    std::vector<double> E; // column-major
};

std::string describe(const Map& m)
{
    std::ostringstream s;
    s << m.M << "x" << m.N << " map (rows):";
    for (std::size_t i = 0; i < m.M; ++i) {
        s << "\n ";
        for (std::size_t j = 0; j < m.N; ++j) s << " " << m.E[i + m.M * j];
    }
    return s.str();
}

template <typename T>
std::string listOf(const std::vector<T>& v)
{
    std::ostringstream s;
    for (const T& x : v) s << " " << x;
    return s.str();
}

// A map given row by row, as it reads.
Map fromRows(std::size_t M, std::size_t N, const std::vector<double>& rowMajor)
{
    Map m{M, N, std::vector<double>(M * N)};
    for (std::size_t i = 0; i < M; ++i)
        for (std::size_t j = 0; j < N; ++j) m.E[i + M * j] = rowMajor[i * N + j];
    return m;
}

Labels labelsFromRows(std::size_t M, std::size_t N, const std::vector<std::uint32_t>& rowMajor)
{
    Labels l(M * N);
    for (std::size_t i = 0; i < M; ++i)
        for (std::size_t j = 0; j < N; ++j) l[i + M * j] = rowMajor[i * N + j];
    return l;
}

// The 4-neighbours of p in the order up, down, left, right.
std::vector<std::size_t> around(std::size_t M, std::size_t N, std::size_t p)
{
    const std::size_t i = p % M, j = p / M;
    std::vector<std::size_t> q;
    if (i > 0) q.push_back(p - 1);
    if (i + 1 < M) q.push_back(p + 1);
    if (j > 0) q.push_back(p - M);
    if (j + 1 < N) q.push_back(p + M);
    return q;
}

// The pixels reachable from the seeds by 4-steps p -> q that pass allowed(p, q).
template <typename Allowed>
std::vector<char> reach(std::size_t M, std::size_t N, const std::vector<std::size_t>& seeds, Allowed allowed)
{
    std::vector<char> seen(M * N, 0);
    std::vector<std::size_t> stack = seeds;
    for (std::size_t s : seeds) seen[s] = 1;
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        for (std::size_t q : around(M, N, p))
            if (!seen[q] && allowed(p, q)) {
                seen[q] = 1;
                stack.push_back(q);
            }
    }
    return seen;
}

// The regional minima: each a list of its pixels in pixel order, the lists
// in the order of their first pixel.
std::vector<std::vector<std::size_t>> regionalMinima(const Map& m)
{
    std::vector<char> done(m.M * m.N, 0);
    std::vector<std::vector<std::size_t>> minima;
    for (std::size_t p = 0; p < m.M * m.N; ++p) {
        if (done[p]) continue;
        const std::vector<char> plateau =
            reach(m.M, m.N, {p}, [&](std::size_t a, std::size_t b) { return m.E[a] == m.E[b]; });
        std::vector<std::size_t> pixels;
        bool lower = false;
        for (std::size_t q = 0; q < m.M * m.N; ++q)
            if (plateau[q]) {
                done[q] = 1;
                pixels.push_back(q);
                for (std::size_t r : around(m.M, m.N, q)) lower = lower || m.E[r] < m.E[q];
            }
        if (!lower) minima.push_back(pixels);
    }
    return minima;
}

// The flood as documented, one entry at a time: seeds in pixel order at
// their own level, then each popped pixel labels its unlabelled neighbours
// (up, down, left, right) and enters them at max(E(q), E(p)); the least
// (level, arrival) is popped first.
Labels simulatedFlood(const Map& m)
{
    struct Entry {
        double level;
        std::size_t arrival, pixel;
        bool popped;
    };
    const std::size_t n = m.M * m.N;
    constexpr std::uint32_t none = UINT32_MAX;
    Labels labels(n, none);
    std::vector<Entry> entries;
    const auto minima = regionalMinima(m);
    for (std::size_t r = 0; r < minima.size(); ++r)
        for (std::size_t p : minima[r]) labels[p] = static_cast<std::uint32_t>(r);
    for (std::size_t p = 0; p < n; ++p)
        if (labels[p] != none) entries.push_back({m.E[p], entries.size(), p, false});
    for (;;) {
        Entry* least = nullptr;
        for (Entry& e : entries)
            if (!e.popped && (least == nullptr || e.level < least->level ||
                              (e.level == least->level && e.arrival < least->arrival)))
                least = &e;
        if (least == nullptr) break;
        least->popped = true;
        const std::size_t p = least->pixel; // entries may grow below
        for (std::size_t q : around(m.M, m.N, p))
            if (labels[q] == none) {
                labels[q] = labels[p];
                entries.push_back({std::max(m.E[q], m.E[p]), entries.size(), q, false});
            }
    }
    return labels;
}

// The first property of a watershed labelling that fails, or "".
std::string watershedFault(const Map& m, const Labels& labels, std::size_t R)
{
    const std::size_t n = m.M * m.N;
    std::ostringstream fault;
    std::vector<std::size_t> count(R, 0);
    for (std::size_t p = 0; p < n; ++p) {
        if (labels[p] >= R) return "label out of range at pixel " + std::to_string(p);
        ++count[labels[p]];
    }
    const auto minima = regionalMinima(m);
    if (minima.size() != R) return "R = " + std::to_string(R) + ", regional minima: " + std::to_string(minima.size());
    for (std::size_t r = 0; r < R; ++r) {
        // Region r holds minimum r (numbering by the minimum's first pixel), all of it.
        for (std::size_t p : minima[r])
            if (labels[p] != r) {
                fault << "minimum " << r << " (first pixel " << minima[r][0] << ") has pixel " << p << " in region "
                      << labels[p];
                return fault.str();
            }
        const auto inRegion = [&](std::size_t, std::size_t q) { return labels[q] == r; };
        // 4-connected: everything of r reached from its minimum inside r.
        const std::vector<char> connected = reach(m.M, m.N, minima[r], inRegion);
        // Flooded: reached from the minimum inside r with E never decreasing.
        const std::vector<char> rising = reach(m.M, m.N, minima[r], [&](std::size_t p, std::size_t q) {
            return labels[q] == r && m.E[q] >= m.E[p];
        });
        for (std::size_t p = 0; p < n; ++p) {
            if (labels[p] != r) continue;
            if (!connected[p]) fault << "region " << r << " is not 4-connected: pixel " << p << " cut off";
            else if (!rising[p])
                fault << "pixel " << p << " of region " << r << " not reached from its minimum on a rising path";
            if (!fault.str().empty()) return fault.str();
        }
    }
    return "";
}

std::vector<Map> randomMaps(std::uint32_t seed, std::size_t count, std::size_t maxSide)
{
    std::mt19937 rng(seed);
    std::vector<Map> maps;
    for (std::size_t k = 0; k < count; ++k) {
        Map m;
        m.M = std::uniform_int_distribution<std::size_t>(1, maxSide)(rng);
        m.N = std::uniform_int_distribution<std::size_t>(1, maxSide)(rng);
        // Mostly few levels (plateaus and ties), some continuous.
        const int levels = std::uniform_int_distribution<int>(0, 5)(rng);
        for (std::size_t p = 0; p < m.M * m.N; ++p)
            m.E.push_back(levels == 0 ? std::uniform_real_distribution<double>(0, 1)(rng)
                                      : std::uniform_int_distribution<int>(0, levels)(rng) * 0.25);
        maps.push_back(m);
    }
    return maps;
}

Labels kernelRegions(const Map& m, std::size_t& R)
{
    Labels labels(m.M * m.N, UINT32_MAX);
    EXPECT_EQ(torvanel::hierarchy::watershedRegions(m.M, m.N, m.E.data(), labels.data(), R), Status::done);
    return labels;
}

TEST(WatershedRegions, HandMadeMapsGiveTheLabelsWorkedOut)
{
    struct Case {
        const char* what;
        Map map;
        Labels expected;
        std::size_t R;
    };
    const Case cases[] = {
        {"one pixel", fromRows(1, 1, {7}), {0}, 1},
        {"constant map", fromRows(3, 4, std::vector<double>(12, 2.5)), Labels(12, 0), 1},
        // Four minima; the ridge 3 between the two basins of 1 goes to the
        // earlier seed, the slopes to the basin that pops first.
        {"one row", fromRows(1, 7, {0, 2, 1, 3, 1, 2, 0}), labelsFromRows(1, 7, {0, 0, 1, 1, 2, 3, 3}), 4},
        // A plateau minimum {1, 2}; the 2 below it is reached first from the 0.
        {"one column", fromRows(5, 1, {3, 1, 1, 2, 0}), labelsFromRows(5, 1, {0, 0, 0, 1, 1}), 2},
        // Two minima, the 0-plateau and the column of 1s; the wall of 5s is
        // labelled by the basin that pushed it first (at level 0), the 2
        // beside the 1s by theirs.
        {"walls and plateaus", fromRows(3, 4, {0, 0, 5, 1, 5, 0, 5, 1, 2, 2, 2, 1}),
         labelsFromRows(3, 4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1}), 2},
        // The minimum 1 (pixel 3) numbers region 0 although region 1, the
        // basin of the 0 (pixel 4), holds pixel 0.
        {"numbered by the minimum", fromRows(2, 3, {9, 9, 0, 9, 1, 9}), labelsFromRows(2, 3, {1, 1, 1, 0, 0, 1}), 2},
    };
    for (const Case& c : cases) {
        std::size_t R = 0;
        const Labels labels = kernelRegions(c.map, R);
        EXPECT_EQ(R, c.R) << c.what;
        EXPECT_EQ(labels, c.expected) << c.what << "\n" << describe(c.map) << "\ngot" << listOf(labels);
        EXPECT_EQ(watershedFault(c.map, labels, R), "") << c.what;
    }
}

TEST(WatershedRegions, RandomMapsAreFloodedAsDocumented)
{
    for (const Map& m : randomMaps(11, 400, 9)) {
        std::size_t R = 0;
        const Labels labels = kernelRegions(m, R);
        const std::string fault = watershedFault(m, labels, R);
        EXPECT_EQ(fault, "") << describe(m) << "\nlabels" << listOf(labels);
        const Labels expected = simulatedFlood(m);
        EXPECT_EQ(labels, expected) << describe(m) << "\nexpected" << listOf(expected) << "\ngot" << listOf(labels);
        if (!fault.empty() || labels != expected) return; // one map's report is enough
    }
}

TEST(WatershedRegions, EmptyMapHasNoRegions)
{
    for (const auto& size : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 4}, {3, 0}}) {
        std::size_t R = 99;
        EXPECT_EQ(torvanel::hierarchy::watershedRegions(size.first, size.second, nullptr, nullptr, R), Status::done);
        EXPECT_EQ(R, 0u) << size.first << "x" << size.second;
    }
}

// The appearance distance of regions a and b of the labelling, from their
// pixels: the Euclidean distance of the mean features, or with bins the
// mean over the channels of the chi-squared distance of the normalized
// histograms.
double referenceDistance(const Map& m, const Labels& current, std::uint32_t a, std::uint32_t b, const Appearance& f)
{
    const std::size_t n = m.M * m.N, c = f.channels;
    const std::size_t width = f.bins > 0 ? c * f.bins : c;
    std::vector<double> x(width, 0), y(width, 0);
    double areaA = 0, areaB = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (current[p] != a && current[p] != b) continue;
        std::vector<double>& into = current[p] == a ? x : y;
        (current[p] == a ? areaA : areaB) += 1;
        for (std::size_t k = 0; k < c; ++k) {
            const double v = f.features[k * n + p];
            if (f.bins > 0) into[k * f.bins + static_cast<std::size_t>(v) - 1] += 1;
            else into[k] += v;
        }
    }
    double sum = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const double u = x[k] / areaA, v = y[k] / areaB;
        if (f.bins == 0) sum += (u - v) * (u - v);
        else if (u + v > 0) sum += (u - v) * (u - v) / (u + v);
    }
    return f.bins == 0 ? std::sqrt(sum) : sum / (2.0 * double(c));
}

// The merges recomputed from the pixels at each step: every 4-neighbour
// pair of the current labelling adds max(E) to its regions' border, the
// appearance distance is taken from the pixels, the least score (ties:
// lower ids) is merged into region R + t and the pixels relabelled.
std::vector<Merge> referenceMerges(const Map& m, Labels current, std::size_t R, double areaScale,
                                   const Appearance& appearance = {})
{
    std::vector<double> area(2 * R, 0), height(2 * R, -std::numeric_limits<double>::infinity()); // a watershed region: no height
    for (std::uint32_t l : current) ++area[l];
    std::vector<Merge> merges;
    for (std::size_t t = 0; t + 1 < R; ++t) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<double, double>> borders; // (sum, pairs)
        for (std::size_t p = 0; p < m.M * m.N; ++p) {
            const std::size_t i = p % m.M, j = p / m.M;
            for (const bool down : {true, false}) { // the pixel below, then the one to the right
                if (down ? i + 1 == m.M : j + 1 == m.N) continue;
                const std::size_t q = down ? p + 1 : p + m.M;
                if (current[p] == current[q]) continue;
                auto& b = borders[{std::min(current[p], current[q]), std::max(current[p], current[q])}];
                b.first += std::max(m.E[p], m.E[q]);
                b.second += 1;
            }
        }
        if (borders.empty()) break;
        double best = 0;
        std::pair<std::uint32_t, std::uint32_t> pair;
        bool first = true;
        for (const auto& [ids, border] : borders) { // in (a, b) order: strictly less wins
            double mean = border.first / border.second;
            if (appearance.on())
                mean += appearance.weight * referenceDistance(m, current, ids.first, ids.second, appearance);
            const double small = std::min(area[ids.first], area[ids.second]);
            const double score = areaScale > 0 && small < areaScale ? mean * small / areaScale : mean;
            if (first || score < best) {
                best = score;
                pair = ids;
                first = false;
            }
        }
        const std::uint32_t c = static_cast<std::uint32_t>(R + t);
        const double h = std::max({best, height[pair.first], height[pair.second]});
        merges.push_back({pair.first, pair.second, h});
        height[c] = h;
        area[c] = area[pair.first] + area[pair.second];
        for (std::uint32_t& l : current)
            if (l == pair.first || l == pair.second) l = c;
    }
    return merges;
}

// Labels 0 .. R-1 drawn at random (regions need not be connected),
// renumbered in the order of first appearance so that every one is present.
Labels randomLabels(std::mt19937& rng, std::size_t n, std::size_t& R)
{
    const std::size_t drawn = std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(n, 15))(rng);
    std::map<std::size_t, std::uint32_t> renumber;
    Labels labels(n);
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t l = std::uniform_int_distribution<std::size_t>(0, drawn - 1)(rng);
        labels[p] = renumber.emplace(l, static_cast<std::uint32_t>(renumber.size())).first->second;
    }
    R = renumber.size();
    return labels;
}

std::string mergeList(const std::vector<Merge>& merges)
{
    std::ostringstream s;
    s.precision(17);
    for (const Merge& x : merges) s << "\n  " << x.a << " " << x.b << " " << x.height;
    return s.str();
}

TEST(UltrametricMerges, MatchesMergesRecomputedFromThePixels)
{
    std::mt19937 rng(5);
    const std::vector<Map> maps = randomMaps(21, 240, 12);
    for (std::size_t k = 0; k < maps.size(); ++k) {
        const Map& m = maps[k];
        const std::size_t n = m.M * m.N;
        std::size_t R = 0;
        // Even maps: their watershed regions; odd ones: labels at random.
        const Labels labels = k % 2 == 0 ? kernelRegions(m, R) : randomLabels(rng, n, R);
        // No scaling, a scale at random and a whole number of pixels (areas equal to it are not scaled).
        const double drawn = std::uniform_real_distribution<double>(1, 0.3 * double(n) + 1)(rng);
        // Two channels of features: values of a few dyadic levels (sums
        // exact, so ties fall as in the reference) and bin numbers 1 .. 3;
        // no appearance, values, bins, each with a weight at random.
        std::vector<double> values(2 * n), bins(2 * n);
        for (std::size_t p = 0; p < 2 * n; ++p) {
            values[p] = std::uniform_int_distribution<int>(-4, 4)(rng) * 0.25;
            bins[p] = std::uniform_int_distribution<int>(1, 3)(rng);
        }
        const double weight = std::uniform_real_distribution<double>(0.1, 2)(rng);
        const Appearance appearances[] = {{}, {values.data(), 2, 0, weight}, {bins.data(), 2, 3, weight}};
        for (const Appearance& appearance : appearances)
        for (const double areaScale : {0.0, drawn, std::floor(drawn)}) {
            std::vector<Merge> merges;
            ASSERT_EQ(torvanel::hierarchy::ultrametricMerges(m.M, m.N, m.E.data(), labels.data(), R, merges, areaScale,
                                                             appearance),
                      Status::done);
            const std::vector<Merge> expected = referenceMerges(m, labels, R, areaScale, appearance);
            std::ostringstream what;
            what << describe(m) << "\nlabels" << listOf(labels) << "\nareaScale " << areaScale << ", appearance "
                 << (!appearance.on() ? "none" : appearance.bins > 0 ? "bins" : "values") << " weight "
                 << appearance.weight << "\nfeatures" << listOf(appearance.bins > 0 ? bins : values) << "\nexpected"
                 << mergeList(expected) << "\ngot" << mergeList(merges);
            ASSERT_EQ(merges.size(), R - 1) << what.str();
            ASSERT_EQ(expected.size(), R - 1) << what.str();
            for (std::size_t t = 0; t < merges.size(); ++t) {
                ASSERT_TRUE(merges[t].a == expected[t].a && merges[t].b == expected[t].b &&
                            std::abs(merges[t].height - expected[t].height) <= 1e-12 * std::abs(expected[t].height))
                    << "merge " << t << "\n" << what.str();
                if (t > 0) {
                    ASSERT_GE(merges[t].height, merges[t - 1].height) << "merge " << t << "\n" << what.str();
                }
            }
        }
    }
}

TEST(UltrametricMerges, HandMadeWallsMergeWeakestFirst)
{
    // Three basins: top-left and bottom-left split by a wall of 0.5 (row
    // 9), both split from the right by a wall of 1 (column 14). The seeds
    // flood at level 0 in pixel order, so the left basins take the column of
    // 1s, but for the crossing (9, 14): its left neighbour is wall, and the
    // right basin reaches it first. The left basins share 14 pairs of 0.5;
    // each shares 11 pairs of 1 with the right one. Areas 149, 150, 301.
    Map m{20, 30, std::vector<double>(600, 0.0)};
    for (std::size_t i = 0; i < 20; ++i) m.E[i + 20 * 14] = 1;
    for (std::size_t j = 0; j < 14; ++j) m.E[9 + 20 * j] = 0.5;
    std::size_t R = 0;
    const Labels labels = kernelRegions(m, R);
    ASSERT_EQ(R, 3u);
    for (std::size_t j = 0; j < 30; ++j)
        for (std::size_t i = 0; i < 20; ++i) {
            const std::uint32_t expected = j >= 15 || (i == 9 && j == 14) ? 2 : i <= 9 ? 0 : 1;
            ASSERT_EQ(labels[i + 20 * j], expected) << "row " << i << ", column " << j;
        }
    // A feature of 0 on the top-left basin and the right one, 1 on the
    // bottom-left; as bin numbers, bins 1 and 2.
    std::vector<double> feature(600, 0.0), bin(600, 1.0);
    for (std::size_t p = 0; p < 600; ++p)
        if (labels[p] == 1) {
            feature[p] = 1;
            bin[p] = 2;
        }
    // The union of the left basins: mean 150/299, histogram (149, 150)/299;
    // its chi-squared distance to the right one's (1, 0).
    const double u = 150.0 / 299, chi2 = ((u * u) / (2 - u) + u) / 2;
    struct Case {
        double areaScale;
        Appearance appearance;
        std::vector<Merge> expected;
    };
    const Case cases[] = {
        {0, {}, {{0, 1, 0.5}, {2, 3, 1.0}}},
        // Weight 1: the left pair scores 0.5 + 1, the top-left and the right
        // 1 + 0, so they merge first; then the union's border with the
        // bottom-left, 14 pairs of 0.5 and 11 of 1, and the distance 1.
        {0, {feature.data(), 1, 0, 1.0}, {{0, 2, 1.0}, {1, 3, 18.0 / 25 + 1}}},
        {0, {bin.data(), 1, 2, 1.0}, {{0, 2, 1.0}, {1, 3, 18.0 / 25 + 1}}},
        // Weight 0.2: the left pair still first (0.7 against 1); the union's
        // mean or histogram is its pixels'.
        {0, {feature.data(), 1, 0, 0.2}, {{0, 1, 0.7}, {2, 3, 1 + 0.2 * u}}},
        {0, {bin.data(), 1, 2, 0.2}, {{0, 1, 0.7}, {2, 3, 1 + 0.2 * chi2}}},
        // Scaled below 200 as below, the distance inside the scaling.
        {200, {feature.data(), 1, 0, 0.2}, {{0, 1, 0.7 * 149 / 200}, {2, 3, 1 + 0.2 * u}}},
        // Below 200 the pairs with the top-left basin (149) are scaled by
        // 149/200, the bottom-left's with the right one by 150/200; the
        // union (299) and the right one (301) are above it.
        {200, {}, {{0, 1, 0.5 * 149 / 200}, {2, 3, 1.0}}},
        // Below 1000 every pair is scaled, the union's with the right one by 299/1000.
        {1000, {}, {{0, 1, 0.5 * 149 / 1000}, {2, 3, 1.0 * 299 / 1000}}},
    };
    for (const Case& c : cases) {
        std::vector<Merge> merges;
        ASSERT_EQ(torvanel::hierarchy::ultrametricMerges(20, 30, m.E.data(), labels.data(), R, merges, c.areaScale,
                                                         c.appearance),
                  Status::done);
        ASSERT_EQ(merges.size(), 2u);
        std::ostringstream what;
        what << "areaScale " << c.areaScale << ", appearance weight " << c.appearance.weight << ", bins "
             << c.appearance.bins << ", merge ";
        for (std::size_t t = 0; t < 2; ++t) {
            EXPECT_EQ(merges[t].a, c.expected[t].a) << what.str() << t;
            EXPECT_EQ(merges[t].b, c.expected[t].b) << what.str() << t;
            EXPECT_NEAR(merges[t].height, c.expected[t].height, 1e-15) << what.str() << t;
        }
    }
}

TEST(UltrametricMerges, NoMergesBelowTwoRegions)
{
    const Map m = fromRows(2, 2, {1, 2, 3, 4});
    const Labels one(4, 0);
    std::vector<Merge> merges = {{0, 1, 2.0}};
    EXPECT_EQ(torvanel::hierarchy::ultrametricMerges(2, 2, m.E.data(), one.data(), 1, merges), Status::done);
    EXPECT_TRUE(merges.empty());
    merges = {{0, 1, 2.0}};
    EXPECT_EQ(torvanel::hierarchy::ultrametricMerges(0, 0, nullptr, nullptr, 0, merges), Status::done);
    EXPECT_TRUE(merges.empty());
}

struct CountingPoll {
    std::size_t polls = 0, stopAt = SIZE_MAX; // answers true from poll stopAt + 1 on
    static bool pending(void* self)
    {
        auto* c = static_cast<CountingPoll*>(self);
        return c->polls++ >= c->stopAt;
    }
    InterruptPoll poll() { return {&CountingPoll::pending, this}; }
};

TEST(InterruptPoll, EitherStageStopsAtAnyPollThatAnswersTrue)
{
    // The flood polls every 2^18 pixels: a map of more, one basin (a ramp)
    // so that the merges have nothing to do. The merges poll every 1024
    // merges: a smaller map of many basins.
    std::mt19937 rng(3);
    Map ramp{520, 520, {}};
    for (std::size_t p = 0; p < ramp.M * ramp.N; ++p) ramp.E.push_back(double(p % 520 + p / 520));
    Map noise{110, 100, {}};
    std::uniform_real_distribution<double> uniform(0, 1);
    for (std::size_t p = 0; p < noise.M * noise.N; ++p) noise.E.push_back(uniform(rng));
    std::size_t R = 0;
    const Labels labels = kernelRegions(noise, R);
    ASSERT_GT(R, 2048u);
    Labels scratch(ramp.M * ramp.N);
    std::vector<Merge> merges;
    struct Stage {
        const char* what;
        std::function<Status(const InterruptPoll&)> run;
    };
    const Stage stages[] = {
        {"flood",
         [&](const InterruptPoll& poll) {
             std::size_t r = 0;
             return torvanel::hierarchy::watershedRegions(ramp.M, ramp.N, ramp.E.data(), scratch.data(), r, poll);
         }},
        {"merges",
         [&](const InterruptPoll& poll) {
             return torvanel::hierarchy::ultrametricMerges(noise.M, noise.N, noise.E.data(), labels.data(), R,
                                                           merges, 0, {}, poll);
         }},
    };
    for (const Stage& stage : stages) {
        CountingPoll count;
        ASSERT_EQ(stage.run(count.poll()), Status::done) << stage.what;
        const std::size_t polls = count.polls;
        ASSERT_GE(polls, 3u) << stage.what;
        for (const std::size_t stopAt : {std::size_t(0), polls / 2, polls - 1, polls}) {
            CountingPoll stopping;
            stopping.stopAt = stopAt;
            EXPECT_EQ(stage.run(stopping.poll()), stopAt < polls ? Status::interrupted : Status::done)
                << stage.what << ", true from poll " << stopAt << " of " << polls;
            EXPECT_EQ(stopping.polls, std::min(stopAt + 1, polls)) << stage.what << ": polled on after true";
        }
    }
    EXPECT_EQ(scratch, Labels(ramp.M * ramp.N, 0));
    EXPECT_EQ(merges.size(), R - 1);
}

} // namespace
