// DOS's inline part of the platform interface. Far memory is reached through
// FS with a 16-bit offset, so the compiled code's own segments (DS = ES = SS)
// are never touched; the players' work costs what its instructions cost, so
// cpu_work is empty and the counting loop is a real one.
// Included at the end of platform/platform.h, after the types it uses.
#pragma once

#include <stdint.h>

// The program's state record: the one static record of the process.
#define PLATFORM_PER_RUN

// volatile: the bytes behind a far pointer change under DOS reads and
// interrupt routines the compiler cannot see.
inline uint8_t far_peek(FarPtr address) {
    uint8_t value;
    __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                     : "=q"(value)
                     : "r"(address.segment), "r"(uint32_t(address.offset)));
    return value;
}

inline void far_poke(FarPtr address, uint8_t value) {
    __asm__ volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%k1)"
                     :
                     : "r"(address.segment), "r"(uint32_t(address.offset)), "q"(value)
                     : "memory");
}

inline void cpu_work(CpuWork) {}

// A real loop: the counter passes through an optimisation barrier, so that
// no compiler folds or shortens it.
inline void cpu_counting_loop(int16_t passes) {
    for (int16_t counter = 0; counter < passes; ++counter) __asm__ volatile("" : "+r"(counter));
}
