// The multigrid's coarse solve: the last level's L = diag(d) - W by its
// dense pseudo-inverse,
//
//   e = L^+ r,   L^+ = U diag(1/mu, 0 where mu <= nullThreshold max mu) U',
//
// zero on the level's excluded nodes (no weight to others).
#pragma once

#include "multigridLevel.hpp"

#include "eigenSerial.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cstddef>

namespace torvanel::ncut::multigrid {

// Eigenvalues of the coarsest L below this share of its largest count as
// zero (the null space: one per component).
constexpr double nullThreshold = 1e-13;

struct CoarseSolve {
    Eigen::MatrixXd pseudoInverse; // n-by-n, when ready
    bool ready = false;            // false: the level is smoothed alone

    // L^+ of level A (whose invDiagonal marks its excluded nodes by 0).
    template <typename LevelType>
    void build(const LevelType& A)
    {
        const Eigen::Index n = static_cast<Eigen::Index>(A.n);
        Eigen::MatrixXd L = Eigen::MatrixXd::Zero(n, n);
        for (std::size_t j = 0; j < A.n; ++j) {
            L(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j)) += A.degree[j];
            forEachEntry(matrix(A), j, [&](std::size_t p, double w) {
                L(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(j)) -= w;
            });
        }
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(L);
        if (eigen.info() != Eigen::Success) return;
        const Eigen::VectorXd& mu = eigen.eigenvalues();
        const double floor = nullThreshold * std::max(0.0, mu.maxCoeff());
        Eigen::VectorXd inverse = Eigen::VectorXd::Zero(n);
        for (Eigen::Index i = 0; i < n; ++i)
            if (mu[i] > floor) inverse[i] = 1 / mu[i];
        const Eigen::MatrixXd& U = eigen.eigenvectors();
        pseudoInverse = U * inverse.asDiagonal() * U.transpose();
        for (std::size_t j = 0; j < A.n; ++j)
            if (A.invDiagonal[j] == 0) {
                pseudoInverse.row(static_cast<Eigen::Index>(j)).setZero();
                pseudoInverse.col(static_cast<Eigen::Index>(j)).setZero();
            }
        ready = true;
    }

    // e = L^+ r for node-major n-by-b blocks.
    void apply(const double* r, std::size_t b, double* e) const
    {
        using Block = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        const Eigen::Index n = pseudoInverse.rows();
        const Eigen::Map<const Block> rb(r, n, static_cast<Eigen::Index>(b));
        Eigen::Map<Block> eb(e, n, static_cast<Eigen::Index>(b));
        eb.noalias() = pseudoInverse * rb;
    }
};

} // namespace torvanel::ncut::multigrid
