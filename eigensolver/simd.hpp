// The eigensolver's instruction-set switch: whether its passes over W and
// the block method's row kernels take their AVX2 + FMA forms, decided once
// at run time from the CPU.
//
// The AVX2 forms need GCC or Clang on x86 (function-level target
// attributes, __builtin_cpu_supports); elsewhere the portable forms serve.
// Defining TORVANEL_NCUT_AVX2 as 0 builds the portable forms alone (tested
// so).
#pragma once

#include <cstddef>

#if !defined(TORVANEL_NCUT_AVX2) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define TORVANEL_NCUT_AVX2 1
#define TORVANEL_NCUT_TARGET_AVX2 __attribute__((target("avx2,fma")))
// The sums' loops unrolled, so that they stay in registers.
#if defined(__clang__)
#define TORVANEL_NCUT_UNROLL _Pragma("unroll")
#else
#define TORVANEL_NCUT_UNROLL _Pragma("GCC unroll 8")
#endif
#include <immintrin.h>
#elif !defined(TORVANEL_NCUT_AVX2)
#define TORVANEL_NCUT_AVX2 0
#endif

namespace torvanel::ncut {

namespace simd {

// The widest node-major block a pass over W takes (its sums held on the stack).
constexpr std::size_t maxWidth = 32;

// Whether this CPU has AVX2 and FMA: the one test of the eigensolver's
// kernels, asked of the CPU once.
inline bool cpuHasAvx2Fma()
{
#if TORVANEL_NCUT_AVX2
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

} // namespace simd

// The block method's row kernels read these under the multigrid's names.
namespace multigrid {
using simd::cpuHasAvx2Fma;
using simd::maxWidth;
} // namespace multigrid

} // namespace torvanel::ncut
