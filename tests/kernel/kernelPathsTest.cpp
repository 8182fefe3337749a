// The two paths of buildAffinity, each forced: the AVX2 path against the
// portable one bit for bit, both against the plain reference; column lengths
// 0..9 with columns straddling the AVX2 path's vectors and exponent buffer; the
// float division that replaces p div M; columns far from the origin (j beyond
// 2^32, d2 beyond 2^53), which the portable path serves; and which grids the
// AVX2 path serves.
#include "affinity.hpp"
#include "referenceAffinity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

using Index = std::int64_t;

struct Case {
    std::size_t M, N;
    std::vector<double> values;
    std::vector<std::uint32_t> Ir, Jc;
    double ss, si;
};

struct Result {
    std::vector<Index> Jc, Ir;
    std::vector<double> Pr;
};

enum class Path { baseline, avx2 };

const char* nameOf(Path path) { return path == Path::avx2 ? "AVX2 path" : "portable path"; }

Result run(Path path, const Case& c)
{
    const std::size_t nz = c.Jc.back() - c.Jc.front();
    Result r;
    r.Jc.assign(c.M * c.N + 1, -7);
    r.Ir.assign(nz + 4, -7); // spare slots: nothing may be written past nz
    r.Pr.assign(nz + 4, -7.0);
    const torvanel::PixelGrid<double> grid{c.M, c.N, c.values.data()};
    const torvanel::IndexPair pattern{c.Ir.data(), c.Ir.size(), c.Jc.data(), c.Jc.size()};
    const torvanel::AffinityMatrix<Index> result{r.Pr.data(), r.Ir.data(), r.Jc.data(), nz};
#if TORVANEL_HAVE_AVX2_PATH
    if (path == Path::avx2) torvanel::detail::buildAffinityAvx2<Index, double>(grid, pattern, c.ss, c.si, result);
#endif
    if (path == Path::baseline) torvanel::detail::buildAffinityBaseline<Index, double>(grid, pattern, c.ss, c.si, result);
    for (std::size_t k = nz; k < nz + 4; ++k) {
        EXPECT_EQ(r.Ir[k], -7) << nameOf(path) << " wrote a row past the entries";
        EXPECT_EQ(r.Pr[k], -7.0) << nameOf(path) << " wrote a weight past the entries";
    }
    r.Ir.resize(nz);
    r.Pr.resize(nz);
    return r;
}

// Empty when both results agree in every bit. NaNs match any NaN: when both
// factors of a product are NaN, which one the result carries is the compiler's
// choice of operand order, in the portable path as in any scalar loop.
std::string compareBits(const Result& x, const Result& y)
{
    if (x.Jc != y.Jc) return "column pointers differ";
    if (x.Ir != y.Ir) return "rows differ";
    for (std::size_t k = 0; k < x.Pr.size(); ++k)
        if (!reference::sameBits(x.Pr[k], y.Pr[k]))
            return "entry " + std::to_string(k) + ": " + reference::show(x.Pr[k]) + " vs " + reference::show(y.Pr[k]);
    return {};
}

std::vector<Path> pathsHere()
{
    if (torvanel::detail::avx2PathAvailable()) return {Path::baseline, Path::avx2};
    return {Path::baseline};
}

// Each path against the reference, and the paths against each other bit for bit.
void checkCase(const Case& c, const std::string& what)
{
    const reference::Columns want = reference::affinity(c.M, c.N, c.values, c.Ir, c.Jc, c.ss, c.si);
    std::vector<Result> results;
    for (const Path path : pathsHere()) {
        results.push_back(run(path, c));
        const Result& r = results.back();
        ASSERT_EQ(reference::compare(want, r.Jc, r.Ir, r.Pr), "") << nameOf(path) << ", " << what;
    }
    if (results.size() == 2) {
        ASSERT_EQ(compareBits(results[0], results[1]), "") << what;
    }
}

// A pattern whose columns take their lengths from `lengths` in turn, rows drawn
// from the whole grid (self-pairs now and then), over values with occasional
// IEEE specials.
Case patternCase(std::mt19937_64& rng, std::size_t M, std::size_t N, const std::vector<std::size_t>& lengths,
                 double ss, double si)
{
    Case c{M, N, {}, {}, {0}, ss, si};
    const std::size_t n = M * N;
    std::normal_distribution<double> normal(0.0, 2.0);
    const double specials[] = {nan, inf, -inf, 0.0, -0.0, 1e-300, 1e300};
    for (std::size_t p = 0; p < n; ++p) c.values.push_back(rng() % 25 == 0 ? specials[rng() % 7] : normal(rng));
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t count = lengths[j % lengths.size()];
        for (std::size_t e = 0; e < count; ++e)
            c.Ir.push_back(rng() % 7 == 0 ? std::uint32_t(j) : std::uint32_t(rng() % n));
        c.Jc.push_back(std::uint32_t(c.Ir.size()));
    }
    return c;
}

TEST(KernelPaths, EveryColumnLengthFromZeroToNine)
{
    std::mt19937_64 rng(5);
    for (std::size_t length = 0; length <= 9; ++length) {
        const Case c = patternCase(rng, 7, 9, {length}, 1.5, 0.8);
        checkCase(c, "every column of length " + std::to_string(length));
    }
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::size_t> lengths;
        for (int i = 0; i < 13; ++i) lengths.push_back(rng() % 10);
        const Case c = patternCase(rng, 1 + rng() % 20, 1 + rng() % 20, lengths, 0.5 + double(rng() % 8), 0.3 + double(rng() % 4));
        checkCase(c, "mixed column lengths, trial " + std::to_string(trial));
    }
}

// The AVX2 path takes exponents in buffers of 256 and vectors of 4: make the
// pattern end at every offset in a vector and around buffer boundaries, with a
// long column spanning several buffers.
TEST(KernelPaths, PatternsEndingPartWayThroughAChunk)
{
    std::mt19937_64 rng(6);
    const std::size_t totals[] = {1, 3, 4, 5, 255, 256, 257, 259, 511, 512, 513, 515, 1021, 1024, 1027};
    for (const std::size_t total : totals) {
        // 40 pixels; column lengths sum to `total` with the last column ending at the end.
        Case c{5, 8, {}, {}, {0}, 2.0, 1.0};
        std::normal_distribution<double> normal(0.0, 1.0);
        for (std::size_t p = 0; p < 40; ++p) c.values.push_back(normal(rng));
        std::size_t left = total;
        for (std::size_t j = 0; j < 40; ++j) {
            const std::size_t count = j == 39 ? left : std::min<std::size_t>(left, rng() % 12);
            left -= count;
            for (std::size_t e = 0; e < count; ++e) c.Ir.push_back(std::uint32_t(rng() % 40));
            c.Jc.push_back(std::uint32_t(c.Ir.size()));
        }
        checkCase(c, "pattern of " + std::to_string(total) + " entries");
    }
    Case one{3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {0, 0, 0, 0, 0}, 3.0, 5.0}; // one column of 1000 entries
    for (int e = 0; e < 1000; ++e) one.Ir.push_back(std::uint32_t(e % 9));
    for (int j = 4; j < 9; ++j) one.Jc.push_back(j == 4 ? 1000 : 1000);
    checkCase(one, "one column across four buffers");
}

// The AVX2 path forms a column's exponents within the column from 8 entries
// in a chunk on, across columns below: mixes of both, columns split by the
// chunk of 256, and patterns with rows outside [Jc[0], Jc[n]) that must never
// be read (rows far beyond the image) nor written.
TEST(KernelPaths, ShortAndLongColumnsMixed)
{
    struct Mix {
        std::size_t M, N;
        std::vector<std::size_t> lengths; // column lengths in turn
    };
    const Mix mixes[] = {
        {6, 7, {7, 8}},           {6, 7, {8, 7}},        {5, 9, {1, 9, 0, 8, 3}}, {9, 5, {5, 40, 2}},
        {4, 8, {255, 1, 256, 3}}, {3, 11, {257, 6, 9}},  {7, 7, {300}},           {8, 6, {0, 0, 17}},
        {5, 5, {4, 12, 4, 11}},   {16, 16, {13, 2, 10}}, {2, 3, {1000, 0, 7}},
    };
    const std::uint32_t farRow = 0xffffffff;
    std::mt19937_64 rng(12);
    for (const Mix& m : mixes) {
        for (const bool strayRows : {false, true}) {
            Case c = patternCase(rng, m.M, m.N, m.lengths, 2.5, 0.6);
            if (strayRows) { // three rows before Jc[0], five after Jc[n]
                c.Ir.insert(c.Ir.begin(), {farRow, farRow, farRow});
                for (std::uint32_t& k : c.Jc) k += 3;
                c.Ir.insert(c.Ir.end(), {farRow, farRow, farRow, farRow, farRow});
            }
            std::string what = std::to_string(m.M) + "x" + std::to_string(m.N) + ", lengths";
            for (const std::size_t l : m.lengths) what += " " + std::to_string(l);
            checkCase(c, what + (strayRows ? ", stray rows outside the pattern" : ""));
        }
    }
}

// Random grids, patterns and sigmas (the IEEE specials included): the paths
// agree bit for bit.
TEST(KernelPaths, RandomCasesAgreeBitForBit)
{
    const double sigmas[] = {0.0, -0.0, inf, -inf, nan, 1e-160, 1e160, 0.05, 0.3, 1.0, 7.0};
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        std::mt19937_64 rng(seed);
        std::vector<std::size_t> lengths;
        for (int i = 0; i < 5; ++i) lengths.push_back(rng() % 14);
        const double ss = sigmas[rng() % 11], si = sigmas[rng() % 11];
        const Case c = patternCase(rng, 1 + rng() % 16, 1 + rng() % 16, lengths, ss, si);
        checkCase(c, "seed " + std::to_string(seed) + ", sigmas " + reference::show(ss) + ", " + reference::show(si));
    }
}

// Small sigmas push exponents below -708 and -745: subnormal and zero weights,
// through the fast exp's special lanes.
TEST(KernelPaths, UnderflowingWeights)
{
    std::mt19937_64 rng(8);
    for (const double ss : {0.02, 0.035, 0.037, 0.04, 0.05}) {
        const Case c = patternCase(rng, 12, 12, {9, 4, 7}, ss, 0.02);
        checkCase(c, "spatial sigma " + reference::show(ss));
    }
}

#if TORVANEL_HAVE_AVX2_PATH
// pixelOffsets4 of the four offsets s[i] = p - cj*M (q = s - rj) into dc and dr.
__attribute__((target("avx2,fma"))) void vectorPixelOffsets(const double* s, double rj, std::uint64_t M, double invM,
                                                             double* dc, double* dr)
{
    const __m256d sv = _mm256_loadu_pd(s);
    __m256d dcv, drv;
    torvanel::detail::pixelOffsets4(_mm256_sub_pd(sv, _mm256_set1_pd(rj)), sv, double(M), invM, dcv, drv);
    _mm256_storeu_pd(dc, dcv);
    _mm256_storeu_pd(dr, drv);
}
#endif

// Floor division by M as floor((s + 0.5) * RN(1/M)): the scalar form for
// every 32-bit p, checked where it is hardest: each M against rows at the
// multiples of M just below 2^32 and near 0, M from 1 to 2^63, and random
// pairs; the vector form (offsets of either sign below 2^31 in magnitude, the
// AVX2 path's range) for every M up to 2^31.
TEST(PixelColumn, EqualsIntegerDivision)
{
    std::vector<std::uint64_t> Ms;
    for (std::uint64_t M = 1; M <= 5000; ++M) Ms.push_back(M);
    for (int s = 12; s <= 63; ++s)
        for (const std::int64_t d : {-3, -2, -1, 0, 1, 2, 3}) Ms.push_back((std::uint64_t{1} << s) + std::uint64_t(d));
    Ms.push_back(std::uint64_t(std::numeric_limits<std::int64_t>::max()));
    std::mt19937_64 rng(9);
    for (int i = 0; i < 3000; ++i) Ms.push_back(1 + (rng() >> (rng() % 64)));
    const std::uint64_t top = 0xffffffff;
    for (const std::uint64_t M : Ms) {
        if (M > std::uint64_t(std::numeric_limits<std::int64_t>::max())) continue;
        const double invM = 1.0 / static_cast<double>(M);
        std::vector<std::uint64_t> ps = {0, 1, top, top - 1, top / 2};
        for (std::uint64_t q = top / M, steps = 0; steps < 40 && q > 0; --q, ++steps) // multiples below 2^32
            for (const std::int64_t d : {-1, 0, 1})
                if (q * M + std::uint64_t(d) <= top) ps.push_back(q * M + std::uint64_t(d));
        for (std::uint64_t q = 1; q < 40 && q * M <= top; ++q)
            for (const std::int64_t d : {-1, 0, 1}) ps.push_back(q * M + std::uint64_t(d));
        for (int i = 0; i < 40; ++i) ps.push_back(rng() & top);
        for (const std::uint64_t p : ps) {
            if (p > top) continue;
            ASSERT_EQ(torvanel::detail::pixelColumn(std::uint32_t(p), invM), std::int64_t(p / M))
                << "p " << p << ", M " << M;
        }
#if TORVANEL_HAVE_AVX2_PATH
        if (!torvanel::detail::avx2PathAvailable() || M > (std::uint64_t{1} << 31)) continue;
        // Offsets s of either sign with |s| < 2^31: around the multiples of M
        // nearest the ends of that range and zero, and random ones.
        const std::int64_t limit = (std::int64_t{1} << 31) - 1, m = std::int64_t(M);
        std::vector<std::int64_t> ss;
        for (const std::int64_t end : {limit / m * m, -(limit / m * m), std::int64_t{0}})
            for (std::int64_t step = -3; step <= 3; ++step)
                for (const std::int64_t d : {-1, 0, 1}) {
                    const std::int64_t s = end + step * m + d;
                    if (s >= -limit && s <= limit) ss.push_back(s);
                }
        for (int i = 0; i < 20; ++i) ss.push_back(std::int64_t(rng() % (2 * std::uint64_t(limit) + 1)) - limit);
        ss.resize((ss.size() + 3) / 4 * 4, 0);
        const std::int64_t rj = std::int64_t(rng() % M);
        for (std::size_t i = 0; i < ss.size(); i += 4) {
            double s[4], dc[4], dr[4];
            for (int l = 0; l < 4; ++l) s[l] = double(ss[i + std::size_t(l)]);
            vectorPixelOffsets(s, double(rj), M, invM, dc, dr);
            for (std::size_t l = 0; l < 4; ++l) {
                const std::int64_t v = ss[i + l], want = v >= 0 ? v / m : -((-v + m - 1) / m); // floor(v / M)
                ASSERT_EQ(dc[l], double(want)) << "s " << v << ", M " << M << ", vector column offset";
                ASSERT_EQ(dr[l], double(v - rj - want * m)) << "s " << v << ", M " << M << ", row offset " << rj;
            }
        }
#endif
    }
}

// Exponent of one entry from scratch: d2 formed in 128 bits and rounded once
// (libgcc rounds to nearest), integer division for the coordinates.
double referenceExponent(const std::vector<double>& values, std::int64_t M, std::uint32_t p, std::int64_t cj,
                         std::int64_t rj, double vj, double a, double b)
{
    const std::int64_t cp = std::int64_t(p) / M, rp = std::int64_t(p) % M;
    if (cp == cj && rp == rj) return 0.0;
    const __int128 dc = __int128(cp) - cj, dr = __int128(rp) - rj;
    const double d2 = double(static_cast<unsigned __int128>(dc * dc) + static_cast<unsigned __int128>(dr * dr));
    const double t = values[p] - vj;
    return (-d2) * a - (t * t) * b;
}

// Columns far from the origin, as in images with more than 2^32 pixels, which
// the portable path serves: its exponent sees j's position directly, so no
// such image is needed. Rows stay below 2^32 (Ir is 32-bit); j's column
// reaches 2^32 and beyond.
TEST(FarColumns, PortableExponentsMatchTheReference)
{
    std::vector<double> values(64);
    for (std::size_t p = 0; p < values.size(); ++p) values[p] = 0.25 * double(p % 7);
    std::vector<std::uint32_t> Ir;
    for (std::uint32_t p = 0; p < 64; p += 3) Ir.push_back(p);
    struct Far {
        const char* name;
        std::int64_t M, cj, rj;
    };
    const std::int64_t two32 = std::int64_t{1} << 32;
    const Far cases[] = {
        {"near the origin", 8, 3, 5},
        {"column just below 2^26.5: d2 just below 2^53", 8, 94906264, 7},
        {"column 2^27: d2 beyond 2^53", 8, std::int64_t{1} << 27, 1},
        {"column 2^32 - 1 (j beyond 2^32)", 8, two32 - 1, 0},
        {"column 2^32", 8, two32, 2},
        {"column 2^40, one-row grid", 1, std::int64_t{1} << 40, 0},
        {"row 2^33 of a tall grid", std::int64_t{1} << 34, 0, std::int64_t{1} << 33},
        {"column 2^61: offsets beyond 2^31, d2 beyond 64 bits", 2, std::int64_t{1} << 61, 1},
    };
    const double a = 1.0 / (3.0 * 3.0), b = 1.0 / (0.7 * 0.7);
    for (const Far& f : cases) {
        SCOPED_TRACE(f.name);
        const double invM = 1.0 / double(f.M);
        const double vj = values[std::size_t(f.cj * f.M + f.rj) % values.size()]; // = values[j] near the origin
        for (const std::uint32_t p : Ir) {
            const double got = torvanel::detail::entryExponent(values.data(), f.M, invM, p, f.cj, f.rj, vj, a, b);
            const double want = referenceExponent(values, f.M, p, f.cj, f.rj, vj, a, b);
            EXPECT_TRUE(reference::sameBits(got, want))
                << "row " << p << ": " << reference::show(got) << ", reference " << reference::show(want);
        }
    }
}

// The AVX2 path serves exactly the grids of at most 2^31 pixels whose largest
// squared distance, (M-1)^2 + (N-1)^2, is below 2^53.
TEST(FarColumns, Avx2PathServesOnlyGridsItIsExactOn)
{
    const std::size_t two31 = std::size_t{1} << 31, side = 94906266; // 94906265^2 < 2^53 < 94906266^2
    const struct {
        std::size_t M, N;
        bool exact;
    } grids[] = {
        {0, 0, true},          {0, two31 * 4, true},   {1, 1, true},          {1024, 1024, true},
        {46340, 46340, true},  {46340, 46342, false},  {1, side, true},       {side, 1, true},
        {1, side + 1, false},  {side + 1, 1, false},   {2, side / 2, true},   {22, two31 / 22, false},
        {two31 / 8, 8, false}, {65536, 32768, true},   {65536, 32769, false}, {two31, 1, false},
        {two31 + 1, 1, false}, {two31 * 4, 1, false},
    };
    for (const auto& g : grids) {
        const std::uint64_t n = std::uint64_t(g.M) * g.N; // no product here exceeds 2^64
        const std::uint64_t dm = g.M ? g.M - 1 : 0, dn = g.N ? g.N - 1 : 0;
        ASSERT_EQ(g.exact, n == 0 || (n <= two31 && double(dm) * double(dm) + double(dn) * double(dn) < 0x1p53))
            << "the table's own entry for " << g.M << "x" << g.N;
        EXPECT_EQ(torvanel::detail::avx2PathExact(g.M, g.N), g.exact) << g.M << "x" << g.N;
    }
}

} // namespace
