// The locally optimal block preconditioned conjugate gradient method (LOBPCG;
// Knyazev 2001, "Toward the optimal preconditioned eigensolver: locally
// optimal block preconditioned conjugate gradient method", SIAM J. Sci.
// Comput. 23(2)), with the constraints and the active columns of BLOPEX
// (Knyazev, Argentati, Lashuk and Ovtchinnikov 2007, "Block locally optimal
// preconditioned eigenvalue xolvers (BLOPEX) in hypre and PETSc", SIAM J.
// Sci. Comput. 29(5)), for the smallest eigenvalues of
//
//   A x = lambda B x,   x B-orthogonal to the span of the constraints Y,
//
// in the shape of scipy's lobpcg(A, X, B, M, Y), each given apart: the
// operator A (symmetric positive semidefinite, A.multiply(X, c, AX)), the
// start X, the mass matrix B (a diagonal of non-negative entries), the
// preconditioner M ~ A^+ (M.apply(R, c, E, passes)) and the constraints Y
// (Y.project(Z, c, pool): Z less its B-projection on Y's span, zero where B
// is). For the normalized cut (ncutEigs.hpp) A = L = D - W, B = D, Y the
// vectors of lambda = 0 (componentConstraints.hpp) and M the multigrid
// T ~ L^+ of laplacianMultigrid.hpp.
//
// Each iteration takes the Ritz vectors of the smallest values on the span
// of the current block X, the preconditioned residuals M (A X - B X Theta)
// of its unconverged ("active") columns and their previous search
// directions P, kept B-orthonormal and B-orthogonal to Y. A good
// preconditioner makes the count of iterations depend on the ratio of the
// eigenvalues, not on their gaps relative to the width of the spectrum,
// which is what single-vector Lanczos needs many products for on images
// (gaps of about 1e-5).
//
// The tolerance: a Ritz pair (theta, x), x B-normalised, has converged when
// its residual ||B^-1/2 (A x - theta B x)|| (over B's positive entries) is
// at most tol * (2 - theta) + residualFloor, the bound of the Lanczos method on 2 - lambda for the
// normalized cut, whose lambda lie in [0, 2] (for ||B^-1/2 A B^-1/2|| <= 2
// in general). A run ends with an Outcome: converged once the wanted
// columns pass (confirmed by a fresh product A X, not the recurrence's) or
// once the span gives nothing new and they pass residualAccepted; exhausted
// after maxIterations; stalled when the worst wanted residual sits within
// rounding's reach (stallZone) without halving for stallIterations
// iterations, or nothing new is left to search and the vectors fail the
// check; brokeDown when the Rayleigh-Ritz basis keeps fewer than b
// directions (or its dense eigensolver fails). Only a converged run writes
// its vectors; ncutEigs.hpp reports any other end as the reason for its
// fallback.
#pragma once

#include "columnPool.hpp"
#include "outcome.hpp"
#include "simd.hpp"
#include "uninitialisedBuffer.hpp"

#include "eigenSerial.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvanel::ncut {

namespace block {

using Block = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>; // node-major

// Guard vectors beyond the wanted ones: they speed the convergence of the
// last wanted and take the copies of a repeated eigenvalue.
// On the sombrero (k = 5) 1, 2 and 3 guards took 569, 682 and 755
// products in about the same number of iterations.
constexpr std::size_t guard = 1;
// The most columns A and M are given at once: the start's, and Z's (up to
// 2b, the search directions). The multigrid's passes take as many
// (ncutEigs.hpp checks), so Z goes through one pass over W.
constexpr std::size_t maxColumns = 32;
// The widest block b.
constexpr std::size_t maxBlock = maxColumns / 2;
constexpr std::size_t maxIterations = 300;
// Columns of a B-Gram matrix, scaled to unit diagonal, below this share of
// its largest eigenvalue are dependent and dropped.
constexpr double dependence = 1e-12;
// A direction of Z keeps at least this share of its B-norm when projected
// out of span X, or it is dropped.
constexpr double independence = 1e-10;
// Added to the residual bound tol * (2 - lambda), which is 0 at lambda = 2 (a
// bipartite graph); below the final check's slack (ncutEigs.hpp).
constexpr double residualFloor = 1e-14;

// A fixed pseudo-random block (splitmix64), entries in [-1, 1).
inline Block noise(std::size_t n, std::size_t columns, std::uint64_t seed)
{
    Block X(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(columns));
    std::uint64_t s = seed;
    for (Eigen::Index i = 0; i < X.size(); ++i) {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        X.data()[i] = static_cast<double>(z >> 11) * 0x1p-52 - 1;
    }
    return X;
}

// Rows per partial sum of gram, dNorms and the constraints' projection
// (componentConstraints.hpp): fixed, so the sums do not depend on the pool.
constexpr std::size_t chunkRows = 1024;

// The sums over the rows i < n of what row(i, acc) adds to acc (width
// entries), on the pool: each chunk of chunkRows rows summed on its own,
// the chunks added in order.
template <typename Row>
std::vector<double> chunkSums(std::size_t n, std::size_t width, ColumnPool& pool, const Row& row)
{
    const std::size_t chunks = (n + chunkRows - 1) / chunkRows;
    std::vector<double> partial(chunks * width, 0.0); // chunks * width
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        for (std::size_t c = part; c < chunks; c += parts) {
            double* const acc = partial.data() + c * width;
            for (std::size_t i = c * chunkRows; i < std::min(n, (c + 1) * chunkRows); ++i) row(i, acc);
        }
    });
    std::vector<double> sum(width, 0.0); // width
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t t = 0; t < width; ++t) sum[t] += partial[c * width + t];
    return sum;
}

// ||z||_B, B = diag(d), of each column z of Z, node-major n-by-c at z.
inline Eigen::VectorXd dNorms(const double* z, std::size_t n, std::size_t c, const double* d, ColumnPool& pool)
{
    const std::vector<double> s = chunkSums(n, c, pool, [&](std::size_t i, double* acc) {
        for (std::size_t t = 0; t < c; ++t) acc[t] += d[i] * z[i * c + t] * z[i * c + t];
    });
    Eigen::VectorXd norms(static_cast<Eigen::Index>(c));
    for (std::size_t t = 0; t < c; ++t) norms[static_cast<Eigen::Index>(t)] = std::sqrt(s[t]);
    return norms;
}

// The columns that kept more than independence of their B-norm (before)
// through a projection (after); the others are rounding noise, in any
// direction, the constraints' span included.
inline std::vector<Eigen::Index> independentColumns(const Eigen::VectorXd& before, const Eigen::VectorXd& after)
{
    std::vector<Eigen::Index> independent;
    for (Eigen::Index q = 0; q < before.size(); ++q)
        if (after[q] > independence * before[q]) independent.push_back(q);
    return independent;
}

// Columns of a node-major block: row i's cols entries at p + i*ld.
struct View {
    const double* p;
    std::size_t ld, cols;
};

inline View view(const Block& X) { return {X.data(), static_cast<std::size_t>(X.cols()), static_cast<std::size_t>(X.cols())}; }

// Rows per panel of the tiled kernels below: a panel's packed rows (at
// most 3 * panelRows * 4*ceil(3 maxBlock / 4) doubles, 74 KB at b = 16)
// stay in the core's L2 while every tile of the Gram matrices reads them.
constexpr std::size_t panelRows = 64;
static_assert(chunkRows % panelRows == 0, "panels tile a chunk");
// The widest Rayleigh-Ritz basis: the start's maxColumns, or b + 2b.
constexpr std::size_t maxSpan = std::max(maxColumns, 3 * maxBlock);
static_assert(maxSpan % 4 == 0 && maxColumns % 4 == 0, "padded widths fit");

// The tiles of the Gram and combination kernels, once per instruction set:
//   gramTile<T>:    g(r, t) += sum_{i < rows} a[i*lda + r] b[i*ldb + t] for
//                   r < 4, t < 4T (g row major, rows ldg apart), the panel's
//                   sum formed in registers, then added to g;
//   combineTile<T>: o[i*ldo + t] += sum_{r < k} a[i*lda + r] f[r*ldf + t] for
//                   i < 4, t < 4T, r in order.
#ifndef TORVANEL_NCUT_UNROLL // simd.hpp's, where AVX2 is off
#if defined(__clang__)
#define TORVANEL_NCUT_UNROLL _Pragma("unroll")
#else
#define TORVANEL_NCUT_UNROLL _Pragma("GCC unroll 8")
#endif
#endif
#define TORVANEL_NCUT_TILE_KERNELS(suffix, attributes)                                                           \
    template <std::size_t T>                                                                                         \
    attributes inline void gramTile##suffix(std::size_t rows, const double* a, std::size_t lda, const double* b, \
                                            std::size_t ldb, double* g, std::size_t ldg)                     \
    {                                                                                                        \
        TORVANEL_NCUT_TILE_GRAM_BODY                                                                         \
    }                                                                                                        \
    template <std::size_t T>                                                                                         \
    attributes inline void combineTile##suffix(std::size_t k, const double* a, std::size_t lda, const double* f, \
                                               std::size_t ldf, double* o, std::size_t ldo)                 \
    {                                                                                                        \
        TORVANEL_NCUT_TILE_COMBINE_BODY                                                                      \
    }

#define TORVANEL_NCUT_TILE_GRAM_BODY                                                                         \
    double acc[4][4 * T] = {};                                                                               \
    for (std::size_t i = 0; i < rows; ++i)                                                                   \
        TORVANEL_NCUT_UNROLL for (std::size_t r = 0; r < 4; ++r)                                                                          \
            TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < 4 * T; ++t) acc[r][t] += a[i * lda + r] * b[i * ldb + t];                       \
    TORVANEL_NCUT_UNROLL for (std::size_t r = 0; r < 4; ++r)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < 4 * T; ++t) g[r * ldg + t] += acc[r][t];
#define TORVANEL_NCUT_TILE_COMBINE_BODY                                                                      \
    double acc[4][4 * T];                                                                                    \
    TORVANEL_NCUT_UNROLL for (std::size_t i = 0; i < 4; ++i)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < 4 * T; ++t) acc[i][t] = o[i * ldo + t];                                           \
    for (std::size_t r = 0; r < k; ++r)                                                                      \
        TORVANEL_NCUT_UNROLL for (std::size_t i = 0; i < 4; ++i)                                                                          \
            TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < 4 * T; ++t) acc[i][t] += a[i * lda + r] * f[r * ldf + t];                       \
    TORVANEL_NCUT_UNROLL for (std::size_t i = 0; i < 4; ++i)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < 4 * T; ++t) o[i * ldo + t] = acc[i][t];
TORVANEL_NCUT_TILE_KERNELS(, )
#undef TORVANEL_NCUT_TILE_GRAM_BODY
#undef TORVANEL_NCUT_TILE_COMBINE_BODY

#if TORVANEL_NCUT_AVX2
#define TORVANEL_NCUT_INLINE_AVX2 __attribute__((target("avx2,fma"), always_inline))
#define TORVANEL_NCUT_TILE_GRAM_BODY                                                                         \
    __m256d acc[4][T];                                                                                       \
    TORVANEL_NCUT_UNROLL for (std::size_t r = 0; r < 4; ++r)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) acc[r][t] = _mm256_setzero_pd();                                         \
    for (std::size_t i = 0; i < rows; ++i) {                                                                 \
        __m256d bv[T];                                                                                       \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) bv[t] = _mm256_loadu_pd(b + i * ldb + 4 * t);                            \
        TORVANEL_NCUT_UNROLL for (std::size_t r = 0; r < 4; ++r) {                                                                        \
            const __m256d av = _mm256_broadcast_sd(a + i * lda + r);                                         \
            TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) acc[r][t] = _mm256_fmadd_pd(av, bv[t], acc[r][t]);                   \
        }                                                                                                    \
    }                                                                                                        \
    TORVANEL_NCUT_UNROLL for (std::size_t r = 0; r < 4; ++r)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t)                                                                          \
            _mm256_storeu_pd(g + r * ldg + 4 * t, _mm256_add_pd(_mm256_loadu_pd(g + r * ldg + 4 * t), acc[r][t]));
#define TORVANEL_NCUT_TILE_COMBINE_BODY                                                                      \
    __m256d acc[4][T];                                                                                       \
    TORVANEL_NCUT_UNROLL for (std::size_t i = 0; i < 4; ++i)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) acc[i][t] = _mm256_loadu_pd(o + i * ldo + 4 * t);                        \
    for (std::size_t r = 0; r < k; ++r) {                                                                    \
        __m256d fv[T];                                                                                       \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) fv[t] = _mm256_loadu_pd(f + r * ldf + 4 * t);                            \
        TORVANEL_NCUT_UNROLL for (std::size_t i = 0; i < 4; ++i) {                                                                        \
            const __m256d av = _mm256_broadcast_sd(a + i * lda + r);                                         \
            TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) acc[i][t] = _mm256_fmadd_pd(av, fv[t], acc[i][t]);                   \
        }                                                                                                    \
    }                                                                                                        \
    TORVANEL_NCUT_UNROLL for (std::size_t i = 0; i < 4; ++i)                                                                              \
        TORVANEL_NCUT_UNROLL for (std::size_t t = 0; t < T; ++t) _mm256_storeu_pd(o + i * ldo + 4 * t, acc[i][t]);
TORVANEL_NCUT_TILE_KERNELS(Avx2, TORVANEL_NCUT_INLINE_AVX2)
#undef TORVANEL_NCUT_TILE_GRAM_BODY
#undef TORVANEL_NCUT_TILE_COMBINE_BODY
#endif
#undef TORVANEL_NCUT_TILE_KERNELS

// Whether the kernels take their AVX2 form on this CPU.
inline bool useAvx2()
{
#if TORVANEL_NCUT_AVX2
    return multigrid::cpuHasAvx2Fma();
#else
    return false;
#endif
}

// x rounded up to a multiple of 4, the vector width.
constexpr std::size_t up4(std::size_t x) { return (x + 3) / 4 * 4; }

// A Gram product of one panel: g (p4-by-q4 row major) += a' b over rows
// packed row major (a rows p4 apart, b rows q4 apart, zero padded), in
// tiles of 4 rows by 8 columns (4 at the end); upper: only the tiles
// meeting the upper triangle (columns from the tile's first row on).
#define TORVANEL_NCUT_PANEL_GRAM(suffix, attributes)                                                             \
    attributes inline void panelGram##suffix(std::size_t rows, const double* a, std::size_t p4, const double* b, \
                                             std::size_t q4, bool upper, double* g)                          \
    {                                                                                                        \
        for (std::size_t r0 = 0; r0 < p4; r0 += 4) {                                                         \
            std::size_t t0 = upper ? r0 : 0;                                                                 \
            for (; t0 + 8 <= q4; t0 += 8) gramTile##suffix<2>(rows, a + r0, p4, b + t0, q4, g + r0 * q4 + t0, q4); \
            if (t0 < q4) gramTile##suffix<1>(rows, a + r0, p4, b + t0, q4, g + r0 * q4 + t0, q4);              \
        }                                                                                                    \
    }
TORVANEL_NCUT_PANEL_GRAM(, )
#if TORVANEL_NCUT_AVX2
TORVANEL_NCUT_PANEL_GRAM(Avx2, TORVANEL_NCUT_TARGET_AVX2)
#endif
#undef TORVANEL_NCUT_PANEL_GRAM

// Packs rows i0 .. i1-1 of [A1 A2] (scaled by w_i where w is given) into
// out, rows ld apart, zero padded to ld.
inline void packRows(std::size_t i0, std::size_t i1, View A1, View A2, const double* w, std::size_t ld, double* out)
{
    for (std::size_t i = i0; i < i1; ++i) {
        double* const o = out + (i - i0) * ld;
        const double wi = w != nullptr ? w[i] : 1.0;
        for (std::size_t r = 0; r < A1.cols; ++r) o[r] = wi * A1.p[i * A1.ld + r];
        for (std::size_t r = 0; r < A2.cols; ++r) o[A1.cols + r] = wi * A2.p[i * A2.ld + r];
        for (std::size_t r = A1.cols + A2.cols; r < ld; ++r) o[r] = 0;
    }
}

// The Gram matrices of one pass over the rows, on the pool: the chunk c of
// chunkRows rows sums, panel by panel in order, what panel(i0, i1, g) adds
// to its partial sums g (width entries), and the chunks' sums are added in
// order; so the sums do not depend on the pool.
template <typename PanelSums>
std::vector<double> panelSums(std::size_t n, std::size_t width, ColumnPool& pool, const PanelSums& panel)
{
    const std::size_t chunks = (n + chunkRows - 1) / chunkRows;
    std::vector<double> partial(chunks * width, 0.0); // chunks * width
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        for (std::size_t c = part; c < chunks; c += parts)
            for (std::size_t i0 = c * chunkRows; i0 < std::min(n, (c + 1) * chunkRows); i0 += panelRows)
                panel(i0, std::min(n, i0 + panelRows), partial.data() + c * width);
    });
    std::vector<double> sum(width, 0.0); // width
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t t = 0; t < width; ++t) sum[t] += partial[c * width + t];
    return sum;
}

// The p-by-q matrix of entries g[r*ld + t] (r <= t of it where symmetric,
// mirrored).
inline Eigen::MatrixXd gramMatrix(const double* g, std::size_t p, std::size_t q, std::size_t ld, bool symmetric)
{
    Eigen::MatrixXd G(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(q));
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t t = 0; t < q; ++t)
            G(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(t)) =
                symmetric && t < r ? g[t * ld + r] : g[r * ld + t];
    return G;
}

// The Rayleigh-Ritz Gram matrices of S = [X Z] in one pass over the rows:
//   SBS = S' diag(d) S,   SAS = S' [AX AZ],
// each from its upper triangle (t >= r: sums of S(:, r) times the other's
// column t), mirrored; A symmetric makes SAS so.
inline void ritzGrams(std::size_t n, View X, View Z, View AX, View AZ, const double* d, ColumnPool& pool,
                      Eigen::MatrixXd& SBS, Eigen::MatrixXd& SAS)
{
    const std::size_t s = X.cols + Z.cols, s4 = up4(s);
    [[maybe_unused]] const bool avx2 = useAvx2();
    const std::vector<double> sums = panelSums(n, 2 * s4 * s4, pool, [&](std::size_t i0, std::size_t i1, double* g) {
        double S[panelRows * maxSpan], DS[panelRows * maxSpan], AS[panelRows * maxSpan]; // panelRows*s4 each
        packRows(i0, i1, X, Z, nullptr, s4, S);
        packRows(i0, i1, X, Z, d, s4, DS);
        packRows(i0, i1, AX, AZ, nullptr, s4, AS);
#if TORVANEL_NCUT_AVX2
        if (avx2) {
            panelGramAvx2(i1 - i0, DS, s4, S, s4, true, g);
            panelGramAvx2(i1 - i0, S, s4, AS, s4, true, g + s4 * s4);
            return;
        }
#endif
        panelGram(i1 - i0, DS, s4, S, s4, true, g);
        panelGram(i1 - i0, S, s4, AS, s4, true, g + s4 * s4);
    });
    SBS = gramMatrix(sums.data(), s, s, s4, true);
    SAS = gramMatrix(sums.data() + s4 * s4, s, s, s4, true);
}

// G = [A1 A2]' diag(w) [B1 B2] over the n rows (w null: the identity), in
// one pass, and where norms is given the ||b_t||_w of B's columns: norms[t]
// = sqrt(sum_i w_i b_i(t)^2).
inline Eigen::MatrixXd gram(std::size_t n, View A1, View A2, View B1, View B2, const double* w, ColumnPool& pool,
                            Eigen::VectorXd* norms = nullptr)
{
    const std::size_t p = A1.cols + A2.cols, q = B1.cols + B2.cols, p4 = up4(p), q4 = up4(q);
    const std::size_t width = p4 * q4 + (norms != nullptr ? q4 : 0);
    [[maybe_unused]] const bool avx2 = useAvx2();
    const std::vector<double> sums = panelSums(n, width, pool, [&](std::size_t i0, std::size_t i1, double* g) {
        double WA[panelRows * maxColumns], Bp[panelRows * maxColumns]; // panelRows*p4, panelRows*q4
        packRows(i0, i1, A1, A2, w, p4, WA);
        packRows(i0, i1, B1, B2, nullptr, q4, Bp);
        if (norms != nullptr)
            for (std::size_t i = i0; i < i1; ++i) {
                const double wi = w != nullptr ? w[i] : 1.0;
                const double* const bi = Bp + (i - i0) * q4;
                for (std::size_t t = 0; t < q; ++t) g[p4 * q4 + t] += wi * bi[t] * bi[t];
            }
#if TORVANEL_NCUT_AVX2
        if (avx2) {
            panelGramAvx2(i1 - i0, WA, p4, Bp, q4, false, g);
            return;
        }
#endif
        panelGram(i1 - i0, WA, p4, Bp, q4, false, g);
    });
    if (norms != nullptr) {
        norms->resize(static_cast<Eigen::Index>(q));
        for (std::size_t t = 0; t < q; ++t) (*norms)[static_cast<Eigen::Index>(t)] = std::sqrt(sums[p4 * q4 + t]);
    }
    return gramMatrix(sums.data(), p, q, q4, false);
}

// The coefficients F (k-by-q) row major, rows q4 apart, zero padded.
inline std::vector<double> paddedRows(const Eigen::MatrixXd& F, std::size_t q4)
{
    std::vector<double> Fr(static_cast<std::size_t>(F.rows()) * q4, 0.0); // rows*q4
    for (Eigen::Index r = 0; r < F.rows(); ++r)
        for (Eigen::Index t = 0; t < F.cols(); ++t) Fr[static_cast<std::size_t>(r) * q4 + static_cast<std::size_t>(t)] = F(r, t);
    return Fr;
}

// One term a F of a combination: the block's rows and F's padded rows.
struct Term {
    View a;
    const double* f; // a.cols rows, q4 apart
};

// o_i (i0 <= i < i1, rows q4 apart from i0, zero padded) += the terms'
// a_i F in order, four rows at a time in tiles of 8 columns (4 at the
// end); rows past i1 of a tile read zeros.
#define TORVANEL_NCUT_PANEL_COMBINE(suffix, attributes)                                                          \
    attributes inline void panelCombine##suffix(std::size_t i0, std::size_t i1, const Term* terms,             \
                                                std::size_t count, std::size_t q4, double* o)                \
    {                                                                                                        \
        double a[4 * 2 * maxColumns]; /* 4 rows of a term, ld its columns */                                 \
        for (std::size_t r0 = i0; r0 < i1; r0 += 4) {                                                        \
            for (std::size_t u = 0; u < count; ++u) {                                                        \
                const View A = terms[u].a;                                                                   \
                for (std::size_t i = 0; i < 4; ++i)                                                          \
                    for (std::size_t r = 0; r < A.cols; ++r) a[i * A.cols + r] = r0 + i < i1 ? A.p[(r0 + i) * A.ld + r] : 0.0; \
                double* const out = o + (r0 - i0) * q4;                                                      \
                std::size_t t0 = 0;                                                                          \
                for (; t0 + 8 <= q4; t0 += 8) combineTile##suffix<2>(A.cols, a, A.cols, terms[u].f + t0, q4, out + t0, q4); \
                if (t0 < q4) combineTile##suffix<1>(A.cols, a, A.cols, terms[u].f + t0, q4, out + t0, q4);      \
            }                                                                                                \
        }                                                                                                    \
    }
TORVANEL_NCUT_PANEL_COMBINE(, )
#if TORVANEL_NCUT_AVX2
TORVANEL_NCUT_PANEL_COMBINE(Avx2, TORVANEL_NCUT_TARGET_AVX2)
#endif
#undef TORVANEL_NCUT_PANEL_COMBINE

// o_i = base_i + the terms' sum of a_i F, in order, for the panel's rows
// (base null: from 0; else its first q entries of each row, ld apart).
inline void combinePanel(bool avx2, std::size_t i0, std::size_t i1, const Term* terms, std::size_t count,
                         std::size_t q4, double* o, const double* base = nullptr, std::size_t q = 0,
                         std::size_t ld = 0)
{
    std::fill(o, o + (up4(i1 - i0)) * q4, 0.0);
    if (base != nullptr)
        for (std::size_t i = i0; i < i1; ++i)
            for (std::size_t t = 0; t < q; ++t) o[(i - i0) * q4 + t] = base[i * ld + t];
#if TORVANEL_NCUT_AVX2
    if (avx2) {
        panelCombineAvx2(i0, i1, terms, count, q4, o);
        return;
    }
#endif
    (void)avx2;
    panelCombine(i0, i1, terms, count, q4, o);
}

// Rows i0 .. i1-1 of a panel's o (rows q4 apart) into out's first q
// columns (rows ldOut apart).
inline void storePanel(std::size_t i0, std::size_t i1, const double* o, std::size_t q, std::size_t q4, double* out,
                       std::size_t ldOut)
{
    for (std::size_t i = i0; i < i1; ++i)
        for (std::size_t t = 0; t < q; ++t) out[i * ldOut + t] = o[(i - i0) * q4 + t];
}

// out = A F + B G row by row (B may have no columns); out may be A or B.
inline void combine(std::size_t n, View A, const Eigen::MatrixXd& F, View B, const Eigen::MatrixXd& G, double* out,
                    std::size_t ldOut, ColumnPool& pool)
{
    const std::size_t q = static_cast<std::size_t>(F.cols()), q4 = up4(q);
    const std::vector<double> Fr = paddedRows(F, q4), Gr = paddedRows(G, q4); // A.cols*q4, B.cols*q4
    const Term terms[2] = {{A, Fr.data()}, {B, Gr.data()}};
    const std::size_t count = B.cols > 0 ? 2 : 1;
    const std::size_t parts = pool.parts();
    const bool avx2 = useAvx2();
    pool.run([&](std::size_t part) {
        double o[panelRows * 2 * maxColumns]; // panelRows*q4
        const std::size_t i0 = n * part / parts, i1 = n * (part + 1) / parts;
        for (std::size_t p0 = i0; p0 < i1; p0 += panelRows) {
            const std::size_t p1 = std::min(i1, p0 + panelRows);
            combinePanel(avx2, p0, p1, terms, count, q4, o);
            storePanel(p0, p1, o, q, q4, out, ldOut);
        }
    });
}

// out <- out + A F row by row (out n-by-q, rows ldOut apart).
inline void addCombination(std::size_t n, View A, const Eigen::MatrixXd& F, double* out, std::size_t ldOut,
                           ColumnPool& pool)
{
    const std::size_t q = static_cast<std::size_t>(F.cols()), q4 = up4(q);
    const std::vector<double> Fr = paddedRows(F, q4); // A.cols*q4
    const Term term[1] = {{A, Fr.data()}};
    const std::size_t parts = pool.parts();
    const bool avx2 = useAvx2();
    pool.run([&](std::size_t part) {
        double o[panelRows * 2 * maxColumns]; // panelRows*q4
        const std::size_t i0 = n * part / parts, i1 = n * (part + 1) / parts;
        for (std::size_t p0 = i0; p0 < i1; p0 += panelRows) {
            const std::size_t p1 = std::min(i1, p0 + panelRows);
            combinePanel(avx2, p0, p1, term, 1, q4, o, out, q, ldOut);
            storePanel(p0, p1, o, q, q4, out, ldOut);
        }
    });
}

// The update of an iteration in one pass over the rows, on the pool, from
// the Ritz coefficients C = [Cx; Cz]:
//   P = Z Cz,   X <- X Cx + P,   AX <- AX Cx + AZ Cz,
// X and AX in place (b columns each), P into its own n-by-b block.
inline void ritzUpdate(std::size_t n, double* X, double* AX, View Z, View AZ, const Eigen::MatrixXd& Cx,
                       const Eigen::MatrixXd& Cz, double* P, ColumnPool& pool)
{
    const std::size_t b = static_cast<std::size_t>(Cx.cols()), q4 = up4(b);
    const std::vector<double> Cxr = paddedRows(Cx, q4), Czr = paddedRows(Cz, q4); // b*q4, zu*q4
    const View Xv = {X, b, b}, AXv = {AX, b, b};
    const Term zTerm[1] = {{Z, Czr.data()}}, xTerm[1] = {{Xv, Cxr.data()}};
    const Term axTerms[2] = {{AXv, Cxr.data()}, {AZ, Czr.data()}};
    const std::size_t parts = pool.parts();
    const bool avx2 = useAvx2();
    pool.run([&](std::size_t part) {
        double o[panelRows * 2 * maxColumns], p[panelRows * 2 * maxColumns]; // panelRows*q4 each
        const std::size_t i0 = n * part / parts, i1 = n * (part + 1) / parts;
        for (std::size_t p0 = i0; p0 < i1; p0 += panelRows) {
            const std::size_t p1 = std::min(i1, p0 + panelRows);
            combinePanel(avx2, p0, p1, axTerms, 2, q4, o);
            storePanel(p0, p1, o, b, q4, AX, b);
            combinePanel(avx2, p0, p1, zTerm, 1, q4, p);
            combinePanel(avx2, p0, p1, xTerm, 1, q4, o);
            for (std::size_t t = 0; t < (p1 - p0) * q4; ++t) o[t] += p[t];
            storePanel(p0, p1, p, b, q4, P, b);
            storePanel(p0, p1, o, b, q4, X, b);
        }
    });
}

} // namespace block

// The check every vector ncutEigs returns passes: its residual in the
// symmetric form, ||D^-1/2 (L y - lambda D y)|| with y D-normalised, within
// 4 tol (2 - lambda), the methods' bound with slack for the rounding of the
// products and of the check.
inline bool residualAccepted(double residual, double tol, double lambda)
{
    return residual <= 4 * tol * (2 - lambda) + 1e-13;
}

struct BlockReport {
    std::size_t iterations = 0;
    std::size_t products = 0; // vectors multiplied by W, the preconditioner's passes included
};

// LOBPCG's block: the nev wanted vectors and the guard, within the complement.
inline std::size_t blockWidth(std::size_t nev, std::size_t complement)
{
    return std::min(nev + block::guard, complement);
}

namespace block {
// A run whose worst wanted residual is within stallZone (a thousand times
// residualFloor: rounding's reach) and has not halved in stallIterations
// iterations has stalled: the tolerance is beyond what rounding lets the
// iteration reach. Above the zone a slow run goes on (clustered eigenvalues,
// as of many equal weighted pieces, take 170 to 210 iterations); converging
// runs halve it every 1 to 3 iterations (sombrero: 30 iterations from 1 to
// 1e-8; 1000x1000: 93).
constexpr double stallZone = 1e-11;
constexpr std::size_t stallIterations = 25;
} // namespace block

// LOBPCG for the nev smallest lambda of A x = lambda B x on the complement
// of the constraints Y, nev + guard <= maxBlock: their vectors into
// vectors's first nev columns (n-by-b node-major, B-orthonormal; the guards
// follow), lambda ascending. Blocks are node-major n-by-c (entry (i, t) at
// i*c + t), c at most blockWidth(nev, complement):
//   A: A.multiply(X, c, AX), AX = A X, A symmetric positive semidefinite;
//   X0: x0Count vectors (n-by-x0Count, column major) to start from, with
//     b pseudo-random ones;
//   B: the n entries of the diagonal mass matrix, non-negative;
//   M: M.apply(R, c, E, passes), E = M R with M ~ A^+ symmetric positive
//     semidefinite, the passes over the graph it made added to passes;
//   Y: Y.project(Z, c, pool), Z less its B-projection on the constraints'
//     span and zero where B is;
//   complement: the dimension of the space left, B's positive entries less
//     the constraints' rank there.
// Each converged residual ||B^-1/2 (A x - lambda B x)|| is at most
// tol * (2 - lambda) (the top comment); poll() runs once per iteration on
// the calling thread, and may throw to stop the run.
template <typename Operator, typename Preconditioner, typename Constraints, typename Poll>
Outcome lobpcg(const Operator& A, const double* X0, std::size_t x0Count, const double* B, std::size_t n,
               Preconditioner& M, const Constraints& Y, std::size_t complement, std::size_t nev, double tol,
               std::size_t maxIterations, ColumnPool& pool, const Poll& poll, block::Block& vectors,
               BlockReport& report)
{
    using block::Block;
    using block::View;
    const Eigen::Index ni = static_cast<Eigen::Index>(n);
    const std::size_t b = blockWidth(nev, complement);
    const Eigen::Index bi = static_cast<Eigen::Index>(b);
    const double* const d = B; // d: n
    const View empty = {nullptr, 0, 0};
    const Eigen::MatrixXd nothing;

    // AX = A X for node-major n-by-c blocks.
    const auto product = [&](const double* X, std::size_t c, double* AX) {
        A.multiply(X, c, AX);
        report.products += c;
    };

    // Rayleigh-Ritz on the span of S = [X Z], with AS = [AX AZ]: the
    // coefficients C (columns of S by b) of the b smallest Ritz pairs and
    // their values theta. The Gram matrix S' B S is scaled to unit diagonal
    // and its directions below dependence dropped, so that a nearly
    // dependent S does no harm. False when fewer than b directions remain.
    const auto ritz = [&](View X, View Z, View AX, View AZ, Eigen::MatrixXd& C, Eigen::VectorXd& theta) {
        Eigen::MatrixXd SBS, SAS;
        block::ritzGrams(n, X, Z, AX, AZ, d, pool, SBS, SAS);
        const Eigen::Index s = SBS.rows();
        Eigen::VectorXd scale(s);
        for (Eigen::Index t = 0; t < s; ++t) scale[t] = SBS(t, t) > 0 ? 1 / std::sqrt(SBS(t, t)) : 0.0;
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> gramEigen(scale.asDiagonal() * SBS * scale.asDiagonal());
        if (gramEigen.info() != Eigen::Success) return false;
        const Eigen::VectorXd& mu = gramEigen.eigenvalues();
        const double floor = block::dependence * std::max(0.0, mu.maxCoeff());
        std::vector<Eigen::Index> keep;
        for (Eigen::Index t = 0; t < s; ++t)
            if (mu[t] > floor) keep.push_back(t);
        if (keep.size() < b) return false;
        Eigen::MatrixXd Q(s, static_cast<Eigen::Index>(keep.size())); // S Q is B-orthonormal
        for (std::size_t t = 0; t < keep.size(); ++t)
            Q.col(static_cast<Eigen::Index>(t)) =
                scale.asDiagonal() * gramEigen.eigenvectors().col(keep[t]) / std::sqrt(mu[keep[t]]);
        const Eigen::MatrixXd Hq = Q.transpose() * SAS * Q;
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen((Hq + Hq.transpose()) / 2);
        if (eigen.info() != Eigen::Success) return false;
        C = Q * eigen.eigenvectors().leftCols(bi);
        theta = eigen.eigenvalues().head(bi);
        return true;
    };

    // The start: the given vectors and b random ones; the Ritz vectors of
    // their span's b smallest values.
    const std::size_t given = std::min(x0Count, block::maxColumns - b);
    Block X(ni, static_cast<Eigen::Index>(given + b));
    for (std::size_t t = 0; t < given; ++t)
        for (std::size_t j = 0; j < n; ++j) X(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(t)) = X0[n * t + j];
    X.rightCols(bi) = block::noise(n, b, 1);
    {
        // A given vector (nearly) in the constraints' span is rounding noise
        // once projected, which the Rayleigh-Ritz scaling would magnify:
        // dropped, as Z's directions are below.
        const std::size_t c = static_cast<std::size_t>(X.cols());
        const Eigen::VectorXd before = block::dNorms(X.data(), n, c, d, pool);
        Y.project(X.data(), c, pool);
        const std::vector<Eigen::Index> independent =
            block::independentColumns(before, block::dNorms(X.data(), n, c, d, pool));
        if (independent.size() < c) X = Block(X(Eigen::all, independent));
    }
    Block AX(ni, X.cols());
    product(X.data(), static_cast<std::size_t>(X.cols()), AX.data());
    Eigen::MatrixXd C;
    Eigen::VectorXd theta;
    if (!ritz(block::view(X), empty, block::view(AX), empty, C, theta)) return Outcome::brokeDown;
    {
        Block X1(ni, bi), AX1(ni, bi);
        block::combine(n, block::view(X), C, empty, nothing, X1.data(), b, pool);
        block::combine(n, block::view(AX), C, empty, nothing, AX1.data(), b, pool);
        X.swap(X1);
        AX.swap(AX1);
    }

    // The iteration's storage: X, A X and P (b columns each) and two stores
    // of 2b columns, 7b in all. In an iteration zStore holds the residuals R
    // (b columns) and R's active columns, then Z = [M R_active, P_active];
    // azStore holds M's output (up to b), then A Z. P has a block of its
    // own so that one pass over the rows forms the new X, A X and P from
    // Z and A Z. Fixed for the run: fresh blocks
    // of a megapixel graph (tens of MB each) came as fresh pages from the
    // system, and their page faults took 2.5 s of the calling thread's
    // 12.7 s in ncutEigs(W, 5) at 1024x1024.
    Buffer<double> zStore(2 * n * b), azStore(2 * n * b), pStore(n * b); // n*2b, n*2b, n*b
    double* const Pp = pStore.data(); // n-by-b
    bool haveP = false;
    bool exact = false; // AX is A X from a product, not from the recurrence
    double worstAtMark = HUGE_VAL; // the stall watch: the worst share of the bound when it last halved
    std::size_t mark = 0;
    for (report.iterations = 0; report.iterations < maxIterations; ++report.iterations) {
        poll();
        // The residuals R = A X - B X Theta, their norms ||B^-1/2 r|| and the
        // unconverged columns.
        double* const Rp = zStore.data(); // n-by-b
        Eigen::VectorXd residual(bi);
        {
            const double* const Xp = X.data();
            const double* const AXp = AX.data();
            const std::vector<double> sums = block::chunkSums(n, b, pool, [&](std::size_t j, double* acc) {
                for (std::size_t t = 0; t < b; ++t)
                    Rp[j * b + t] = AXp[j * b + t] - d[j] * theta[static_cast<Eigen::Index>(t)] * Xp[j * b + t];
                if (!(d[j] > 0)) return;
                for (std::size_t t = 0; t < b; ++t) acc[t] += Rp[j * b + t] * Rp[j * b + t] / d[j];
            });
            for (std::size_t t = 0; t < b; ++t) residual[static_cast<Eigen::Index>(t)] = sums[t];
        }
        std::vector<Eigen::Index> active;
        bool wantedConverged = true;
        double worst = 0, worstResidual = 0;
        for (Eigen::Index t = 0; t < bi; ++t) {
            const double bound = tol * (2 - theta[t]) + block::residualFloor;
            if (t < static_cast<Eigen::Index>(nev)) {
                worst = std::max(worst, std::sqrt(residual[t]) / bound);
                worstResidual = std::max(worstResidual, std::sqrt(residual[t]));
            }
            if (std::sqrt(residual[t]) <= bound) continue;
            active.push_back(t);
            if (t < static_cast<Eigen::Index>(nev)) wantedConverged = false;
        }
        if (worst <= worstAtMark / 2 || worstResidual > block::stallZone) {
            worstAtMark = worst;
            mark = report.iterations;
        } else if (report.iterations - mark >= block::stallIterations) {
            return Outcome::stalled;
        }
        if (wantedConverged) {
            if (exact) break;
            product(X.data(), b, AX.data()); // the recurrence's rounding: confirm with a product
            exact = true;
            continue;
        }
        exact = false;

        // Z = [M R_active, P_active], B-orthogonal to Y and to X.
        const std::size_t au = active.size(), zc = au + (haveP ? au : 0);
        // Row by row on the pool: Ra = R's active columns (R itself when all
        // are); after M, Z = [M Ra, P's active columns].
        const std::size_t parts = pool.parts();
        const double* Ra = Rp;
        if (au < b) {
            double* const gathered = zStore.data() + n * b; // n-by-au
            pool.run([&](std::size_t part) {
                for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i)
                    for (std::size_t q = 0; q < au; ++q)
                        gathered[i * au + q] = Rp[i * b + static_cast<std::size_t>(active[q])];
            });
            Ra = gathered;
        }
        double* const MR = azStore.data(); // n-by-au
        {
            std::size_t passes = 0;
            M.apply(Ra, au, MR, passes);
            report.products += passes * au;
        }
        double* const Zp = zStore.data(); // n-by-zc, over R and Ra
        pool.run([&](std::size_t part) {
            for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
                double* const z = Zp + i * zc;
                for (std::size_t q = 0; q < au; ++q) z[q] = MR[i * au + q];
                if (zc > au)
                    for (std::size_t q = 0; q < au; ++q) z[au + q] = Pp[i * b + static_cast<std::size_t>(active[q])];
            }
        });
        const View Zc = {Zp, zc, zc};
        Y.project(Zp, zc, pool);
        Eigen::VectorXd before;
        const Eigen::MatrixXd XBZ = block::gram(n, block::view(X), empty, Zc, empty, d, pool, &before);
        block::addCombination(n, block::view(X), -XBZ, Zp, zc, pool);
        Y.project(Zp, zc, pool); // the projection's rounding
        // A column that was (nearly) in the span of X is rounding noise now,
        // in any direction, the constraints' span included: dropped.
        const std::vector<Eigen::Index> independent =
            block::independentColumns(before, block::dNorms(Zp, n, zc, d, pool));
        if (independent.empty()) {
            // Nothing new to search: the vectors are what this span gives.
            // Kept when they pass the final check of ncutEigs.hpp.
            for (Eigen::Index t = 0; t < static_cast<Eigen::Index>(nev); ++t)
                if (!residualAccepted(std::sqrt(residual[t]), tol, theta[t])) return Outcome::stalled;
            break;
        }
        const std::size_t zu = independent.size();
        if (zu < zc) {
            // Rows move down only (zu < zc): in order, each row read before it is overwritten.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t q = 0; q < zu; ++q) Zp[i * zu + q] = Zp[i * zc + static_cast<std::size_t>(independent[q])];
        }
        const View Z = {Zp, zu, zu};
        double* const AZp = azStore.data(); // n-by-zu, over MR
        product(Zp, zu, AZp);
        const View AZ = {AZp, zu, zu};

        // X, A X and P from the Ritz pairs on [X Z], in one pass.
        if (!ritz(block::view(X), Z, block::view(AX), AZ, C, theta)) return Outcome::brokeDown;
        const Eigen::Index z = static_cast<Eigen::Index>(zu);
        const Eigen::MatrixXd Cx = C.topRows(bi), Cz = C.bottomRows(z);
        block::ritzUpdate(n, X.data(), AX.data(), Z, AZ, Cx, Cz, Pp, pool);
        haveP = true;
        Y.project(X.data(), b, pool);
    }
    if (report.iterations == maxIterations) return Outcome::exhausted;
    vectors.swap(X); // its first nev columns; no copy of the block
    return Outcome::converged;
}

} // namespace torvanel::ncut
