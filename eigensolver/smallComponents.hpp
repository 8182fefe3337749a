// The normalized-cut eigenpairs of the small connected components of W,
// each solved on its own with a dense eigensolver:
//
//   B_C = I + N_C - 3 u_C u_C',   N_C = D_C^-1/2 W_C D_C^-1/2,   u_C = D_C^1/2 1 / sqrt(vol C),
//
// whose eigenvalues are 2 - lambda on the complement of u_C and -1 on u_C;
// y = D_C^-1/2 v on C, 0 elsewhere. The spectrum of a graph is the union of
// its components', so these join the vectors the iterative methods find on
// the large components. Many equal pieces give eigenvalues of high
// multiplicity that a Krylov space cannot hold; solved here, they never
// reach one.
#pragma once

#include "columnPool.hpp"
#include "ncutGraph.hpp"

#include "eigenSerial.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace torvanel::ncut::pieces {

// Components of at most this many nodes are solved densely: a 64-node dense
// eigensolve takes about 0.1 ms.
constexpr std::size_t smallComponent = 64;

// One eigenpair of a small component: y's entries on the component's
// nodes, in node order.
struct Pair {
    double lambda;
    std::size_t component;
    std::size_t offset; // of its entries in Pieces::values
};

struct Pieces {
    std::vector<std::vector<std::size_t>> nodes; // per component: its nodes, ascending (empty when not small)
    std::vector<Pair> pairs;                     // ascending lambda, then component, then order within it
    std::vector<double> values;                  // the entries of every pair's y
    bool converged = true;                       // false when a dense eigensolve failed
};

// Whether component C (of positive volume) is solved here.
inline bool isSmall(std::size_t size) { return size >= 2 && size <= smallComponent; }

// The count smallest lambda > 0 of each small component (fewer where it
// has fewer), on the pool, one component per task.
template <typename View>
Pieces solveSmall(const View& W, const Graph& g, std::size_t count, ColumnPool& pool)
{
    const std::size_t n = nodeCount(W);
    Pieces out;
    out.nodes.resize(g.positive);
    for (std::size_t j = 0; j < n; ++j)
        if (g.component[j] < g.positive) out.nodes[g.component[j]].push_back(j);
    std::vector<std::size_t> small; // the small components, in order
    std::vector<std::size_t> first; // small.size()+1: where each one's pairs go in pairs
    first.push_back(0);
    for (std::size_t C = 0; C < g.positive; ++C) {
        if (!isSmall(out.nodes[C].size())) {
            out.nodes[C].clear();
            continue;
        }
        small.push_back(C);
        first.push_back(first.back() + std::min(count, out.nodes[C].size() - 1));
    }
    std::vector<std::size_t> base(small.size() + 1, 0); // small.size()+1: where each one's entries go in values
    for (std::size_t s = 0; s < small.size(); ++s)
        base[s + 1] = base[s] + (first[s + 1] - first[s]) * out.nodes[small[s]].size();
    out.pairs.resize(first.back());
    out.values.resize(base.back());

    std::atomic<bool> noMemory{false}, failed{false};
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        try {
            for (std::size_t s = part; s < small.size(); s += parts) {
                const std::size_t C = small[s];
                const std::vector<std::size_t>& node = out.nodes[C];
                const Eigen::Index size = static_cast<Eigen::Index>(node.size());
                Eigen::VectorXd scale(size), u(size); // d^-1/2 and u_C
                for (Eigen::Index i = 0; i < size; ++i) {
                    const double d = g.degree[node[static_cast<std::size_t>(i)]];
                    scale[i] = 1 / std::sqrt(d);
                    u[i] = std::sqrt(d / g.volume[C]);
                }
                Eigen::MatrixXd B = Eigen::MatrixXd::Identity(size, size) - 3 * u * u.transpose();
                for (Eigen::Index i = 0; i < size; ++i) {
                    const std::size_t j = node[static_cast<std::size_t>(i)];
                    forEachEntry(W, j, [&](std::size_t p, double w) {
                        // A stored zero may name a node of another component.
                        if (g.component[p] != C) return;
                        const Eigen::Index ip = static_cast<Eigen::Index>(
                            std::lower_bound(node.begin(), node.end(), p) - node.begin());
                        B(ip, i) += scale[ip] * w * scale[i];
                    });
                }
                Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(B);
                if (eigen.info() != Eigen::Success) {
                    failed = true;
                    return;
                }
                // The largest eigenvalues of B are the smallest lambda.
                for (std::size_t q = 0; q < first[s + 1] - first[s]; ++q) {
                    const Eigen::Index col = size - 1 - static_cast<Eigen::Index>(q);
                    const std::size_t offset = base[s] + q * node.size();
                    out.pairs[first[s] + q] = {2 - eigen.eigenvalues()[col], C, offset};
                    for (Eigen::Index i = 0; i < size; ++i)
                        out.values[offset + static_cast<std::size_t>(i)] = scale[i] * eigen.eigenvectors()(i, col);
                }
            }
        } catch (...) { // a task must not throw: Eigen's allocations
            noMemory = true;
        }
    });
    if (noMemory) throw std::bad_alloc();
    out.converged = !failed;
    std::stable_sort(out.pairs.begin(), out.pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.lambda < b.lambda; });
    return out;
}

} // namespace torvanel::ncut::pieces
