// LOBPCG's constraints for the normalized cut (lobpcg.hpp's Y): the vectors
// of lambda = 0 of (D - W) y = lambda D y, projected out by the components
// rather than as a block. Those vectors span the indicators 1_C of the
// components of positive volume (nullVectors, ncutGraph.hpp), and D is zero
// on the nodes of zero degree, so Z less its D-projection on them is Z less
// each component's D-weighted mean, zero where D is: one sum and one update
// per entry of Z, however many components there are, where a block of
// count vectors would take count of each.
#pragma once

#include "columnPool.hpp"
#include "lobpcg.hpp"
#include "ncutGraph.hpp"

#include <cstddef>
#include <vector>

namespace torvanel::ncut {

// g: the graph of the nodes solved for, its degrees zero on any node left
// out (which W must not join to the others); it must outlive the constraints.
struct ComponentConstraints {
    const Graph& g;

    // Graphs of more components than this project on the calling thread
    // alone: the chunks' partial sums take n / chunkRows * components *
    // columns doubles.
    static constexpr std::size_t parallelComponents = 16;

    // Z -= sum_C 1_C (1_C' D Z) / vol C over the components of positive
    // volume, and Z = 0 on nodes of zero degree; Z node-major, n-by-c at z.
    // The sums go by chunks of block::chunkRows rows, added in order, so the
    // result does not depend on the pool.
    void project(double* z, std::size_t c, ColumnPool& pool) const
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
            a = block::chunkSums(n, m * c, pool, add);
        } else {
            a.assign(m * c, 0.0);
            for (std::size_t i = 0; i < n; ++i) add(i, a.data());
        }
        for (std::size_t C = 0; C < m; ++C)
            for (std::size_t t = 0; t < c; ++t) a[C * c + t] /= volume[C];
        const std::size_t parts = pool.parts();
        pool.run([&](std::size_t part) {
            for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i)
                for (std::size_t t = 0; t < c; ++t)
                    z[i * c + t] = d[i] > 0 ? z[i * c + t] - a[comp[i] * c + t] : 0.0;
        });
    }
};

// The components' constraints and the f vectors a batch before found
// (locked: node-major n-by-f, D-orthonormal and D-orthogonal to the
// components), so that LOBPCG finds the next eigenvectors in batches of
// its block where more are wanted than a block holds:
//   Z -= V (V' D Z) after the components' projection.
// The sums go by chunks of block::chunkRows rows (chunkSums): the result
// does not depend on the pool.
struct LockedConstraints {
    ComponentConstraints components;
    const double* locked = nullptr; // n*f
    std::size_t f = 0;

    void project(double* z, std::size_t c, ColumnPool& pool) const
    {
        components.project(z, c, pool);
        if (f == 0) return;
        const std::size_t n = components.g.degree.size();
        const double* const d = components.g.degree.data();
        const double* const v = locked;
        // a = V' D Z, f-by-c row major
        const std::vector<double> a = block::chunkSums(n, f * c, pool, [&](std::size_t i, double* acc) {
            if (!(d[i] > 0)) return;
            for (std::size_t s = 0; s < f; ++s) {
                const double w = d[i] * v[i * f + s];
                for (std::size_t t = 0; t < c; ++t) acc[s * c + t] += w * z[i * c + t];
            }
        });
        const std::size_t parts = pool.parts();
        pool.run([&](std::size_t part) {
            for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
                if (!(d[i] > 0)) continue;
                for (std::size_t s = 0; s < f; ++s)
                    for (std::size_t t = 0; t < c; ++t) z[i * c + t] -= v[i * f + s] * a[s * c + t];
            }
        });
    }
};

} // namespace torvanel::ncut
