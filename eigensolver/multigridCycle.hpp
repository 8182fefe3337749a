// A multigrid preconditioner for the graph Laplacian of a symmetric W:
//
//   e = T r  with  T ~ L^+,   L = D - W,  D = diag(W 1),
//
// applied to blocks of b vectors held node-major (entry (i, t) at i*b + t),
// over the hierarchy of multigridHierarchy.hpp (Notay 2010's aggregation by
// double pairwise matching). The cycle on level l:
//
//   e = s r                                (pre-smoothing from e = 0)
//   r_c = P' (r - L e),  e_c = B r_c       (the coarse correction)
//   e_c += B (r_c - L_c e_c)               (a second visit, on the residual)
//   e += P e_c
//   e += s (r - L e)                       (post-smoothing)
//
// with B the cycle on level l+1 and the last level solved exactly. Two
// visits on every coarse level but the densely solved one (a W-cycle, in
// place of Notay's K-cycle's Krylov step: a fixed linear operator); each
// level has about a quarter of its parent's nodes, so the W-cycle costs
// about twice the finest level's work. It is symmetric, so T is symmetric
// positive semidefinite. On the sombrero (k = 5) LOBPCG took 30 and 44
// iterations at 1x and 2x with pairs and a V-cycle, 33 and 52 with
// quadruples and a V-cycle, 16 and 18 with quadruples and the W-cycle;
// pairs in the W-cycle 9 and 9, but each level then costs as much as the
// finest (7.6 s and 36.6 s against 2.2 s and 7.8 s). Every pass runs on the
// thread pool by ranges, each entry one thread's sum in a fixed order (a
// coarse node's restriction sums its members in node order), so T's bits do
// not depend on the thread count.
#pragma once

#include "columnPool.hpp"
#include "multigridHierarchy.hpp"
#include "multigridLevel.hpp"
#include "multigridParams.hpp"
#include "multigridSmoothing.hpp"
#include "ncutGraph.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace torvanel::ncut {

// The hierarchy for one W (any weight view) with work blocks for widths up
// to width <= maxWidth.
template <typename View>
class LaplacianMultigrid {
public:
    // See multigrid::Hierarchy for whole and wholeNode.
    template <typename Poll>
    LaplacianMultigrid(const View& W, const std::vector<double>& degree, std::size_t width,
                       ColumnPool& pool, const Poll& poll, const multigrid::Params& params = {},
                       const multigrid::Coarsening* whole = nullptr, const std::size_t* wholeNode = nullptr)
        : hierarchy_(W, degree, pool, params, poll, whole, wholeNode), pool_(pool),
          width_(std::min(width, multigrid::maxWidth)), work_(hierarchy_.levels())
    {
        for (std::size_t l = 0; l < work_.size(); ++l) {
            const std::size_t n = hierarchy_.data(l).n;
            work_[l].e.resize(n * width_);
            if (l > 0) { // level 0's r and t are the caller's r and e
                work_[l].r.resize(n * width_);
                work_[l].t.resize(n * width_);
                work_[l].s.resize(n * width_);
            }
        }
    }

    const multigrid::Hierarchy<View>& hierarchy() const { return hierarchy_; }

    // Y = L X on level 0, node-major n-by-b blocks, b <= maxWidth.
    void laplacian(const double* X, std::size_t b, double* Y) const
    {
        multigrid::laplacian(hierarchy_.fine(), pool_, X, b, Y);
    }

    // e = T r for node-major n-by-b blocks, b <= width, e apart from r.
    // Passes over W (level 0) are added to passes.
    void apply(const double* r, std::size_t b, double* e, std::size_t& passes) { cycle(0, r, b, e, passes); }

private:
    struct Work {
        Buffer<double> r, e, t, s; // n*width: work blocks (only e on level 0), written before read
    };

    // Level l's e from its r: into out (n-by-b), or where out is null into
    // the level's e (for the level above).
    void cycle(std::size_t l, const double* r, std::size_t b, double* out, std::size_t& passes)
    {
        hierarchy_.visit(l, [&](const auto& A) { cycleOn(A, l, r, b, out, passes); });
    }

    // cycle on level l, held in A (the FineLevel on level 0, a Level below).
    template <typename LevelType>
    void cycleOn(const LevelType& A, std::size_t l, const double* r, std::size_t b, double* out, std::size_t& passes)
    {
        using namespace multigrid;
        Work& w = work_[l];
        const bool last = l + 1 == hierarchy_.levels();
        if (last && hierarchy_.coarse().ready) {
            hierarchy_.coarse().apply(r, b, out != nullptr ? out : w.e.data());
            return;
        }
        // On level 0 the caller's out is t: L e is written there and read
        // before the post-smoothing writes it.
        double* const e = w.e.data();
        double* const t = l == 0 ? out : w.t.data();
        const std::size_t* const bounds = A.ranges.data();
        firstSweep(A, pool_, r, b, e);
        if (!last) {
            // r_c = P' (r - L e), the coarse correction, e += P e_c.
            const Level<typename Hierarchy<View>::Index>& C = hierarchy_.coarseLevel(l + 1);
            Work& c = work_[l + 1];
            multigrid::laplacian(A, pool_, e, b, t);
            passes += l == 0;
            double* const rc = c.r.data();
            // Each coarse row sums its members in node order.
            {
                const std::size_t* const first = A.first.data();
                const std::size_t* const member = A.member.data();
                const std::size_t* const coarseBounds = C.ranges.data();
                const double* const tc = t;
                runLevel(C, pool_, [&](std::size_t part) {
                    for (std::size_t I = coarseBounds[part]; I < coarseBounds[part + 1]; ++I) {
                        double* const o = rc + I * b;
                        for (std::size_t q = 0; q < b; ++q) o[q] = 0;
                        for (std::size_t k = first[I]; k < first[I + 1]; ++k) {
                            const std::size_t j = member[k];
                            for (std::size_t q = 0; q < b; ++q) o[q] += r[j * b + q] - tc[j * b + q];
                        }
                    }
                });
            }
            cycle(l + 1, rc, b, nullptr, passes);
            const bool exact = l + 2 == hierarchy_.levels() && hierarchy_.coarse().ready;
            if (!exact) {
                // A second visit on the residual: e_c += B (r_c - L_c e_c),
                // the correction 2B - B L_c B, symmetric as B is. The first
                // visit's e_c waits in c.s.
                const std::size_t* const cb = C.ranges.data();
                c.s.swap(c.e);
                const double* const sc = c.s.data();
                double* const tc = c.t.data();
                multigrid::laplacian(C, pool_, sc, b, tc);
                runLevel(C, pool_, [&](std::size_t part) {
                    for (std::size_t i = cb[part] * b; i < cb[part + 1] * b; ++i) rc[i] -= tc[i];
                });
                cycle(l + 1, rc, b, nullptr, passes);
                double* const ec = c.e.data();
                runLevel(C, pool_, [&](std::size_t part) {
                    for (std::size_t i = cb[part] * b; i < cb[part + 1] * b; ++i) ec[i] += sc[i];
                });
            }
            {
                const std::size_t* const aggregate = A.aggregate.data();
                const double* const ec = c.e.data();
                runLevel(A, pool_, [&](std::size_t part) {
                    for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
                        const std::size_t I = aggregate[j];
                        if (I == none) continue;
                        for (std::size_t q = 0; q < b; ++q) e[j * b + q] += ec[I * b + q];
                    }
                });
            }
        }
        // Post-smoothing into out, or into t, which then becomes the level's e.
        jacobiSweep(A, pool_, r, e, b, out != nullptr ? out : t);
        passes += l == 0;
        if (out == nullptr) w.e.swap(w.t);
    }

    multigrid::Hierarchy<View> hierarchy_;
    ColumnPool& pool_;
    const std::size_t width_;
    std::vector<Work> work_;
};

} // namespace torvanel::ncut
