// The grid store against W built the old way: gridPattern's pattern made by
// brute force (every pixel p of the image tested for dc^2 + dr^2 <= r^2, in
// increasing order) and weighed by the existing kernels (buildAffinity,
// buildColourAffinity, buildContourAffinity and the product of the last
// two), with both index types. Column by column the store's entries must
// have the same rows and the same bits; its degrees and block products must
// match a dense reference and, bit for bit, the eigensolver's passes over
// the compressed-column W (analyseGraph's degrees, the multigrid's
// columnPass); and everything must have the same bits on 1 and 4 threads.
#include "gridView.hpp"
#include "gridWeights.hpp"
#include "multigridLevel.hpp"
#include "ncutEigs.hpp"
#include "ncutPartition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using torvanel::AffinityMatrix;
using torvanel::IndexPair;
using torvanel::grid::ColumnPool;
using torvanel::grid::GridWeights;

struct Image {
    std::size_t M, N;
    double r;
};

// Odd sizes: a row, a column, a single pixel, smaller than the radius,
// radius 0, non-integer radii (sqrt(5) rounded up to include (1, 2) or not).
const Image images[] = {
    {1, 9, 2.5}, {8, 1, 3}, {1, 1, 4}, {3, 4, 5}, {6, 5, 0}, {7, 6, 1.5},
    {9, 11, 2.236}, {9, 11, 2.2361}, {13, 10, 3.9}, {16, 17, 5}, {12, 7, 30},
};

std::string describe(const Image& im)
{
    std::ostringstream s;
    s << im.M << "x" << im.N << " r " << im.r;
    return s.str();
}

struct Pattern {
    std::vector<std::uint32_t> Ir, Jc;
};

// Every pair with dc^2 + dr^2 <= r^2, each column's rows increasing.
Pattern discPattern(const Image& im)
{
    Pattern P;
    const std::size_t n = im.M * im.N;
    for (std::size_t j = 0; j < n; ++j) {
        P.Jc.push_back(static_cast<std::uint32_t>(P.Ir.size()));
        const double cj = static_cast<double>(j / im.M), rj = static_cast<double>(j % im.M);
        for (std::size_t p = 0; p < n; ++p) {
            const double dc = static_cast<double>(p / im.M) - cj, dr = static_cast<double>(p % im.M) - rj;
            if (dc * dc + dr * dr <= im.r * im.r) P.Ir.push_back(static_cast<std::uint32_t>(p));
        }
    }
    P.Jc.push_back(static_cast<std::uint32_t>(P.Ir.size()));
    return P;
}

template <typename Index>
struct Sparse {
    std::vector<Index> Jc, Ir;
    std::vector<double> Pr;

    explicit Sparse(const Pattern& P) : Jc(P.Jc.size()), Ir(P.Ir.size()), Pr(P.Ir.size()) {}
    AffinityMatrix<Index> result() { return {Pr.data(), Ir.data(), Jc.data(), Pr.size()}; }
};

IndexPair indexPair(const Pattern& P) { return {P.Ir.data(), P.Ir.size(), P.Jc.data(), P.Jc.size()}; }

std::uint64_t bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The weights of each kind on one image, as W and as the store.
enum class Kind { grey, colour, contour, colourContour };
const char* name(Kind kind)
{
    switch (kind) {
    case Kind::grey: return "grey";
    case Kind::colour: return "colour";
    case Kind::contour: return "contour";
    case Kind::colourContour: return "colour .* contour";
    }
    return "";
}

struct Inputs {
    std::vector<double> grey, rgb, Pb;
    std::vector<torvanel::colour::Lab> lab;
};

// Random values with repeats (equal neighbours give exponents of distance alone).
Inputs inputs(const Image& im, unsigned seed)
{
    const std::size_t n = im.M * im.N;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Inputs in;
    for (std::size_t p = 0; p < n; ++p) in.grey.push_back(p % 5 == 0 ? 0.5 : unit(random));
    for (std::size_t p = 0; p < 3 * n; ++p) in.rgb.push_back(p % 7 == 0 ? 0.25 : unit(random));
    for (std::size_t p = 0; p < n; ++p) in.Pb.push_back(p % 3 == 0 ? 0.0 : unit(random));
    in.lab = torvanel::colour::labImage(torvanel::colour::ColourImage<double>{im.M, im.N, in.rgb.data()});
    return in;
}

// Sigmas: ordinary ones, and narrow ones under which many weights underflow to 0.
struct Sigmas {
    double spatial, intensity, colour, contour;
};
const Sigmas sigmaSets[] = {{3.0, 0.2, 20.0, 0.1}, {0.7, 0.02, 1.0, 0.002}};

template <typename Index>
Sparse<Index> oldW(Kind kind, const Image& im, const Pattern& P, const Inputs& in, const Sigmas& s)
{
    using namespace torvanel;
    Sparse<Index> W(P);
    if (kind == Kind::grey) {
        buildAffinity<Index, double>(PixelGrid<double>{im.M, im.N, in.grey.data()}, indexPair(P), s.spatial,
                                     s.intensity, W.result());
    } else if (kind == Kind::colour) {
        colour::buildColourAffinity<Index>(in.lab, im.M, im.N, indexPair(P), s.spatial, s.colour, W.result());
    } else if (kind == Kind::contour) {
        boundary::buildContourAffinity<Index>(in.Pb.data(), im.M, im.N, indexPair(P), s.contour, W.result(), 2);
    } else {
        W = oldW<Index>(Kind::colour, im, P, in, s);
        const Sparse<Index> C = oldW<Index>(Kind::contour, im, P, in, s);
        for (std::size_t k = 0; k < W.Pr.size(); ++k) W.Pr[k] *= C.Pr[k];
    }
    return W;
}

GridWeights store(Kind kind, const Image& im, const Inputs& in, const Sigmas& s, ColumnPool& pool)
{
    using namespace torvanel::grid;
    switch (kind) {
    case Kind::grey:
        return greyWeights(torvanel::PixelGrid<double>{im.M, im.N, in.grey.data()}, im.r, s.spatial, s.intensity,
                           pool);
    case Kind::colour: return colourWeights(in.lab, im.M, im.N, im.r, s.spatial, s.colour, pool);
    case Kind::contour: return contourWeights(in.Pb.data(), im.M, im.N, im.r, s.contour, pool);
    case Kind::colourContour:
        return colourContourWeights(in.lab, in.Pb.data(), im.M, im.N, im.r, s.spatial, s.colour, s.contour, pool);
    }
    return {};
}

const Kind kinds[] = {Kind::grey, Kind::colour, Kind::contour, Kind::colourContour};

// Column j of the store, read by forEachEntry and by forEachRun<Index>, is
// column j of W: the same rows, the same weights' bits. The store's places
// of pairs that fall off the image hold 0.
template <typename Index>
void expectSameColumns(const GridWeights& G, const Sparse<Index>& W, const std::string& what)
{
    const torvanel::grid::Stencil& s = G.stencil;
    for (std::size_t q = 0; q < G.n; ++q)
        for (std::size_t o = 0; o < s.half(); ++o) {
            const std::int64_t rq = static_cast<std::int64_t>(q % s.rows), cq = static_cast<std::int64_t>(q / s.rows);
            if (!s.inside(rq, cq, s.half() + 1 + o)) {
                ASSERT_EQ(G.values[q * G.stride + 1 + o], 0.0) << what << ", pixel " << q << ", offset " << o;
            }
        }
    for (std::size_t j = 0; j + 1 < W.Jc.size(); ++j) {
        std::vector<std::size_t> rows, runRows;
        std::vector<double> weights, runWeights;
        torvanel::grid::forEachEntry(G, j, [&](std::size_t p, double w) {
            rows.push_back(p);
            weights.push_back(w);
        });
        torvanel::grid::forEachRun<Index>(G, j, [&](const Index* r, const double* w, std::size_t count) {
            runRows.insert(runRows.end(), r, r + count);
            runWeights.insert(runWeights.end(), w, w + count);
        });
        const std::size_t k0 = static_cast<std::size_t>(W.Jc[j]), k1 = static_cast<std::size_t>(W.Jc[j + 1]);
        ASSERT_EQ(rows.size(), k1 - k0) << what << ", column " << j;
        ASSERT_EQ(torvanel::grid::storedEntries(G, j), k1 - k0) << what << ", column " << j;
        ASSERT_EQ(runRows, rows) << what << ", column " << j;
        for (std::size_t k = k0; k < k1; ++k) {
            ASSERT_EQ(rows[k - k0], static_cast<std::size_t>(W.Ir[k])) << what << ", column " << j;
            ASSERT_EQ(bits(weights[k - k0]), bits(W.Pr[k]))
                << what << ", W(" << W.Ir[k] << ", " << j << "): " << weights[k - k0] << " against " << W.Pr[k];
            ASSERT_EQ(bits(runWeights[k - k0]), bits(W.Pr[k])) << what << ", run of column " << j;
        }
    }
}

template <typename Index>
void checkWeights()
{
    ColumnPool pool(3);
    for (const Image& im : images) {
        const Pattern P = discPattern(im);
        const Inputs in = inputs(im, static_cast<unsigned>(im.M * 131 + im.N));
        for (const Sigmas& s : sigmaSets)
            for (Kind kind : kinds) {
                const std::string what = describe(im) + ", " + name(kind) + ", spatialSigma " + std::to_string(s.spatial);
                expectSameColumns(store(kind, im, in, s, pool), oldW<Index>(kind, im, P, in, s), what);
            }
    }
}

TEST(GridWeights, EntriesAreTheKernelsBitForBitSizeT) { checkWeights<std::size_t>(); }
TEST(GridWeights, EntriesAreTheKernelsBitForBitInt64) { checkWeights<std::int64_t>(); }

// The stencil's offsets against the disc test, in gridPattern's order.
TEST(GridWeights, StencilIsTheDiscInPatternOrder)
{
    for (const Image& im : images) {
        const torvanel::grid::Stencil s = torvanel::grid::stencil(im.M, im.N, im.r);
        std::vector<std::pair<std::int64_t, std::int64_t>> expected; // (dc, dr)
        for (std::int64_t dc = -static_cast<std::int64_t>(im.N) + 1; dc < static_cast<std::int64_t>(im.N); ++dc)
            for (std::int64_t dr = -static_cast<std::int64_t>(im.M) + 1; dr < static_cast<std::int64_t>(im.M); ++dr)
                if (static_cast<double>(dc * dc + dr * dr) <= im.r * im.r) expected.push_back({dc, dr});
        std::vector<std::pair<std::int64_t, std::int64_t>> got;
        for (const auto& o : s.offsets) got.push_back({o.dc, o.dr});
        EXPECT_EQ(got, expected) << describe(im);
    }
}

// X: n-by-b node-major, values of both signs.
std::vector<double> block(std::size_t n, std::size_t b, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> X(n * b);
    for (double& x : X) x = value(random);
    return X;
}

const std::size_t widths[] = {1, 3, 4, 5, 8, 12, 16, 17, 32};

// Y = W X and d = W 1 against the dense W (a product within rounding, the
// degrees' row-order sums exactly), against the eigensolver's passes over
// the compressed-column W bit for bit, and the same bits on 1 and 4 threads
// (the store built on each, too).
TEST(GridWeights, ProductAndDegreesMatchDenseAndCompressedColumnPasses)
{
    namespace mg = torvanel::ncut::multigrid;
    ColumnPool one(1), four(4);
    const Sigmas s = sigmaSets[0];
    for (const Image& im : images) {
        const std::size_t n = im.M * im.N;
        const Pattern P = discPattern(im);
        const Inputs in = inputs(im, static_cast<unsigned>(im.M + 7 * im.N));
        for (Kind kind : kinds) {
            const std::string what = describe(im) + ", " + name(kind);
            Sparse<std::int64_t> W = oldW<std::int64_t>(kind, im, P, in, s);
            const GridWeights G1 = store(kind, im, in, s, one), G4 = store(kind, im, in, s, four);
            ASSERT_EQ(G1.values.size(), G4.values.size()) << what;
            ASSERT_EQ(std::memcmp(G1.values.data(), G4.values.data(), G1.values.size() * sizeof(double)), 0) << what;

            std::vector<double> dense(n * n, 0.0); // dense(p, j) at j*n + p
            for (std::size_t j = 0; j < n; ++j)
                for (std::int64_t k = W.Jc[j]; k < W.Jc[j + 1]; ++k)
                    dense[j * n + static_cast<std::size_t>(W.Ir[static_cast<std::size_t>(k)])] = W.Pr[static_cast<std::size_t>(k)];

            std::vector<double> d1(n), d4(n);
            torvanel::grid::degrees(G1, one, d1.data());
            torvanel::grid::degrees(G4, four, d4.data());
            const torvanel::ncut::SparseSymmetric<std::int64_t> view{n, W.Jc.data(), W.Ir.data(), W.Pr.data()};
            const torvanel::ncut::Graph graph = torvanel::ncut::analyseGraph(view, four);
            for (std::size_t j = 0; j < n; ++j) {
                double d = 0;
                for (std::size_t p = 0; p < n; ++p) d += dense[j * n + p];
                ASSERT_EQ(bits(d1[j]), bits(d)) << what << ", degree " << j;
                ASSERT_EQ(bits(d4[j]), bits(d)) << what << ", degree " << j << " on 4 threads";
                ASSERT_EQ(bits(graph.degree[j]), bits(d)) << what << ", analyseGraph's degree " << j;
            }

            mg::FineLevel<torvanel::ncut::SparseSymmetric<std::int64_t>> level;
            level.n = n;
            level.W = view;
            level.ranges = mg::levelRanges(mg::matrix(level), four.parts());
            for (std::size_t b : widths) {
                const std::vector<double> X = block(n, b, static_cast<unsigned>(b + n));
                std::vector<double> Y1(n * b), Y4(n * b), Yc(n * b);
                torvanel::grid::product(G1, one, X.data(), b, Y1.data());
                torvanel::grid::product(G4, four, X.data(), b, Y4.data());
                mg::columnPass(level, four, X.data(), b, [&](std::size_t j, const double* wx) {
                    for (std::size_t t = 0; t < b; ++t) Yc[j * b + t] = wx[t];
                });
                for (std::size_t j = 0; j < n; ++j)
                    for (std::size_t t = 0; t < b; ++t) {
                        long double y = 0, size = 0;
                        for (std::size_t p = 0; p < n; ++p) {
                            y += static_cast<long double>(dense[j * n + p]) * X[p * b + t];
                            size += std::fabs(static_cast<long double>(dense[j * n + p]) * X[p * b + t]);
                        }
                        const std::size_t i = j * b + t;
                        const std::string at = what + ", b " + std::to_string(b) + ", Y(" + std::to_string(j) + ", " +
                                               std::to_string(t) + ")";
                        ASSERT_LE(std::fabs(static_cast<long double>(Y1[i]) - y), static_cast<long double>(n) * 0x1p-52L * size) << at;
                        ASSERT_EQ(bits(Y1[i]), bits(Yc[i])) << at << ": store " << Y1[i] << ", compressed column " << Yc[i];
                        ASSERT_EQ(bits(Y4[i]), bits(Y1[i])) << at << " on 4 threads";
                    }
            }
        }
    }
}

} // namespace

// The eigensolver and the partition over the store's view give the bits of
// the same runs over the compressed-column W: the same entries come in the
// same order, so every sum is the same. Images large enough for LOBPCG and
// a multigrid of several levels; the partition's segments read the store
// through subset views.
struct ViewCase {
    Image im;
    Kind kind;
    std::size_t threads;
};
const ViewCase viewCases[] = {
    {{40, 56, 3}, Kind::grey, 1},          {{40, 56, 3}, Kind::grey, 3},
    {{37, 45, 2.5}, Kind::colourContour, 3}, {{1, 300, 4}, Kind::grey, 2},
    {{64, 70, 5}, Kind::colour, 4},
};

// A grey level of two halves and a disc, with noise: segments to find.
Inputs structuredInputs(const Image& im, unsigned seed)
{
    Inputs in = inputs(im, seed);
    for (std::size_t p = 0; p < im.M * im.N; ++p) {
        const double r = static_cast<double>(p % im.M), c = static_cast<double>(p / im.M);
        const double dr = r - 0.5 * static_cast<double>(im.M), dc = c - 0.3 * static_cast<double>(im.N);
        const double level = (c > 0.6 * static_cast<double>(im.N) ? 0.7 : 0.2) + (dr * dr + dc * dc < 100 ? 0.25 : 0);
        in.grey[p] = level + 0.05 * in.grey[p];
        for (std::size_t ch = 0; ch < 3; ++ch) in.rgb[p + ch * im.M * im.N] = level + 0.05 * in.rgb[p + ch * im.M * im.N];
        in.Pb[p] = 0.1 * in.Pb[p];
    }
    in.lab = torvanel::colour::labImage(torvanel::colour::ColourImage<double>{im.M, im.N, in.rgb.data()});
    return in;
}

TEST(GridView, SolveAndPartitionGiveTheBitsOfTheCompressedColumnW)
{
    using torvanel::ncut::SparseSymmetric;
    namespace ncut = torvanel::ncut;
    namespace partition = torvanel::partition;
    const Sigmas s = {3.0, 0.2, 20.0, 0.1};
    for (const ViewCase& vc : viewCases) {
        const Image& im = vc.im;
        const std::string what = describe(im) + ", " + name(vc.kind) + ", " + std::to_string(vc.threads) + " threads";
        const std::size_t n = im.M * im.N, k = 5;
        const Inputs in = structuredInputs(im, 11);
        const Pattern P = discPattern(im);
        const Sparse<std::size_t> W = oldW<std::size_t>(vc.kind, im, P, in, s);
        ColumnPool pool(vc.threads);
        const GridWeights G = store(vc.kind, im, in, s, pool);
        const SparseSymmetric<std::size_t> csc{n, W.Jc.data(), W.Ir.data(), W.Pr.data()};
        const torvanel::grid::GridView<std::size_t> grid = torvanel::grid::wholeView<std::size_t>(G);

        ncut::Options o;
        o.threads = vc.threads;
        std::vector<double> Y[2], lambda[2];
        ncut::Report report[2];
        for (int v = 0; v < 2; ++v) {
            Y[v].assign(n * k, 0.0);
            lambda[v].assign(k, 0.0);
            const ncut::Result result{Y[v].data(), lambda[v].data()};
            const ncut::Status status = v == 0 ? ncut::solve(csc, k, o, result, report[v])
                                               : ncut::solve(grid, k, o, result, report[v]);
            ASSERT_EQ(status, ncut::Status::converged) << what << (v == 0 ? ", W" : ", store");
        }
        ASSERT_EQ(report[1].products, report[0].products) << what;
        for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(bits(lambda[1][i]), bits(lambda[0][i])) << what << ", lambda " << i;
        for (std::size_t i = 0; i < n * k; ++i) ASSERT_EQ(bits(Y[1][i]), bits(Y[0][i])) << what << ", Y entry " << i;

        for (const partition::Method method : {partition::Method::recursive, partition::Method::automatic}) {
            partition::Options po;
            po.maxSegments = 4;
            po.maxNcut = 1;
            po.solve.threads = vc.threads;
            std::vector<double> labels[2];
            partition::Report pr[2];
            partition::Choice choice[2];
            for (int v = 0; v < 2; ++v) {
                labels[v].assign(n, 0.0);
                const double* start = Y[0].data() + n;
                const partition::Status status =
                    v == 0 ? partition::ncutPartition(csc, start, k - 1, nullptr, po, method, labels[v].data(), pr[v], choice[v])
                           : partition::ncutPartition(grid, start, k - 1, nullptr, po, method, labels[v].data(), pr[v], choice[v]);
                ASSERT_EQ(status, partition::Status::done) << what;
            }
            ASSERT_GE(pr[0].segments, 2u) << what << ": nothing to compare";
            ASSERT_EQ(labels[1], labels[0]) << what << ", method " << int(method);
            ASSERT_EQ(bits(pr[1].ncut), bits(pr[0].ncut)) << what << ", method " << int(method);
            ASSERT_EQ(pr[1].products, pr[0].products) << what << ", method " << int(method);
        }
    }
}
