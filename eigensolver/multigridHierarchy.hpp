// The multigrid hierarchy of a graph Laplacian L = D - W: level 0 the
// caller's W (any weight view, weightView.hpp: a node subset of the host's
// W, say, read in place), each level below (compressed columns) the
// Galerkin contraction of the one above over its aggregates
// (multigridCoarsening.hpp), the last solved by its dense pseudo-inverse
// (multigridCoarseSolve.hpp), each level's smoother weights
// (multigridSmoothing.hpp) ready. The cycle over it is multigridCycle.hpp's.
//
// The aggregates come from matching the levels' own nodes, or from a
// coarsening of a larger graph that holds W as a node subset: each of its
// levels' aggregates intersected with W's nodes, so one matching of an
// image serves the solves of all its segments. Where such an intersection
// leaves more than stallRatio of a level's nodes (a segment along the
// aggregates' seams), the graph's next level's aggregates are taken in its
// place, and so on. An intersection that falls apart within W is split
// into its connected pieces.
#pragma once

#include "columnPool.hpp"
#include "multigridCoarseSolve.hpp"
#include "multigridCoarsening.hpp"
#include "multigridLevel.hpp"
#include "multigridParams.hpp"
#include "multigridSmoothing.hpp"
#include "ncutGraph.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace torvanel::ncut::multigrid {

template <typename View>
class Hierarchy {
public:
    // The coarse levels' index, whatever the view's: 4 bytes an entry less
    // than a 64-bit host index (the first coarse level of a 1024x1024
    // image's radius-5 W holds 26 M entries, 211 MB of 8-byte rows).
    // contract refuses a level of 2^32 entries or more.
    using Index = std::uint32_t;

    // degree: W's d (n entries). whole: a coarsening of the graph W is a node
    // subset of, wholeNode (n entries) W's nodes there; null: W's own
    // matching. poll() runs before each level is built, on the calling
    // thread; it may throw.
    template <typename Poll>
    Hierarchy(const View& W, const std::vector<double>& degree, ColumnPool& pool, const Params& params,
              const Poll& poll, const Coarsening* whole = nullptr, const std::size_t* wholeNode = nullptr)
        : pool_(pool), params_(params), fine_{LevelData{}, W}
    {
        fine_.n = nodeCount(W);
        fine_.degree = degree;
        const std::size_t coarsest = coarsestSize(params_, totalStoredEntries(W));
        // The graph's node of each node of the current level, and that level's number there.
        std::vector<std::size_t> wholeAt, mark;
        std::size_t wholeLevel = 0;
        if (whole != nullptr) wholeAt.assign(wholeNode, wholeNode + fine_.n);
        std::vector<std::vector<std::size_t>> scratch; // contract's, from level to level
        // Builds the level below A; false where A is the last.
        const auto below = [&](auto& A) {
            const std::vector<double> other = finishLevel(A);
            std::size_t active = 0;
            for (double w : other) active += w > 0;
            if (active <= coarsest) {
                coarse_.build(A);
                return false;
            }
            const double stall = params_.stallRatio * static_cast<double>(active);
            std::size_t count = 0;
            std::vector<std::size_t> aggregate;
            Level<Index> C;
            if (whole != nullptr) {
                if (wholeLevel == whole->aggregate.size()) { // the graph's levels used up
                    if (A.n <= params_.denseLimit) coarse_.build(A);
                    return false;
                }
                aggregate.resize(A.n);
                for (std::size_t i = 0; i < A.n; ++i) aggregate[i] = other[i] > 0 ? wholeAt[i] : none;
                std::vector<std::size_t> coarseNode, pieces, from;
                do {
                    for (std::size_t& J : aggregate)
                        if (J != none) J = whole->aggregate[wholeLevel][J];
                    const std::size_t joined = compactAggregates(aggregate, whole->count[wholeLevel], mark, coarseNode);
                    ++wholeLevel;
                    pieces = aggregate;
                    count = splitDisconnected(A, pieces, joined, pool_, from);
                    // The graph's nodes of this level's aggregates, for the next step.
                    if (static_cast<double>(count) > stall && wholeLevel < whole->aggregate.size())
                        for (std::size_t& I : aggregate)
                            if (I != none) I = coarseNode[I];
                } while (static_cast<double>(count) > stall && wholeLevel < whole->aggregate.size());
                if (static_cast<double>(count) > stall) {
                    if (A.n <= params_.denseLimit) coarse_.build(A);
                    return false;
                }
                aggregate = std::move(pieces);
                contract(A, aggregate, count, C, pool_, scratch);
                wholeAt.resize(count);
                for (std::size_t I = 0; I < count; ++I) wholeAt[I] = coarseNode[from[I]];
            } else {
                aggregate = matchPairs(A, other, params_.strength, params_.matchBlock, pool_, count);
                if (static_cast<double>(count) > stall) {
                    if (A.n <= params_.denseLimit) coarse_.build(A);
                    return false;
                }
                contract(A, aggregate, count, C, pool_, scratch);
                pairAgain(C, aggregate, count, coarsest, scratch);
            }
            A.aggregate = std::move(aggregate);
            groupMembers(A.aggregate, count, A.first, A.member);
            coarser_.push_back(std::move(C));
            return true;
        };
        for (bool more = true; more;) {
            poll();
            more = coarser_.empty() ? below(fine_) : below(coarser_.back());
        }
    }

    std::size_t levels() const { return 1 + coarser_.size(); }
    // Level 0, and the coarse levels l >= 1.
    const FineLevel<View>& fine() const { return fine_; }
    const Level<Index>& coarseLevel(std::size_t l) const { return coarser_[l - 1]; }
    // What every level holds beside its matrix.
    const LevelData& data(std::size_t l) const
    {
        return l == 0 ? static_cast<const LevelData&>(fine_) : coarser_[l - 1];
    }
    // f(level l): the FineLevel for l = 0, else the Level.
    template <typename F>
    void visit(std::size_t l, const F& f) const
    {
        if (l == 0) f(fine_);
        else f(coarser_[l - 1]);
    }
    const CoarseSolve& coarse() const { return coarse_; }
    ColumnPool& pool() const { return pool_; }

    // The aggregates of each level, to serve node subsets of this graph.
    Coarsening coarsening() const
    {
        Coarsening c;
        for (std::size_t l = 0; l + 1 < levels(); ++l) {
            c.aggregate.push_back(data(l).aggregate);
            c.count.push_back(data(l + 1).n);
        }
        return c;
    }

    // Each level's nodes and stored entries (those of W(S, S) for a
    // subset), and the operator complexity sum_l entries_l / entries_0.
    std::string describe() const
    {
        std::string out;
        char line[160];
        double total = 0, finest = 0;
        for (std::size_t l = 0; l < levels(); ++l) {
            std::size_t entries = 0;
            visit(l, [&](const auto& A) {
                const auto& M = matrix(A);
                for (std::size_t j = 0; j < A.n; ++j) forEachEntry(M, j, [&](std::size_t, double) { ++entries; });
            });
            if (l == 0) finest = static_cast<double>(entries);
            total += static_cast<double>(entries);
            const bool last = l + 1 == levels();
            std::snprintf(line, sizeof line, "level %zu: %zu nodes, %zu entries%s\n", l, data(l).n, entries,
                          !last ? "" : coarse_.ready ? " (solved densely)" : " (smoothed alone)");
            out += line;
        }
        std::snprintf(line, sizeof line, "operator complexity %.3f\n", finest > 0 ? total / finest : 1.0);
        return out + line;
    }

private:
    // The second pairing of a level: matches the nodes of C (the pairs of
    // the level above, aggregate its map from there) and replaces C by its
    // contraction and aggregate by the composed map, unless C is already
    // small enough to be the coarsest or the matching stalls.
    void pairAgain(Level<Index>& C, std::vector<std::size_t>& aggregate, std::size_t& count, std::size_t coarsest,
                   std::vector<std::vector<std::size_t>>& scratch)
    {
        C.ranges = levelRanges(matrix(C), pool_.parts());
        const std::vector<double> other = otherWeight(C, pool_);
        std::size_t active = 0;
        for (double w : other) active += w > 0;
        if (active <= coarsest) return;
        std::size_t pairs = 0;
        const std::vector<std::size_t> second = matchPairs(C, other, params_.strength, params_.matchBlock, pool_, pairs);
        if (static_cast<double>(pairs) > params_.stallRatio * static_cast<double>(active)) return;
        Level<Index> quads;
        contract(C, second, pairs, quads, pool_, scratch);
        C = std::move(quads);
        for (std::size_t& I : aggregate)
            if (I != none) I = second[I];
        count = pairs;
    }

    // A's ranges and smoother weights; returns each node's weight to the others.
    template <typename LevelType>
    std::vector<double> finishLevel(LevelType& A)
    {
        A.ranges = levelRanges(matrix(A), pool_.parts());
        A.widest = widestColumn(matrix(A));
        std::vector<double> other = otherWeight(A, pool_);
        A.invDiagonal = jacobiWeights(other, A.degree, params_.omega);
        return other;
    }

    ColumnPool& pool_;
    const Params params_;
    FineLevel<View> fine_;
    std::vector<Level<Index>> coarser_; // levels 1, 2, ...
    CoarseSolve coarse_;                // the last level's
};

} // namespace torvanel::ncut::multigrid
