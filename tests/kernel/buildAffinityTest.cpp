// buildAffinity against the plain reference: seeded random cases, a table of
// edge cases with hand-written expected weights, every image element type and
// both signednesses of the host's index type.
#include "affinity.hpp"
#include "referenceAffinity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Jc holds M * N + 1 column pointers; Ir and Pr hold one row and one weight per pattern entry.
// Indices are kept as 64-bit signed values so they compare directly with the literal tables of
// EdgeCase.
struct Result {
    std::vector<std::int64_t> Jc;
    std::vector<std::int64_t> Ir;
    std::vector<double> Pr;
};

// Allocates the outputs, runs buildAffinity and checks the spare slot before dropping it, so
// callers receive arrays of exactly nz entries. Jc must not be empty, even for an empty grid,
// because its first and last elements give the entry count.
template <typename Index = std::int64_t, typename Value = double>
void run(std::size_t M, std::size_t N, const Value* values, const std::vector<std::uint32_t>& Ir,
         const std::vector<std::uint32_t>& Jc, double ss, double si, std::vector<Index>& outJc,
         std::vector<Index>& outIr, std::vector<double>& outPr)
{
    // Taken from the column pointers and not from Ir.size(), as Ir may begin with rows that belong
    // to no column: Jc = {2, 3, 4} with four rows in Ir gives nz = 2.
    const std::size_t nz = Jc.back() - Jc.front();
    // The filler makes an element left unwritten differ from a plausible result such as 0 or 1.
    // For an unsigned Index, -7 wraps to a huge value and still serves as a marker.
    outJc.assign(M * N + 1, Index(-7));
    outIr.assign(nz + 1, Index(-7)); // one spare slot: nothing may be written past nz
    outPr.assign(nz + 1, -7.0);
    // The result is described with nz entries, not the nz + 1 allocated, so the spare slot lies
    // outside what the kernel is told it may fill.
    torvanel::buildAffinity<Index, Value>({M, N, values}, {Ir.data(), Ir.size(), Jc.data(), Jc.size()}, ss,
                                          si, {outPr.data(), outIr.data(), outJc.data(), nz});
    EXPECT_EQ(outIr[nz], Index(-7)) << "wrote past the entries";
    EXPECT_EQ(outPr[nz], -7.0) << "wrote past the entries";
    outIr.pop_back();
    outPr.pop_back();
}

// Convenience overload for double images and signed indices. The explicit template arguments in
// its body select the template above; without them the call would not reach it.
Result run(std::size_t M, std::size_t N, const std::vector<double>& values, const std::vector<std::uint32_t>& Ir,
           const std::vector<std::uint32_t>& Jc, double ss, double si)
{
    Result r;
    run<std::int64_t, double>(M, N, values.data(), Ir, Jc, ss, si, r.Jc, r.Ir, r.Pr);
    return r;
}

// Column j's rows are Ir[Jc[j]] up to, but not including, Ir[Jc[j + 1]], so Jc has M * N + 1
// elements, and just one when the grid has no pixels.
struct RandomCase {
    std::size_t M, N;
    std::vector<double> values;
    std::vector<std::uint32_t> Ir, Jc;
    double ss, si;
};

// Grids up to 12x12, patterns with unsorted rows, duplicates, self-pairs, empty
// columns and a leading offset; values and sigmas with the IEEE specials now and then.
RandomCase randomCase(std::mt19937_64& rng)
{
    std::uniform_int_distribution<std::size_t> side(0, 12), per(0, 9), pick(0, 19);
    std::normal_distribution<double> normal(0.0, 3.0);
    // The order matters: the sigmas below draw from the first four elements only (zeros and
    // infinities), while pixel values draw from all seven.
    const double specials[] = {0.0, -0.0, inf, -inf, nan, 1e-300, 1e300};
    auto value = [&] { return pick(rng) == 0 ? specials[rng() % 7] : normal(rng); };

    RandomCase c;
    c.M = side(rng);
    c.N = side(rng);
    const std::size_t n = c.M * c.N;
    // Rounding 3 draws in 20 makes equal values at different pixels likely, which gives intensity
    // differences of exactly zero. Unrounded normal draws would hardly ever coincide.
    for (std::size_t p = 0; p < n; ++p) c.values.push_back(pick(rng) < 3 ? std::round(normal(rng)) : value());
    const std::uint32_t offset = pick(rng) < 5 ? rng() % 4 : 0;
    for (std::uint32_t k = 0; k < offset; ++k) c.Ir.push_back(std::uint32_t(rng())); // never visited
    c.Jc.push_back(offset);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t count = per(rng);
        // Rows are drawn independently, hence unsorted and possibly repeated. The remainder by n
        // is well defined because this loop body is reached only when n > 0.
        for (std::size_t e = 0; e < count; ++e) c.Ir.push_back(pick(rng) == 0 ? std::uint32_t(j) : std::uint32_t(rng() % n));
        c.Jc.push_back(std::uint32_t(c.Ir.size()));
    }
    // Ordinary draws come from a normal distribution around zero, so negative sigmas occur as
    // well.
    c.ss = pick(rng) == 0 ? specials[rng() % 4] : normal(rng);
    c.si = pick(rng) == 0 ? specials[rng() % 4] : normal(rng);
    return c;
}

template <typename Index>
class RandomPatterns : public ::testing::Test {};
using IndexTypes = ::testing::Types<std::int64_t, std::size_t>;
TYPED_TEST_SUITE(RandomPatterns, IndexTypes);

TYPED_TEST(RandomPatterns, MatchReferenceBitForBit)
{
    // Each case gets a generator of its own, so a seed named in a failure reproduces that case
    // without running the earlier ones.
    for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
        std::mt19937_64 rng(seed);
        const RandomCase c = randomCase(rng);
        std::vector<TypeParam> Jc, Ir;
        std::vector<double> Pr;
        run<TypeParam, double>(c.M, c.N, c.values.data(), c.Ir, c.Jc, c.ss, c.si, Jc, Ir, Pr);
        const std::string diff =
            reference::compare(reference::affinity(c.M, c.N, c.values, c.Ir, c.Jc, c.ss, c.si), Jc, Ir, Pr);
        ASSERT_EQ(diff, "") << "seed " << seed << " (" << c.M << "x" << c.N << ", sigmas " << c.ss << ", " << c.si
                            << ")";
    }
}

// The expected column pointers start at 0 even where Jc does not: input {2, 3, 4} expects {0, 1,
// 2}. Field order matters, since the table fills this struct by position.
struct EdgeCase {
    const char* name;
    std::size_t M, N;
    std::vector<double> values;
    std::vector<std::uint32_t> Ir, Jc;
    double ss, si;
    std::vector<std::int64_t> expectedJc, expectedIr;
    std::vector<double> expectedPr;
};

std::vector<EdgeCase> edgeCases()
{
    const double e1 = std::exp(-1.0), e2 = std::exp(-2.0), e3 = std::exp(-3.0);
    // One row, 70000 columns: the far pair has d2 = 69999^2 > 2^32.
    const std::uint32_t wide = 70000;
    // Sets the pointers to 0, 1, 1, ..., 1, 2: the first and last columns hold one entry each and
    // all columns between them are empty.
    std::vector<std::uint32_t> wideJc(wide + 1, 1);
    wideJc[0] = 0;
    wideJc[wide] = 2;
    std::vector<std::int64_t> wideExpectedJc(wide + 1, 1);
    wideExpectedJc[0] = 0;
    wideExpectedJc[wide] = 2;
    // Multiplies by the reciprocal of the squared sigma instead of dividing, because the two can
    // round differently and the weights are compared by their bits. The exponent is about -0.49.
    const double wideWeight = std::exp(-4899860001.0 * (1.0 / (1e5 * 1e5)));

    // In the worked example, pixels 0 and 3 lie at squared distance 2 with values 0 and 1, so the
    // exponent is -2 - 1 and the weight e3. A zero sigma has an infinite reciprocal: a nonzero
    // difference then gives weight 0, while a zero difference gives 0 * inf = NaN, except in a
    // self-pair, which is fixed at 1.
    return {
        {"2x2 worked example", 2, 2, {0, 0, 1, 1}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, {0, 4, 8, 12, 16},
         1, 1, {0, 4, 8, 12, 16}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
         {1, e1, e2, e3, e1, 1, e3, e2, e2, e3, 1, e1, e3, e2, e1, 1}},
        {"grid distances: next row, next column, diagonal", 3, 3, std::vector<double>(9, 0.0), {5, 7, 8, 0, 3},
         {0, 0, 0, 0, 0, 5, 5, 5, 5, 5}, 1, inf, {0, 0, 0, 0, 0, 5, 5, 5, 5, 5}, {5, 7, 8, 0, 3}, {e1, e1, e2, e2, e1}},
        {"one-row grid: pixels 0 and 2 at d2 = 4", 1, 3, {0, 0, 0}, {2}, {0, 1, 1, 1}, 1, 1, {0, 1, 1, 1}, {2},
         {std::exp(-4.0)}},
        {"self-pairs are 1 with NaN/Inf values and zero sigmas", 3, 1, {nan, inf, -inf}, {0, 1, 2}, {0, 1, 2, 3}, 0, 0,
         {0, 1, 2, 3}, {0, 1, 2}, {1, 1, 1}},
        {"zero spatial sigma", 2, 1, {0, 5}, {0, 1, 0, 1}, {0, 2, 4}, 0, 1, {0, 2, 4}, {0, 1, 0, 1}, {1, 0, 0, 1}},
        {"zero intensity sigma: different values 0, equal values NaN", 3, 1, {0, 5, 5}, {0, 2, 1}, {0, 0, 3, 3}, 1,
         -0.0, {0, 0, 3, 3}, {0, 2, 1}, {0, nan, 1}},
        {"infinite intensity sigma keeps distance only", 2, 1, {0, 100}, {1}, {0, 1, 1}, 1, inf, {0, 1, 1}, {1}, {e1}},
        {"infinite spatial sigma keeps intensity only", 1, 3, {0, 0, 1}, {2}, {0, 1, 1, 1}, -inf, 1, {0, 1, 1, 1},
         {2}, {e1}},
        {"empty columns", 3, 1, {0, 1, 2}, {0, 2}, {0, 0, 2, 2}, 1, 1, {0, 0, 2, 2}, {0, 2}, {e2, e2}},
        {"duplicates kept in input order", 3, 1, {0, 0, 0}, {2, 1, 2, 0}, {0, 4, 4, 4}, 1, 1, {0, 4, 4, 4},
         {2, 1, 2, 0}, {std::exp(-4.0), e1, std::exp(-4.0), 1}},
        {"empty grid", 0, 0, {}, {}, {0}, 1, 1, {0}, {}, {}},
        {"zero rows, five columns", 0, 5, {}, {9}, {1}, 1, 1, {0}, {}, {}},
        {"Jc[0] > 0: earlier rows never visited", 2, 1, {0, 0}, {99, 77, 1, 0}, {2, 3, 4}, 1, 1, {0, 1, 2}, {1, 0},
         {e1, e1}},
        {"one-row grid wider than 2^15 with a far pair", 1, wide, std::vector<double>(wide, 0.0), {wide - 1, 0},
         wideJc, 1e5, 1, wideExpectedJc, {wide - 1, 0}, {wideWeight, wideWeight}},
    };
}

TEST(EdgeCases, HandWrittenWeightsAndReference)
{
    for (const EdgeCase& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.M, c.N, c.values, c.Ir, c.Jc, c.ss, c.si);
        EXPECT_EQ(r.Jc, c.expectedJc);
        EXPECT_EQ(r.Ir, c.expectedIr);
        // Fatal on mismatch, because the loop below indexes both arrays by the same k.
        ASSERT_EQ(r.Pr.size(), c.expectedPr.size());
        // Compared through sameBits because EXPECT_EQ would reject an expected NaN, which is
        // unequal to itself.
        for (std::size_t k = 0; k < r.Pr.size(); ++k)
            EXPECT_TRUE(reference::sameBits(r.Pr[k], c.expectedPr[k]))
                << "entry " << k << ": got " << reference::show(r.Pr[k]) << ", expected "
                << reference::show(c.expectedPr[k]);
        // Checks the same output against the reference too, so the hand-written weights also test
        // the reference itself.
        EXPECT_EQ(reference::compare(reference::affinity(c.M, c.N, c.values, c.Ir, c.Jc, c.ss, c.si), r.Jc, r.Ir,
                                     r.Pr),
                  "");
    }
}

TEST(EdgeCases, WorkedExampleIsSymmetric)
{
    const Result r = run(2, 2, {0, 0, 1, 1}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, {0, 4, 8, 12, 16}, 1, 1);
    // Every column lists all four rows in order, so W(i,j) sits at 4 * j + i: for i = 1, j = 2,
    // entries 9 and 6 are compared, both e3.
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.Pr[4 * j + i], r.Pr[4 * i + j]) << "W(" << i << "," << j << ")";
}

// d2 exact below 2^53 and correctly rounded above, also where 64 bits overflow.
TEST(SquaredGridDistance, ExactOrCorrectlyRounded)
{
    const std::int64_t big = std::int64_t{1} << 31;
    // The pairs sit around the points where arithmetic changes: 46341 squared exceeds 2^31,
    // 3037000500 squared exceeds 2^63, and odd offsets above 2^53 have no exact double.
    const std::int64_t cases[][2] = {
        {0, 0},           {1, -1},          {46341, 46341},         {big - 1, big - 1},        {big, 0},
        {-big, big},      {big + 1, 3},     {(1LL << 32) + 1, 1},   {(1LL << 53) - 1, 0},      {(1LL << 53) + 1, 7},
        {3037000500, 3037000500},           {(1LL << 62) + 1, 1},   {(1LL << 62) + 12345, 99}, {-(1LL << 62) - 1, -(1LL << 62)},
        {INT64_MAX, INT64_MAX},             {INT64_MAX, 0},         {INT64_MIN + 1, 12},
    };
    std::vector<std::array<std::int64_t, 2>> all;
    for (const auto& c : cases) all.push_back({c[0], c[1]});
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 1 to 63 bits spreads the magnitudes over all bit lengths and always clears
        // the top bit, so the conversion to a signed value stays nonnegative before the sign is
        // applied.
        const int shift = int(rng() % 63);
        all.push_back({std::int64_t(rng() >> (shift + 1)) * (rng() % 2 ? 1 : -1),
                       std::int64_t(rng() >> (rng() % 63 + 1))});
    }
    for (const auto& c : all) {
        // Widens before negating, so that the negation cannot overflow. Two squares of at most
        // 2^126 each sum to at most 2^127, which fits the unsigned 128-bit type.
        const auto magnitude = [](std::int64_t v) {
            return v < 0 ? (unsigned __int128)(-(__int128)v) : (unsigned __int128)v;
        };
        const unsigned __int128 dc = magnitude(c[0]), dr = magnitude(c[1]);
        const double expected = (double)(dc * dc + dr * dr); // libgcc rounds to nearest
        EXPECT_TRUE(reference::sameBits(torvanel::squaredGridDistance(c[0], c[1]), expected))
            << "dc " << c[0] << ", dr " << c[1];
    }
}

// Every element type is read in its own class and converted to double before
// the subtraction: the result equals that of the image's double copy.
template <typename Value>
class ImageTypes : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                                    std::uint32_t, std::int64_t, std::uint64_t, bool>;
TYPED_TEST_SUITE(ImageTypes, ValueTypes);

TYPED_TEST(ImageTypes, EqualToDoubleCopy)
{
    using Limits = std::numeric_limits<TypeParam>;
    const std::size_t M = 4, N = 5, n = M * N;
    std::mt19937_64 rng(11);
    std::unique_ptr<TypeParam[]> typed(new TypeParam[n]); // not a vector: vector<bool> has no data()
    for (std::size_t p = 0; p < n; ++p) typed[p] = TypeParam(rng() % 200);
    typed[0] = Limits::lowest(); // the extremes: a wrapping subtraction would show here
    typed[1] = Limits::max();
    std::vector<double> copy(typed.get(), typed.get() + n);
    std::vector<std::uint32_t> Ir, Jc{0};
    for (std::size_t j = 0; j < n; ++j) {
        // Columns take every pixel, every second or every third, in turn. Column 0 takes every
        // one, so the type's lowest and largest values meet directly in the entry for row 1.
        for (std::size_t p = 0; p < n; p += 1 + j % 3) Ir.push_back(std::uint32_t(p));
        Jc.push_back(std::uint32_t(Ir.size()));
    }
    // Keeps sigma in proportion to the type's range: 300 for uint8, about 1966 for uint16. With a
    // fixed 300, most weights of a wide type's extreme pixels would vanish.
    const double si = 300.0 * std::max(1.0, double(Limits::max()) / 1e4);
    std::vector<std::int64_t> jcT, irT, jcD, irD;
    std::vector<double> prT, prD;
    run<std::int64_t, TypeParam>(M, N, typed.get(), Ir, Jc, 2.0, si, jcT, irT, prT);
    run<std::int64_t, double>(M, N, copy.data(), Ir, Jc, 2.0, si, jcD, irD, prD);
    EXPECT_EQ(jcT, jcD);
    EXPECT_EQ(irT, irD);
    for (std::size_t k = 0; k < prT.size(); ++k)
        ASSERT_TRUE(reference::sameBits(prT[k], prD[k])) << "entry " << k;
    EXPECT_EQ(reference::compare(reference::affinity(M, N, copy, Ir, Jc, 2.0, si), jcT, irT, prT), "");
}

TEST(ImageTypes, Uint8DifferenceNeverWraps)
{
    const std::vector<std::uint8_t> values{0, 255};
    std::vector<std::int64_t> Jc, Ir;
    std::vector<double> Pr;
    // One entry, row 1 of column 0: the squared distance is 1 and the difference 255, so the
    // exponent is -1 - 65025 / 10000 = -7.5025.
    run<std::int64_t, std::uint8_t>(2, 1, values.data(), {1}, {0, 1, 1}, 1, 100, Jc, Ir, Pr);
    ASSERT_EQ(Pr.size(), 1u);
    EXPECT_TRUE(reference::sameBits(Pr[0], std::exp(-1.0 - 65025.0 * (1.0 / 10000.0)))) << Pr[0];
}

} // namespace
