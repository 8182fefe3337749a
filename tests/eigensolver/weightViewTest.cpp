// ncutEigs's solve over a second weight view (an adjacency list, built
// unlike SparseSymmetric: tests/adjacencyView.hpp) against the same graph
// in compressed columns: the same entries in the same order give the same
// bits, on every path (closed form, small components, dense, Lanczos,
// LOBPCG with the multigrid), whole and on a node subset, on 1 and 3 threads.
#include "../adjacencyView.hpp"
#include "ncutEigs.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using torvanel::ncut::Method;
using torvanel::ncut::Options;
using torvanel::ncut::Report;
using torvanel::ncut::Result;
using torvanel::ncut::Status;

struct Solution {
    Status status = Status::notConverged;
    std::vector<double> Y, lambda, component, residual;
    Report report;
};

template <typename View>
Solution solveOver(const View& W, std::size_t k, const Options& options)
{
    const std::size_t n = nodeCount(W);
    Solution s;
    s.Y.assign(n * k, -1.0);
    s.lambda.assign(k, -1.0);
    s.component.assign(n, -1.0);
    s.residual.assign(k, -1.0);
    s.status = torvanel::ncut::solve(W, k, options,
                                     Result{s.Y.data(), s.lambda.data(), s.component.data(), s.residual.data()},
                                     s.report);
    return s;
}

using adjacency::sameBits;

TEST(WeightView, AdjacencyListSolvesWithTheBitsOfCompressedColumns)
{
    // 1200 pixels (a 30x40 image), a 5-node path, 2 isolated nodes.
    const adjacency::Csc csc = adjacency::imageGraph(30, 40, 5, 2, 7);
    const adjacency::Columns columns =
        adjacency::columnsOf(csc.n, csc.Jc.data(), csc.Ir.data(), csc.Pr.data());
    const adjacency::View list{&columns, csc.n};
    const auto compressed = csc.view();
    // A subset: the image's left 26 columns, the path and one isolated node.
    std::vector<std::size_t> node;
    for (std::size_t j = 0; j < 30 * 26; ++j) node.push_back(j);
    for (std::size_t j = 1200; j < csc.n - 1; ++j) node.push_back(j);
    std::vector<std::size_t> local(csc.n, 0);
    for (std::size_t i = 0; i < node.size(); ++i) local[node[i]] = i;

    struct Case {
        Method method;
        std::size_t k;
        const char* expectedPath; // the path of the vectors of lambda > 0, null: any
    };
    const Case cases[] = {
        {Method::lobpcg, 6, "lobpcg"}, {Method::lobpcg, 9, "lobpcg"},       {Method::lanczos, 6, "lanczos"},
        {Method::automatic, 6, nullptr}, {Method::automatic, 3, "closed form"},
    };
    for (const Case& c : cases)
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}})
            for (const bool subset : {false, true}) {
                const std::string what = std::string("method ") + std::to_string(int(c.method)) + ", k = " +
                                         std::to_string(c.k) + ", threads " + std::to_string(threads) +
                                         (subset ? ", subset" : ", whole");
                Options options;
                options.method = c.method;
                options.threads = threads;
                const Solution a = subset ? solveOver(subsetView(compressed, node.size(), node.data(), local.data()),
                                                      c.k, options)
                                          : solveOver(compressed, c.k, options);
                const Solution b = subset ? solveOver(subsetView(list, node.size(), node.data(), local.data()), c.k,
                                                      options)
                                          : solveOver(list, c.k, options);
                ASSERT_EQ(a.status, Status::converged) << what;
                // k = 3: the components' vectors alone (image, path, isolated nodes).
                if (c.expectedPath != nullptr) {
                    EXPECT_STREQ(torvanel::ncut::pathName(a.report.method), c.expectedPath) << what;
                }
                EXPECT_EQ(b.status, a.status) << what;
                EXPECT_TRUE(sameBits(b.Y, a.Y)) << what << ": vectors";
                EXPECT_TRUE(sameBits(b.lambda, a.lambda)) << what << ": lambda";
                EXPECT_TRUE(sameBits(b.residual, a.residual)) << what << ": residuals";
                EXPECT_TRUE(sameBits(b.component, a.component)) << what << ": components";
                EXPECT_EQ(b.report.products, a.report.products) << what;
                EXPECT_EQ(b.report.iterations, a.report.iterations) << what;
                EXPECT_EQ(b.report.restarts, a.report.restarts) << what;
                EXPECT_EQ(b.report.components, a.report.components) << what;
                EXPECT_EQ(b.report.method, a.report.method) << what;
            }
}

} // namespace
