// The recursive bipartition against a plain reference that copies each
// segment's W(S, S) and solves it on its own, one segment after another (the
// way the m-code did), its preconditioner on the whole graph's coarsening: the labels, cuts and k-way cut must agree bit for
// bit, for any thread count. Also: an interrupt stops it.
#include "recursiveBipartition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using torvanel::ncut::SparseSymmetric;
namespace partition = torvanel::partition;

// A symmetric W in compressed-column form built from weighted pairs.
struct Csc {
    std::size_t n = 0;
    // Column j's entries sit at Jc[j] up to but not including Jc[j + 1] in Ir (row) and Pr
    // (weight), so Jc holds n + 1 offsets and an empty column repeats one.
    std::vector<std::int64_t> Jc, Ir;
    std::vector<double> Pr;

    // Hands out raw pointers into this object's vectors, so the Csc must outlive the view and stay
    // unchanged while it is in use.
    SparseSymmetric<std::int64_t> view() const { return {n, Jc.data(), Ir.data(), Pr.data()}; }
};

// Each unordered pair may appear in w once, either way round, and is mirrored here: a weight at
// {0, 2} becomes row 0 of column 2 and row 2 of column 0. Giving both {0, 2} and {2, 0} would
// store the entry twice.
Csc fromPairs(std::size_t n, const std::map<std::pair<std::size_t, std::size_t>, double>& w)
{
    std::vector<std::vector<std::pair<std::size_t, double>>> cols(n);
    for (const auto& [pj, v] : w) {
        cols[pj.second].push_back({pj.first, v});
        // A diagonal entry is its own mirror, so it is pushed once only.
        if (pj.first != pj.second) cols[pj.first].push_back({pj.second, v});
    }
    Csc C;
    C.n = n;
    C.Jc.push_back(0);
    for (auto& col : cols) {
        // Makes the rows ascend within the column whichever end of a pair its key names first.
        std::sort(col.begin(), col.end());
        for (const auto& [p, v] : col) {
            C.Ir.push_back(std::int64_t(p));
            C.Pr.push_back(v);
        }
        C.Jc.push_back(std::int64_t(C.Ir.size()));
    }
    return C;
}

// Grids side by side (none joined to another), radius 2, of piecewise
// constant intensities plus noise: regions to find. Some nodes isolated.
Csc image(const std::vector<std::pair<std::size_t, std::size_t>>& grids, std::uint32_t seed, std::size_t isolated)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.03);
    std::map<std::pair<std::size_t, std::size_t>, double> w;
    std::size_t base = 0;
    for (const auto& [R, C] : grids) {
        std::vector<double> I(R * C);
        // The left third is at 0, the rest at 0.5 above and 1 below. For 48 by 60 that is columns
        // 0 to 19, then rows 0 to 23 and rows 24 to 47 of the other columns.
        for (std::size_t c = 0; c < C; ++c)
            for (std::size_t r = 0; r < R; ++r)
                I[r + R * c] = (c < C / 3 ? 0.0 : (r < R / 2 ? 0.5 : 1.0)) + noise(rng);
        // Signed counters, since r + dr can fall below zero and must compare as negative.
        for (long c = 0; c < long(C); ++c)
            for (long r = 0; r < long(R); ++r) {
                const std::size_t j = std::size_t(r) + R * std::size_t(c);
                // Visits half of the neighbourhood, the node itself included (dc = 0 with dr >= 0,
                // then the columns to the right), because fromPairs adds the mirrored half.
                for (long dc = 0; dc <= 2; ++dc)
                    for (long dr = -2; dr <= 2; ++dr) {
                        if ((dc == 0 && dr < 0) || dc * dc + dr * dr > 4 || c + dc >= long(C) || r + dr < 0 ||
                            r + dr >= long(R))
                            continue;
                        const std::size_t p = std::size_t(r + dr) + R * std::size_t(c + dc);
                        const double d = I[p] - I[j];
                        // Noise aside, vertical neighbours on one level get exp(-0.25), about
                        // 0.78, while a step of 0.5 multiplies the weight by exp(-25), about
                        // 1e-11. Region borders are therefore very cheap to cut, yet the grid
                        // stays connected.
                        w[{base + j, base + p}] = std::exp(-double(dc * dc + dr * dr) / 4 - d * d / 0.01);
                    }
            }
        // The next grid's nodes are numbered after this one's and no pair spans the two, so each
        // grid is a separate component.
        base += R * C;
    }
    // The isolated nodes come last and have empty columns, without even a diagonal entry, so their
    // volume is zero.
    return fromPairs(base + isolated, w);
}

// W(S, S) with node S[i] renumbered i: for S = {2, 5, 7}, row 5 becomes row 1. S must ascend, or
// the copy's rows would not ascend within a column.
Csc copyOf(const Csc& W, const std::vector<std::size_t>& S)
{
    // W.n marks a node outside S; no real place can reach it.
    std::vector<std::size_t> place(W.n, W.n);
    for (std::size_t i = 0; i < S.size(); ++i) place[S[i]] = i;
    Csc C;
    C.n = S.size();
    C.Jc.push_back(0);
    for (const std::size_t c : S) {
        // Weights to nodes outside S are dropped, so volumes and cuts taken on the copy are
        // relative to the segment and not to the whole graph.
        for (std::size_t k = std::size_t(W.Jc[c]); k < std::size_t(W.Jc[c + 1]); ++k)
            if (place[std::size_t(W.Ir[k])] < W.n) {
                C.Ir.push_back(std::int64_t(place[std::size_t(W.Ir[k])]));
                C.Pr.push_back(W.Pr[k]);
            }
        C.Jc.push_back(std::int64_t(C.Ir.size()));
    }
    return C;
}

struct Solved {
    // Y is n-by-2 by columns: the trivial vector, then the one that is swept. The component labels
    // are doubles counting from 1.
    std::vector<double> Y, component;
    std::size_t components = 0;
};

// The whole graph's coarsening, which serves each segment's preconditioner
// restricted to the segment's nodes.
torvanel::ncut::multigrid::Coarsening coarseningOf(const Csc& W)
{
    torvanel::ncut::ColumnPool serial(1);
    const torvanel::ncut::Graph g = torvanel::ncut::analyseGraph(W.view(), serial);
    return torvanel::ncut::multigrid::Hierarchy<SparseSymmetric<std::int64_t>>(W.view(), g.degree, serial, {}, [] {}).coarsening();
}

// The solve of a copy C of W(S, S), S (W's nodes) on W's coarsening.
Solved solveCopy(const Csc& C, const std::vector<double>& start, std::size_t q, double tol,
                 const torvanel::ncut::multigrid::Coarsening& coarsening, const std::vector<std::size_t>& S)
{
    Solved s;
    s.Y.assign(C.n * 2, 0);
    s.component.assign(C.n, 0);
    std::vector<double> lambda(2);
    torvanel::ncut::Options o;
    o.tol = tol;
    // With q = 0 the solve gets no start vectors, and start may be empty.
    o.start = q > 0 ? start.data() : nullptr;
    o.startCount = q;
    o.coarsening = &coarsening;
    // Row i of C is node S[i] of W; this map ties the copy's rows to the whole graph's coarsening.
    o.coarseningNode = S.data();
    torvanel::ncut::Report report;
    // A solve that does not converge marks the test failed but execution goes on, as ASSERT cannot
    // be used in a function that returns a value.
    EXPECT_EQ(torvanel::ncut::solve(C.view(), 2, o,
                                    torvanel::ncut::Result{s.Y.data(), lambda.data(), s.component.data(), nullptr},
                                    report),
              torvanel::ncut::Status::converged);
    s.components = report.components;
    return s;
}

// The reference: the split of segment S (W's nodes, ascending) on its copy.
struct RefSplit {
    std::vector<char> side;
    // Infinity means no admissible split; it fails every comparison with maxNcut, so such a
    // segment is never divided.
    double ncut = std::numeric_limits<double>::infinity();
};

// The sum of cut / vol over both sides: cuts of 2 with volumes 10 and 5 give 0.2 + 0.4 = 0.6. A
// side of zero volume, such as isolated nodes only, adds 0 instead of dividing by zero.
double twoWay(const Csc& C, const std::vector<char>& side)
{
    double cut[2] = {0, 0}, vol[2] = {0, 0};
    for (std::size_t j = 0; j < C.n; ++j)
        for (std::size_t k = std::size_t(C.Jc[j]); k < std::size_t(C.Jc[j + 1]); ++k) {
            const int a = side[j] ? 1 : 0;
            vol[a] += C.Pr[k];
            if (side[std::size_t(C.Ir[k])] != side[j]) cut[a] += C.Pr[k];
        }
    return (vol[0] != 0 ? cut[0] / vol[0] : 0) + (vol[1] != 0 ? cut[1] / vol[1] : 0);
}

// Three ways to a split: a connected segment is swept along its second vector, a disconnected one
// is divided between its components at no cost, and if no such division respects minSize the
// largest component is swept alone. If known is given, it must be indexed like S, and it replaces
// the solve.
RefSplit refSplit(const Csc& W, const std::vector<std::size_t>& S, const Solved* known, const std::vector<double>& start,
                  std::size_t q, double tol, std::size_t minSize, const torvanel::ncut::multigrid::Coarsening& coarsening)
{
    RefSplit out;
    out.side.assign(S.size(), 0);
    // Two sides of minSize nodes need at least 2 * minSize: a 20x20 grid with minSize 300 has 400
    // nodes, short of 600, and stays whole.
    if (S.size() < 2 * minSize) return out;
    const Csc C = copyOf(W, S);
    const auto rows = [&](const std::vector<std::size_t>& nodes) {
        // start holds q columns of W.n values; this picks the rows of the given nodes and keeps
        // the column layout, now nodes.size() long.
        std::vector<double> r(nodes.size() * q);
        for (std::size_t t = 0; t < q; ++t)
            for (std::size_t i = 0; i < nodes.size(); ++i) r[nodes.size() * t + i] = start[W.n * t + nodes[i]];
        return r;
    };
    const Solved s = known != nullptr ? *known : solveCopy(C, rows(S), q, tol, coarsening, S);
    if (s.components == 1) {
        torvanel::ncut::ColumnPool pool(1);
        out.ncut = torvanel::ncut::sweepCut(C.view(), s.Y.data() + C.n, minSize, out.side.data(), pool).ncut;
        return out;
    }
    std::vector<std::size_t> sizes(s.components, 0);
    for (const double c : s.component) ++sizes[std::size_t(c) - 1];
    long best = -1;
    std::size_t taken = 0, balance = 0;
    // Tries components 1 to m + 1 against the rest and keeps the most even admissible division,
    // the first one on a tie. With sizes 1440, 900 and five of 1 and minSize 20, m = 0 leaves 905
    // on the smaller side and is taken; m = 1 leaves only 5 and is refused.
    for (std::size_t m = 0; m + 1 < sizes.size(); ++m) {
        taken += sizes[m];
        if (taken >= minSize && S.size() - taken >= minSize && (best < 0 || std::min(taken, S.size() - taken) > balance)) {
            best = long(m);
            balance = std::min(taken, S.size() - taken);
        }
    }
    if (best >= 0) {
        for (std::size_t i = 0; i < S.size(); ++i) out.side[i] = s.component[i] <= double(best + 1);
        // No weight joins different components, so this cut is exactly zero.
        out.ncut = 0;
        return out;
    }
    // Reached when, say, components of 2500 and 9 nodes meet minSize 20: 9 nodes cannot form a
    // side, so the 2500 are split by themselves.
    const std::size_t largest = std::size_t(std::max_element(sizes.begin(), sizes.end()) - sizes.begin()) + 1;
    std::vector<std::size_t> inPiece, pieceNodes;
    for (std::size_t i = 0; i < S.size(); ++i)
        if (std::size_t(s.component[i]) == largest) {
            inPiece.push_back(i);
            pieceNodes.push_back(S[i]);
        }
    if (inPiece.size() < 2 * minSize) return out;
    const Csc P = copyOf(W, pieceNodes);
    const Solved ps = solveCopy(P, rows(pieceNodes), q, tol, coarsening, pieceNodes);
    std::vector<char> pieceSide(P.n);
    torvanel::ncut::ColumnPool pool(1);
    if (!(torvanel::ncut::sweepCut(P.view(), ps.Y.data() + P.n, minSize, pieceSide.data(), pool).ncut <
          std::numeric_limits<double>::infinity()))
        return out;
    // Nodes of the smaller components keep side 0. The cut is then recounted over the whole
    // segment, because their weights add to side 0's volume, which the sweep of the piece alone
    // did not see.
    for (std::size_t i = 0; i < inPiece.size(); ++i) out.side[inPiece[i]] = pieceSide[i];
    out.ncut = twoWay(C, out.side);
    return out;
}

// Greedy recursion: split the segment with the lowest cut, number the leaving side as the next
// segment, then work out splits for both halves. The cuts accepted are appended to ncuts in order.
std::vector<double> reference(const Csc& W, const std::vector<double>& start, std::size_t q,
                              const partition::Options& o, std::vector<double>& ncuts)
{
    std::vector<std::vector<std::size_t>> members(o.maxSegments);
    for (std::size_t j = 0; j < W.n; ++j) members[0].push_back(j);
    std::vector<RefSplit> splits(o.maxSegments);
    const torvanel::ncut::multigrid::Coarsening coarsening = coarseningOf(W);
    {
        // The whole graph's own vector and pieces give the first split.
        Solved whole;
        // Only the second column is filled, from the first start vector; refSplit never reads the
        // first.
        whole.Y.assign(2 * W.n, 0);
        std::copy(start.begin(), start.begin() + long(W.n), whole.Y.begin() + long(W.n));
        torvanel::ncut::ColumnPool serial(1);
        const torvanel::ncut::Graph g = torvanel::ncut::analyseGraph(W.view(), serial);
        whole.components = g.components();
        for (const std::size_t c : g.component) whole.component.push_back(double(c + 1));
        // The root uses the solve's own tolerance and q = 0, so if its largest component must be
        // solved alone, that solve begins without start vectors.
        splits[0] = refSplit(W, members[0], &whole, start, 0, o.solve.tol, o.minSize, coarsening);
    }
    std::vector<double> labels(W.n, 1);
    for (std::size_t count = 1; count < o.maxSegments; ++count) {
        std::size_t parent = 0;
        // The strict comparison gives ties to the lower segment number, which decides the labels.
        for (std::size_t s = 1; s < count; ++s)
            if (splits[s].ncut < splits[parent].ncut) parent = s;
        // Written negated so that a cut equal to maxNcut stops the loop too. A two-way cut cannot
        // exceed 2, so the cases with maxNcut 10 stop only at infinity or at maxSegments.
        if (!(splits[parent].ncut < o.maxNcut)) break;
        ncuts.push_back(splits[parent].ncut);
        // Side 0 keeps the parent's number and side 1 takes the new one. Scanning in order keeps
        // both lists ascending, as copyOf needs.
        std::vector<std::size_t> stay, leave;
        for (std::size_t i = 0; i < members[parent].size(); ++i)
            (splits[parent].side[i] ? leave : stay).push_back(members[parent][i]);
        members[parent] = stay;
        members[count] = leave;
        for (const std::size_t j : leave) labels[j] = double(count + 1);
        // Once the last allowed segment exists its splits would never be used, so empty ones stand
        // in and the solves are skipped.
        for (const std::size_t s : {parent, count})
            splits[s] = count + 1 < o.maxSegments
                            ? refSplit(W, members[s], nullptr, start, q, o.segmentTol, o.minSize, coarsening)
                            : RefSplit{};
    }
    return labels;
}

// The whole graph's leading nontrivial vectors, as segmentImage passes them.
std::vector<double> leading(const Csc& W, std::size_t q)
{
    // One vector more than asked for, since the first is the trivial one and is cut off on return.
    std::vector<double> Y(W.n * (q + 1)), lambda(q + 1);
    torvanel::ncut::Report report;
    EXPECT_EQ(torvanel::ncut::solve(W.view(), q + 1, torvanel::ncut::Options{},
                                    torvanel::ncut::Result{Y.data(), lambda.data()}, report),
              torvanel::ncut::Status::converged);
    return std::vector<double>(Y.begin() + long(W.n), Y.end());
}

TEST(RecursiveBipartition, AgreesWithSolvingEachCopy)
{
    struct Case {
        const char* what;
        Csc W;
        std::size_t maxSegments, minSize;
        double maxNcut;
    };
    const std::vector<Case> cases = {
        {"one 48x60 grid of three regions", image({{48, 60}}, 1, 0), 5, 30, 0.15},
        {"one grid, every split allowed", image({{40, 45}}, 2, 0), 7, 4, 10.0},
        // Many small segments: from 3 threads on, most parts solved ahead.
        {"one grid into 20 segments", image({{40, 45}}, 6, 0), 20, 4, 10.0},
        {"two grids apart and isolated nodes", image({{36, 40}, {30, 30}}, 3, 5), 6, 20, 0.15},
        {"a large grid and a small one (piece path)", image({{50, 50}, {3, 3}}, 4, 0), 4, 20, 0.15},
        {"minSize too large for any split", image({{20, 20}}, 5, 0), 4, 300, 0.15},
    };
    for (const Case& c : cases) {
        const std::size_t q = 4;
        const std::vector<double> start = leading(c.W, q);
        partition::Options o;
        o.maxSegments = c.maxSegments;
        o.minSize = c.minSize;
        o.maxNcut = c.maxNcut;
        std::vector<double> refNcuts;
        // The reference does not depend on the thread count, so it is computed once per case.
        const std::vector<double> expected = reference(c.W, start, q, o, refNcuts);
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            o.solve.threads = threads;
            // Starts at -1, which is no valid label, so a node left unwritten shows up in the
            // comparison.
            std::vector<double> labels(c.W.n, -1);
            partition::Report report;
            ASSERT_EQ(partition::recursiveBipartition(c.W.view(), start.data(), q, o, labels.data(), report),
                      partition::Status::done)
                << c.what;
            const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " threads";
            EXPECT_EQ(labels, expected) << what;
            ASSERT_EQ(report.ncuts.size(), refNcuts.size()) << what;
            // Compares bytes, not values, so even a difference in the last bit fails. The size
            // check above must stop the test first, or the index could run past the end.
            for (std::size_t s = 0; s < refNcuts.size(); ++s)
                EXPECT_EQ(0, std::memcmp(&report.ncuts[s], &refNcuts[s], sizeof(double))) << what << ", split " << s;
            EXPECT_EQ(report.segments, refNcuts.size() + 1) << what;

            // The k-way cut from its definition.
            double kway = 0;
            // Here volumes run over the whole graph's columns, unlike the cuts in ncuts, which are
            // relative to the segment being split.
            for (std::size_t s = 1; s <= report.segments; ++s) {
                double cut = 0, vol = 0;
                for (std::size_t j = 0; j < c.W.n; ++j)
                    if (labels[j] == double(s))
                        for (std::size_t k = std::size_t(c.W.Jc[j]); k < std::size_t(c.W.Jc[j + 1]); ++k) {
                            vol += c.W.Pr[k];
                            if (labels[std::size_t(c.W.Ir[k])] != double(s)) cut += c.W.Pr[k];
                        }
                if (vol != 0) kway += cut / vol;
            }
            // A tolerance, not equal bits, as the sums may be added up in another order.
            EXPECT_NEAR(report.ncut, kway, 1e-12 * (1 + kway)) << what;
        }
        if (std::string(c.what).rfind("one 48x60", 0) == 0) {
            // Two accepted splits make three segments.
            EXPECT_GE(refNcuts.size(), 2u) << "the three regions should be found";
        }
    }
}

TEST(RecursiveBipartition, InterruptStopsIt)
{
    const Csc W = image({{60, 60}}, 7, 0);
    const std::vector<double> start = leading(W, 4);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{6}}) {
        partition::Options o;
        o.maxSegments = 6;
        o.minSize = 10;
        // With this maxNcut and a small minSize, the recursion has splits left to make when the
        // stop comes.
        o.maxNcut = 10;
        o.solve.threads = threads;
        int polls = 0;
        // Says go on three times and stop from the fourth poll, counting through the context
        // pointer because a lambda passed this way cannot capture.
        o.solve.interrupted = [](void* context) { return ++*static_cast<int*>(context) > 3; };
        o.solve.interruptContext = &polls;
        std::vector<double> labels(W.n);
        partition::Report report;
        EXPECT_EQ(partition::recursiveBipartition(W.view(), start.data(), 4, o, labels.data(), report),
                  partition::Status::interrupted)
            << threads << " threads";
        // Shows that the interrupted status came after the poll had really asked to stop.
        EXPECT_GT(polls, 3);
    }
}

} // namespace
