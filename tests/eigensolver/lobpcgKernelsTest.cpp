// LOBPCG's dense block kernels against plain loops in long double: the
// Gram products (general, with the B-norms, and the Rayleigh-Ritz pair from
// their upper triangles), the combinations and the one-pass update, on
// widths that do and do not fill the vector tiles and row counts that do
// and do not fill the panels and chunks; and the same bits on 1 and 3
// threads.
#include "lobpcg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace {

using torvanel::ncut::ColumnPool;
using torvanel::ncut::block::Block;
using torvanel::ncut::block::View;
namespace block = torvanel::ncut::block;

struct Case {
    std::size_t n, b, z; // rows, columns of X (b), of Z
};

// Cases: one panel, a ragged chunk, several chunks; b and z below, at and
// past the tile widths.
const Case cases[] = {{5, 1, 1}, {64, 3, 5}, {1000, 4, 8}, {2500, 11, 22}, {3100, 16, 32}, {1030, 7, 0}};

// sum_i w_i a(i, r) b(i, t), in long double.
long double dot(const Block& A, Eigen::Index r, const Block& B, Eigen::Index t, const Eigen::VectorXd* w)
{
    long double s = 0;
    for (Eigen::Index i = 0; i < A.rows(); ++i)
        s += static_cast<long double>(w != nullptr ? (*w)[i] : 1.0) * A(i, r) * B(i, t);
    return s;
}

// |x - y| within 1e-12 of the scale of the sum.
void expectClose(double x, long double y, long double scale, const char* what, const Case& c, Eigen::Index r,
                 Eigen::Index t)
{
    EXPECT_LE(std::fabs(static_cast<long double>(x) - y), 1e-12L * (scale + 1))
        << what << " n " << c.n << " b " << c.b << " z " << c.z << " entry (" << r << ", " << t << ")";
}

TEST(LobpcgKernels, GramsCombinationsAndUpdateMatchPlainSumsOnAnyThreadCount)
{
    ColumnPool one(1), three(3);
    for (const Case& c : cases) {
        const Eigen::Index n = static_cast<Eigen::Index>(c.n), b = static_cast<Eigen::Index>(c.b),
                           z = static_cast<Eigen::Index>(c.z);
        const Block X = block::noise(c.n, c.b, 1), Z = block::noise(c.n, c.z, 2);
        const Block AX = block::noise(c.n, c.b, 3), AZ = block::noise(c.n, c.z, 4);
        const Eigen::VectorXd d = (Eigen::VectorXd(block::noise(c.n, 1, 5).col(0)).array() + 1.5).matrix();
        const View Xv = block::view(X), Zv = {Z.data(), c.z, c.z}, AXv = block::view(AX), AZv = {AZ.data(), c.z, c.z};
        const View empty = {nullptr, 0, 0};

        // X' D Z and Z's D-norms.
        Eigen::VectorXd norms1, norms3;
        const Eigen::MatrixXd G1 = block::gram(c.n, Xv, empty, Zv, empty, d.data(), one, &norms1);
        const Eigen::MatrixXd G3 = block::gram(c.n, Xv, empty, Zv, empty, d.data(), three, &norms3);
        EXPECT_TRUE(G1 == G3 && norms1 == norms3) << "gram bits, n " << c.n << " b " << c.b << " z " << c.z;
        ASSERT_EQ(G1.rows(), b);
        ASSERT_EQ(G1.cols(), z);
        for (Eigen::Index r = 0; r < b; ++r)
            for (Eigen::Index t = 0; t < z; ++t) expectClose(G1(r, t), dot(X, r, Z, t, &d), n, "X'DZ", c, r, t);
        for (Eigen::Index t = 0; t < z; ++t)
            expectClose(norms1[t], std::sqrt(dot(Z, t, Z, t, &d)), n, "||z||_D", c, t, t);

        // S' D S and S' AS, S = [X Z], AS = [AX AZ]: AS is not A S of a
        // symmetric A here, so SAS is the upper triangle's, mirrored.
        Eigen::MatrixXd SBS1, SAS1, SBS3, SAS3;
        block::ritzGrams(c.n, Xv, Zv, AXv, AZv, d.data(), one, SBS1, SAS1);
        block::ritzGrams(c.n, Xv, Zv, AXv, AZv, d.data(), three, SBS3, SAS3);
        EXPECT_TRUE(SBS1 == SBS3 && SAS1 == SAS3) << "ritzGrams bits, n " << c.n << " b " << c.b << " z " << c.z;
        Block S(n, b + z), AS(n, b + z);
        S << X, Z;
        AS << AX, AZ;
        for (Eigen::Index r = 0; r < b + z; ++r)
            for (Eigen::Index t = 0; t < b + z; ++t) {
                expectClose(SBS1(r, t), dot(S, std::min(r, t), S, std::max(r, t), &d), n, "S'DS", c, r, t);
                expectClose(SAS1(r, t), dot(S, std::min(r, t), AS, std::max(r, t), nullptr), n, "S'AS", c, r, t);
            }

        // out = X F + Z G, in place over X's copy.
        const Eigen::MatrixXd F = Eigen::MatrixXd(block::noise(c.b, c.b, 6)), G = Eigen::MatrixXd(block::noise(c.z, c.b, 7));
        Block out1 = X, out3 = X;
        block::combine(c.n, block::view(out1), F, Zv, G, out1.data(), c.b, one);
        block::combine(c.n, block::view(out3), F, Zv, G, out3.data(), c.b, three);
        EXPECT_TRUE(out1 == out3) << "combine bits, n " << c.n << " b " << c.b << " z " << c.z;
        for (Eigen::Index i = 0; i < n; ++i)
            for (Eigen::Index t = 0; t < b; ++t) {
                long double s = 0;
                for (Eigen::Index r = 0; r < b; ++r) s += static_cast<long double>(X(i, r)) * F(r, t);
                for (Eigen::Index r = 0; r < z; ++r) s += static_cast<long double>(Z(i, r)) * G(r, t);
                expectClose(out1(i, t), s, b + z, "X F + Z G", c, i, t);
            }

        // Z <- Z + X H.
        if (z == 0) continue;
        const Eigen::MatrixXd H = Eigen::MatrixXd(block::noise(c.b, c.z, 8));
        Block Z1 = Z, Z3 = Z;
        block::addCombination(c.n, Xv, H, Z1.data(), c.z, one);
        block::addCombination(c.n, Xv, H, Z3.data(), c.z, three);
        EXPECT_TRUE(Z1 == Z3) << "addCombination bits, n " << c.n << " b " << c.b << " z " << c.z;
        for (Eigen::Index i = 0; i < n; ++i)
            for (Eigen::Index t = 0; t < z; ++t) {
                long double s = Z(i, t);
                for (Eigen::Index r = 0; r < b; ++r) s += static_cast<long double>(X(i, r)) * H(r, t);
                expectClose(Z1(i, t), s, b + 1, "Z + X H", c, i, t);
            }

        // P = Z Cz, X <- X Cx + P, AX <- AX Cx + AZ Cz.
        Block X1 = X, AX1 = AX, P1(n, b), X3 = X, AX3 = AX, P3(n, b);
        block::ritzUpdate(c.n, X1.data(), AX1.data(), Zv, AZv, F, G, P1.data(), one);
        block::ritzUpdate(c.n, X3.data(), AX3.data(), Zv, AZv, F, G, P3.data(), three);
        EXPECT_TRUE(X1 == X3 && AX1 == AX3 && P1 == P3) << "ritzUpdate bits, n " << c.n << " b " << c.b << " z " << c.z;
        for (Eigen::Index i = 0; i < n; ++i)
            for (Eigen::Index t = 0; t < b; ++t) {
                long double p = 0, x = 0, ax = 0;
                for (Eigen::Index r = 0; r < z; ++r) {
                    p += static_cast<long double>(Z(i, r)) * G(r, t);
                    ax += static_cast<long double>(AZ(i, r)) * G(r, t);
                }
                for (Eigen::Index r = 0; r < b; ++r) {
                    x += static_cast<long double>(X(i, r)) * F(r, t);
                    ax += static_cast<long double>(AX(i, r)) * F(r, t);
                }
                expectClose(P1(i, t), p, z, "P", c, i, t);
                expectClose(X1(i, t), x + p, b + z, "X", c, i, t);
                expectClose(AX1(i, t), ax, b + z, "AX", c, i, t);
            }
    }
}

} // namespace
