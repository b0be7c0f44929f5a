// What the renderer's parts share: the most samples handed on in one go,
// and the AVX2 clones of the paths of every change and every sample.
#pragma once

#include <cstdint>

// The paths of every change and of every sample, built for AVX2 as well
// where the host has it (without FMA, so that both builds give the same
// bits). GCC only: clang 14 leaves the clones without their resolver.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BLIPTONE_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#define BLIPTONE_AVX2_BUILDS 1
#else
#define BLIPTONE_AVX2_CLONE
#endif

namespace audio {

// The most samples, at twice the output rate, handed on in one go.
inline constexpr int64_t kChunkSamples = 4096;

}  // namespace audio
