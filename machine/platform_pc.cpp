// The platform interface on the virtual PC: each call goes to the machine
// bound to the calling thread.
#include "machine/platform_pc.h"

#include <type_traits>

#include "platform/platform.h"

namespace machine {
namespace {
// The binding is followed without a null check, so bind_platform must have run on this thread
// before a function below is called.
Pc& running_pc() { return *platform_detail::bound_pc; }
}  // namespace
// Only the address of pc is kept, so pc must outlive its binding. Both pointers are set together,
// so that code using the inline state and code using the whole PC reach the same machine.
void bind_platform(Pc& pc) {
    platform_detail::bound_pc = &pc;
    platform_detail::bound_machine = &pc.inline_state();
}
void unbind_platform(const Pc& pc) {
    // A PC that is no longer the bound one leaves the binding alone: after binding A and then B,
    // unbinding A keeps B in place.
    if (platform_detail::bound_pc != &pc) return;
    platform_detail::bound_pc = nullptr;
    platform_detail::bound_machine = nullptr;
}
// The inline port_write calls the member by its symbol, as a function of
// these arguments.
static_assert(std::is_same_v<decltype(&Pc::port_write), void (Pc::*)(uint16_t, uint8_t)>);
}  // namespace machine

using machine::running_pc;

uint32_t far_memory_free() { return running_pc().memory().far_free_bytes(); }
FarPtr far_alloc_zeroed(uint32_t size_bytes) { return running_pc().memory().far_alloc_zeroed(size_bytes); }
// The near block lies in the data segment of the address space.
NearBlock near_alloc_zeroed(uint16_t size_bytes) {
    machine::Memory& memory = running_pc().memory();
    const uint8_t* block = memory.near_alloc_zeroed(size_bytes);
    // A failed allocation returns 0:0 here, before the subtraction below, which means nothing for
    // a null pointer.
    if (block == nullptr) return NearBlock{0, 0};
    // A real-mode segment starts at 16 times its number: segment 0x2000 would start at byte
    // 0x20000, and a block at byte 0x20010 would get offset 0x10. The offset has 16 bits, so the
    // block must start within 64 KB of the segment start.
    const uint8_t* segment_start = memory.base() + uint32_t(machine::kDataSegment) * 16u;
    return NearBlock{uint16_t(block - segment_start), machine::kDataSegment};
}

uint8_t port_read(uint16_t port) { return running_pc().port_read(port); }
void interrupts_disable() { running_pc().set_interrupt_flag(false); }
void interrupts_enable() { running_pc().set_interrupt_flag(true); }
void flags_write(uint16_t flags) { running_pc().flags_write(flags); }
uint16_t flags_read() { return running_pc().flags_read(); }

void cpu_wait_pass() { running_pc().wait_pass(); }

FarPtr vector_get(uint8_t number) { return running_pc().vector_get(number); }
void vector_set(uint8_t number, FarPtr routine) { running_pc().vector_set(number, routine); }
FarPtr routine_address(InterruptRoutine routine) { return running_pc().routine_address(routine); }

int16_t dos_open_read(const char* path) { return running_pc().dos().open_read(path); }
uint16_t dos_read(int16_t handle, FarPtr destination, uint16_t count) {
    return running_pc().dos().read(handle, destination, count);
}
uint32_t dos_file_length(int16_t handle) { return running_pc().dos().file_length(handle); }
void dos_close(int16_t handle) { running_pc().dos().close(handle); }

Stream* stream_open_rb(const char* path) { return running_pc().dos().stream_open_rb(path); }
void stream_rewind(Stream* stream) { running_pc().dos().stream_rewind(stream); }
uint32_t stream_length(Stream* stream) { return running_pc().dos().stream_length(stream); }
uint16_t stream_read(NearBlock destination, uint16_t item_bytes, uint16_t count, Stream* stream) {
    // This stream_read takes a host pointer, so segment:offset becomes a linear address added to
    // the memory base, undoing what near_alloc_zeroed did; dos_read passes its far pointer on
    // unchanged.
    uint8_t* bytes =
        running_pc().memory().base() + machine::linear_address(FarPtr{destination.offset, destination.segment});
    return running_pc().dos().stream_read(bytes, item_bytes, count, stream);
}
void stream_close(Stream* stream) { running_pc().dos().stream_close(stream); }
