// The Lanczos path of ncutEigs.hpp: the symmetric form of the normalized
// cut on the nodes of positive degree,
//
//   B = I + N - 3 sum_C u_C u_C',   N = D^-1/2 W D^-1/2,   u_C = D^1/2 1_C / sqrt(vol C),
//
// with B v = (2 - lambda) v and y = D^-1/2 v on the complement of the u_C,
// whose own value is -1, below every wanted one (N's eigenvalues lie in
// [-1, 1]). Its largest eigenvalues come from the implicitly restarted
// Lanczos method (Lehoucq and Sorensen 1996) as Spectra implements it, with
// locked reruns for the copies of repeated eigenvalues that a single Krylov
// space misses; the dense B serves where the Krylov space would be the whole
// space. Products with W run in the dot-product form over columns (W is
// symmetric), split across the thread pool by column ranges of equal cost;
// each output entry is one thread's sum in a fixed order, so the vectors do
// not depend on the thread count.
#pragma once

#include "columnPool.hpp"
#include "ncutGraph.hpp"
#include "none.hpp"
#include "outcome.hpp"

#include "eigenSerial.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <vector>

namespace torvanel::ncut::lanczos {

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

// g: the graph of the nodes solved for (degree zero on any left out).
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

// s += sum_e w[e] z[rows[e]] over e < count, in four interleaved sums (so
// that the additions need not wait for each other); runs of a multiple of
// four entries continue the interleaving.
template <typename Row>
inline void addColumnDot(const Row* rows, const double* w, std::size_t count, const double* z, double (&s)[4])
{
    const std::size_t quads = count / 4;
    for (std::size_t q = 0; q < quads; ++q) {
        const std::size_t e = 4 * q;
        s[0] += w[e] * z[rows[e]];
        s[1] += w[e + 1] * z[rows[e + 1]];
        s[2] += w[e + 2] * z[rows[e + 2]];
        s[3] += w[e + 3] * z[rows[e + 3]];
    }
    for (std::size_t e = 4 * quads; e < count; ++e) s[0] += w[e] * z[rows[e]];
}

// (W z)_j = sum over column j's entries of W(p, j) z_p, added in a fixed
// order: the same bits on every call, and for a subset the bits of W(S, S).
template <typename View>
inline double columnDot(const View& W, std::size_t j, const double* z)
{
    using Index = ViewIndex<View>;
    double s[4] = {0, 0, 0, 0};
    forEachRun<Index>(W, j, [&](const Index* rows, const double* w, std::size_t count) {
        addColumnDot(rows, w, count, z, s);
    });
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// B = I + N - 3 sum_C u_C u_C' on the m nodes of positive degree, for Spectra.
template <typename View>
class DeflatedOperator {
public:
    using Scalar = double;

    // poll() runs before each product, on the calling thread; it may throw
    // to stop the Lanczos run.
    // ranges: the pool's parts+1 column bounds of W (balancedRanges).
    DeflatedOperator(const View& W, const Reduced& r, std::size_t positive, ColumnPool& pool,
                     const std::vector<std::size_t>& ranges, const std::function<void()>& poll)
        : W_(W), r_(r), pool_(pool), poll_(poll), ranges_(ranges), z_(nodeCount(W), 0.0), a_(positive, 0.0)
    {
    }

    Eigen::Index rows() const { return static_cast<Eigen::Index>(r_.m); }

    // y = x + N x - 3 sum_C (u_C' x) u_C, with x and y of m entries.
    void perform_op(const double* x, double* y) const
    {
        poll_();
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
        const std::size_t* const position = r_.position.data();
        const std::size_t* const bounds = ranges_.data();
        pool_.run([&](std::size_t part) {
            for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
                const std::size_t i = position[j];
                if (i == none) continue;
                y[i] = s[i] * columnDot(W_, j, z) + x[i] - 3 * a[comp[i]] * u[i];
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

private:
    const View& W_;
    const Reduced& r_;
    ColumnPool& pool_;
    const std::function<void()>& poll_;
    const std::vector<std::size_t>& ranges_; // parts+1 column bounds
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

// The largest graph on which Lanczos follows a LOBPCG run that used up its
// iterations: a restart takes about 2.2 us per node (Krylov dimension 42),
// so the 700 restarts LOBPCG's 300 iterations leave of the default 1000
// take up to about 30 s here.
constexpr std::size_t fallbackLimit = 20000;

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
template <typename View>
class LockedOperator {
public:
    using Scalar = double;

    LockedOperator(const DeflatedOperator<View>& B, const Eigen::MatrixXd& V, const Eigen::VectorXd& beta)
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
    const DeflatedOperator<View>& B_;
    const Eigen::MatrixXd& V_;
    const Eigen::VectorXd shift_;
};

// The restarts all runs of one Lanczos solve may take (maxIterations), and
// those taken.
struct Budget {
    std::size_t left;
    std::size_t used = 0;
};

// Spectra's Lanczos for the nev largest eigenvalues of op from v0: V
// (m-by-nev) and values, descending. Its restarts come out of budget.
// brokeDown where Spectra gives up on its Krylov space (an operator of few
// distinct eigenvalues, as of many equal pieces, can leave its tridiagonal
// eigensolver without convergence).
template <typename Op>
Outcome largest(Op& op, std::size_t nev, std::size_t ncv, const Eigen::VectorXd& v0, Budget& budget, double tol,
                Eigen::MatrixXd& V, Eigen::VectorXd& values)
{
    if (budget.left == 0) return Outcome::exhausted;
    Spectra::SymEigsSolver<Op> eigs(op, static_cast<Eigen::Index>(nev), static_cast<Eigen::Index>(ncv));
    const std::size_t maxit = std::min<std::size_t>(budget.left, PTRDIFF_MAX);
    bool brokeDown = false;
    try {
        eigs.init(v0.data());
        eigs.compute(Spectra::SortRule::LargestAlge, static_cast<Eigen::Index>(maxit), tol,
                     Spectra::SortRule::LargestAlge);
    } catch (const std::runtime_error&) {
        brokeDown = true;
    }
    const std::size_t taken = std::min(budget.left, static_cast<std::size_t>(eigs.num_iterations()));
    budget.left -= taken;
    budget.used += taken;
    if (brokeDown) return Outcome::brokeDown;
    if (eigs.info() != Spectra::CompInfo::Successful) return Outcome::exhausted;
    V = eigs.eigenvectors();
    values = eigs.eigenvalues();
    return V.cols() == static_cast<Eigen::Index>(nev) ? Outcome::converged : Outcome::brokeDown;
}

// v' B v for each column v of V (unit vectors), and with residual each
// ||B v - (v' B v) v||.
template <typename View>
Eigen::VectorXd rayleighQuotients(const DeflatedOperator<View>& B, const Eigen::MatrixXd& V,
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

// The dense B on the m nodes, for problems whose Krylov space is the whole space.
template <typename View>
Eigen::MatrixXd denseOperator(const View& W, const Reduced& r)
{
    const Eigen::Index m = static_cast<Eigen::Index>(r.m);
    Eigen::MatrixXd B = Eigen::MatrixXd::Identity(m, m);
    for (std::size_t i = 0; i < r.m; ++i) {
        const std::size_t j = r.node[i];
        forEachEntry(W, j, [&](std::size_t p, double w) {
            const std::size_t ip = r.position[p];
            if (ip == none) return; // a stored zero with an isolated node
            B(static_cast<Eigen::Index>(ip), static_cast<Eigen::Index>(i)) +=
                r.invSqrtDegree[ip] * w * r.invSqrtDegree[i];
        });
    }
    for (std::size_t i = 0; i < r.m; ++i)
        for (std::size_t l = 0; l < r.m; ++l)
            if (r.component[i] == r.component[l])
                B(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(l)) -= 3 * r.u[i] * r.u[l];
    return B;
}

// A fixed pseudo-random unit vector on the complement of the u_C.
template <typename View>
Eigen::VectorXd startNoise(const DeflatedOperator<View>& op, unsigned long seed)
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

template <typename View>
Eigen::VectorXd startVector(const Graph& g, const Reduced& r, const DeflatedOperator<View>& op, const double* start,
                            std::size_t startCount)
{
    const std::size_t n = g.degree.size(), m = r.m;
    const Eigen::VectorXd noise = startNoise(op, 1);
    Eigen::VectorXd v = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
    Eigen::VectorXd w(static_cast<Eigen::Index>(m));
    bool any = false;
    for (std::size_t t = 0; t < startCount; ++t) {
        const double* const y = start + n * t;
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

// Residuals at rounding level count as converged whatever beta (0 for a
// bipartite graph's lambda = 2): the slack of the final check's bound.
constexpr double refineFloor = 1e-14;

// Makes every column of V (m-by-count) accurate: those whose residual
// ||B v - beta v|| is above tol * beta (Lanczos can report a copy of a
// repeated eigenvalue converged before it is) are replaced by a run with the
// others locked. beta: the Rayleigh quotients. Not converged when a run
// does not converge or refinements do not suffice.
template <typename View>
Outcome refine(DeflatedOperator<View>& op, double tol, Budget& budget, Eigen::MatrixXd& V, Eigen::VectorXd& beta)
{
    const std::size_t m = static_cast<std::size_t>(op.rows());
    for (std::size_t attempt = 0;; ++attempt) {
        Eigen::VectorXd residual;
        beta = rayleighQuotients(op, V, &residual);
        std::vector<Eigen::Index> good, bad;
        for (Eigen::Index t = 0; t < V.cols(); ++t)
            (residual[t] <= tol * std::abs(beta[t]) + refineFloor ? good : bad).push_back(t);
        if (bad.empty()) return Outcome::converged;
        if (attempt == refinements) return Outcome::exhausted;
        const Eigen::MatrixXd lockedV = V(Eigen::all, good);
        const Eigen::VectorXd lockedBeta = beta(good);
        LockedOperator<View> locked(op, lockedV, lockedBeta);
        const Eigen::VectorXd sum = V(Eigen::all, bad).rowwise().sum();
        Eigen::VectorXd start = sum / sum.norm() + startNoiseWeight * startNoise(op, refineSeed + attempt);
        start -= lockedV * (lockedV.transpose() * start);
        const std::size_t count = bad.size();
        const std::size_t ncv = std::min(m, std::max(2 * count + 1, count + extraSubspace));
        Eigen::MatrixXd fresh;
        Eigen::VectorXd freshBeta;
        if (const Outcome end = largest(locked, count, ncv, start, budget, tol, fresh, freshBeta);
            end != Outcome::converged)
            return end;
        V.resize(V.rows(), static_cast<Eigen::Index>(good.size() + count));
        V << lockedV, fresh;
    }
}

// The nev largest eigenpairs of B (m-by-nev V, beta), each accurate to tol.
// Single-vector Lanczos finds one vector of a repeated eigenvalue: with the
// found ones locked, a rough run from another start looks for an eigenvalue
// above the least found (its Rayleigh quotient is a lower bound of the
// largest); one found is converged and takes the least one's place, until
// there is none. complement: the dimension of B's complement of the u_C;
// start: startCount vectors y (n-by-startCount) to start from.
template <typename View>
Outcome lanczosVectors(DeflatedOperator<View>& op, const Graph& g, const Reduced& r, std::size_t complement,
                       const double* start, std::size_t startCount, double tol, Budget& budget, std::size_t nev,
                       std::size_t ncv, Eigen::MatrixXd& V, Eigen::VectorXd& beta)
{
    const std::size_t m = r.m;
    Outcome end = largest(op, nev, ncv, startVector(g, r, op, start, startCount), budget, tol, V, beta);
    if (end == Outcome::converged) end = refine(op, tol, budget, V, beta);
    if (end != Outcome::converged) return end;
    const std::size_t rest = complement - nev; // eigenvalues not found
    const std::size_t checkNcv = std::min(m, checkSubspace);
    for (std::size_t round = 0; round < nev && rest > 0; ++round) {
        LockedOperator<View> locked(op, V, beta);
        Eigen::VectorXd w0 = startNoise(op, checkSeed + round);
        w0 -= V * (V.transpose() * w0);
        Eigen::MatrixXd w;
        Eigen::VectorXd thetaW;
        if ((end = largest(locked, 1, checkNcv, w0, budget, checkTol, w, thetaW)) != Outcome::converged) return end;
        Eigen::Index least;
        const double leastBeta = beta.minCoeff(&least);
        if (!(rayleighQuotients(op, w)[0] > leastBeta + 4 * tol)) return Outcome::converged;
        w0 = w.col(0);
        if ((end = largest(locked, 1, checkNcv, w0, budget, tol, w, thetaW)) != Outcome::converged) return end;
        V.col(least) = w.col(0);
        if ((end = refine(op, tol, budget, V, beta)) != Outcome::converged) return end;
    }
    return Outcome::converged;
}

} // namespace torvanel::ncut::lanczos
