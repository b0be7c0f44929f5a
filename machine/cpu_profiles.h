// The processors the machine can be, with the cost in cycles of each piece of
// work the players do between port accesses.
//
// Costs are taken from the manufacturers' published instruction timings (the
// Intel iAPX 86/88, 80286, 80386 and i486 programmer's reference manuals, real
// mode, cache hits, no wait states), summed over the instruction sequence a
// DOS C compiler of the time emits for each piece of work. They are what the
// processor would take on a zero-wait-state bus; real ISA port accesses are
// slower still, which is not modelled. The sequences assumed:
//
//   port write      mov al,[mem]; mov dx,imm; out dx,al
//   port read       mov dx,imm; in al,dx; mov [mem],al
//   loop pass       inc si; cmp si,[bp+disp]; jl back           (taken branch)
//   far address     the far pointer add: push args, call, add/adc, shift the
//                   paragraph, normalise, ret (about 14 instructions)
//   index step 16   add si,[mem]; cmp to a 32-bit length: two cmp, two jcc
//   index step 32   add/adc on a 32-bit memory index; two cmp, two jcc
//   interrupt entry the processor's INT sequence (push flags, cs, ip, fetch
//                   the vector) and the handler's register saves
//   interrupt return the handler's register restores and IRET
//   wait pass       cmp word [mem],0; jne back                   (taken branch)
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {

struct CpuProfile {
    std::string_view name;
    uint32_t clock_hz;
    // 8086/8088: FLAGS bits 12-15 always read as 1.
    bool flags_high_bits_stuck;
    uint32_t port_write_cycles;
    uint32_t port_read_cycles;
    uint32_t loop_pass_cycles;
    uint32_t far_address_cycles;
    uint32_t index_step_16_cycles;
    uint32_t index_step_32_cycles;
    uint32_t interrupt_entry_cycles;
    uint32_t interrupt_return_cycles;
    uint32_t wait_pass_cycles;
};

// The profiles, default first.
const CpuProfile* find_cpu_profile(std::string_view name);
const CpuProfile& default_cpu_profile();
// "8088-4.77, 286-12, ..." for messages.
std::string_view cpu_profile_names();

}  // namespace machine
