// The multigrid's smoother: damped Jacobi on a level's L = diag(d) - W,
//
//   e <- e + s (r - L e),   s = omega / diag(L),
//
// one sweep before and one after the coarse correction (multigridCycle.hpp).
// On the sombrero (k = 5) two sweeps each way took 14 and 16 LOBPCG
// iterations at 1x and 2x instead of 16 and 18, but 3.3 s and 11.5 s
// instead of 2.2 s and 7.8 s.
#pragma once

#include "columnPool.hpp"
#include "multigridLevel.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace torvanel::ncut::multigrid {

// Jacobi divides by a node's weight to the others, or by this share of its
// degree where that is less: an aggregate joined to the rest by weights
// near rounding (a block of pixels of an odd colour: 1e-55 of its degree on
// the colour sombrero) would otherwise multiply rounding by 1e55 and fill
// the cycle with Inf and NaN. About sqrt(eps): the rounding of the products
// it amplifies stays below 1e-8 of T's largest values, so T stays symmetric
// to that share (1e13 left it asymmetric by 1e-3).
constexpr double weakestOther = 1e-8;

// s_j = omega / max(other_j, weakestOther d_j), 0 where other_j = 0 (a node
// that takes no part: T is zero there).
inline std::vector<double> jacobiWeights(const std::vector<double>& other, const std::vector<double>& degree,
                                         double omega)
{
    std::vector<double> s(other.size()); // n
    for (std::size_t j = 0; j < other.size(); ++j)
        s[j] = other[j] > 0 ? omega / std::max(other[j], weakestOther * degree[j]) : 0.0;
    return s;
}

// The first sweep from e = 0: e = s r (n-by-b blocks).
inline void firstSweep(const LevelData& A, ColumnPool& pool, const double* r, std::size_t b, double* e)
{
    const double* const s = A.invDiagonal.data();
    const std::size_t* const bounds = A.ranges.data();
    runLevel(A, pool, [&](std::size_t part) {
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j)
            for (std::size_t q = 0; q < b; ++q) e[j * b + q] = s[j] * r[j * b + q];
    });
}

// out = e + s (r - L e), out apart from e.
template <typename LevelType>
void jacobiSweep(const LevelType& A, ColumnPool& pool, const double* r, const double* e, std::size_t b, double* out)
{
    const double* const d = A.degree.data();
    const double* const s = A.invDiagonal.data();
    columnPass(A, pool, e, b, [&](std::size_t j, const double* we) {
        for (std::size_t t = 0; t < b; ++t) {
            const std::size_t i = j * b + t;
            out[i] = e[i] + s[j] * (r[i] - d[j] * e[i] + we[t]);
        }
    });
}

} // namespace torvanel::ncut::multigrid
