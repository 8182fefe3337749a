// GridView: the grid store (gridWeights.hpp) as a weight view of the
// eigensolver and the partition (eigensolver/weightView.hpp), the whole
// image or a node subset of it read in place, so that ncut::solve and
// ncutPartition run on an image's weights without a compressed-column W.
//
// Column j's entries come in the order and with the bits of the
// compressed-column W of gridPattern's pattern (stored zeros kept): the
// eigensolver's passes over either view add the same numbers in the same
// order, so their results are the same bits.
#pragma once

#include "gridWeights.hpp"
#include "multigridLevel.hpp"
#include "sparseSymmetric.hpp"
#include "weightView.hpp"

#include <cstddef>
#include <vector>

namespace torvanel::grid {

// The store W read as the n nodes of a view: all of W's pixels (node null),
// or the subset S of them node[0 .. n), ascending, with local[p] the place
// of pixel p in S where p is in S (any value elsewhere); pixel p is in S
// when local[p] < n and node[local[p]] == p. Index is the view's index type
// (the rows of its runs by default, the coarse levels' index).
template <typename IndexType>
struct GridView {
    using Index = IndexType;
    const GridWeights* W;
    std::size_t n;
    const std::size_t* node = nullptr;  // n entries, ascending; null: all of W
    const std::size_t* local = nullptr; // one per pixel of W (with node)
};

// The view of all of W.
template <typename Index>
GridView<Index> wholeView(const GridWeights& W)
{
    return {&W, W.n};
}

template <typename Index>
inline std::size_t nodeCount(const GridView<Index>& V)
{
    return V.n;
}

template <typename Index>
inline const std::size_t* wholeNodes(const GridView<Index>& V)
{
    return V.node;
}

template <typename Index>
inline GridView<Index> subsetView(const GridView<Index>& V, std::size_t count, const std::size_t* node,
                                  const std::size_t* local)
{
    return {V.W, count, node, local};
}

// For each entry W(p, j) of column j, p increasing: entry(p, w), p in this
// view's numbering (a subset's entries outside it skipped); one loop over
// the stencil's places.
template <typename Index, typename Entry>
inline void forEachEntry(const GridView<Index>& V, std::size_t j, const Entry& entry)
{
    const GridWeights& W = *V.W;
    const Stencil& s = W.stencil;
    const std::size_t S = s.offsets.size(), n = V.n;
    const std::size_t pixel = V.node == nullptr ? j : V.node[j];
    const std::int64_t M = static_cast<std::int64_t>(s.rows);
    const std::int64_t cj = static_cast<std::int64_t>(pixel) / M, rj = static_cast<std::int64_t>(pixel) - cj * M;
    const bool interior = s.interior(rj, cj);
    const double* const wj = W.values.data() + pixel * W.stride;
    const std::ptrdiff_t* const wRel = W.wRel.data(); // S
    const std::ptrdiff_t* const pRel = W.pRel.data(); // S
    const std::size_t* const node = V.node;
    const std::size_t* const local = V.local;
    if (node == nullptr && interior) { // most columns: every place, no test
        for (std::size_t i = 0; i < S; ++i)
            entry(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pixel) + pRel[i]), wj[wRel[i]]);
        return;
    }
    for (std::size_t i = 0; i < S; ++i) {
        if (!interior && !s.inside(rj, cj, i)) continue;
        std::size_t q = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pixel) + pRel[i]);
        if (node != nullptr) {
            const std::size_t p = q;
            q = local[p];
            if (q >= n || node[q] != p) continue;
        }
        entry(q, wj[wRel[i]]);
    }
}

// Column j's entries as runs of up to ncut::entryRun (a multiple of 4) but
// the last, rows as Row in this view's numbering, gathered on the stack.
template <typename Row, typename Index, typename Run>
inline void forEachRun(const GridView<Index>& V, std::size_t j, const Run& run)
{
    Row rows[ncut::entryRun];       // entryRun
    double weights[ncut::entryRun]; // entryRun
    std::size_t count = 0;
    forEachEntry(V, j, [&](std::size_t q, double w) {
        rows[count] = static_cast<Row>(q);
        weights[count] = w;
        if (++count == ncut::entryRun) {
            run(static_cast<const Row*>(rows), static_cast<const double*>(weights), count);
            count = 0;
        }
    });
    run(static_cast<const Row*>(rows), static_cast<const double*>(weights), count);
}

// The entries of the pixel's stencil on the image (for a subset, an upper
// bound on those kept).
template <typename Index>
inline std::size_t storedEntries(const GridView<Index>& V, std::size_t j)
{
    return storedEntries(*V.W, V.node == nullptr ? j : V.node[j]);
}

// Ranges of about equal columns plus stored entries (a function of the
// view and parts alone).
template <typename Index>
std::vector<std::size_t> balancedRanges(const GridView<Index>& V, std::size_t parts)
{
    return ncut::rangesByStoredEntries(V, parts);
}

} // namespace torvanel::grid

// The grid view's pass below gathers a subset's entries on its own stack.
template <typename Index>
struct torvanel::ncut::multigrid::inPlacePass<torvanel::grid::GridView<Index>> : std::true_type {};

namespace torvanel::grid {

#if TORVANEL_NCUT_AVX2
// The eigensolver's AVX2 pass over the columns [j0, j1) of a node subset of
// the store: column j's kept entries gathered from the store in runs of
// entryRun (on the stack: a buffer shared by the parts would share cache
// lines between threads), in row order, each run summed by the
// eigensolver's own kernel, as its pass over a SparseSymmetric subset does.
// wRel, pRel: each stencil entry's weight at values[pixel*stride + wRel[i]],
// its pixel at pixel + pRel[i].
template <std::size_t C, typename Index, typename Finish>
TORVANEL_NCUT_TARGET_AVX2 void subsetColumnsAvx2(std::size_t j0, std::size_t j1, const GridView<Index>& A,
                                                 const double* X, std::size_t b, const Finish& finish,
                                                 const std::ptrdiff_t* wRel, const std::ptrdiff_t* pRel)
{
    constexpr std::size_t sets = C <= 4 ? 2 : 1;
    const __m256i mask = ncut::multigrid::lastVectorMask<C>(b);
    const GridWeights& W = *A.W;
    const Stencil& s = W.stencil;
    const std::size_t S = s.offsets.size(), n = A.n;
    const std::int64_t M = static_cast<std::int64_t>(s.rows);
    const std::size_t* const node = A.node;
    const std::size_t* const local = A.local;
    static_assert(ncut::entryRun % sets == 0, "runs must keep the alternation of the sums");
    Index rows[ncut::entryRun];     // entryRun
    double weights[ncut::entryRun]; // entryRun
    alignas(32) double out[4 * C];
    for (std::size_t j = j0; j < j1; ++j) {
        const std::size_t pixel = node[j];
        const std::int64_t cj = static_cast<std::int64_t>(pixel) / M, rj = static_cast<std::int64_t>(pixel) - cj * M;
        const bool interior = s.interior(rj, cj);
        const double* const wj = W.values.data() + pixel * W.stride;
        __m256d acc[sets][C];
        for (std::size_t t = 0; t < sets; ++t)
            for (std::size_t c = 0; c < C; ++c) acc[t][c] = _mm256_setzero_pd();
        std::size_t count = 0;
        for (std::size_t i = 0; i < S; ++i) {
            if (!interior && !s.inside(rj, cj, i)) continue;
            const std::size_t p = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pixel) + pRel[i]);
            const std::size_t q = local[p];
            if (q >= n || node[q] != p) continue;
            rows[count] = static_cast<Index>(q);
            weights[count] = wj[wRel[i]];
            if (++count == ncut::entryRun) {
                ncut::multigrid::addRunAvx2<C, sets>(rows, weights, count, X, b, mask, acc);
                count = 0;
            }
        }
        ncut::multigrid::addRunAvx2<C, sets>(rows, weights, count, X, b, mask, acc);
        ncut::multigrid::storeSums(acc, out);
        finish(j, static_cast<const double*>(out));
    }
}

// The eigensolver's AVX2 pass over columns [j0, j1) of a grid view, found
// by argument-dependent lookup in place of its generic one (which gathers
// every column through forEachRun): the whole store read in place, a
// subset's kept entries gathered; the same sums, so the bits of every
// other view.
template <typename Index, typename Finish, std::size_t... C>
void columnRangeAvx2(std::size_t j0, std::size_t j1, const GridView<Index>& A, const double* X, std::size_t b,
                     const Finish& finish, Index*, double*, std::index_sequence<C...> widths)
{
    const std::size_t chunks = (b + 3) / 4;
    if (A.node == nullptr) {
        const detail::EntryPlaces interior = detail::interiorPlaces(*A.W, b);
        std::vector<std::ptrdiff_t> edge(2 * A.W->stencil.offsets.size()); // an edge column's places
        detail::columnsAvx2(*A.W, interior, j0, j1, X, b, finish, edge.data(), edge.data() + edge.size() / 2, widths);
        return;
    }
    static_cast<void>(((chunks == C + 1 ? (subsetColumnsAvx2<C + 1>(j0, j1, A, X, b, finish, A.W->wRel.data(),
                                                                    A.W->pRel.data()),
                                           true)
                                        : false) ||
                       ...));
}
#endif

} // namespace torvanel::grid
