// One level of the multigrid hierarchy (multigridHierarchy.hpp) and the
// passes over it: a graph diag(d) - W held as W (the caller's weight view,
// read in place, on level 0: FineLevel; a contracted copy in compressed
// columns below: Level), and
//
//   columnPass:  for each column j, acc = W(:, j)' X, handed to a finish,
//   laplacian:   Y = L X = d X - W X,
//   otherWeight: each node's weight to the others, diag(L),
//
// on node-major blocks of b <= maxWidth columns (entry (i, t) at i*b + t).
// Every pass runs on the thread pool by ranges of columns, each entry one
// thread's sum in a fixed order, so its bits do not depend on the thread
// count.
#pragma once

#include "columnPool.hpp"
#include "ncutGraph.hpp"
#include "none.hpp"
#include "simd.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvanel::ncut::multigrid {

// A level whose pass visits fewer stored entries plus nodes than this runs
// its passes on the calling thread alone: waking the pool's threads (about
// 20 us for 6 workers, the futex wake-ups that were 8% of a 7-thread
// solve's samples) costs more than such a pass saves on them. The W-cycle
// visits level l 2^l times, so the small levels are most of the passes.
constexpr std::size_t serialCost = std::size_t{1} << 15;

// What every level holds beside its matrix.
struct LevelData {
    std::size_t n = 0;
    std::vector<double> degree;          // n: d
    std::vector<double> invDiagonal;     // n: the smoother's weights (multigridSmoothing.hpp), 0 on excluded nodes
    std::vector<std::size_t> ranges;     // parts+1 column bounds
    std::size_t widest = 0;              // the most storedEntries of a column
    std::vector<std::size_t> aggregate;  // n: node of the next level, none where excluded (empty on the last)
    std::vector<std::size_t> first;      // next level's n+1: its node I's members are member[first[I] ..]
    std::vector<std::size_t> member;     // the members of the next level's nodes, in node order
};

// Level 0: the caller's weight view (a handle: its arrays read in place).
template <typename View>
struct FineLevel : LevelData {
    View W;
};

// A coarse level: its matrix in compressed columns, Irs and Prs first
// written by contract's fill.
template <typename Index>
struct Level : LevelData {
    Buffer<Index> Jcs, Irs; // Jcs: n+1 entries; Irs: Jcs[n]
    Buffer<double> Prs;     // Jcs[n]
};

// The level's matrix, a weight view for forEachEntry and forEachRun.
template <typename View>
const View& matrix(const FineLevel<View>& A)
{
    return A.W;
}

template <typename Index>
SparseSymmetric<Index> matrix(const Level<Index>& A)
{
    return {A.n, A.Jcs.data(), A.Irs.data(), A.Prs.data()};
}

// Whether the AVX2 pass over a level's matrix needs no gather buffers:
// SparseSymmetric's arrays are read in place (a view with a pass of its
// own, found by argument-dependent lookup, specialises this too; other
// views' columns are gathered first).
template <typename View>
struct inPlacePass : std::false_type {};
template <typename Index>
struct inPlacePass<SparseSymmetric<Index>> : std::true_type {};

// The most storedEntries of a column of M.
template <typename View>
std::size_t widestColumn(const View& M)
{
    const std::size_t n = nodeCount(M);
    std::size_t widest = 0;
    for (std::size_t j = 0; j < n; ++j) widest = std::max(widest, storedEntries(M, j));
    return widest;
}

// The level's column ranges for the pool: one range where a pass is cheaper
// than waking the pool (serialCost), else parts ranges of balanced cost.
template <typename View>
std::vector<std::size_t> levelRanges(const View& M, std::size_t parts)
{
    const std::size_t n = nodeCount(M);
    std::size_t cost = n;
    for (std::size_t j = 0; j < n && cost < serialCost; ++j) cost += storedEntries(M, j);
    return balancedRanges(M, cost < serialCost ? 1 : parts);
}

// task(part) for each of the level's ranges: on the pool, or on the calling
// thread where the level has one range. The bits are the same either way.
template <typename Task>
void runLevel(const LevelData& A, ColumnPool& pool, const Task& task)
{
    if (A.ranges.size() == 2) task(std::size_t{0});
    else pool.run(task);
}

// For each column j of [j0, j1): acc[t] = sum_k Pr[k] X[Ir[k]*b + t], t < b,
// then finish(j, acc).
template <typename View, typename Finish>
void columnRange(std::size_t j0, std::size_t j1, const View& A, const double* X, std::size_t b, const Finish& finish)
{
    using Index = ViewIndex<View>;
    double acc[maxWidth];
    for (std::size_t j = j0; j < j1; ++j) {
        for (std::size_t t = 0; t < b; ++t) acc[t] = 0;
        forEachRun<Index>(A, j, [&](const Index* rows, const double* weights, std::size_t count) {
            for (std::size_t e = 0; e < count; ++e) {
                const double w = weights[e];
                const double* const x = X + static_cast<std::size_t>(rows[e]) * b;
                for (std::size_t t = 0; t < b; ++t) acc[t] += w * x[t];
            }
        });
        finish(j, static_cast<const double*>(acc));
    }
}

#if TORVANEL_NCUT_AVX2
// The mask of the last of C vectors of a row of b columns: its lanes below b.
template <std::size_t C>
TORVANEL_NCUT_TARGET_AVX2 __attribute__((always_inline)) inline __m256i lastVectorMask(std::size_t b)
{
    const std::size_t tail = b - 4 * (C - 1); // 1 .. 4 columns in the last vector
    return _mm256_setr_epi64x(tail > 0 ? -1 : 0, tail > 1 ? -1 : 0, tail > 2 ? -1 : 0, tail > 3 ? -1 : 0);
}

// out[4c ..] = the sum over the sets s of acc[s][c], the sets in order.
template <std::size_t C, std::size_t sets>
TORVANEL_NCUT_TARGET_AVX2 __attribute__((always_inline)) inline void storeSums(const __m256d (&acc)[sets][C],
                                                                               double* out)
{
    for (std::size_t c = 0; c < C; ++c) {
        __m256d sum = acc[0][c];
        for (std::size_t s = 1; s < sets; ++s) sum = _mm256_add_pd(sum, acc[s][c]);
        _mm256_store_pd(out + 4 * c, sum);
    }
}

// acc[s][c] += w[e] X[rows[e]*b + 4c ..] for e < count, entry e into set
// e mod sets, any odd last entry into set 0; the last of the C vectors is
// loaded through mask (the columns below b), so no row is read past its
// end. Runs of an even count continue the alternation.
template <std::size_t C, std::size_t sets, typename Index>
TORVANEL_NCUT_TARGET_AVX2 __attribute__((always_inline)) inline void
addRunAvx2(const Index* rows, const double* weights, std::size_t count, const double* X, std::size_t b,
           __m256i mask, __m256d (&acc)[sets][C])
{
    std::size_t e = 0;
    for (; e + sets <= count; e += sets)
        TORVANEL_NCUT_UNROLL
        for (std::size_t s = 0; s < sets; ++s) {
            const __m256d w = _mm256_set1_pd(weights[e + s]);
            const double* const x = X + static_cast<std::size_t>(rows[e + s]) * b;
            TORVANEL_NCUT_UNROLL
            for (std::size_t c = 0; c + 1 < C; ++c) acc[s][c] = _mm256_fmadd_pd(w, _mm256_loadu_pd(x + 4 * c), acc[s][c]);
            acc[s][C - 1] = _mm256_fmadd_pd(w, _mm256_maskload_pd(x + 4 * (C - 1), mask), acc[s][C - 1]);
        }
    for (; e < count; ++e) {
        const __m256d w = _mm256_set1_pd(weights[e]);
        const double* const x = X + static_cast<std::size_t>(rows[e]) * b;
        TORVANEL_NCUT_UNROLL
        for (std::size_t c = 0; c + 1 < C; ++c) acc[0][c] = _mm256_fmadd_pd(w, _mm256_loadu_pd(x + 4 * c), acc[0][c]);
        acc[0][C - 1] = _mm256_fmadd_pd(w, _mm256_maskload_pd(x + 4 * (C - 1), mask), acc[0][C - 1]);
    }
}

// columnRange with C = ceil(b / 4) vectors of four sums held in registers.
// For narrow blocks two sets of sums take alternate entries (an FMA waits
// for the previous one into the same sum). SparseSymmetric's arrays are
// read in place, a subset's kept entries gathered in runs of entryRun
// (even), so the sums are W(S, S)'s. (Through forEachRun the run's body,
// of another target than forEachRun, stays a call that holds the sums in
// memory: 8% more time in the segments' solves on the sombrero.)
template <std::size_t C, typename Index, typename Finish>
TORVANEL_NCUT_TARGET_AVX2 void columnRangeAvx2(std::size_t j0, std::size_t j1, const SparseSymmetric<Index>& A,
                                               const double* X, std::size_t b, const Finish& finish, Index*, double*)
{
    constexpr std::size_t sets = C <= 4 ? 2 : 1;
    static_assert(entryRun % sets == 0, "runs must keep the alternation of the sums");
    const __m256i mask = lastVectorMask<C>(b);
    const Index* const Jc = A.Jc;
    const Index* const Ir = A.Ir;
    const double* const Pr = A.Pr;
    const std::size_t* const node = A.node;
    const std::size_t* const local = A.local;
    Index rows[entryRun];     // entryRun: a subset's gathered entries
    double weights[entryRun]; // entryRun
    alignas(32) double out[4 * C];
    for (std::size_t j = j0; j < j1; ++j) {
        __m256d acc[sets][C];
        for (std::size_t s = 0; s < sets; ++s)
            for (std::size_t c = 0; c < C; ++c) acc[s][c] = _mm256_setzero_pd();
        if (node == nullptr) {
            addRunAvx2<C, sets>(Ir + Jc[j], Pr + Jc[j], static_cast<std::size_t>(Jc[j + 1] - Jc[j]), X, b, mask, acc);
        } else {
            std::size_t count = 0;
            for (Index k = Jc[node[j]]; k < Jc[node[j] + 1]; ++k) {
                const std::size_t p = static_cast<std::size_t>(Ir[k]);
                const std::size_t q = local[p];
                if (q >= A.n || node[q] != p) continue;
                rows[count] = static_cast<Index>(q);
                weights[count] = Pr[k];
                if (++count == entryRun) {
                    addRunAvx2<C, sets>(rows, weights, count, X, b, mask, acc);
                    count = 0;
                }
            }
            addRunAvx2<C, sets>(rows, weights, count, X, b, mask, acc);
        }
        storeSums(acc, out);
        finish(j, static_cast<const double*>(out));
    }
}

// The same for any other view: column j's runs gathered into rows and
// weights (at least its storedEntries each; the gather has no target of
// its own, so it is inlined here), then summed as one run, which adds the
// entries as the runs would (all but the last a multiple of 4).
template <std::size_t C, typename View, typename Finish>
TORVANEL_NCUT_TARGET_AVX2 void columnRangeAvx2(std::size_t j0, std::size_t j1, const View& A, const double* X,
                                               std::size_t b, const Finish& finish, ViewIndex<View>* rows,
                                               double* weights)
{
    using Index = ViewIndex<View>;
    constexpr std::size_t sets = C <= 4 ? 2 : 1;
    static_assert(4 % sets == 0, "runs must keep the alternation of the sums");
    const __m256i mask = lastVectorMask<C>(b);
    alignas(32) double out[4 * C];
    for (std::size_t j = j0; j < j1; ++j) {
        __m256d acc[sets][C];
        for (std::size_t s = 0; s < sets; ++s)
            for (std::size_t c = 0; c < C; ++c) acc[s][c] = _mm256_setzero_pd();
        std::size_t count = 0;
        forEachRun<Index>(A, j, [&](const Index* r, const double* w, std::size_t m) {
            std::copy(r, r + m, rows + count);
            std::copy(w, w + m, weights + count);
            count += m;
        });
        addRunAvx2<C, sets>(rows, weights, count, X, b, mask, acc);
        storeSums(acc, out);
        finish(j, static_cast<const double*>(out));
    }
}

template <typename View, typename Finish, std::size_t... C>
void columnRangeAvx2(std::size_t j0, std::size_t j1, const View& A, const double* X, std::size_t b,
                     const Finish& finish, ViewIndex<View>* rows, double* weights, std::index_sequence<C...>)
{
    const std::size_t chunks = (b + 3) / 4;
    static_cast<void>(
        ((chunks == C + 1 ? (columnRangeAvx2<C + 1>(j0, j1, A, X, b, finish, rows, weights), true) : false) || ...));
}

#endif

// columnRange over all columns of A on the pool, for 1 <= b <= maxWidth. On
// a CPU with AVX2 the sums are fused multiply-adds: the bits differ from
// other CPUs' by rounding, never between thread counts.
template <typename LevelType, typename Finish>
void columnPass(const LevelType& A, ColumnPool& pool, const double* X, std::size_t b, const Finish& finish)
{
    const auto& M = matrix(A);
    const std::size_t* const bounds = A.ranges.data();
#if TORVANEL_NCUT_AVX2
    if (simd::cpuHasAvx2Fma()) {
        using View = std::decay_t<decltype(M)>;
        // (ranges-1)*gather: each part's gather, for a view not read in
        // place; 64 bytes and more apart, so no two parts write a cache line.
        const std::size_t gather = inPlacePass<View>::value ? 0 : (A.widest + 7) / 8 * 8 + 8;
        std::vector<ViewIndex<View>> rows((A.ranges.size() - 1) * gather);
        std::vector<double> weights(rows.size());
        runLevel(A, pool, [&](std::size_t part) {
            columnRangeAvx2(bounds[part], bounds[part + 1], M, X, b, finish, rows.data() + part * gather,
                            weights.data() + part * gather, std::make_index_sequence<maxWidth / 4>{});
        });
        return;
    }
#endif
    runLevel(A, pool, [&](std::size_t part) { columnRange(bounds[part], bounds[part + 1], M, X, b, finish); });
}

// Y = L X = d X - W X, node-major blocks of width b <= maxWidth.
template <typename LevelType>
void laplacian(const LevelType& A, ColumnPool& pool, const double* X, std::size_t b, double* Y)
{
    const double* const d = A.degree.data();
    columnPass(A, pool, X, b, [&](std::size_t j, const double* wx) {
        for (std::size_t t = 0; t < b; ++t) Y[j * b + t] = d[j] * X[j * b + t] - wx[t];
    });
}

// The weight of each node to the other nodes (the Laplacian's diagonal),
// summed without the self-loop rather than as d - W(j,j), free of cancellation.
template <typename LevelType>
std::vector<double> otherWeight(const LevelType& A, ColumnPool& pool)
{
    std::vector<double> w(A.n, 0.0); // n
    const auto& M = matrix(A);
    const std::size_t* const bounds = A.ranges.data();
    runLevel(A, pool, [&](std::size_t part) {
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
            double s = 0;
            forEachEntry(M, j, [&](std::size_t p, double v) {
                if (p != j) s += v;
            });
            w[j] = s;
        }
    });
    return w;
}

} // namespace torvanel::ncut::multigrid
