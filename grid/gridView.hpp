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
// view's numbering (a subset's entries outside it skipped).
template <typename Index, typename Entry>
inline void forEachEntry(const GridView<Index>& V, std::size_t j, const Entry& entry)
{
    if (V.node == nullptr) {
        forEachEntry(*V.W, j, entry);
        return;
    }
    const std::size_t* const node = V.node;
    const std::size_t* const local = V.local;
    const std::size_t n = V.n;
    forEachEntry(*V.W, node[j], [&](std::size_t p, double w) {
        const std::size_t q = local[p];
        if (q < n && node[q] == p) entry(q, w);
    });
}

// Column j's entries as runs of up to ncut::entryRun (a multiple of 4) but
// the last, rows as Row in this view's numbering.
template <typename Row, typename Index, typename Run>
inline void forEachRun(const GridView<Index>& V, std::size_t j, const Run& run)
{
    ncut::gatheredRuns<Row>([&](const auto& entry) { forEachEntry(V, j, entry); }, run);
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
