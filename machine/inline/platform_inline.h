// The virtual PC's inline part of the platform interface: the calls made
// once per sample or per pass reach the machine's state directly; the
// machine fills it in when it powers on. Included at the end of
// platform/platform.h, after the types it uses.
#pragma once

#include <stdint.h>

namespace platform_detail {
// Processor cycles spent since the last port access; the cost of one pass of
// a counting loop and of each piece of CpuWork on the selected processor.
extern uint32_t cycles_owed;
extern uint32_t loop_pass_cycles;
extern uint32_t work_cycles[3];
// The 1 MB real-mode address space.
extern uint8_t* address_space;

inline uint32_t linear(FarPtr address) {
    return (uint32_t(address.segment) * 16u + address.offset) & 0xFFFFFu;
}
}  // namespace platform_detail

inline uint8_t far_peek(FarPtr address) {
    return platform_detail::address_space[platform_detail::linear(address)];
}

inline void far_poke(FarPtr address, uint8_t value) {
    platform_detail::address_space[platform_detail::linear(address)] = value;
}

inline void cpu_work(CpuWork work) {
    platform_detail::cycles_owed += platform_detail::work_cycles[uint8_t(work)];
}

inline void cpu_loop_pass(int16_t& counter) {
    __asm__ volatile("" : "+r"(counter));
    platform_detail::cycles_owed += platform_detail::loop_pass_cycles;
}
