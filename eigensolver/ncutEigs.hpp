// The eigenvectors of the normalized cut (Shi and Malik 2000): the k
// smallest lambda of
//
//   (D - W) y = lambda D y,   D = diag(W 1),
//
// and their vectors y, D-normalised (y' D y = 1) and mutually D-orthogonal,
// for a sparse symmetric W with finite non-negative weights, read in place.
//
// The vectors of lambda = 0 are known: one per connected component (see
// ncutGraph.hpp). The others, D-orthogonal to them, come from the union of
// the components' spectra: small components are solved densely each on its
// own (smallComponents.hpp), the large ones together by LOBPCG with a
// multigrid preconditioner (lobpcg.hpp, multigridCycle.hpp) and the
// components as its constraints (componentConstraints.hpp) on graphs
// above lanczos::denseLimit nodes when k is small enough for its block, and
// elsewhere, or where LOBPCG fails, by Lanczos on the symmetric form or a
// dense solve (lanczos.hpp). Whatever the path, the vectors returned pass
// one final check on themselves: D-orthogonal to every component's 1_C,
// D-orthonormal, and each residual within the tolerance's bound; a path
// whose vectors fail it gives way to the next, and the last to "not
// converged". Every pass over W runs on the thread pool, each output entry
// one thread's sum in a fixed order: the bits do not depend on the thread
// count.
#pragma once

#include "columnPool.hpp"
#include "componentConstraints.hpp"
#include "denseEigs.hpp"
#include "lanczos.hpp"
#include "lobpcg.hpp"
#include "multigridCycle.hpp"
#include "multigridParams.hpp"
#include "ncutGraph.hpp"
#include "smallComponents.hpp"

#include "eigenSerial.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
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
// lanczos::denseLimit nodes when k is small enough for its block, Lanczos
// where it is not or where LOBPCG fails. The others force one method, for
// tests and benchmarks: lobpcg without a fallback (when k is small enough),
// lanczos with its dense fallback.
enum class Method { automatic, lobpcg, lanczos };

struct Options {
    std::size_t threads = 0; // 0: the cores this process may run on, fewer for a small W
    Method method = Method::automatic;
    double tol = defaultTol;
    std::size_t maxIterations = defaultMaxIterations; // LOBPCG's iterations (at most 300), Lanczos's restarts
    std::size_t subspace = 0;      // Krylov dimension (Spectra's ncv); 0: chosen from k
    const double* start = nullptr; // n-by-startCount, column major: vectors y to start from
    std::size_t startCount = 0;
    // Polled on the calling thread between passes over W: true stops the
    // solve, which then returns interrupted. Null: never.
    bool (*interrupted)(void* context) = nullptr;
    void* interruptContext = nullptr;
    // LOBPCG's preconditioner: its settings, and a coarsening of a graph
    // that holds W as a node subset, to serve in place of W's own matching
    // (a segment's solve on its image's coarsening). coarseningNode: W's
    // nodes in that graph (n entries); null: wholeNodes(W), or all nodes in order.
    multigrid::Params multigrid;
    const multigrid::Coarsening* coarsening = nullptr;
    const std::size_t* coarseningNode = nullptr;
};

// The caller's buffers.
struct Result {
    double* Y;                   // n*k, column major
    double* lambda;              // k
    double* component = nullptr; // n: component number of each node, from 1 (may be null)
    double* residual = nullptr;  // k: ||(D - W) y - lambda D y|| / ||D y|| (may be null)
};

// The path that gave the vectors of lambda > 0 of the large components
// (dense: every component was small, or the dense solve).
enum class Path { closedForm, dense, lobpcg, lanczos };

inline const char* pathName(Path path)
{
    switch (path) {
    case Path::closedForm: return "closed form";
    case Path::dense: return "dense";
    case Path::lobpcg: return "lobpcg";
    case Path::lanczos: return "lanczos";
    }
    return "";
}

struct Report {
    std::size_t products = 0;   // products with W
    std::size_t restarts = 0;   // Lanczos restarts
    std::size_t iterations = 0; // LOBPCG iterations
    std::size_t components = 0; // connected components, isolated nodes included
    std::size_t threads = 0;    // threads of the product; 0 when no product was needed
    Path method = Path::closedForm;
    const char* fallback = ""; // why the path before method gave way; empty when none did
};

enum class Status { converged, notConverged, interrupted };

// The threads a call runs on: those asked, or by default (asked 0) the
// cores this process may run on, one per 64 Ki entries of W at least.
inline std::size_t threadCount(std::size_t asked, std::size_t entries)
{
    return asked > 0 ? asked : std::min(availableCores(), std::max<std::size_t>(1, entries >> 16));
}

namespace detail {

// Thrown by poll() on the calling thread to stop a solve; never leaves solve.
struct Interrupted {};

// For each vector y_t, column t of Y (n-by-count), and each column j of W:
//   Wy[n t + j] = (W y_t)_j  and  form[n t + j] = sum_p W(p,j) (y_j - y_p)^2,
// whose sum over j is 2 y_t'(D - W) y_t. Each column is one thread's, read
// once in runs for all the vectors (each sum still adds the column's
// entries in order).
template <typename View>
void columnSums(const View& W, ColumnPool& pool, const std::vector<std::size_t>& ranges, const double* Y,
                std::size_t count, double* Wy, double* form)
{
    using Index = ViewIndex<View>;
    const std::size_t n = nodeCount(W);
    const std::size_t* const bounds = ranges.data();
    pool.run([&](std::size_t part) {
        std::vector<double> wy(count), q(count); // count: the column's sums for each vector
        for (std::size_t j = bounds[part]; j < bounds[part + 1]; ++j) {
            std::fill(wy.begin(), wy.end(), 0.0);
            std::fill(q.begin(), q.end(), 0.0);
            forEachRun<Index>(W, j, [&](const Index* rows, const double* weights, std::size_t m) {
                for (std::size_t t = 0; t < count; ++t) {
                    const double* const y = Y + n * t;
                    const double yj = y[j];
                    double a = wy[t], b = q[t];
                    for (std::size_t e = 0; e < m; ++e) {
                        const double w = weights[e], yp = y[static_cast<std::size_t>(rows[e])];
                        a += w * yp;
                        b += w * (yj - yp) * (yj - yp);
                    }
                    wy[t] = a;
                    q[t] = b;
                }
            });
            for (std::size_t t = 0; t < count; ++t) {
                Wy[n * t + j] = wy[t];
                form[n * t + j] = q[t];
            }
        }
    });
}


// The check of the vectors returned, on the vectors themselves.
//
// Deflation may remove at most this share of a vector's D-norm: an
// eigenvector of lambda > 0 is D-orthogonal to the components' 1_C already,
// and one that is mostly in their span (a Lanczos vector of the deflated
// directions' -1) is no answer; normalising what is left would only magnify
// rounding.
constexpr double deflationLoss = 0.5;
// Columns whose D-Gram matrix is further from I than this are made
// orthonormal (Y G^-1/2, which keeps the span, so each residual grows by at
// most the defect times the spread of lambda in a cluster); the vectors
// returned are within orthonormalityBound, about sqrt(eps) (half the digits:
// a rounding-level defect of n terms is below n eps, 2e-10 for n = 1e6).
constexpr double orthonormalityRepair = 1e-12;
constexpr double orthonormalityBound = 1.5e-8;
// A Gram matrix with an eigenvalue below this is of vectors nearly
// dependent: two copies of one eigenvector, say.
constexpr double gramFloor = 0.5;

// Rows per partial sum of dGram: fixed, so the sums do not depend on the pool.
constexpr std::size_t gramChunk = 4096;

// G = Y' D Y for the q columns of Y (n-by-q, column major), in chunks of
// rows summed on the pool and added in order.
inline Eigen::MatrixXd dGram(const double* Y, std::size_t n, std::size_t q, const double* d, ColumnPool& pool)
{
    const std::size_t chunks = (n + gramChunk - 1) / gramChunk;
    std::vector<double> partial(chunks * q * q, 0.0); // chunks * q*q
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        for (std::size_t c = part; c < chunks; c += parts) {
            const std::size_t i0 = c * gramChunk, i1 = std::min(n, i0 + gramChunk);
            double* const g = partial.data() + c * q * q;
            for (std::size_t s = 0; s < q; ++s)
                for (std::size_t t = s; t < q; ++t) {
                    const double* const ys = Y + n * s;
                    const double* const yt = Y + n * t;
                    double sum = 0;
                    for (std::size_t i = i0; i < i1; ++i) sum += d[i] * ys[i] * yt[i];
                    g[s * q + t] = sum;
                }
        }
    });
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q));
    for (std::size_t c = 0; c < chunks; ++c)
        for (std::size_t s = 0; s < q; ++s)
            for (std::size_t t = s; t < q; ++t) {
                G(static_cast<Eigen::Index>(s), static_cast<Eigen::Index>(t)) += partial[c * q * q + s * q + t];
            }
    return G.selfadjointView<Eigen::Upper>();
}

// y -= sum_C 1_C (1_C' D y) / vol C over the components of positive volume,
// y = 0 on nodes of zero degree, for each of the q columns (on the pool, a
// column per task); before and after: each column's D-norm.
inline void deflateColumns(const Graph& g, double* Y, std::size_t q, ColumnPool& pool, std::vector<double>& before,
                           std::vector<double>& after)
{
    const std::size_t n = g.degree.size();
    const double* const d = g.degree.data();
    const std::size_t* const comp = g.component.data();
    std::vector<double> sums(q * g.positive); // q * positive: 1_C' D y per column
    before.assign(q, 0.0);
    after.assign(q, 0.0);
    const std::size_t parts = pool.parts();
    pool.run([&](std::size_t part) {
        for (std::size_t t = part; t < q; t += parts) {
            double* const y = Y + n * t;
            double* const a = sums.data() + g.positive * t;
            double b2 = 0, a2 = 0;
            for (std::size_t j = 0; j < n; ++j) {
                b2 += d[j] * y[j] * y[j];
                if (comp[j] < g.positive) a[comp[j]] += d[j] * y[j];
            }
            for (std::size_t C = 0; C < g.positive; ++C) a[C] /= g.volume[C];
            for (std::size_t j = 0; j < n; ++j) {
                y[j] = d[j] > 0 ? y[j] - a[comp[j]] : 0.0;
                a2 += d[j] * y[j] * y[j];
            }
            before[t] = std::sqrt(b2);
            after[t] = std::sqrt(a2);
        }
    });
}

// Whether the columns of Y are D-orthogonal to every component's 1_C:
// |1_C' D y| / sqrt(vol C) within the bound for each.
inline bool orthogonalToComponents(const Graph& g, const double* Y, std::size_t q)
{
    const std::size_t n = g.degree.size();
    std::vector<double> a(g.positive); // positive
    for (std::size_t t = 0; t < q; ++t) {
        std::fill(a.begin(), a.end(), 0.0);
        const double* const y = Y + n * t;
        for (std::size_t j = 0; j < n; ++j)
            if (g.component[j] < g.positive) a[g.component[j]] += g.degree[j] * y[j];
        for (std::size_t C = 0; C < g.positive; ++C)
            if (!(std::abs(a[C]) / std::sqrt(g.volume[C]) <= orthonormalityBound)) return false;
    }
    return true;
}

// The final check and finish of q candidate vectors Y (n-by-q, column
// major) of lambda > 0: deflated (at most deflationLoss of each lost),
// made D-orthonormal (within orthonormalityBound, their Gram matrix above
// gramFloor), their lambda from the quadratic form y'(D - W) y summed over
// the edges (free of cancellation), each residual within the bound of
// residualAccepted, and D-orthogonal to every component's 1_C. Sorted by
// lambda ascending. False, Y's contents unspecified, when any check fails.
template <typename View>
bool finishVectors(const View& W, const Graph& g, ColumnPool& pool, const std::vector<std::size_t>& ranges, double tol,
                   std::size_t q, double* Y, double* lambda, double* residualOut, std::size_t& products)
{
    const std::size_t n = nodeCount(W);
    const double* const d = g.degree.data();
    std::vector<double> before, after;
    for (int pass = 0; pass < 2; ++pass) { // twice: the first pass's rounding
        deflateColumns(g, Y, q, pool, before, after);
        for (std::size_t t = 0; t < q; ++t) {
            if (pass == 0 && !(after[t] >= deflationLoss * before[t] && after[t] > 0)) return false;
            if (!(after[t] > 0)) return false;
            for (std::size_t j = 0; j < n; ++j) Y[n * t + j] /= after[t];
        }
    }
    const Eigen::Index qi = static_cast<Eigen::Index>(q);
    Eigen::MatrixXd G = dGram(Y, n, q, d, pool);
    if ((G - Eigen::MatrixXd::Identity(qi, qi)).cwiseAbs().maxCoeff() > orthonormalityRepair) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(G);
        if (eigen.info() != Eigen::Success || !(eigen.eigenvalues().minCoeff() >= gramFloor)) return false;
        const Eigen::MatrixXd S = eigen.eigenvectors() * eigen.eigenvalues().cwiseSqrt().cwiseInverse().asDiagonal() *
                                  eigen.eigenvectors().transpose(); // G^-1/2
        std::vector<double> YS(n * q); // n-by-q: Y G^-1/2
        const std::size_t parts = pool.parts();
        pool.run([&](std::size_t part) {
            const std::size_t i0 = n * part / parts, i1 = n * (part + 1) / parts;
            for (std::size_t c = 0; c < q; ++c)
                for (std::size_t i = i0; i < i1; ++i) {
                    double sum = 0;
                    for (std::size_t t = 0; t < q; ++t)
                        sum += Y[n * t + i] * S(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(c));
                    YS[n * c + i] = sum;
                }
        });
        std::copy(YS.begin(), YS.end(), Y);
        G = dGram(Y, n, q, d, pool);
        if (!((G - Eigen::MatrixXd::Identity(qi, qi)).cwiseAbs().maxCoeff() <= orthonormalityBound)) return false;
    }
    if (!orthogonalToComponents(g, Y, q)) return false;

    // lambda from the quadratic form and each residual r = D y - W y - lambda D y,
    // from one pass over W.
    std::vector<double> Wy(n * q), form(n * q); // n-by-q
    columnSums(W, pool, ranges, Y, q, Wy.data(), form.data());
    products += q;
    std::vector<double> value(q), residual(q);
    for (std::size_t t = 0; t < q; ++t) {
        const double* const y = Y + n * t;
        double quadratic = 0, dyy = 0;
        for (std::size_t j = 0; j < n; ++j) {
            quadratic += form[n * t + j];
            dyy += d[j] * y[j] * y[j];
        }
        const double l = quadratic / 2 / dyy;
        double rr = 0, dd = 0, symmetric = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (!(d[j] > 0)) continue;
            // Squares of d y and of r / sqrt(d), not of d and r alone: degrees
            // from 1e-308 to 1e308 keep them finite and normal.
            const double dy = d[j] * y[j];
            const double rj = dy - Wy[n * t + j] - l * dy;
            const double rs = rj / std::sqrt(d[j]);
            rr += rj * rj;
            dd += dy * dy;
            symmetric += rs * rs;
        }
        if (!residualAccepted(std::sqrt(symmetric), tol, l)) return false;
        value[t] = l;
        residual[t] = std::sqrt(rr / dd);
    }

    // Ascending lambda.
    std::vector<std::size_t> order(q);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return value[a] < value[b]; });
    std::vector<double> sorted(n * q);
    for (std::size_t t = 0; t < q; ++t) {
        std::copy(Y + n * order[t], Y + n * (order[t] + 1), sorted.begin() + static_cast<std::ptrdiff_t>(n * t));
        lambda[t] = value[order[t]];
        residualOut[t] = residual[order[t]];
    }
    std::copy(sorted.begin(), sorted.end(), Y);
    return true;
}

} // namespace detail

namespace detail {

// Why a path gave way, for Report::fallback.
inline const char* whyNot(Path path, Outcome end)
{
    if (path == Path::lobpcg) switch (end) {
        case Outcome::exhausted: return "LOBPCG did not converge within its iterations";
        case Outcome::stalled: return "LOBPCG stalled: its residuals stopped decreasing";
        case Outcome::brokeDown: return "LOBPCG's Rayleigh-Ritz basis lost rank";
        case Outcome::converged: return "LOBPCG's vectors failed the final check";
        }
    if (path == Path::lanczos) switch (end) {
        case Outcome::exhausted: return "Lanczos did not converge within its restarts";
        case Outcome::stalled: return "Lanczos stalled";
        case Outcome::brokeDown: return "Lanczos broke down (an operator of few distinct eigenvalues)";
        case Outcome::converged: return "Lanczos's vectors failed the final check";
        }
    return "the dense solve failed";
}

// The cost model of the small graphs' paths, measured on a 2000-node line
// (radius 5) and the 2x600 colour image (one core): the dense solve of m
// nodes (dense::largestEigenpairs) takes about 1.0e-10 m^3 s (0.17 s at
// 1200, 0.79 s at 2000), a Lanczos product about 0.5 ns per stored entry
// and per node times the Krylov dimension ncv (Spectra's
// orthogonalisation; 59 us on that line, k = 8). The dense solve comes
// first where it costs less than Lanczos's typical expectedProducts (the
// sombrero, k = 5: 1010; the line, k = 8: 947): m^2 below 5000 (entries / m
// + ncv), about 580 nodes at radius 5 on a 2-row image and 800 on a wide
// one. Above, Lanczos runs first, but one that does not converge would use
// all of maxIterations (the 2x600 colour image, k = 8: 39056 products,
// 2.4 s): its restarts are capped at the dense solve's cost, in products of
// ncv - found each (a restart's), and the dense solve follows.
constexpr double denseSecondsPerCube = 1.0e-10;
constexpr double productSecondsPerEntry = 0.5e-9;
constexpr double expectedProducts = 1000;

// The seconds of the dense solve of m nodes, and of one Lanczos product.
inline double denseSeconds(std::size_t m)
{
    const double md = static_cast<double>(m);
    return denseSecondsPerCube * md * md * md;
}
inline double productSeconds(std::size_t m, std::size_t entries, std::size_t ncv)
{
    return productSecondsPerEntry * (static_cast<double>(entries) + static_cast<double>(ncv) * static_cast<double>(m));
}

// The Lanczos restarts that cost about as much as the dense solve of m
// nodes: 1.0e-10 m^3 / (0.5e-9 (entries + ncv m) (ncv - found)), at least 1.
inline std::size_t denseRestarts(std::size_t m, std::size_t entries, std::size_t ncv, std::size_t found)
{
    const double perRestart =
        productSeconds(m, entries, ncv) * static_cast<double>(std::max<std::size_t>(1, ncv - std::min(ncv, found)));
    return static_cast<std::size_t>(std::max(1.0, std::ceil(denseSeconds(m) / perRestart)));
}

static_assert(block::maxColumns <= multigrid::maxWidth, "LOBPCG's blocks go through the multigrid's passes");

// The multigrid hierarchy's finest level as LOBPCG's operator A = L = D - W:
// multiply(X, c, LX) writes L X for node-major n-by-c blocks.
template <typename View>
struct LaplacianOperator {
    const LaplacianMultigrid<View>& T;
    void multiply(const double* X, std::size_t c, double* LX) const { T.laplacian(X, c, LX); }
};

// The nev smallest lambda > 0 of the large components and their vectors
// into Y (n-by-nev, column major), lambda and residual, through
// finishVectors. gr: g with the degrees of the other nodes zero; m: its
// nodes of positive degree (reduced for the Lanczos and dense paths when
// they run); complement: their dimension less their components. The paths
// run in the order the method and m allow (LOBPCG, Lanczos, the dense
// solve), each where the one before failed. False when all fail.
template <typename View>
bool restVectors(const View& W, const Graph& g, const Graph& gr, std::size_t m,
                 std::size_t complement, std::size_t nev, const Options& options, ColumnPool& pool,
                 const std::vector<std::size_t>& ranges, const std::function<void()>& poll, double* Y,
                 double* lambda, double* residual, Report& report)
{
    const std::size_t n = nodeCount(W);
    std::optional<lanczos::Reduced> reduced; // 40 bytes per node: only where a path needs it
    // Lanczos finds one more than asked where there is one (a guard: with
    // k = 2 on half the sombrero, 753 products instead of 2277) and keeps
    // the nev largest.
    const std::size_t found = nev + std::min<std::size_t>(1, complement - nev);
    std::size_t ncv =
        options.subspace > 0 ? options.subspace : std::max(2 * found + 1, found + lanczos::extraSubspace);
    ncv = std::min(std::max(ncv, found + 1), m);
    const bool lobpcgFirst =
        options.method == Method::lobpcg || (options.method == Method::automatic && m > lanczos::denseLimit);
    // The dense solve when the Krylov space would be the whole space, when
    // it costs less than Lanczos's expected products (automatic only), or
    // when Lanczos fails on a graph small enough for it (tiny eigenvalues,
    // as of long thin images, need more steps than nodes).
    const bool denseFollows = !lobpcgFirst && m <= lanczos::denseLimit;
    std::size_t entries = 0; // stored entries of the nodes solved for
    if (denseFollows)
        for (std::size_t j = 0; j < n; ++j)
            if (gr.degree[j] > 0) entries += storedEntries(W, j);
    const bool denseFirst = denseFollows && options.method == Method::automatic &&
                            denseSeconds(m) <= expectedProducts * productSeconds(m, entries, ncv);
    std::vector<Path> paths;
    if (lobpcgFirst) {
        paths.push_back(Path::lobpcg);
        if (options.method != Method::lobpcg) paths.push_back(Path::lanczos);
    } else if (ncv < m && !denseFirst) {
        paths.push_back(Path::lanczos);
    }
    if (denseFollows) paths.push_back(Path::dense);
    // Where the dense solve follows, Lanczos gets the restarts whose
    // products cost what the dense solve does (denseRestarts): however
    // Lanczos fares, the call takes at most about twice the dense solve's
    // time.
    lanczos::Budget restarts{denseFollows ? std::min(options.maxIterations, denseRestarts(m, entries, ncv, found))
                                          : options.maxIterations};

    const char* why = "";
    for (const Path path : paths) {
        std::fill(Y, Y + n * nev, 0.0);
        Outcome end = Outcome::converged;
        if (path == Path::lobpcg) {
            block::Block Yb;
            BlockReport blockReport;
            // The multigrid hierarchy of W (the whole graph's degrees) is
            // LOBPCG's operator L = D - W and its preconditioner; the mass
            // matrix is gr's degrees, the constraints its components.
            std::vector<std::size_t> identity; // n: the whole graph's nodes, where W is that graph
            const std::size_t* wholeNode = options.coarseningNode != nullptr ? options.coarseningNode : wholeNodes(W);
            if (options.coarsening != nullptr && wholeNode == nullptr) {
                identity.resize(n);
                std::iota(identity.begin(), identity.end(), std::size_t{0});
                wholeNode = identity.data();
            }
            // More vectors than a block holds are found in batches, each
            // constrained to the complement of those before (locked).
            const std::size_t batch = block::maxBlock - block::guard;
            LaplacianMultigrid<View> T(W, g.degree, blockWidth(std::min(nev, batch), complement), pool, poll,
                                        options.multigrid, options.coarsening, wholeNode);
            std::vector<double> locked; // n*f, node-major: the vectors of the batches before
            for (std::size_t f = 0; f < nev;) {
                const std::size_t want = std::min(batch, nev - f);
                // The caller's start columns from the f-th on.
                const std::size_t startCount = options.startCount > f ? options.startCount - f : 0;
                const double* const start = startCount > 0 ? options.start + n * f : nullptr;
                end = lobpcg(LaplacianOperator<View>{T}, start, startCount, gr.degree.data(), n, T,
                             LockedConstraints{ComponentConstraints{gr}, locked.data(), f}, complement - f, want,
                             options.tol, std::min(options.maxIterations, block::maxIterations), pool, poll, Yb,
                             blockReport);
                report.iterations += blockReport.iterations;
                report.products += blockReport.products;
                blockReport = BlockReport{};
                if (end != Outcome::converged) break;
                std::vector<double> grown(n * (f + want)); // n*(f + want)
                for (std::size_t j = 0; j < n; ++j) {
                    for (std::size_t s = 0; s < f; ++s) grown[j * (f + want) + s] = locked[j * f + s];
                    for (std::size_t t = 0; t < want; ++t)
                        grown[j * (f + want) + f + t] =
                            Yb(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(t));
                }
                locked.swap(grown);
                f += want;
            }
            if (end == Outcome::converged)
                for (std::size_t t = 0; t < nev; ++t)
                    for (std::size_t j = 0; j < n; ++j) Y[n * t + j] = locked[j * nev + t];
        } else {
            if (!reduced) reduced = lanczos::reduce(gr);
            const lanczos::Reduced& r = *reduced;
            // V: m-by-nev, the eigenvectors of B of the nev largest eigenvalues.
            Eigen::MatrixXd V;
            if (path == Path::lanczos) {
                lanczos::DeflatedOperator<View> op(W, r, g.positive, pool, ranges, poll);
                Eigen::VectorXd beta;
                end = lanczos::lanczosVectors(op, gr, r, complement, options.start, options.startCount, options.tol,
                                              restarts, found, ncv, V, beta);
                report.restarts = restarts.used;
                report.products += op.products();
                if (end == Outcome::converged && found > nev) {
                    Eigen::Index least;
                    beta.minCoeff(&least);
                    V.col(least) = V.col(V.cols() - 1);
                    V.conservativeResize(Eigen::NoChange, static_cast<Eigen::Index>(nev));
                }
            } else {
                poll();
                const Eigen::MatrixXd B = lanczos::denseOperator(W, r);
                Eigen::VectorXd beta;
                if (!dense::largestEigenpairs(B, nev, poll, V, beta)) end = Outcome::brokeDown;
            }
            if (end == Outcome::converged)
                for (std::size_t t = 0; t < nev; ++t)
                    for (std::size_t i = 0; i < m; ++i)
                        Y[n * t + r.node[i]] =
                            r.invSqrtDegree[i] * V(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(t));
        }
        if (end == Outcome::converged &&
            finishVectors(W, g, pool, ranges, options.tol, nev, Y, lambda, residual, report.products)) {
            report.method = path;
            report.fallback = why;
            return true;
        }
        why = whyNot(path, end);
        // After LOBPCG, Lanczos gets the restarts LOBPCG's iterations left of
        // maxIterations. A stall is rounding's limit on the residuals, which
        // Lanczos's Krylov space does not lift; iterations used up leave it
        // a hopeless task on large graphs (its restarts take 2.2 us per node:
        // 0.44 s each on a 200000-node path). There the solve ends.
        if (path == Path::lobpcg) {
            if (end == Outcome::stalled || (end == Outcome::exhausted && m > lanczos::fallbackLimit)) break;
            restarts.left -= std::min(restarts.left, report.iterations);
        }
    }
    report.fallback = why;
    return false;
}

} // namespace detail

// Solves for the k smallest lambda, 1 <= k <= n, of a checked W (symmetric,
// finite non-negative weights, finite degrees, rows in range; any weight
// view, weightView.hpp) into result.
// Columns: the components' vectors of lambda = 0 (ncutGraph.hpp) as far as k
// reaches, then the vectors of positive lambda, ascending, zero on isolated
// nodes. notConverged when no path gives vectors that pass the final check
// within the iterations and restarts allowed; interrupted when
// options.interrupted said so. result's contents are then unspecified.
template <typename View>
Status solve(const View& W, std::size_t k, const Options& options, const Result& result, Report& report)
{
    const std::size_t n = nodeCount(W);
    const std::size_t entries = totalStoredEntries(W);
    const std::size_t requested = threadCount(options.threads, entries);
    // The graph is analysed on a pool of the threads asked for; the solve's
    // pool has no more threads than nodes of positive degree.
    std::optional<ColumnPool> threadPool;
    threadPool.emplace(std::min({requested, std::max<std::size_t>(n, 1), maxThreads}));
    const Graph g = analyseGraph(W, *threadPool);
    report = Report{};
    report.components = g.components();
    if (result.component != nullptr)
        for (std::size_t j = 0; j < n; ++j) result.component[j] = static_cast<double>(g.component[j] + 1);

    const std::size_t nullCount = std::min(k, g.components());
    nullVectors(g, nullCount, result.Y);
    std::fill(result.lambda, result.lambda + nullCount, 0.0);
    if (result.residual != nullptr) std::fill(result.residual, result.residual + nullCount, 0.0);
    const std::size_t nev = k - nullCount; // at most n - components, the dimension of the complement
    if (nev == 0) return Status::converged;

    std::size_t positiveNodes = 0;
    for (double d : g.degree) positiveNodes += d > 0;
    const std::size_t threads = std::min({requested, positiveNodes, maxThreads});
    const std::function<void()> poll = [&] {
        if (options.interrupted != nullptr && options.interrupted(options.interruptContext))
            throw detail::Interrupted{};
    };
    try {
        if (std::max<std::size_t>(threads, 1) != threadPool->parts()) {
            threadPool.reset();
            threadPool.emplace(threads);
        }
        ColumnPool& pool = *threadPool;
        report.threads = pool.parts();
        const std::vector<std::size_t> ranges = balancedRanges(W, pool.parts());

        // The small components, solved densely; the large ones ("rest") in
        // gr: g, or where some are small its copy with their degrees zero.
        const pieces::Pieces small = pieces::solveSmall(W, g, nev, pool);
        if (!small.converged) return Status::notConverged;
        std::size_t restPositive = 0;
        for (std::size_t C = 0; C < g.positive; ++C) if (small.nodes[C].empty()) ++restPositive;
        std::optional<Graph> withoutSmall;
        std::size_t m = positiveNodes; // gr's nodes of positive degree
        if (restPositive < g.positive) {
            withoutSmall = g;
            for (std::size_t j = 0; j < n; ++j)
                if (g.component[j] < g.positive && !small.nodes[g.component[j]].empty()) {
                    m -= g.degree[j] > 0;
                    withoutSmall->degree[j] = 0;
                }
        }
        const Graph& gr = withoutSmall ? *withoutSmall : g;
        const std::size_t restComplement = m - restPositive;
        const std::size_t restNev = std::min(nev, restComplement);

        // Where no small component has a vector, the rest's vectors are the
        // result's, solved in place (no n-by-nev copy beside the solver's).
        double* const Yn = result.Y + n * nullCount; // n-by-nev: the vectors of positive lambda
        const bool inPlace = small.pairs.empty() && restNev == nev;
        std::vector<double> restY(inPlace ? 0 : n * restNev, 0.0); // n-by-restNev
        std::vector<double> restLambda(restNev), restResidual(restNev);
        double* const Yrest = inPlace ? Yn : restY.data();
        if (restNev > 0) {
            if (!detail::restVectors(W, g, gr, m, restComplement, restNev, options, pool, ranges, poll, Yrest,
                                     restLambda.data(), restResidual.data(), report))
                return Status::notConverged;
        } else {
            report.method = Path::dense;
        }

        // The nev smallest of both, the rest's first where lambda ties.
        if (!inPlace) std::fill(Yn, Yn + n * nev, 0.0);
        std::size_t fromRest = 0, fromSmall = 0;
        for (std::size_t t = 0; t < nev; ++t) {
            const bool takeRest = fromRest < restNev && (fromSmall == small.pairs.size() ||
                                                         restLambda[fromRest] <= small.pairs[fromSmall].lambda);
            double* const y = Yn + n * t;
            if (takeRest) {
                if (!inPlace)
                    std::copy(Yrest + n * fromRest, Yrest + n * (fromRest + 1), y);
                result.lambda[nullCount + t] = restLambda[fromRest];
                if (result.residual != nullptr) result.residual[nullCount + t] = restResidual[fromRest];
                ++fromRest;
            } else {
                const pieces::Pair& pair = small.pairs[fromSmall++];
                const std::vector<std::size_t>& node = small.nodes[pair.component];
                for (std::size_t i = 0; i < node.size(); ++i) y[node[i]] = small.values[pair.offset + i];
            }
        }
        if (fromSmall > 0) {
            std::vector<double> residual(nev);
            if (!detail::finishVectors(W, g, pool, ranges, options.tol, nev, Yn, result.lambda + nullCount,
                                       residual.data(), report.products))
                return Status::notConverged;
            if (result.residual != nullptr) std::copy(residual.begin(), residual.end(), result.residual + nullCount);
        }
        return Status::converged;
    } catch (const detail::Interrupted&) {
        return Status::interrupted;
    }
}

} // namespace torvanel::ncut
