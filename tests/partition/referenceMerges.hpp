// The merges of segments as dense c-by-c computations, straight from their
// definitions: every pair scored afresh at every step, the weights between
// segments (and, for the small and weak merges, the cuts and volumes)
// summed anew over W after each merge. The tests' reference for
// segmentMerge.hpp: O(c^2) memory and O(c^3) time, for small c only.
#pragma once

#include "kwayDiscretize.hpp"
#include "sparseSymmetric.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace torvanel::partition::reference {

using kwayDetail::cutsAndVolumes;
using kwayDetail::renumber;

// The weight between segments, C(a, b) = sum_{l(p) = a, l(j) = b} W(p, j),
// segments by segments, row major.
template <typename Index>
std::vector<double> referenceBetween(const ncut::SparseSymmetric<Index>& W, const std::uint32_t* label, std::size_t segments)
{
    const std::size_t n = W.n;
    const Index* const Jc = W.Jc;
    const Index* const Ir = W.Ir;
    const double* const Pr = W.Pr;
    std::vector<double> C(segments * segments, 0.0); // segments^2
    for (std::size_t j = 0; j < n; ++j) {
        double* const column = C.data() + label[j] * segments;
        for (Index k = Jc[j]; k < Jc[j + 1]; ++k) column[label[static_cast<std::size_t>(Ir[k])]] += Pr[k];
    }
    return C;
}

// Pairs of segments merged, until k are left, each time the pair whose
// union gives the least normalized cut:
//   ncut' - ncut = (cut(a) + cut(b) - 2 C(a, b)) / (vol(a) + vol(b)) - cut(a)/vol(a) - cut(b)/vol(b),
// cut(a) = sum_{b != a} C(a, b), vol(a) the sum of a's degrees (a segment
// of no volume counting 0). The first such pair in order is taken on ties.
// Returns the segments left, labels renumbered.
template <typename Index>
std::size_t referenceMergeDown(const ncut::SparseSymmetric<Index>& W, const double* degree, std::vector<std::uint32_t>& label,
                      std::size_t segments, std::size_t k)
{
    if (segments <= k) return segments;
    const std::size_t c = segments;
    std::vector<double> C = referenceBetween(W, label.data(), c); // c^2
    std::vector<double> volume(c, 0.0), cut(c, 0.0);             // c each
    for (std::size_t j = 0; j < W.n; ++j) volume[label[j]] += degree[j];
    for (std::size_t a = 0; a < c; ++a)
        for (std::size_t b = 0; b < c; ++b)
            if (b != a) cut[a] += C[a * c + b];
    std::vector<std::uint32_t> into(c); // c: the segment each has joined
    for (std::size_t a = 0; a < c; ++a) into[a] = static_cast<std::uint32_t>(a);
    std::vector<char> alive(c, 1); // c
    const auto ratio = [](double x, double v) { return v > 0 ? x / v : 0.0; };
    for (std::size_t left = c; left > k; --left) {
        std::size_t bestA = c, bestB = c;
        double bestChange = std::numeric_limits<double>::infinity();
        for (std::size_t a = 0; a < c; ++a) {
            if (!alive[a]) continue;
            for (std::size_t b = a + 1; b < c; ++b) {
                if (!alive[b]) continue;
                const double change = ratio(cut[a] + cut[b] - 2 * C[a * c + b], volume[a] + volume[b]) -
                                      ratio(cut[a], volume[a]) - ratio(cut[b], volume[b]);
                if (change < bestChange) {
                    bestChange = change;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        const std::size_t a = bestA, b = bestB;
        cut[a] += cut[b] - 2 * C[a * c + b];
        volume[a] += volume[b];
        for (std::size_t t = 0; t < c; ++t) { // the weights to the others (the diagonal is not needed)
            if (t == a || t == b) continue;
            C[a * c + t] += C[b * c + t];
            C[t * c + a] = C[a * c + t];
        }
        alive[b] = 0;
        for (std::uint32_t& target : into)
            if (target == b) target = static_cast<std::uint32_t>(a);
    }
    for (std::uint32_t& l : label) l = into[l];
    return renumber(label, c);
}

// Segments of fewer than minSize nodes, smallest first, each merged into the
// neighbouring segment whose union lowers the normalized cut most:
//   ncut' - ncut = (cut(a) + cut(b) - 2 W(a, b)) / (vol(a) + vol(b)) - cut(a)/vol(a) - cut(b)/vol(b),
// W(a, b) the weight between the two. A small segment with no neighbour
// (its own piece of the graph) stays. Returns the segments left.
template <typename Index>
std::size_t referenceMergeSmall(const ncut::SparseSymmetric<Index>& W, const double* degree, std::vector<std::uint32_t>& label,
                       std::size_t segments, std::size_t minSize)
{
    const std::size_t n = W.n;
    const Index* const Jc = W.Jc;
    const Index* const Ir = W.Ir;
    const double* const Pr = W.Pr;
    std::vector<char> settled(segments, 0); // segments: small ones without a neighbour
    for (;;) {
        std::vector<std::size_t> size(segments, 0); // segments
        for (std::uint32_t l : label) ++size[l];
        std::size_t small = segments;
        for (std::size_t s = 0; s < segments; ++s)
            if (size[s] > 0 && size[s] < minSize && !settled[s] && (small == segments || size[s] < size[small]))
                small = s;
        if (small == segments) break;
        std::vector<double> cut, volume;
        cutsAndVolumes(W, degree, label.data(), segments, cut, volume);
        std::vector<double> between(segments, 0.0); // segments: W(small, b)
        for (std::size_t j = 0; j < n; ++j) {
            if (label[j] != small) continue;
            for (Index k = Jc[j]; k < Jc[j + 1]; ++k) between[label[static_cast<std::size_t>(Ir[k])]] += Pr[k];
        }
        const auto ratio = [](double c, double v) { return v > 0 ? c / v : 0.0; };
        std::size_t into = segments;
        double bestChange = std::numeric_limits<double>::infinity();
        for (std::size_t b = 0; b < segments; ++b) {
            if (b == small || size[b] == 0 || !(between[b] > 0)) continue;
            const double change = ratio(cut[small] + cut[b] - 2 * between[b], volume[small] + volume[b]) -
                                  ratio(cut[small], volume[small]) - ratio(cut[b], volume[b]);
            if (change < bestChange) {
                bestChange = change;
                into = b;
            }
        }
        if (into == segments) {
            settled[small] = 1;
            continue;
        }
        for (std::uint32_t& l : label)
            if (l == small) l = static_cast<std::uint32_t>(into);
    }
    return renumber(label, segments);
}

// Segments whose two-way cut C(a, b) / vol(a) + C(a, b) / vol(b) is maxNcut
// or more merged, the pair of highest such cut first, until none is left;
// C(a, b) the weight between them (pairs without weight between them have
// cut 0 and stay). Returns the segments left, labels renumbered.
template <typename Index>
std::size_t referenceMergeWeak(const ncut::SparseSymmetric<Index>& W, const double* degree, std::vector<std::uint32_t>& label,
                           std::size_t segments, double maxNcut)
{
    for (;;) {
        const std::size_t c = segments;
        const std::vector<double> C = referenceBetween(W, label.data(), c); // c^2
        std::vector<double> volume(c, 0.0);                                            // c
        for (std::size_t j = 0; j < W.n; ++j) volume[label[j]] += degree[j];
        std::size_t bestA = c, bestB = c;
        double highest = -1;
        for (std::size_t a = 0; a < c; ++a)
            for (std::size_t b = a + 1; b < c; ++b) {
                const double between = C[a * c + b];
                if (!(between > 0)) continue;
                const double cut = (volume[a] > 0 ? between / volume[a] : 0) + (volume[b] > 0 ? between / volume[b] : 0);
                if (cut >= maxNcut && cut > highest) {
                    highest = cut;
                    bestA = a;
                    bestB = b;
                }
            }
        if (bestA == c) return segments;
        for (std::uint32_t& l : label)
            if (l == bestB) l = static_cast<std::uint32_t>(bestA);
        segments = renumber(label, c);
    }
}

} // namespace torvanel::partition::reference
