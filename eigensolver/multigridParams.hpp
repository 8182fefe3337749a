// The settings of the multigrid preconditioner (multigridCycle.hpp) that are
// real choices, in one place: how strong an edge must be to join an
// aggregate, where coarsening stops, and the smoother's damping.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace torvanel::ncut::multigrid {

struct Params {
    // A node is paired with its heaviest unmatched neighbour only where that
    // edge is a strong one: at least this share of the node's heaviest edge
    // to any other node (Notay's strong couplings, beta = 0.25); else it
    // stays a singleton and may pair on the next level. A weak edge in an
    // aggregate ties together nodes that the low modes tell apart (across
    // the near-cuts of a noisy image), which no coarse level can then
    // correct: on a random 1x1000 line (radius 5, intensity sigma 0.1) the
    // eigenvalues of T L spanned 3.5e-5 to 1 with any free neighbour taken
    // and 0.023 to 1 with this rule, and LOBPCG (k = 8) went from 300
    // iterations without converging to 24.
    double strength = 0.25;

    // Nodes are matched within fixed blocks of this many, the blocks at
    // once on the pool, then the nodes left single at a block's edge across
    // it, in node order. The blocks do not depend on the thread count, so
    // neither do the pairs. Blocks of 131072 nodes keep ncutEigs(W, 4)'s
    // LOBPCG iterations on the sombrero at 1x and 2x to 13 and 14
    // (1024x1024: 17); blocks of 32768 gave 13 and 16 (15), the growth from
    // 1x to 2x the cost of the pairs lost at the blocks' edges.
    std::size_t matchBlock = 131072;

    // Coarsening stops at coarsestSize(entries of W) nodes (solved densely),
    // or when a level's aggregates leave more than stallRatio of its nodes
    // (few pairs: a graph of many tiny components); such a last level is
    // solved densely up to denseLimit nodes, by smoothing alone above. A
    // matching pairs strong edges only, so a noisy graph keeps singletons
    // and coarsens by 0.6 to 0.85 per matching: a random 1x20000 line
    // (radius 5) stopped at 933 nodes with 0.8, whose dense solve took
    // 0.5 s, and reaches 78 with 0.9.
    //
    // The dense eigendecomposition of m nodes takes about 9 m^3 flops, some
    // 24 per stored entry of W at m = 300 and 10 M entries: about one LOBPCG
    // iteration's passes over W. The size follows the cube root of W's
    // entries so that this stays so on smaller graphs, where a 300-node
    // decomposition (40 ms) outweighed the solve: 27 segment solves of 35 k
    // nodes or fewer in segmentImage's k-way start on the sombrero spent
    // 1.1 s in it. On the sombrero itself (11 M entries, k = 4) 300 nodes
    // took 17 LOBPCG iterations, 150 took 18 and 80 took 19.
    std::size_t largestCoarsest = 300;
    std::size_t smallestCoarsest = 64;
    double coarsestEntries = 1e7; // W's entries at which the coarsest level is largestCoarsest
    double stallRatio = 0.9;
    std::size_t denseLimit = 2000;

    // Damped Jacobi's omega: e += omega (r - L e) / diag(L). diag(L)^-1 L of
    // a graph has its eigenvalues in [0, 2]; 2/3 damps the upper half of
    // that range by at least 1/3. On the sombrero (k = 5) 0.8 and 0.55 made
    // no difference to LOBPCG's iterations.
    double omega = 2.0 / 3.0;
};

// The coarsest level's size for a graph of that many stored entries:
// largestCoarsest (entries / coarsestEntries)^(1/3), within [smallestCoarsest, largestCoarsest].
inline std::size_t coarsestSize(const Params& params, std::size_t entries)
{
    const double m = static_cast<double>(params.largestCoarsest) *
                     std::cbrt(static_cast<double>(entries) / params.coarsestEntries);
    return std::clamp(static_cast<std::size_t>(m), params.smallestCoarsest, params.largestCoarsest);
}

} // namespace torvanel::ncut::multigrid
