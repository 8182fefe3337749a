// The eigenvectors of the normalized cut: the k smallest lambda of
//
//   (D - W) y = lambda D y,   D = diag(W 1),
//
// and their vectors y, D-normalised (y' D y = 1) and mutually D-orthogonal,
// for a sparse symmetric W with finite non-negative weights, read in place.
//
// The vectors of lambda = 0 are known: one per connected component (see
// ncutGraph.hpp). The others, D-orthogonal to them, come from LOBPCG with a
// multigrid preconditioner (lobpcg.hpp, laplacianMultigrid.hpp) on graphs
// above denseLimit nodes when k is small enough for its block. Elsewhere,
// and where it does not converge, from the symmetric form on the nodes of
// positive degree, B = I + N - 3 sum_C u_C u_C' with N = D^-1/2 W D^-1/2 and
// u_C = D^1/2 1_C / sqrt(vol C): B v = (2 - lambda) v with y = D^-1/2 v on
// the complement of the u_C, whose own value is -1, below every wanted one
// (N's eigenvalues lie in [-1, 1]). The largest eigenvalues of B come from
// Spectra's implicitly restarted Lanczos method (a dense solve when the
// Krylov space would be the whole space). Products with W run in the
// dot-product form over columns (W is symmetric), split across a thread
// pool by column ranges of equal cost; each output entry is one thread's sum
// in a fixed order, so the vectors do not depend on the thread count.
#pragma once

#include "columnPool.hpp"
#include "lobpcg.hpp"
#include "ncutGraph.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace torvanel::ncut {

// Each vector's residual in the symmetric form, ||N v - (1 - lambda) v||,
// below tol * (2 - lambda). Measured on the 286x489 sombrero (k = 5): at
// 1e-8 the second vector agrees with that of 1e-13 to 1.3e-7 of its largest
// entry, at 1e-6 to 3.3e-5 (see README).
constexpr double defaultTol = 1e-8;
constexpr std::size_t defaultMaxIterations = 1000; // Lanczos restarts
constexpr std::size_t maxThreads = 256;

// automatic: LOBPCG with the multigrid preconditioner (lobpcg.hpp) above
// denseLimit nodes when k is small enough for its block, Lanczos where it is
// not or where LOBPCG does not converge. The others force one method, for
// tests and benchmarks: lobpcg without a fallback (when k is small enough),
// lanczos with its dense fallback.
enum class Method { automatic, lobpcg, lanczos };

struct Options {
    std::size_t threads = 0; // 0: the machine's cores, fewer for a small W
    Method method = Method::automatic;
    double tol = defaultTol;
    std::size_t maxIterations = defaultMaxIterations; // also bounds LOBPCG's iterations
    std::size_t subspace = 0;      // Krylov dimension (Spectra's ncv); 0: chosen from k
    const double* start = nullptr; // n-by-startCount, column major: vectors y to start from
    std::size_t startCount = 0;
};

// The caller's buffers.
struct Result {
    double* Y;                   // n*k, column major
    double* lambda;              // k
    double* component = nullptr; // n: component number of each node, from 1 (may be null)
    double* residual = nullptr;  // k: ||(D - W) y - lambda D y|| / ||D y|| (may be null)
};

struct Report {
    std::size_t products = 0;   // products with W
    std::size_t restarts = 0;   // Lanczos restarts
    std::size_t iterations = 0; // LOBPCG iterations
    std::size_t components = 0; // connected components, isolated nodes included
    std::size_t threads = 0;    // threads of the product; 0 when no product was needed
};

enum class Status { converged, notConverged };

// The default thread count: the machine's cores, one per 64 Ki entries at least.
inline std::size_t defaultThreads(std::size_t entries)
{
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::min(cores, std::max<std::size_t>(1, entries >> 16));
}

namespace detail {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The nodes of positive degree, numbered 0 .. m-1 in node order, and what
// the operator needs of each.
struct Reduced {
    std::size_t m = 0;
    std::vector<std::size_t> position; // n: place of node j among them, none when isolated
    std::vector<std::size_t> node;     // m: node of each place
    std::vector<double> invSqrtDegree; // m: d^-1/2
    std::vector<double> u;             // m: sqrt(d / vol C), C its component
    std::vector<std::size_t> component; // m: C
};

inline Reduced reduce(const Graph& g)
{
    const std::size_t n = g.degree.size();
    Reduced r;
    r.position.assign(n, none);
    for (std::size_t j = 0; j < n; ++j) {
        const double d = g.degree[j];
        if (!(d > 0)) continue;
        r.position[j] = r.m++;
        r.node.push_back(j);
        r.invSqrtDegree.push_back(1 / std::sqrt(d));
        r.u.push_back(std::sqrt(d / g.volume[g.component[j]]));
        r.component.push_back(g.component[j]);
    }
    return r;
}

// sum_k Pr[k] z[Ir[k]] over positions k0 .. k1-1, in four interleaved sums
// (so that the additions need not wait for each other), added in a fixed
// order: the same bits on every call.
template <typename Index>
inline double columnDot(Index k0, Index k1, const Index* Ir, const double* Pr, const double* z)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    Index k = k0;
    for (; k1 - k >= 4; k += 4) {
        s0 += Pr[k] * z[Ir[k]];
        s1 += Pr[k + 1] * z[Ir[k + 1]];
        s2 += Pr[k + 2] * z[Ir[k + 2]];
        s3 += Pr[k + 3] * z[Ir[k + 3]];
    }
    for (; k < k1; ++k) s0 += Pr[k] * z[Ir[k]];
    return (s0 + s1) + (s2 + s3);
}

// B = I + N - 3 sum_C u_C u_C' on the m nodes of positive degree, for Spectra.
template <typename Index>
class DeflatedOperator {
public:
    using Scalar = double;

    DeflatedOperator(const SparseSymmetric<Index>& W, const Reduced& r, std::size_t positive, ColumnPool& pool)
        : W_(W), r_(r), pool_(pool), ranges_(balancedRanges(W.Jc, W.n, pool.parts())), z_(W.n, 0.0),
          a_(positive, 0.0)
    {
    }

    Eigen::Index rows() const { return static_cast<Eigen::Index>(r_.m); }

    // y = x + N x - 3 sum_C (u_C' x) u_C, with x and y of m entries.
    void perform_op(const double* x, double* y) const
    {
        const std::size_t m = r_.m;
        const std::size_t* const node = r_.node.data();
        const double* const s = r_.invSqrtDegree.data();
        const double* const u = r_.u.data();
        const std::size_t* const comp = r_.component.data();
        double* const z = z_.data();
        double* const a = a_.data();
        std::fill(a_.begin(), a_.end(), 0.0);
        for (std::size_t i = 0; i < m; ++i) {
            z[node[i]] = s[i] * x[i];
            a[comp[i]] += u[i] * x[i];
        }
        const Index* const Jc = W_.Jc;
        const Index* const Ir = W_.Ir;
        const double* const Pr = W_.Pr;
        const std::size_t* const position = r_.position.data();
        const std::size_t* const bounds = ranges_.data();
        pool_.run([&](std::size_t part) {
            for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
                const std::size_t i = position[j];
                if (i == none) continue;
                y[i] = s[i] * columnDot(Jc[j], Jc[j + 1], Ir, Pr, z) + x[i] - 3 * a[comp[i]] * u[i];
            }
        });
        ++products_;
    }

    // x -= sum_C (u_C' x) u_C: x on the complement of the u_C.
    void deflate(double* x) const
    {
        std::fill(a_.begin(), a_.end(), 0.0);
        for (std::size_t i = 0; i < r_.m; ++i) a_[r_.component[i]] += r_.u[i] * x[i];
        for (std::size_t i = 0; i < r_.m; ++i) x[i] -= a_[r_.component[i]] * r_.u[i];
    }

    std::size_t products() const { return products_; }
    const std::vector<std::size_t>& ranges() const { return ranges_; }

private:
    const SparseSymmetric<Index>& W_;
    const Reduced& r_;
    ColumnPool& pool_;
    const std::vector<std::size_t> ranges_; // parts+1 column bounds
    mutable std::vector<double> z_;         // n: D^-1/2 x on all nodes, 0 where isolated
    mutable std::vector<double> a_;         // positive components: u_C' x
    mutable std::size_t products_ = 0;
};

// The Krylov dimension: extraSubspace more than the vectors Lanczos finds,
// at least twice as many plus one. Larger takes fewer products but
// Spectra's serial orthogonalisation per product grows with it. On the
// sombrero (k = 5, tol 1e-8), dimensions 25, 45, 65 and 97 took 1436, 1010,
// 904 and 896 products, 21.5, 19.0, 19.5 and 22.9 s on one core and 11.2,
// 12.0, 12.9 and 16.8 s on 15.
constexpr std::size_t extraSubspace = 40;

// The largest graph solved densely when Lanczos does not converge: Eigen's
// dense solver took 0.18, 1.3 and 10.7 s on 500, 1000 and 2000 nodes.
constexpr std::size_t denseLimit = 2000;

// The check for missed eigenvalues: a rough Lanczos run (Krylov dimension,
// tolerance) from its own start.
constexpr double checkTol = 1e-3;
constexpr std::size_t checkSubspace = 20;
constexpr unsigned long checkSeed = 7;
// Runs that replace inaccurate vectors, from starts of their own.
constexpr std::size_t refinements = 3;
constexpr unsigned long refineSeed = 101;

// B with locked vectors moved to -1:
//   B' x = B x - sum_t (beta_t + 1) (v_t' x) v_t,
// so that a Lanczos run on B' finds what they are not.
template <typename Index>
class LockedOperator {
public:
    using Scalar = double;

    LockedOperator(const DeflatedOperator<Index>& B, const Eigen::MatrixXd& V, const Eigen::VectorXd& beta)
        : B_(B), V_(V), shift_(beta.array() + 1)
    {
    }

    Eigen::Index rows() const { return B_.rows(); }

    void perform_op(const double* x, double* y) const
    {
        B_.perform_op(x, y);
        const Eigen::Map<const Eigen::VectorXd> xv(x, rows());
        Eigen::Map<Eigen::VectorXd> yv(y, rows());
        yv.noalias() -= V_ * (shift_.cwiseProduct(V_.transpose() * xv));
    }

private:
    const DeflatedOperator<Index>& B_;
    const Eigen::MatrixXd& V_;
    const Eigen::VectorXd shift_;
};

// Spectra's Lanczos for the nev largest eigenvalues of op from v0: V
// (m-by-nev) and values, descending; false when it did not converge.
template <typename Op>
bool largest(Op& op, std::size_t nev, std::size_t ncv, const Eigen::VectorXd& v0, std::size_t maxIterations,
             double tol, Eigen::MatrixXd& V, Eigen::VectorXd& values, std::size_t& restarts)
{
    Spectra::SymEigsSolver<Op> eigs(op, static_cast<Eigen::Index>(nev), static_cast<Eigen::Index>(ncv));
    eigs.init(v0.data());
    const std::size_t maxit = std::min<std::size_t>(maxIterations, PTRDIFF_MAX);
    eigs.compute(Spectra::SortRule::LargestAlge, static_cast<Eigen::Index>(maxit), tol, Spectra::SortRule::LargestAlge);
    restarts += static_cast<std::size_t>(eigs.num_iterations());
    if (eigs.info() != Spectra::CompInfo::Successful) return false;
    V = eigs.eigenvectors();
    values = eigs.eigenvalues();
    return V.cols() == static_cast<Eigen::Index>(nev);
}

// v' B v for each column v of V (unit vectors), and with residual each
// ||B v - (v' B v) v||.
template <typename Index>
Eigen::VectorXd rayleighQuotients(const DeflatedOperator<Index>& B, const Eigen::MatrixXd& V,
                                  Eigen::VectorXd* residual = nullptr)
{
    Eigen::VectorXd q(V.cols());
    Eigen::VectorXd Bv(V.rows());
    if (residual != nullptr) residual->resize(V.cols());
    for (Eigen::Index t = 0; t < V.cols(); ++t) {
        B.perform_op(V.col(t).data(), Bv.data());
        q[t] = V.col(t).dot(Bv);
        if (residual != nullptr) (*residual)[t] = (Bv - q[t] * V.col(t)).norm();
    }
    return q;
}

// For each vector y_t, column t of Y (n-by-count), and each column j of W:
//   Wy[n t + j] = (W y_t)_j  and  form[n t + j] = sum_p W(p,j) (y_j - y_p)^2,
// whose sum over j is 2 y_t'(D - W) y_t. Each column is one thread's.
template <typename Index>
void columnSums(const SparseSymmetric<Index>& W, ColumnPool& pool, const std::vector<std::size_t>& ranges,
                const double* Y, std::size_t count, double* Wy, double* form)
{
    const std::size_t n = W.n;
    const Index* const Jc = W.Jc;
    const Index* const Ir = W.Ir;
    const double* const Pr = W.Pr;
    const std::size_t* const bounds = ranges.data();
    pool.run([&](std::size_t part) {
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j)
            for (std::size_t t = 0; t < count; ++t) {
                const double* const y = Y + n * t;
                double wy = 0, q = 0;
                for (Index k = Jc[j]; k < Jc[j + 1]; ++k) {
                    const double yp = y[Ir[k]];
                    wy += Pr[k] * yp;
                    q += Pr[k] * (y[j] - yp) * (y[j] - yp);
                }
                Wy[n * t + j] = wy;
                form[n * t + j] = q;
            }
    });
}

// The dense B on the m nodes, for problems whose Krylov space is the whole space.
template <typename Index>
Eigen::MatrixXd denseOperator(const SparseSymmetric<Index>& W, const Reduced& r)
{
    const Eigen::Index m = static_cast<Eigen::Index>(r.m);
    Eigen::MatrixXd B = Eigen::MatrixXd::Identity(m, m);
    for (std::size_t i = 0; i < r.m; ++i) {
        const std::size_t j = r.node[i];
        for (Index k = W.Jc[j]; k < W.Jc[j + 1]; ++k) {
            const std::size_t ip = r.position[static_cast<std::size_t>(W.Ir[k])];
            if (ip == none) continue; // a stored zero with an isolated node
            B(static_cast<Eigen::Index>(ip), static_cast<Eigen::Index>(i)) +=
                r.invSqrtDegree[ip] * W.Pr[k] * r.invSqrtDegree[i];
        }
    }
    for (std::size_t i = 0; i < r.m; ++i)
        for (std::size_t l = 0; l < r.m; ++l)
            if (r.component[i] == r.component[l])
                B(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(l)) -= 3 * r.u[i] * r.u[l];
    return B;
}

// A fixed pseudo-random unit vector on the complement of the u_C.
template <typename Index>
Eigen::VectorXd startNoise(const DeflatedOperator<Index>& op, unsigned long seed)
{
    Eigen::VectorXd noise = Spectra::SimpleRandom<double>(seed).random_vec(op.rows());
    op.deflate(noise.data());
    noise.normalize();
    return noise;
}

// The start of the Lanczos iteration, on the complement of the u_C: the sum
// of the given vectors D^1/2 y, each normalised, plus a fixed pseudo-random
// vector of norm startNoiseWeight (of norm 1 alone), which keeps every wanted
// direction in the start even when the vectors miss some.
constexpr double startNoiseWeight = 0.01;

template <typename Index>
Eigen::VectorXd startVector(const Graph& g, const Reduced& r, const DeflatedOperator<Index>& op,
                            const Options& options)
{
    const std::size_t n = g.degree.size(), m = r.m;
    const Eigen::VectorXd noise = startNoise(op, 1);
    Eigen::VectorXd v = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
    Eigen::VectorXd w(static_cast<Eigen::Index>(m));
    bool any = false;
    for (std::size_t t = 0; t < options.startCount; ++t) {
        const double* const y = options.start + n * t;
        double largestValue = 0;
        for (std::size_t i = 0; i < m; ++i) largestValue = std::max(largestValue, std::abs(y[r.node[i]]));
        if (!(largestValue > 0)) continue;
        for (std::size_t i = 0; i < m; ++i)
            w[static_cast<Eigen::Index>(i)] = y[r.node[i]] / largestValue * std::sqrt(g.degree[r.node[i]]);
        op.deflate(w.data());
        const double norm = w.norm();
        if (!(norm > 0)) continue;
        v += w / norm;
        any = true;
    }
    const double norm = v.norm();
    if (!any || !(norm > 0)) return noise;
    return v / norm + startNoiseWeight * noise;
}

// Makes every column of V (m-by-count) accurate: those whose residual
// ||B v - beta v|| is above tol * beta (Lanczos can report a copy of a
// repeated eigenvalue converged before it is) are replaced by a run with the
// others locked. beta: the Rayleigh quotients. False when a run does not
// converge or refinements do not suffice.
template <typename Index>
bool refine(DeflatedOperator<Index>& op, const Options& options, Eigen::MatrixXd& V, Eigen::VectorXd& beta,
            std::size_t& restarts)
{
    const std::size_t m = static_cast<std::size_t>(op.rows());
    for (std::size_t attempt = 0;; ++attempt) {
        Eigen::VectorXd residual;
        beta = rayleighQuotients(op, V, &residual);
        std::vector<Eigen::Index> good, bad;
        for (Eigen::Index t = 0; t < V.cols(); ++t)
            (residual[t] <= options.tol * std::abs(beta[t]) ? good : bad).push_back(t);
        if (bad.empty()) return true;
        if (attempt == refinements) return false;
        const Eigen::MatrixXd lockedV = V(Eigen::all, good);
        const Eigen::VectorXd lockedBeta = beta(good);
        LockedOperator<Index> locked(op, lockedV, lockedBeta);
        const Eigen::VectorXd sum = V(Eigen::all, bad).rowwise().sum();
        Eigen::VectorXd start = sum / sum.norm() + startNoiseWeight * startNoise(op, refineSeed + attempt);
        start -= lockedV * (lockedV.transpose() * start);
        const std::size_t count = bad.size();
        const std::size_t ncv = std::min(m, std::max(2 * count + 1, count + extraSubspace));
        Eigen::MatrixXd fresh;
        Eigen::VectorXd freshBeta;
        if (!largest(locked, count, ncv, start, options.maxIterations, options.tol, fresh, freshBeta, restarts))
            return false;
        V.resize(V.rows(), static_cast<Eigen::Index>(good.size() + count));
        V << lockedV, fresh;
    }
}

// The nev largest eigenpairs of B (m-by-nev V, beta), each accurate to tol.
// Single-vector Lanczos finds one vector of a repeated eigenvalue: with the
// found ones locked, a rough run from another start looks for an eigenvalue
// above the least found (its Rayleigh quotient is a lower bound of the
// largest); one found is converged and takes the least one's place, until
// there is none. False when a run does not converge.
template <typename Index>
bool lanczosVectors(DeflatedOperator<Index>& op, const Graph& g, const Reduced& r, const Options& options,
                    std::size_t nev, std::size_t ncv, Eigen::MatrixXd& V, Eigen::VectorXd& beta, std::size_t& restarts)
{
    const std::size_t m = r.m;
    if (!largest(op, nev, ncv, startVector(g, r, op, options), options.maxIterations, options.tol, V, beta, restarts) ||
        !refine(op, options, V, beta, restarts))
        return false;
    const std::size_t rest = m - g.positive - nev; // eigenvalues not found
    const std::size_t checkNcv = std::min(m, checkSubspace);
    for (std::size_t round = 0; round < nev && rest > 0; ++round) {
        LockedOperator<Index> locked(op, V, beta);
        Eigen::VectorXd w0 = startNoise(op, checkSeed + round);
        w0 -= V * (V.transpose() * w0);
        Eigen::MatrixXd w;
        Eigen::VectorXd thetaW;
        if (!largest(locked, 1, checkNcv, w0, options.maxIterations, checkTol, w, thetaW, restarts)) return false;
        Eigen::Index least;
        const double leastBeta = beta.minCoeff(&least);
        if (!(rayleighQuotients(op, w)[0] > leastBeta + 4 * options.tol)) return true;
        w0 = w.col(0);
        if (!largest(locked, 1, checkNcv, w0, options.maxIterations, options.tol, w, thetaW, restarts)) return false;
        V.col(least) = w.col(0);
        if (!refine(op, options, V, beta, restarts)) return false;
    }
    return true;
}

} // namespace detail

// Solves for the k smallest lambda, 1 <= k <= W.n, of a checked W (symmetric,
// finite non-negative weights, finite degrees, rows in range) into result.
// Columns: the components' vectors of lambda = 0 (ncutGraph.hpp) as far as k
// reaches, then the vectors of positive lambda, ascending, zero on isolated
// nodes. notConverged when the restarts run out or a vector's residual is
// above the tolerance; result's contents are then unspecified.
template <typename Index>
Status solve(const SparseSymmetric<Index>& W, std::size_t k, const Options& options, const Result& result,
             Report& report)
{
    const std::size_t n = W.n;
    const Graph g = analyseGraph(W);
    report = Report{};
    report.components = g.components();
    if (result.component != nullptr)
        for (std::size_t j = 0; j < n; ++j) result.component[j] = static_cast<double>(g.component[j] + 1);

    const std::size_t nullCount = std::min(k, g.components());
    nullVectors(g, nullCount, result.Y);
    std::fill(result.lambda, result.lambda + nullCount, 0.0);
    if (result.residual != nullptr) std::fill(result.residual, result.residual + nullCount, 0.0);
    const std::size_t nev = k - nullCount; // at most m - positive, the dimension of the complement
    if (nev == 0) return Status::converged;

    const detail::Reduced r = detail::reduce(g);
    const std::size_t m = r.m;
    const std::size_t entries = static_cast<std::size_t>(W.Jc[n]);
    const std::size_t threads =
        std::min({options.threads > 0 ? options.threads : defaultThreads(entries), m, maxThreads});
    ColumnPool pool(threads);
    report.threads = pool.parts();
    detail::DeflatedOperator<Index> op(W, r, g.positive, pool);

    // V: m-by-nev, the eigenvectors of B of the nev largest eigenvalues. The
    // dense solve when the Krylov space would be the whole space, or when
    // Lanczos does not converge on a graph small enough for it (tiny
    // eigenvalues, as of long thin images, need more steps than nodes).
    // Lanczos finds one more than asked where there is one (a guard: with
    // k = 2 on half the sombrero, 753 products instead of 2277) and keeps
    // the nev largest.
    Eigen::MatrixXd V;
    const std::size_t found = nev + std::min<std::size_t>(1, m - g.positive - nev);
    std::size_t ncv = options.subspace > 0 ? options.subspace : std::max(2 * found + 1, found + detail::extraSubspace);
    ncv = std::min(std::max(ncv, found + 1), m);
    bool dense = ncv >= m;
    bool haveV = false;
    const bool blockFits = nev + block::guard <= block::maxBlock;
    if (blockFits && (options.method == Method::lobpcg ||
                      (options.method == Method::automatic && m > detail::denseLimit))) {
        block::Block Yb;
        BlockReport blockReport;
        haveV = lobpcgVectors(W, g, pool, nev, m - g.positive, options.tol,
                              std::min(options.maxIterations, block::maxIterations), options.start,
                              options.startCount, Yb, blockReport);
        report.iterations = blockReport.iterations;
        report.products += blockReport.products;
        if (!haveV && options.method == Method::lobpcg) return Status::notConverged;
        if (haveV) {
            // v = D^1/2 y on the m nodes of positive degree.
            V.resize(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(nev));
            for (std::size_t i = 0; i < m; ++i)
                V.row(static_cast<Eigen::Index>(i)) =
                    Yb.row(static_cast<Eigen::Index>(r.node[i])) / r.invSqrtDegree[i];
            dense = false;
        }
    }
    if (!dense && !haveV) {
        Eigen::VectorXd beta;
        const bool converged = detail::lanczosVectors(op, g, r, options, found, ncv, V, beta, report.restarts);
        report.products += op.products();
        if (!converged && m > detail::denseLimit) return Status::notConverged;
        dense = !converged;
        if (converged && found > nev) {
            Eigen::Index least;
            beta.minCoeff(&least);
            V.col(least) = V.col(V.cols() - 1);
            V.conservativeResize(Eigen::NoChange, static_cast<Eigen::Index>(nev));
        }
    }
    if (dense) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(detail::denseOperator(W, r));
        if (eigen.info() != Eigen::Success) return Status::notConverged;
        V = eigen.eigenvectors().rightCols(static_cast<Eigen::Index>(nev)).rowwise().reverse();
    }

    // y = D^-1/2 v, v deflated again and normalised.
    double* const Yn = result.Y + n * nullCount; // n-by-nev: the vectors of positive lambda
    std::fill(Yn, Yn + n * nev, 0.0);
    for (std::size_t t = 0; t < nev; ++t) {
        double* const v = V.col(static_cast<Eigen::Index>(t)).data();
        op.deflate(v);
        const double norm = V.col(static_cast<Eigen::Index>(t)).norm();
        if (!(norm > 0)) return Status::notConverged;
        for (std::size_t i = 0; i < m; ++i) Yn[n * t + r.node[i]] = r.invSqrtDegree[i] * (v[i] / norm);
    }

    // lambda from the quadratic form, free of cancellation, and each residual
    // r = D y - W y - lambda D y, from one pass over W.
    std::vector<double> Wy(n * nev), form(n * nev); // n-by-nev
    detail::columnSums(W, pool, op.ranges(), Yn, nev, Wy.data(), form.data());
    report.products += nev;
    std::vector<double> lambda(nev), residual(nev);
    for (std::size_t t = 0; t < nev; ++t) {
        const double* const y = Yn + n * t;
        double q = 0, dyy = 0;
        for (std::size_t j = 0; j < n; ++j) {
            q += form[n * t + j];
            dyy += g.degree[j] * y[j] * y[j];
        }
        const double l = q / 2 / dyy;
        double rr = 0, dd = 0, symmetric = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const double d = g.degree[j];
            if (!(d > 0)) continue;
            const double rj = d * y[j] - Wy[n * t + j] - l * d * y[j];
            rr += rj * rj;
            dd += d * d * y[j] * y[j];
            symmetric += rj * rj / d;
        }
        if (!residualAccepted(std::sqrt(symmetric), options.tol, l)) return Status::notConverged;
        lambda[t] = l;
        residual[t] = std::sqrt(rr / dd);
    }

    // Ascending lambda; Lanczos gives them so up to rounding.
    std::vector<std::size_t> order(nev);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lambda[a] < lambda[b]; });
    std::vector<double> sorted(n * nev);
    for (std::size_t t = 0; t < nev; ++t) {
        std::copy(Yn + n * order[t], Yn + n * (order[t] + 1), sorted.begin() + static_cast<std::ptrdiff_t>(n * t));
        result.lambda[nullCount + t] = lambda[order[t]];
        if (result.residual != nullptr) result.residual[nullCount + t] = residual[order[t]];
    }
    std::copy(sorted.begin(), sorted.end(), Yn);
    return Status::converged;
}

} // namespace torvanel::ncut
