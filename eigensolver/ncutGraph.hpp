// The graph of a symmetric weight matrix W: degrees, connected components and
// the eigenvectors of lambda = 0 of (D - W) y = lambda D y, known in closed form.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace torvanel::ncut {

// How an iterative method's run ended: converged; its iterations or
// restarts used up; stalled (its residuals stopped decreasing); or broken
// down (a basis that lost rank, a Krylov space that ran out).
enum class Outcome { converged, exhausted, stalled, brokeDown };

// The host's compressed-column W, read in place: column j's rows are
// Ir[Jc[j]] .. Ir[Jc[j+1]-1], its weights Pr at the same positions.
template <typename Index>
struct SparseSymmetric {
    std::size_t n;
    const Index* Jc;  // Jc: n+1 entries
    const Index* Ir;  // Ir: Jc[n] entries
    const double* Pr; // Pr: Jc[n] entries
};

// Components are numbered from 0 by volume descending, ties by their first
// node; those of zero volume (nodes of zero degree, "isolated") come last.
struct Graph {
    std::vector<double> degree;         // n: d_j = sum_p W(p,j)
    std::vector<std::size_t> component; // n: the component of each node
    std::vector<double> volume;         // per component: the sum of its degrees
    std::vector<std::size_t> firstNode; // per component: its smallest node
    std::size_t positive = 0;           // components of positive volume (numbers 0 .. positive-1)
    double totalVolume = 0;

    std::size_t components() const { return volume.size(); }
};

// Degrees and components. Two nodes are joined by a stored entry W(p,j) > 0
// with p != j; diagonal entries count in the degree only.
template <typename Index>
Graph analyseGraph(const SparseSymmetric<Index>& W)
{
    const std::size_t n = W.n;
    const Index* const Jc = W.Jc;
    const Index* const Ir = W.Ir;
    const double* const Pr = W.Pr;

    Graph g;
    g.degree.assign(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        double d = 0;
        for (Index k = Jc[j]; k < Jc[j + 1]; ++k) d += Pr[k];
        g.degree[j] = d;
    }

    // Breadth-first search from each unlabelled node, in node order.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> found(n, none); // n: component in order of first node
    std::vector<std::size_t> queue(n);       // n
    std::vector<double> volume;
    std::vector<std::size_t> first;
    for (std::size_t s = 0; s < n; ++s) {
        if (found[s] != none) continue;
        const std::size_t c = volume.size();
        double vol = 0;
        std::size_t head = 0, tail = 0;
        queue[tail++] = s;
        found[s] = c;
        while (head < tail) {
            const std::size_t j = queue[head++];
            vol += g.degree[j];
            for (Index k = Jc[j]; k < Jc[j + 1]; ++k) {
                const std::size_t p = static_cast<std::size_t>(Ir[k]);
                if (Pr[k] > 0 && found[p] == none) {
                    found[p] = c;
                    queue[tail++] = p;
                }
            }
        }
        volume.push_back(vol);
        first.push_back(s);
    }

    // Order: positive volume first, by volume descending, then by first node.
    const std::size_t count = volume.size();
    std::vector<std::size_t> order(count); // count: found number of each place
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
    std::vector<std::size_t> place(count); // count: place of each found number
    g.volume.resize(count);
    g.firstNode.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        place[order[i]] = i;
        g.volume[i] = volume[order[i]];
        g.firstNode[i] = first[order[i]];
        if (g.volume[i] > 0) g.positive = i + 1;
    }
    g.component.resize(n);
    for (std::size_t j = 0; j < n; ++j) g.component[j] = place[found[j]];
    for (std::size_t i = 0; i < g.positive; ++i) g.totalVolume += g.volume[i];
    return g;
}

// The first `count` eigenvectors of lambda = 0 into Y (n-by-count, column
// major), count <= components:
//   column 0: the constant 1/sqrt(vol) (e_0 when every node is isolated);
//   column c, 1 <= c < positive: the indicator of component c D-orthogonalised
//     against columns 0 .. c-1 and D-normalised. With V_c the volume of
//     components 0, c, c+1, ... it is sqrt(V_{c+1} / (V_c vol_c)) on component
//     c, 0 on components 1 .. c-1 and -sqrt(vol_c / (V_c V_{c+1})) elsewhere;
//   column c >= positive: e_i for the isolated node of component c.
inline void nullVectors(const Graph& g, std::size_t count, double* Y)
{
    const std::size_t n = g.degree.size();
    std::fill(Y, Y + n * count, 0.0);
    std::size_t c = 0;
    if (g.positive > 0 && count > 0) {
        std::fill(Y, Y + n, 1 / std::sqrt(g.totalVolume));
        c = 1;
    }
    // tail: V_c, the volume of component 0 and of components c, c+1, ...
    double tail = g.totalVolume;
    for (; c < g.positive && c < count; ++c) {
        const double vol = g.volume[c];
        const double rest = std::max(tail - vol, g.volume[0]); // V_{c+1}, at least vol_0 under rounding
        // Square roots first: tail * vol overflows or underflows for
        // volumes beyond about 1e154 or below 1e-154 (all valid), and
        // vol / tail for a tiny vol; each product of two roots here lies
        // between the volumes it is made of.
        const double inside = std::sqrt(rest) / (std::sqrt(tail) * std::sqrt(vol));
        const double outside = -std::sqrt(vol) / (std::sqrt(tail) * std::sqrt(rest));
        double* const y = Y + n * c;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t cj = g.component[j];
            y[j] = cj == c ? inside : (cj == 0 || cj > c) ? outside : 0.0;
        }
        tail = rest;
    }
    for (; c < count; ++c) Y[n * c + g.firstNode[c]] = 1;
}

} // namespace torvanel::ncut
