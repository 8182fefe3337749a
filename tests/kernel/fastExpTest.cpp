// fastExpAvx2 against the C library's exp, bit for bit: a table of special and
// boundary inputs, every table index, the subnormal and overflow edges, and a
// seeded sweep of ten million values. On a CPU without AVX2 and FMA the fast
// exp is never called, and these tests are skipped; off x86 they are not built.
#include "affinity.hpp"
#include "referenceAffinity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::uint64_t bitsOf(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double fromBits(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

#if TORVANEL_HAVE_AVX2_PATH

std::string describe(double x)
{
    char s[64];
    std::snprintf(s, sizeof s, "%a (0x%016llx)", x, static_cast<unsigned long long>(bitsOf(x)));
    return s;
}

// Empty when fastExpAvx2 gives std::exp's bits (NaN payloads included) on every input.
std::string compareWithLibm(const std::vector<double>& x)
{
    std::vector<double> fast(x.size());
    torvanel::detail::fastExpAvx2(x.data(), x.size(), fast.data());
    std::size_t bad = 0;
    std::string first;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double want = std::exp(x[i]);
        if (bitsOf(fast[i]) != bitsOf(want)) {
            if (bad++ == 0)
                first = "exp(" + describe(x[i]) + "): fast " + describe(fast[i]) + ", libm " + describe(want);
        }
    }
    return bad == 0 ? "" : std::to_string(bad) + " of " + std::to_string(x.size()) + " differ; first " + first;
}

// x and its neighbours up to `steps` ulps away on either side.
void addNeighbours(std::vector<double>& x, double at, int steps)
{
    double up = at, down = at;
    x.push_back(at);
    for (int s = 0; s < steps; ++s) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        x.push_back(up);
        x.push_back(down);
    }
}

class FastExp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!torvanel::detail::avx2PathAvailable()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
    }
};

TEST_F(FastExp, SpecialAndBoundaryInputs)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Group {
        const char* name;
        std::vector<double> at; // each with 40 ulps either side
    };
    const Group groups[] = {
        {"zeros and tiny magnitudes", {0.0, -0.0, tiny, -tiny, 1e-300, -1e-300, 0x1p-1022, -0x1p-1022}},
        {"the tiny-input cut at 2^-54", {0x1p-54, -0x1p-54, 0x1p-55, -0x1p-55, 0x1p-53, -0x1p-53}},
        {"the main path's edge at 512 and 1024", {512.0, -512.0, 1024.0, -1024.0}},
        {"overflow threshold", {709.782712893384, 709.78271289338397, 709.0, 710.0}},
        {"normal results end", {-708.39641853226408, -708.3964185322641, -708.0, -709.0}},
        {"subnormal results end", {-744.44007192138122, -745.13321910194110, -745.13321910194122, -746.0}},
        {"moderate values", {1.0, -1.0, 0.5, -0.5, 1e-10, -1e-10, 88.0, -88.0, 300.0, -300.0}},
        {"huge and infinite", {1e300, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                               inf, -inf}},
    };
    for (const Group& g : groups) {
        std::vector<double> x;
        for (const double at : g.at) addNeighbours(x, at, 40);
        EXPECT_EQ(compareWithLibm(x), "") << g.name;
    }
    // NaNs: quiet and signalling, both signs, with payloads.
    const std::vector<double> nans = {fromBits(0x7ff8000000000000), fromBits(0xfff8000000000000),
                                      fromBits(0x7ff8000000000123), fromBits(0xfffc0000deadbeef),
                                      fromBits(0x7ff0000000000001), fromBits(0xfff0000000abcdef)};
    EXPECT_EQ(compareWithLibm(nans), "") << "NaN inputs";
    // exp(+-0) = 1 exactly: the kernel's self-pairs rely on it.
    const std::vector<double> zeros = {0.0, -0.0};
    std::vector<double> ones(2);
    torvanel::detail::fastExpAvx2(zeros.data(), 2, ones.data());
    EXPECT_EQ(ones[0], 1.0);
    EXPECT_EQ(ones[1], 1.0);
}

// x = k ln2/128 picks table entry k mod 128; cover every entry, a few octaves
// apart, and the reduction's rounding boundaries at (k +- 1/2) ln2/128.
TEST_F(FastExp, EveryTableIndex)
{
    const double step = 0.693147180559945309417 / 128;
    std::vector<double> x;
    for (int k = -128 * 1075; k <= 128 * 1025; k += 1 + (k > -200 && k < 200 ? 0 : 128 * 7 / 3)) {
        addNeighbours(x, k * step, 2);
        addNeighbours(x, (k + 0.5) * step, 2);
    }
    for (int k = -256; k < 256; ++k) addNeighbours(x, k * step, 3); // every index near 0
    for (int k = 0; k < 128; ++k) addNeighbours(x, -700.0 + k * step, 1);
    EXPECT_EQ(compareWithLibm(x), "");
}

// The subnormal results, where glibc rounds once more before scaling, and the
// results near overflow, densely.
TEST_F(FastExp, SubnormalAndOverflowRanges)
{
    std::vector<double> x;
    for (int i = 0; i <= 200000; ++i) x.push_back(-745.2 + 37.2 * i / 200000.0); // -745.2 .. -708
    for (int i = 0; i <= 100000; ++i) x.push_back(700.0 + 10.0 * i / 100000.0);   // 700 .. 710
    for (int i = 0; i <= 100000; ++i) x.push_back(-512.0 - 512.0 * i / 100000.0); // the special-case path
    for (int i = 0; i <= 100000; ++i) x.push_back(512.0 + 200.0 * i / 100000.0);
    EXPECT_EQ(compareWithLibm(x), "");
}

TEST_F(FastExp, SeededRandomSweep)
{
    std::mt19937_64 rng(20240611);
    std::vector<double> x;
    x.reserve(10'000'000);
    std::uniform_real_distribution<double> useful(-746.0, 710.0), kernel(-60.0, 0.0), exponent(-1100.0, 12.0);
    for (int i = 0; i < 4'000'000; ++i) x.push_back(useful(rng));
    for (int i = 0; i < 3'000'000; ++i) x.push_back(kernel(rng)); // where affinities usually fall
    for (int i = 0; i < 2'000'000; ++i) x.push_back((rng() & 1 ? 1 : -1) * std::exp2(exponent(rng))); // every scale
    for (int i = 0; i < 1'000'000; ++i) x.push_back(fromBits(rng())); // any bit pattern
    EXPECT_EQ(compareWithLibm(x), "");
}

// Every vector of four lanes drawn from main-path inputs (tiny, zero, moderate,
// near 512) and special ones (beyond 512, beyond 1024, Inf, NaN): a vector with
// a special lane takes the slow path for all four, which must keep the others.
TEST_F(FastExp, MainAndSpecialLanesInOneVector)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double lanes[] = {0.0,   -0x1p-60, std::numeric_limits<double>::denorm_min(), -3.5, 511.9, -511.9,
                            600.0, -600.0,   -745.0, 2000.0, -inf, fromBits(0x7ff8000000000123)};
    std::vector<double> x;
    for (const double l0 : lanes)
        for (const double l1 : lanes)
            for (const double l2 : lanes)
                for (const double l3 : lanes) x.insert(x.end(), {l0, l1, l2, l3});
    EXPECT_EQ(compareWithLibm(x), "");
}

// Array lengths 0..9 and odd offsets: the masked tail writes nothing past count.
TEST_F(FastExp, TailsWriteOnlyTheirEntries)
{
    const std::vector<double> x = {-1.0, -2.0, -3.0, -4.0, -5.0, -6.0, -7.0, -8.0, -9.0, -10.0, -11.0};
    for (std::size_t count = 0; count <= 9; ++count) {
        std::vector<double> y(count + 2, -7.0);
        torvanel::detail::fastExpAvx2(x.data() + 1, count, y.data());
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(bitsOf(y[i]), bitsOf(std::exp(x[i + 1]))) << "count " << count << ", entry " << i;
        EXPECT_EQ(y[count], -7.0) << "count " << count << ": wrote past the end";
        EXPECT_EQ(y[count + 1], -7.0) << "count " << count << ": wrote past the end";
    }
}

#endif // TORVANEL_HAVE_AVX2_PATH

// The table is glibc's: 2^(i/128) = H (1 + T), checked in long double
// independently of any exp.
TEST(FastExpTable, EntriesAreTwoToTheIOver128)
{
    const std::uint64_t* const table = torvanel::detail::expTable();
    for (int i = 0; i < 128; ++i) {
        const double T = fromBits(table[2 * i]);
        const double H = fromBits(table[2 * i + 1] + (std::uint64_t(i) << 45));
        const long double want = std::exp2(static_cast<long double>(i) / 128);
        const long double got = static_cast<long double>(H) * (1.0L + static_cast<long double>(T));
        EXPECT_LE(std::fabs(got - want) / want, 1e-18L) << "entry " << i;
        EXPECT_LE(std::fabs(static_cast<long double>(H) - want) / want, 0x1p-53L) << "entry " << i << ": H not rounded";
    }
}

} // namespace
