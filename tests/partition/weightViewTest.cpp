// ncutPartition over a second weight view (an adjacency list,
// tests/adjacencyView.hpp) against the same graph in compressed columns:
// the recursive method's segments are the view's subsetViews, the k-way
// method reads the view itself, so with the same entries in the same
// order every label and cut has the same bits, on 1 and 3 threads.
#include "../adjacencyView.hpp"
#include "ncutPartition.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using torvanel::partition::Choice;
using torvanel::partition::Method;
using torvanel::partition::Options;
using torvanel::partition::Report;
using torvanel::partition::Status;

struct Outcome {
    Status status = Status::notConverged;
    std::vector<double> labels;
    Report report;
    Choice choice;
};

template <typename View>
Outcome partitionOf(const View& W, const std::vector<double>& start, std::size_t startCount, const double* given,
                    const Options& options, Method method)
{
    Outcome o;
    o.labels.assign(nodeCount(W), -1.0);
    o.status = torvanel::partition::ncutPartition(W, start.data(), startCount, given, options, method, o.labels.data(),
                                                  o.report, o.choice);
    return o;
}

using adjacency::sameBits;

TEST(WeightView, AdjacencyListPartitionsWithTheBitsOfCompressedColumns)
{
    // A 24x30 image, a 4-node path and an isolated node.
    const int M = 24, N = 30;
    const adjacency::Csc csc = adjacency::imageGraph(M, N, 4, 1, 3);
    const adjacency::Columns columns =
        adjacency::columnsOf(csc.n, csc.Jc.data(), csc.Ir.data(), csc.Pr.data());
    const adjacency::View list{&columns, csc.n};
    const auto compressed = csc.view();
    const std::size_t n = csc.n, k = 7;

    // The start: the leading nontrivial vectors (as ncutPartition takes them).
    std::vector<double> Y(n * k), lambda(k);
    torvanel::ncut::Report solved;
    ASSERT_EQ(torvanel::ncut::solve(compressed, k, torvanel::ncut::Options{},
                                    torvanel::ncut::Result{Y.data(), lambda.data()}, solved),
              torvanel::ncut::Status::converged);
    const std::vector<double> start(Y.begin() + std::ptrdiff_t(n), Y.end());
    // An over-segmentation for the k-way method: blocks of 4x5 pixels, the extras one label each.
    std::vector<double> given(n);
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < M; ++r) given[std::size_t(r + M * c)] = 1 + r / 4 + (M / 4) * (c / 5);
    for (std::size_t j = std::size_t(M * N); j < n; ++j) given[j] = given[j - 1] + 1;

    struct Case {
        Method method;
        bool withGiven;
    };
    const Case cases[] = {{Method::recursive, false}, {Method::kway, false}, {Method::kway, true},
                          {Method::automatic, false}};
    for (const Case& c : cases)
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
            const std::string what = "method " + std::to_string(int(c.method)) + (c.withGiven ? ", given" : "") +
                                     ", threads " + std::to_string(threads);
            Options options;
            options.maxSegments = 6;
            options.maxNcut = 0.5;
            options.solve.threads = threads;
            const double* g = c.withGiven ? given.data() : nullptr;
            const Outcome a = partitionOf(compressed, start, k - 1, g, options, c.method);
            const Outcome b = partitionOf(list, start, k - 1, g, options, c.method);
            ASSERT_EQ(a.status, Status::done) << what;
            EXPECT_GE(a.report.segments, 3u) << what << ": too few splits to compare";
            if (c.method != Method::kway) {
                EXPECT_GT(a.report.solves, 0u) << what << ": no segment solved on a subsetView";
            }
            EXPECT_EQ(b.status, a.status) << what;
            EXPECT_TRUE(sameBits(b.labels, a.labels)) << what << ": labels";
            EXPECT_TRUE(sameBits(b.report.ncuts, a.report.ncuts)) << what << ": the splits' cuts";
            EXPECT_TRUE(sameBits(b.report.ncut, a.report.ncut)) << what << ": ncut";
            EXPECT_EQ(b.report.segments, a.report.segments) << what;
            EXPECT_EQ(b.report.products, a.report.products) << what;
            EXPECT_EQ(b.report.solves, a.report.solves) << what;
            EXPECT_EQ(b.choice.method, a.choice.method) << what;
            EXPECT_EQ(b.choice.kwayFromLabels, a.choice.kwayFromLabels) << what;
            EXPECT_TRUE(sameBits(b.choice.recursiveNcut, a.choice.recursiveNcut)) << what;
            EXPECT_TRUE(sameBits(b.choice.kwayNcut, a.choice.kwayNcut)) << what;
        }
}

} // namespace
