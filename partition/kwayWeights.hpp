// The weights as the k-way partition reads them: a whole W in compressed
// columns, the SparseSymmetric view without a node subset, whose arrays
// the discretization's passes (kwayDiscretize.hpp) read in place; and
// such a W from any weight view (weightView.hpp).
#pragma once

#include "sparseSymmetric.hpp"

#include <cstddef>
#include <vector>

namespace torvanel::partition {

// W symmetric and non-negative, read in place: column j's rows are
// Ir[Jc[j]] .. Ir[Jc[j+1]-1], its weights Pr at the same positions; node
// null (kwayDiscretize.hpp reads Jc, Ir and Pr alone).
template <typename Index>
using KwayWeights = ncut::SparseSymmetric<Index>;

// The arrays of a W copied from a view.
template <typename Index>
struct CompressedCopy {
    std::vector<Index> Jc; // n+1
    std::vector<Index> Ir; // Jc[n]
    std::vector<double> Pr; // Jc[n]
};

// W's columns copied into copy, entries in the view's order, and the
// KwayWeights over them: Jc[j+1] = Jc[j] + (entries of column j).
template <typename View>
KwayWeights<ncut::ViewIndex<View>> copyColumns(const View& W, CompressedCopy<ncut::ViewIndex<View>>& copy)
{
    using Index = ncut::ViewIndex<View>;
    const std::size_t n = nodeCount(W);
    copy.Jc.assign(n + 1, 0);
    copy.Ir.clear();
    copy.Pr.clear();
    copy.Ir.reserve(ncut::totalStoredEntries(W));
    copy.Pr.reserve(copy.Ir.capacity());
    for (std::size_t j = 0; j < n; ++j) {
        forEachEntry(W, j, [&](std::size_t p, double w) {
            copy.Ir.push_back(static_cast<Index>(p));
            copy.Pr.push_back(w);
        });
        copy.Jc[j + 1] = static_cast<Index>(copy.Ir.size());
    }
    return {n, copy.Jc.data(), copy.Ir.data(), copy.Pr.data()};
}

// W as KwayWeights: a whole SparseSymmetric in place (no copy, its own
// arrays), any other view (a subset among them) through copyColumns.
template <typename View>
KwayWeights<ncut::ViewIndex<View>> compressedColumns(const View& W, CompressedCopy<ncut::ViewIndex<View>>& copy)
{
    return copyColumns(W, copy);
}

template <typename Index>
KwayWeights<Index> compressedColumns(const ncut::SparseSymmetric<Index>& W, CompressedCopy<Index>& copy)
{
    if (wholeNodes(W) == nullptr) return W;
    return copyColumns(W, copy);
}

} // namespace torvanel::partition
