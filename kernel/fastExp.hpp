// exp over arrays of doubles, four lanes at a time with AVX2 and FMA, giving
// the same bits as glibc's exp on the same machine.
//
// glibc (2.28 and later) computes exp(x) as 2^(k/128) * exp(r) with a table of
// 2^(i/128) and a degree-5 polynomial (sysdeps/ieee754/dbl-64/e_exp.c, table in
// e_exp_data.c, by Szabolcs Nagy; about 0.51 ulp). On x86-64 it selects at run
// time, when the CPU has FMA and AVX2, a copy of that code compiled with -mfma,
// in which GCC fused five of the multiply-adds. fastExpAvx2 repeats that copy
// step for step: the same constants, the same fused and unfused operations in
// the same order, the same handling of tiny, huge, subnormal and special inputs.
// It is only called on CPUs with AVX2 and FMA, where glibc runs that copy too.
// Elsewhere it is still within 1 ulp of exp: it is glibc's algorithm.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__FAST_MATH__)
#error "the fast exp relies on IEEE semantics: build it without -ffast-math"
#endif

// The AVX2 path needs GCC or Clang on x86 (function-level target attributes,
// __builtin_cpu_supports); other compilers and architectures build the
// portable path only.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TORVANEL_HAVE_AVX2_PATH 1
#define TORVANEL_TARGET_AVX2 __attribute__((target("avx2,fma")))
// For the small vector helpers, which must melt into their loops.
#define TORVANEL_INLINE_AVX2 __attribute__((target("avx2,fma"), always_inline))
#include <immintrin.h>
#else
#define TORVANEL_HAVE_AVX2_PATH 0
#endif

namespace torvanel {
namespace detail {

// glibc's exp table: for i in 0..127, 2^(i/128) ~= H[i] * (1 + T[i]) with
//   expTable()[2i]   = bits of T[i],
//   expTable()[2i+1] = bits of H[i] minus i << 45,
// so adding k << 45 for k = 128 m + i gives the bits of 2^m * H[i].
// 256 entries.
inline const std::uint64_t* expTable()
{
    alignas(16) static constexpr std::uint64_t table[256] = {
        0x0000000000000000, 0x3ff0000000000000, 0x3c9b3b4f1a88bf6e, 0x3feff63da9fb3335,
        0xbc7160139cd8dc5d, 0x3fefec9a3e778061, 0xbc905e7a108766d1, 0x3fefe315e86e7f85,
        0x3c8cd2523567f613, 0x3fefd9b0d3158574, 0xbc8bce8023f98efa, 0x3fefd06b29ddf6de,
        0x3c60f74e61e6c861, 0x3fefc74518759bc8, 0x3c90a3e45b33d399, 0x3fefbe3ecac6f383,
        0x3c979aa65d837b6d, 0x3fefb5586cf9890f, 0x3c8eb51a92fdeffc, 0x3fefac922b7247f7,
        0x3c3ebe3d702f9cd1, 0x3fefa3ec32d3d1a2, 0xbc6a033489906e0b, 0x3fef9b66affed31b,
        0xbc9556522a2fbd0e, 0x3fef9301d0125b51, 0xbc5080ef8c4eea55, 0x3fef8abdc06c31cc,
        0xbc91c923b9d5f416, 0x3fef829aaea92de0, 0x3c80d3e3e95c55af, 0x3fef7a98c8a58e51,
        0xbc801b15eaa59348, 0x3fef72b83c7d517b, 0xbc8f1ff055de323d, 0x3fef6af9388c8dea,
        0x3c8b898c3f1353bf, 0x3fef635beb6fcb75, 0xbc96d99c7611eb26, 0x3fef5be084045cd4,
        0x3c9aecf73e3a2f60, 0x3fef54873168b9aa, 0xbc8fe782cb86389d, 0x3fef4d5022fcd91d,
        0x3c8a6f4144a6c38d, 0x3fef463b88628cd6, 0x3c807a05b0e4047d, 0x3fef3f49917ddc96,
        0x3c968efde3a8a894, 0x3fef387a6e756238, 0x3c875e18f274487d, 0x3fef31ce4fb2a63f,
        0x3c80472b981fe7f2, 0x3fef2b4565e27cdd, 0xbc96b87b3f71085e, 0x3fef24dfe1f56381,
        0x3c82f7e16d09ab31, 0x3fef1e9df51fdee1, 0xbc3d219b1a6fbffa, 0x3fef187fd0dad990,
        0x3c8b3782720c0ab4, 0x3fef1285a6e4030b, 0x3c6e149289cecb8f, 0x3fef0cafa93e2f56,
        0x3c834d754db0abb6, 0x3fef06fe0a31b715, 0x3c864201e2ac744c, 0x3fef0170fc4cd831,
        0x3c8fdd395dd3f84a, 0x3feefc08b26416ff, 0xbc86a3803b8e5b04, 0x3feef6c55f929ff1,
        0xbc924aedcc4b5068, 0x3feef1a7373aa9cb, 0xbc9907f81b512d8e, 0x3feeecae6d05d866,
        0xbc71d1e83e9436d2, 0x3feee7db34e59ff7, 0xbc991919b3ce1b15, 0x3feee32dc313a8e5,
        0x3c859f48a72a4c6d, 0x3feedea64c123422, 0xbc9312607a28698a, 0x3feeda4504ac801c,
        0xbc58a78f4817895b, 0x3feed60a21f72e2a, 0xbc7c2c9b67499a1b, 0x3feed1f5d950a897,
        0x3c4363ed60c2ac11, 0x3feece086061892d, 0x3c9666093b0664ef, 0x3feeca41ed1d0057,
        0x3c6ecce1daa10379, 0x3feec6a2b5c13cd0, 0x3c93ff8e3f0f1230, 0x3feec32af0d7d3de,
        0x3c7690cebb7aafb0, 0x3feebfdad5362a27, 0x3c931dbdeb54e077, 0x3feebcb299fddd0d,
        0xbc8f94340071a38e, 0x3feeb9b2769d2ca7, 0xbc87deccdc93a349, 0x3feeb6daa2cf6642,
        0xbc78dec6bd0f385f, 0x3feeb42b569d4f82, 0xbc861246ec7b5cf6, 0x3feeb1a4ca5d920f,
        0x3c93350518fdd78e, 0x3feeaf4736b527da, 0x3c7b98b72f8a9b05, 0x3feead12d497c7fd,
        0x3c9063e1e21c5409, 0x3feeab07dd485429, 0x3c34c7855019c6ea, 0x3feea9268a5946b7,
        0x3c9432e62b64c035, 0x3feea76f15ad2148, 0xbc8ce44a6199769f, 0x3feea5e1b976dc09,
        0xbc8c33c53bef4da8, 0x3feea47eb03a5585, 0xbc845378892be9ae, 0x3feea34634ccc320,
        0xbc93cedd78565858, 0x3feea23882552225, 0x3c5710aa807e1964, 0x3feea155d44ca973,
        0xbc93b3efbf5e2228, 0x3feea09e667f3bcd, 0xbc6a12ad8734b982, 0x3feea012750bdabf,
        0xbc6367efb86da9ee, 0x3fee9fb23c651a2f, 0xbc80dc3d54e08851, 0x3fee9f7df9519484,
        0xbc781f647e5a3ecf, 0x3fee9f75e8ec5f74, 0xbc86ee4ac08b7db0, 0x3fee9f9a48a58174,
        0xbc8619321e55e68a, 0x3fee9feb564267c9, 0x3c909ccb5e09d4d3, 0x3feea0694fde5d3f,
        0xbc7b32dcb94da51d, 0x3feea11473eb0187, 0x3c94ecfd5467c06b, 0x3feea1ed0130c132,
        0x3c65ebe1abd66c55, 0x3feea2f336cf4e62, 0xbc88a1c52fb3cf42, 0x3feea427543e1a12,
        0xbc9369b6f13b3734, 0x3feea589994cce13, 0xbc805e843a19ff1e, 0x3feea71a4623c7ad,
        0xbc94d450d872576e, 0x3feea8d99b4492ed, 0x3c90ad675b0e8a00, 0x3feeaac7d98a6699,
        0x3c8db72fc1f0eab4, 0x3feeace5422aa0db, 0xbc65b6609cc5e7ff, 0x3feeaf3216b5448c,
        0x3c7bf68359f35f44, 0x3feeb1ae99157736, 0xbc93091fa71e3d83, 0x3feeb45b0b91ffc6,
        0xbc5da9b88b6c1e29, 0x3feeb737b0cdc5e5, 0xbc6c23f97c90b959, 0x3feeba44cbc8520f,
        0xbc92434322f4f9aa, 0x3feebd829fde4e50, 0xbc85ca6cd7668e4b, 0x3feec0f170ca07ba,
        0x3c71affc2b91ce27, 0x3feec49182a3f090, 0x3c6dd235e10a73bb, 0x3feec86319e32323,
        0xbc87c50422622263, 0x3feecc667b5de565, 0x3c8b1c86e3e231d5, 0x3feed09bec4a2d33,
        0xbc91bbd1d3bcbb15, 0x3feed503b23e255d, 0x3c90cc319cee31d2, 0x3feed99e1330b358,
        0x3c8469846e735ab3, 0x3feede6b5579fdbf, 0xbc82dfcd978e9db4, 0x3feee36bbfd3f37a,
        0x3c8c1a7792cb3387, 0x3feee89f995ad3ad, 0xbc907b8f4ad1d9fa, 0x3feeee07298db666,
        0xbc55c3d956dcaeba, 0x3feef3a2b84f15fb, 0xbc90a40e3da6f640, 0x3feef9728de5593a,
        0xbc68d6f438ad9334, 0x3feeff76f2fb5e47, 0xbc91eee26b588a35, 0x3fef05b030a1064a,
        0x3c74ffd70a5fddcd, 0x3fef0c1e904bc1d2, 0xbc91bdfbfa9298ac, 0x3fef12c25bd71e09,
        0x3c736eae30af0cb3, 0x3fef199bdd85529c, 0x3c8ee3325c9ffd94, 0x3fef20ab5fffd07a,
        0x3c84e08fd10959ac, 0x3fef27f12e57d14b, 0x3c63cdaf384e1a67, 0x3fef2f6d9406e7b5,
        0x3c676b2c6c921968, 0x3fef3720dcef9069, 0xbc808a1883ccb5d2, 0x3fef3f0b555dc3fa,
        0xbc8fad5d3ffffa6f, 0x3fef472d4a07897c, 0xbc900dae3875a949, 0x3fef4f87080d89f2,
        0x3c74a385a63d07a7, 0x3fef5818dcfba487, 0xbc82919e2040220f, 0x3fef60e316c98398,
        0x3c8e5a50d5c192ac, 0x3fef69e603db3285, 0x3c843a59ac016b4b, 0x3fef7321f301b460,
        0xbc82d52107b43e1f, 0x3fef7c97337b9b5f, 0xbc892ab93b470dc9, 0x3fef864614f5a129,
        0x3c74b604603a88d3, 0x3fef902ee78b3ff6, 0x3c83c5ec519d7271, 0x3fef9a51fbc74c83,
        0xbc8ff7128fd391f0, 0x3fefa4afa2a490da, 0xbc8dae98e223747d, 0x3fefaf482d8e67f1,
        0x3c8ec3bc41aa2008, 0x3fefba1bee615a27, 0x3c842b94c3a9eb32, 0x3fefc52b376bba97,
        0x3c8a64a931d185ee, 0x3fefd0765b6e4540, 0xbc8e37bae43be3ed, 0x3fefdbfdad9cbe14,
        0x3c77893b4d91cd9d, 0x3fefe7c1819e90d8, 0x3c5305c14160cc89, 0x3feff3c22b8f71f1
    };
    return table;
}

// Bit patterns of glibc's exp constants (struct exp_data).
constexpr std::uint64_t expInvLn2N = 0x40671547652b82fe; // 128/ln 2
constexpr std::uint64_t expNegLn2HiN = 0xbf762e42fefa0000; // -ln 2/128, high part
constexpr std::uint64_t expNegLn2LoN = 0xbd0cf79abc9e3b3a; // -ln 2/128, low part
constexpr std::uint64_t expShift = 0x4338000000000000; // 0x1.8p52: rounds to an integer
constexpr std::uint64_t expC2 = 0x3fdffffffffffdbd;
constexpr std::uint64_t expC3 = 0x3fc555555555543c;
constexpr std::uint64_t expC4 = 0x3fa55555cf172b91;
constexpr std::uint64_t expC5 = 0x3f81111167a4d017;

#if TORVANEL_HAVE_AVX2_PATH

TORVANEL_INLINE_AVX2 inline __m256d splat(std::uint64_t bits)
{
    return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits)));
}

// exp of the lanes whose |x| is at least 512, or NaN, given the main path's
// tmp, scale bits and k (glibc's specialcase and the branches before the main
// path):
//   512 <= |x| < 1024:    k > 0: 2^1009 * (s + s*tmp),       s = scale / 2^1009
//                         k < 0: 2^-1022 * (s + s*tmp),      s = scale * 2^1022,
//                                rounded once more when below 2^-1022
//   |x| >= 1024, Inf:     0 for x < 0, Inf for x > 0; NaN: 1 + x
TORVANEL_TARGET_AVX2 inline __m256d expSpecialLanes(__m256d x, __m256d absX, __m256d tmp, __m256i sbits,
                                                    __m256i ki)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d xPlusOne = _mm256_add_pd(x, one);

    const __m256d sUp = _mm256_castsi256_pd(
        _mm256_sub_epi64(sbits, _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1009} << 52))));
    const __m256d yUp = _mm256_mul_pd(_mm256_fmadd_pd(sUp, tmp, sUp), splat(0x7f00000000000000)); // 2^1009

    // k < 0: here glibc's build rounds s*tmp once and uses it twice (no fusion).
    const __m256d s = _mm256_castsi256_pd(
        _mm256_add_epi64(sbits, _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1022} << 52))));
    const __m256d st = _mm256_mul_pd(tmp, s);
    const __m256d y = _mm256_add_pd(s, st);
    const __m256d hi = _mm256_add_pd(y, one);
    const __m256d lo = _mm256_add_pd(_mm256_sub_pd(s, y), st);
    const __m256d lo2 = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(one, hi), y), lo);
    __m256d yRounded = _mm256_sub_pd(_mm256_add_pd(lo2, hi), one);
    yRounded = _mm256_and_pd(yRounded, _mm256_cmp_pd(yRounded, _mm256_setzero_pd(), _CMP_NEQ_UQ)); // -0 -> +0
    const __m256d below = _mm256_cmp_pd(y, one, _CMP_LT_OQ);
    const __m256d yDown = _mm256_mul_pd(_mm256_blendv_pd(y, yRounded, below), splat(0x0010000000000000)); // 2^-1022

    const __m256d kPositive = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
        _mm256_and_si256(ki, _mm256_set1_epi64x(0x80000000)), _mm256_setzero_si256()));
    const __m256d moderate = _mm256_blendv_pd(yDown, yUp, kPositive);

    // |x| >= 1024 or NaN: NaN and +Inf give 1 + x, other positives Inf, negatives 0.
    const __m256d inf = splat(0x7ff0000000000000);
    __m256d huge = _mm256_blendv_pd(inf, xPlusOne, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
    huge = _mm256_andnot_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ), huge);

    return _mm256_blendv_pd(huge, moderate, _mm256_cmp_pd(absX, _mm256_set1_pd(1024.0), _CMP_LT_OQ));
}

// exp of four lanes, main path:
//   x = k ln2/128 + r,  exp(x) = 2^(k/128) exp(r) ~= scale + scale*tmp,
//   tmp = T + r + r^2 (C2 + r C3) + r^4 (C4 + r C5).
// Each fused multiply-add below is one glibc's FMA build has; every other
// product is rounded on its own. Right for |x| < 512; returns tmp,
// the scale bits and k for expSpecialLanes.
TORVANEL_INLINE_AVX2 inline __m256d expMainPath(__m256d x, __m256d& tmp, __m256i& sbits, __m256i& ki)
{
    const std::uint64_t* const table = expTable();
    const __m256d shift = splat(expShift);
    __m256d kd = _mm256_fmadd_pd(x, splat(expInvLn2N), shift);
    ki = _mm256_castpd_si256(kd); // k in the low bits
    kd = _mm256_sub_pd(kd, shift);
    __m256d r = _mm256_fmadd_pd(kd, splat(expNegLn2HiN), x);
    r = _mm256_fmadd_pd(kd, splat(expNegLn2LoN), r);

    // The table pairs (T, H) of the four lanes: four 16-byte loads, cheaper than
    // two gathers on CPUs with slow gathers and no slower elsewhere; the indices
    // leave the register by extraction, not through memory.
    const __m256i i = _mm256_and_si256(ki, _mm256_set1_epi64x(127)); // k mod 128
    const __m128i iLow = _mm256_castsi256_si128(i), iHigh = _mm256_extracti128_si256(i, 1);
    const __m128i* const pairs = reinterpret_cast<const __m128i*>(table); // pairs: 128 entries
    const __m256i even = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(pairs + _mm_cvtsi128_si64(iLow))),
        _mm_load_si128(pairs + _mm_cvtsi128_si64(iHigh)), 1);
    const __m256i odd = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(pairs + _mm_extract_epi64(iLow, 1))),
        _mm_load_si128(pairs + _mm_extract_epi64(iHigh, 1)), 1);
    const __m256d tail = _mm256_castsi256_pd(_mm256_unpacklo_epi64(even, odd));
    sbits = _mm256_add_epi64(_mm256_unpackhi_epi64(even, odd), _mm256_slli_epi64(ki, 45));

    const __m256d r2 = _mm256_mul_pd(r, r);
    tmp = _mm256_fmadd_pd(_mm256_fmadd_pd(r, splat(expC3), splat(expC2)), r2, _mm256_add_pd(r, tail));
    tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), _mm256_fmadd_pd(r, splat(expC5), splat(expC4)), tmp);
    const __m256d scale = _mm256_castsi256_pd(sbits);
    return _mm256_fmadd_pd(scale, tmp, scale);
}

// exp of four lanes of which some have |x| >= 512 or are NaN: the main path,
// those lanes replaced. Out of line, so that the usual loop keeps its
// registers for the main path.
TORVANEL_TARGET_AVX2 __attribute__((noinline)) inline __m256d expWithSpecialLanes(__m256d x)
{
    __m256d tmp;
    __m256i sbits, ki;
    const __m256d y = expMainPath(x, tmp, sbits, ki);
    const __m256d absX = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d usual = _mm256_cmp_pd(absX, _mm256_set1_pd(512.0), _CMP_LT_OQ);
    return _mm256_blendv_pd(expSpecialLanes(x, absX, tmp, sbits, ki), y, usual);
}

// exp of four lanes. Below 2^-54 (where glibc returns 1 + x before the main
// path) the main path gives 1 + x too: k = 0, T = 0, scale = 1 and
// |tmp| < 2^-54, so y = RN(1 + tmp) = 1 = RN(1 + x); x = +-0 (every self-pair)
// included. Lanes at |x| >= 512 and NaN (one compare) go to expWithSpecialLanes.
TORVANEL_INLINE_AVX2 inline __m256d fastExp4(__m256d x)
{
    __m256d tmp;
    __m256i sbits, ki;
    const __m256d y = expMainPath(x, tmp, sbits, ki);
    const __m256d absX = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    if (_mm256_movemask_pd(_mm256_cmp_pd(absX, _mm256_set1_pd(512.0), _CMP_LT_OQ)) == 0xf) return y;
    return expWithSpecialLanes(x);
}

// Asks for the cache line `ahead` bytes past p, to be written. A prefetch
// never faults, so the line may lie past the array; its address is formed as
// an integer, not by pointer arithmetic.
inline void prefetchForWriting(const void* p, std::size_t ahead)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + ahead), 1, 3);
}

// How far ahead of an output stream its lines are asked for: on a large
// result the stores otherwise wait for each line to come from memory.
constexpr std::size_t streamAhead = 2048;

// Lane masks for the last 1..3 entries of an array.
TORVANEL_INLINE_AVX2 inline __m256i tailMask(std::size_t count)
{
    const long long all = -1;
    return _mm256_setr_epi64x(all, count > 1 ? all : 0, count > 2 ? all : 0, 0);
}

// y[i] = exp(x[i]) for i < count, bit for bit as glibc's exp on a CPU with FMA
// and AVX2. x and y: count entries; x may be read up to the next multiple of 4.
TORVANEL_TARGET_AVX2 inline void fastExpAvx2Padded(const double* x, std::size_t count, double* y)
{
    // One vector at a time: interleaving two made GCC spill and ran slower.
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        prefetchForWriting(y + i, streamAhead);
        _mm256_storeu_pd(y + i, fastExp4(_mm256_loadu_pd(x + i)));
    }
    if (i < count) _mm256_maskstore_pd(y + i, tailMask(count - i), fastExp4(_mm256_loadu_pd(x + i)));
}

// y[i] = exp(x[i]) for i < count, as above. x and y: count entries.
TORVANEL_TARGET_AVX2 inline void fastExpAvx2(const double* x, std::size_t count, double* y)
{
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(y + i, fastExp4(_mm256_loadu_pd(x + i)));
    if (i < count) {
        const __m256i mask = tailMask(count - i);
        _mm256_maskstore_pd(y + i, mask, fastExp4(_mm256_maskload_pd(x + i, mask)));
    }
}

// Whether this CPU runs the AVX2 path (and glibc the FMA build of exp).
inline bool cpuHasAvx2Fma()
{
    __builtin_cpu_init(); // no-op once the CPU is known; needed only before constructors ran
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#endif // TORVANEL_HAVE_AVX2_PATH

} // namespace detail
} // namespace torvanel
