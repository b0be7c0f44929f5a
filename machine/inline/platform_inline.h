// The virtual PC's inline part of the platform interface: the calls made
// once per sample or per pass reach the state of the bound machine directly,
// and a port write reaches the machine's own in one jump.
// The binding is the calling thread's, and so is the program's state record
// (PLATFORM_PER_RUN): many machines may run at once in one process, each
// driven by a thread of its own, and a run started on a new thread starts
// with its record at its initial values.
// Included at the end of platform/platform.h, after the types it uses.
#pragma once

#include <stdint.h>

// The storage of the program's state record: one per thread.
#define PLATFORM_PER_RUN thread_local

namespace machine {
class Pc;
}

namespace platform_detail {

// What those calls need of one machine; each machine owns its own.
struct MachineState {
    // Processor cycles spent since the last port access.
    uint32_t cycles_owed;
    // The cost of one pass of a counting loop and of each piece of CpuWork
    // on the machine's processor.
    uint32_t loop_pass_cycles;
    uint32_t work_cycles[3];
    // The 1 MB real-mode address space.
    uint8_t* address_space;
};

// The machine bound to the calling thread, and its state. Defined here, so
// that every use sees that they need no initialisation at run time.
inline thread_local machine::Pc* bound_pc = nullptr;
inline thread_local MachineState* bound_machine = nullptr;

// machine::Pc::port_write itself, named by its symbol, with its machine as
// the first argument, where the C++ ABI passes `this`: the program code
// cannot see the machine's class, and a function of the platform between the
// two would cost as much again as the call (machine/platform_pc.cpp holds
// the member's signature to this one's).
void pc_port_write(machine::Pc* pc, uint16_t port, uint8_t value) __asm__("_ZN7machine2Pc10port_writeEth");

inline uint32_t linear(FarPtr address) { return (uint32_t(address.segment) * 16u + address.offset) & 0xFFFFFu; }
}  // namespace platform_detail

// Inline: every sample is a port write.
inline void port_write(uint16_t port, uint8_t value) {
    platform_detail::pc_port_write(platform_detail::bound_pc, port, value);
}

inline uint8_t far_peek(FarPtr address) {
    return platform_detail::bound_machine->address_space[platform_detail::linear(address)];
}

inline void far_poke(FarPtr address, uint8_t value) {
    platform_detail::bound_machine->address_space[platform_detail::linear(address)] = value;
}

inline void cpu_work(CpuWork work) {
    platform_detail::MachineState& machine = *platform_detail::bound_machine;
    machine.cycles_owed += machine.work_cycles[uint8_t(work)];
}

// The passes do nothing but take time, so they are charged in one step.
inline void cpu_counting_loop(int16_t passes) {
    platform_detail::MachineState& machine = *platform_detail::bound_machine;
    if (passes > 0) machine.cycles_owed += uint32_t(passes) * machine.loop_pass_cycles;
}
