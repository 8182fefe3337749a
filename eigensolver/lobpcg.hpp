// The smallest positive lambda of the normalized cut by the locally optimal
// block preconditioned conjugate gradient method (LOBPCG):
//
//   L y = lambda D y,   L = D - W,   y D-orthogonal to each component's 1_C,
//
// with the multigrid T ~ L^+ of laplacianMultigrid.hpp as preconditioner.
// Each iteration takes the Ritz vectors of the smallest values on the span
// of the current block X, the preconditioned residuals T (L X - D X Theta)
// of its unconverged columns and the previous search directions P, kept
// D-orthonormal. A good preconditioner makes the count of iterations depend
// on the ratio of the eigenvalues, not on their gaps relative to the width
// of the spectrum, which is what single-vector Lanczos needs many products
// for on images (gaps of about 1e-5).
#pragma once

#include "columnPool.hpp"
#include "simd.hpp"
#include "ncutGraph.hpp"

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
// The widest block b: the search directions (up to 2b columns) go through
// one pass over W.
constexpr std::size_t maxBlock = multigrid::maxWidth / 2;
constexpr std::size_t maxIterations = 300;
// Columns of a D-Gram matrix, scaled to unit diagonal, below this share of
// its largest eigenvalue are dependent and dropped.
constexpr double dependence = 1e-12;
// A direction of Z keeps at least this share of its D-norm when projected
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

// Rows per partial sum of gram, deflate and dNorms: fixed, so the sums do
// not depend on the pool.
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

// Graphs of more components than this deflate on the calling thread alone:
// the chunks' partial sums take n / chunkRows * components * columns doubles.
constexpr std::size_t parallelComponents = 16;

// Z -= sum_C 1_C (1_C' D Z) / vol C over the components of positive volume,
// and Z = 0 on nodes of zero degree; Z node-major, n-by-c at z.
inline void deflate(const Graph& g, double* z, std::size_t c, ColumnPool& pool)
{
    const std::size_t n = g.degree.size(), m = g.positive;
    const double* const d = g.degree.data();
    const std::size_t* const comp = g.component.data();
    const double* const volume = g.volume.data();
    const auto add = [&](std::size_t i, double* acc) {
        if (!(d[i] > 0)) return;
        for (std::size_t t = 0; t < c; ++t) acc[comp[i] * c + t] += d[i] * z[i * c + t];
    };
    std::vector<double> a; // m-by-c, row major: 1_C' D Z / vol C
    if (m <= parallelComponents) {
        a = chunkSums(n, m * c, pool, add);
    } else {
        a.assign(m * c, 0.0);
        for (std::size_t i = 0; i < n; ++i) add(i, a.data());
    }
    for (std::size_t C = 0; C < m; ++C)
        for (std::size_t t = 0; t < c; ++t) a[C * c + t] /= volume[C];
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i)
            for (std::size_t t = 0; t < c; ++t) z[i * c + t] = d[i] > 0 ? z[i * c + t] - a[comp[i] * c + t] : 0.0;
    });
}

// ||z||_D of each column z of Z, node-major n-by-c at z.
inline Eigen::VectorXd dNorms(const double* z, std::size_t n, std::size_t c, const double* d, ColumnPool& pool)
{
    const std::vector<double> s = chunkSums(n, c, pool, [&](std::size_t i, double* acc) {
        for (std::size_t t = 0; t < c; ++t) acc[t] += d[i] * z[i * c + t] * z[i * c + t];
    });
    Eigen::VectorXd norms(static_cast<Eigen::Index>(c));
    for (std::size_t t = 0; t < c; ++t) norms[static_cast<Eigen::Index>(t)] = std::sqrt(s[t]);
    return norms;
}

// The columns that kept more than independence of their D-norm (before)
// through a deflation or projection (after); the others are rounding noise,
// in any direction, the components' 1_C included.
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

// y[0..q) += s x[0..q).
inline void axpy(double s, const double* x, double* y, std::size_t q)
{
    for (std::size_t t = 0; t < q; ++t) y[t] += s * x[t];
}

#if TORVANEL_NCUT_AVX2
#define TORVANEL_NCUT_INLINE_AVX2 __attribute__((target("avx2,fma"), always_inline))

// axpy with fused multiply-adds, q a multiple of 4.
TORVANEL_NCUT_INLINE_AVX2 inline void axpyAvx2(double s, const double* x, double* y, std::size_t q)
{
    const __m256d sv = _mm256_set1_pd(s);
    for (std::size_t t = 0; t < q; t += 4)
        _mm256_storeu_pd(y + t, _mm256_fmadd_pd(sv, _mm256_loadu_pd(x + t), _mm256_loadu_pd(y + t)));
}
#endif

// The row kernels of gram and combine, once per instruction set, on rows
// padded with zeros to q4, a multiple of 4 (the vector width):
//   gramRows:    g (p-by-q4, row major) += a_i' w_i b_i for rows i0 .. i1-1,
//                a_i = [A1 A2]'s row, b_i = [B1 B2]'s;
//   combineRows: out_i = a_i F + b_i G, its first q entries, with Fr = F and
//                Gr = G row major (rows q4 apart).
#define TORVANEL_NCUT_ROW_KERNELS(suffix, attributes, axpyFunction)                                              \
    attributes inline void gramRows##suffix(std::size_t i0, std::size_t i1, View A1, View A2, View B1, View B2,  \
                                            const double* w, std::size_t q4, double* g)                       \
    {                                                                                                        \
        const std::size_t p = A1.cols + A2.cols;                                                             \
        double a[2 * multigrid::maxWidth], b[2 * multigrid::maxWidth] = {};                                     \
        for (std::size_t i = i0; i < i1; ++i) {                                                              \
            const double wi = w != nullptr ? w[i] : 1.0;                                                     \
            for (std::size_t r = 0; r < A1.cols; ++r) a[r] = wi * A1.p[i * A1.ld + r];                          \
            for (std::size_t r = 0; r < A2.cols; ++r) a[A1.cols + r] = wi * A2.p[i * A2.ld + r];                \
            for (std::size_t t = 0; t < B1.cols; ++t) b[t] = B1.p[i * B1.ld + t];                               \
            for (std::size_t t = 0; t < B2.cols; ++t) b[B1.cols + t] = B2.p[i * B2.ld + t];                     \
            for (std::size_t r = 0; r < p; ++r) axpyFunction(a[r], b, g + r * q4, q4);                          \
        }                                                                                                    \
    }                                                                                                        \
    attributes inline void combineRows##suffix(std::size_t i0, std::size_t i1, View A, const double* Fr, View B,  \
                                               const double* Gr, std::size_t q, std::size_t q4, double* out,   \
                                               std::size_t ldOut)                                            \
    {                                                                                                        \
        double o[2 * multigrid::maxWidth];                                                                     \
        for (std::size_t i = i0; i < i1; ++i) {                                                              \
            for (std::size_t t = 0; t < q4; ++t) o[t] = 0;                                                    \
            for (std::size_t r = 0; r < A.cols; ++r) axpyFunction(A.p[i * A.ld + r], Fr + r * q4, o, q4);       \
            for (std::size_t r = 0; r < B.cols; ++r) axpyFunction(B.p[i * B.ld + r], Gr + r * q4, o, q4);       \
            for (std::size_t t = 0; t < q; ++t) out[i * ldOut + t] = o[t];                                    \
        }                                                                                                    \
    }

TORVANEL_NCUT_ROW_KERNELS(, , axpy)
#if TORVANEL_NCUT_AVX2
TORVANEL_NCUT_ROW_KERNELS(Avx2, TORVANEL_NCUT_TARGET_AVX2, axpyAvx2)
#endif
#undef TORVANEL_NCUT_ROW_KERNELS

// Whether the row kernels take their AVX2 form on this CPU.
inline bool useAvx2()
{
#if TORVANEL_NCUT_AVX2
    return multigrid::cpuHasAvx2Fma();
#else
    return false;
#endif
}

// G = [A1 A2]' diag(w) [B1 B2] over the n rows (w null: the identity), each
// chunk of rows summed on its own and the chunks added in order.
inline Eigen::MatrixXd gram(std::size_t n, View A1, View A2, View B1, View B2, const double* w, ColumnPool& pool)
{
    const std::size_t p = A1.cols + A2.cols, q = B1.cols + B2.cols, q4 = (q + 3) / 4 * 4;
    const std::size_t chunks = (n + chunkRows - 1) / chunkRows;
    std::vector<double> partial(chunks * p * q4, 0.0); // chunks * p*q4, row major
    const std::size_t parts = pool.parts();
    [[maybe_unused]] const bool avx2 = useAvx2();
    pool.run([&](std::size_t part) {
        for (std::size_t c = part; c < chunks; c += parts) {
            const std::size_t i0 = c * chunkRows, i1 = std::min(n, i0 + chunkRows);
            double* const g = partial.data() + c * p * q4;
#if TORVANEL_NCUT_AVX2
            if (avx2) {
                gramRowsAvx2(i0, i1, A1, A2, B1, B2, w, q4, g);
                continue;
            }
#endif
            gramRows(i0, i1, A1, A2, B1, B2, w, q4, g);
        }
    });
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(q));
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t r = 0; r < p; ++r)
            for (std::size_t t = 0; t < q; ++t)
                G(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(t)) += partial[c * p * q4 + r * q4 + t];
    return G;
}

// out = A F + B G row by row (B may have no columns); out may be A or B.
inline void combine(std::size_t n, View A, const Eigen::MatrixXd& F, View B, const Eigen::MatrixXd& G, double* out,
                    std::size_t ldOut, ColumnPool& pool)
{
    const std::size_t q = static_cast<std::size_t>(F.cols()), q4 = (q + 3) / 4 * 4;
    // F and G row major, rows padded with zeros to q4.
    std::vector<double> Fr(A.cols * q4, 0.0), Gr(B.cols * q4, 0.0); // A.cols*q4, B.cols*q4
    for (std::size_t r = 0; r < A.cols; ++r)
        for (std::size_t t = 0; t < q; ++t) Fr[r * q4 + t] = F(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(t));
    for (std::size_t r = 0; r < B.cols; ++r)
        for (std::size_t t = 0; t < q; ++t) Gr[r * q4 + t] = G(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(t));
    const std::size_t parts = pool.parts();
    [[maybe_unused]] const bool avx2 = useAvx2();
    pool.run([&](std::size_t part) {
        const std::size_t i0 = n * part / parts, i1 = n * (part + 1) / parts;
#if TORVANEL_NCUT_AVX2
        if (avx2) {
            combineRowsAvx2(i0, i1, A, Fr.data(), B, Gr.data(), q, q4, out, ldOut);
            return;
        }
#endif
        combineRows(i0, i1, A, Fr.data(), B, Gr.data(), q, q4, out, ldOut);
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

// The vectors of the nev smallest lambda > 0, nev + guard <= maxBlock, into
// Y's first nev columns (n-by-b node-major, D-orthonormal; the guards
// follow), lambda ascending, for the
// operator L = D - W given as A (A.laplacian(X, b, LX): node-major n-by-b
// blocks) with the preconditioner T ~ L^+ (T.apply(R, b, E, passes), b at
// most blockWidth(nev, complement); passes over W added to passes): the
// whole W or a node subset with its multigrid hierarchy, which serves as
// both (laplacianMultigrid.hpp). g: the graph of the nodes solved for, its
// degrees zero on any node left out (which W must not join to the others);
// complement: the dimension of the space D-orthogonal to the components'
// 1_C (nodes of positive degree in g less its components of positive
// volume); start: startCount vectors y (n-by-startCount, column major) to
// start from. Each residual ||D^-1/2 (L y - lambda D y)|| is at most
// tol * (2 - lambda). poll() runs once per iteration on the calling
// thread, and may throw to stop the run.
//
// (The bound is that of the Lanczos method on 2 - lambda; residualFloor
// keeps lambda = 2 within reach.)
template <typename Operator, typename Preconditioner, typename Poll>
Outcome lobpcgVectors(const Operator& A, Preconditioner& T, const Graph& g, ColumnPool& pool, std::size_t nev,
                      std::size_t complement, double tol, std::size_t maxIterations, const double* start,
                      std::size_t startCount, const Poll& poll, block::Block& Y, BlockReport& report)
{
    using block::Block;
    using block::View;
    const std::size_t n = g.degree.size();
    const Eigen::Index ni = static_cast<Eigen::Index>(n);
    const std::size_t b = blockWidth(nev, complement);
    const Eigen::Index bi = static_cast<Eigen::Index>(b);
    const double* const d = g.degree.data();
    const View none = {nullptr, 0, 0};
    const Eigen::MatrixXd nothing;

    // Y = L X for node-major n-by-c blocks.
    const auto product = [&](const double* X, std::size_t c, double* LX) {
        A.laplacian(X, c, LX);
        report.products += c;
    };

    // Rayleigh-Ritz on the span of S = [X Z], with LS = [LX LZ]: the
    // coefficients C (columns of S by b) of the b smallest Ritz pairs and
    // their values theta. The Gram matrix S' D S is scaled to unit diagonal
    // and its directions below dependence dropped, so that a nearly
    // dependent S does no harm. False when fewer than b directions remain.
    const auto ritz = [&](View X, View Z, View LX, View LZ, Eigen::MatrixXd& C, Eigen::VectorXd& theta) {
        Eigen::MatrixXd M = block::gram(n, X, Z, X, Z, d, pool);
        Eigen::MatrixXd H = block::gram(n, X, Z, LX, LZ, nullptr, pool);
        M = (M + M.transpose()).eval() / 2;
        H = (H + H.transpose()).eval() / 2;
        const Eigen::Index s = M.rows();
        Eigen::VectorXd scale(s);
        for (Eigen::Index t = 0; t < s; ++t) scale[t] = M(t, t) > 0 ? 1 / std::sqrt(M(t, t)) : 0.0;
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> gramEigen(scale.asDiagonal() * M * scale.asDiagonal());
        if (gramEigen.info() != Eigen::Success) return false;
        const Eigen::VectorXd& mu = gramEigen.eigenvalues();
        const double floor = block::dependence * std::max(0.0, mu.maxCoeff());
        std::vector<Eigen::Index> keep;
        for (Eigen::Index t = 0; t < s; ++t)
            if (mu[t] > floor) keep.push_back(t);
        if (keep.size() < b) return false;
        Eigen::MatrixXd Q(s, static_cast<Eigen::Index>(keep.size())); // S Q is D-orthonormal
        for (std::size_t t = 0; t < keep.size(); ++t)
            Q.col(static_cast<Eigen::Index>(t)) =
                scale.asDiagonal() * gramEigen.eigenvectors().col(keep[t]) / std::sqrt(mu[keep[t]]);
        const Eigen::MatrixXd Hq = Q.transpose() * H * Q;
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen((Hq + Hq.transpose()) / 2);
        if (eigen.info() != Eigen::Success) return false;
        C = Q * eigen.eigenvectors().leftCols(bi);
        theta = eigen.eigenvalues().head(bi);
        return true;
    };

    // The start: the given vectors and b random ones; the Ritz vectors of
    // their span's b smallest values.
    const std::size_t given = std::min(startCount, multigrid::maxWidth - b);
    Block X(ni, static_cast<Eigen::Index>(given + b));
    for (std::size_t t = 0; t < given; ++t)
        for (std::size_t j = 0; j < n; ++j) X(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(t)) = start[n * t + j];
    X.rightCols(bi) = block::noise(n, b, 1);
    {
        // A given vector (nearly) in the components' span, as their 1_C,
        // is rounding noise once deflated, which the Rayleigh-Ritz scaling
        // would magnify: dropped, as Z's directions are below.
        const std::size_t c = static_cast<std::size_t>(X.cols());
        const Eigen::VectorXd before = block::dNorms(X.data(), n, c, d, pool);
        block::deflate(g, X.data(), c, pool);
        const std::vector<Eigen::Index> independent =
            block::independentColumns(before, block::dNorms(X.data(), n, c, d, pool));
        if (independent.size() < c) X = Block(X(Eigen::all, independent));
    }
    Block LX(ni, X.cols());
    product(X.data(), static_cast<std::size_t>(X.cols()), LX.data());
    Eigen::MatrixXd C;
    Eigen::VectorXd theta;
    if (!ritz(block::view(X), none, block::view(LX), none, C, theta)) return Outcome::brokeDown;
    {
        Block X1(ni, bi), LX1(ni, bi);
        block::combine(n, block::view(X), C, none, nothing, X1.data(), b, pool);
        block::combine(n, block::view(LX), C, none, nothing, LX1.data(), b, pool);
        X.swap(X1);
        LX.swap(LX1);
    }

    // The iteration's storage: X and L X (b columns each) and two stores of
    // 2b columns, 6b in all. In an iteration zStore holds the residuals R
    // (b columns) and R's active columns, then Z = [T R_active, P_active];
    // lzStore holds P (b columns, from the last update) and T's output
    // (up to b), then L Z, then the new P. Fixed for the run: fresh blocks
    // of a megapixel graph (tens of MB each) came as fresh pages from the
    // system, and their page faults took 2.5 s of the calling thread's
    // 12.7 s in ncutEigs(W, 5) at 1024x1024.
    Buffer<double> zStore(2 * n * b), lzStore(2 * n * b); // n*2b each
    double* const Pp = lzStore.data(); // n-by-b
    bool haveP = false;
    bool exact = false; // LX is L X from a product, not from the recurrence
    double worstAtMark = HUGE_VAL; // the stall watch: the worst share of the bound when it last halved
    std::size_t mark = 0;
    for (report.iterations = 0; report.iterations < maxIterations; ++report.iterations) {
        poll();
        // The residuals R = L X - D X Theta, their norms ||D^-1/2 r|| and the
        // unconverged columns.
        double* const Rp = zStore.data(); // n-by-b
        Eigen::VectorXd residual(bi);
        {
            const double* const Xp = X.data();
            const double* const LXp = LX.data();
            const std::vector<double> sums = block::chunkSums(n, b, pool, [&](std::size_t j, double* acc) {
                for (std::size_t t = 0; t < b; ++t)
                    Rp[j * b + t] = LXp[j * b + t] - d[j] * theta[static_cast<Eigen::Index>(t)] * Xp[j * b + t];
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
            product(X.data(), b, LX.data()); // the recurrence's rounding: confirm with a product
            exact = true;
            continue;
        }
        exact = false;

        // Z = [T R_active, P_active], deflated and D-orthogonal to X.
        const std::size_t au = active.size(), zc = au + (haveP ? au : 0);
        // Row by row on the pool: Ra = R's active columns (R itself when all
        // are); after T, Z = [T Ra, P's active columns].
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
        double* const TR = lzStore.data() + n * b; // n-by-au, after P
        {
            std::size_t passes = 0;
            T.apply(Ra, au, TR, passes);
            report.products += passes * au;
        }
        double* const Zp = zStore.data(); // n-by-zc, over R and Ra
        pool.run([&](std::size_t part) {
            for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
                double* const z = Zp + i * zc;
                for (std::size_t q = 0; q < au; ++q) z[q] = TR[i * au + q];
                if (zc > au)
                    for (std::size_t q = 0; q < au; ++q) z[au + q] = Pp[i * b + static_cast<std::size_t>(active[q])];
            }
        });
        const View Zc = {Zp, zc, zc};
        block::deflate(g, Zp, zc, pool);
        const Eigen::VectorXd before = block::dNorms(Zp, n, zc, d, pool);
        const Eigen::MatrixXd XDZ = block::gram(n, block::view(X), none, Zc, none, d, pool);
        block::combine(n, Zc, Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(zc), static_cast<Eigen::Index>(zc)),
                       block::view(X), -XDZ, Zp, zc, pool);
        block::deflate(g, Zp, zc, pool); // the projection's rounding
        // A column that was (nearly) in the span of X is rounding noise now,
        // in any direction, the components' 1_C included: dropped.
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
        double* const LZp = lzStore.data(); // n-by-zu, over P and TR
        product(Zp, zu, LZp);
        const View LZ = {LZp, zu, zu};

        // X, L X and P from the Ritz pairs on [X Z]; P = Z Cz over L Z once
        // L X has read it.
        if (!ritz(block::view(X), Z, block::view(LX), LZ, C, theta)) return Outcome::brokeDown;
        const Eigen::Index z = static_cast<Eigen::Index>(zu);
        const Eigen::MatrixXd Cx = C.topRows(bi), Cz = C.bottomRows(z);
        block::combine(n, block::view(LX), Cx, LZ, Cz, LX.data(), b, pool);
        block::combine(n, Z, Cz, none, nothing, Pp, b, pool);
        haveP = true;
        const View P = {Pp, b, b};
        block::combine(n, block::view(X), Cx, P, Eigen::MatrixXd::Identity(bi, bi), X.data(), b, pool);
        block::deflate(g, X.data(), b, pool);
    }
    if (report.iterations == maxIterations) return Outcome::exhausted;
    Y.swap(X); // its first nev columns; no copy of the block
    return Outcome::converged;
}

} // namespace torvanel::ncut
