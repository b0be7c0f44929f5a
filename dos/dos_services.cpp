/*
 * Wraps int 21h: callers fill a Registers, call() passes it to DOS and stores the results back,
 * and the helpers build on that.
 */
#include "dos/dos_services.h"

extern "C" {
// Set by start.S.
uint16_t psp_segment;
}

namespace dos {

uint16_t data_segment() {
    uint16_t segment;
    __asm__("movw %%ds, %w0" : "=r"(segment));
    return segment;
}

uint16_t psp_segment() { return ::psp_segment; }

bool call(Registers& registers) {
    bool carry;
    // DS is switched only around the call itself: the compiled code's data
    // is addressed through it.
    __asm__ volatile("pushw %%ds\n\t"
                     "movw %w5, %%ds\n\t"
                     "int $0x21\n\t"
                     "popw %%ds"
                     : "+a"(registers.ax), "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx), "=@ccc"(carry)
                     : "S"(registers.ds != 0 ? registers.ds : data_segment())
                     : "memory");
    // popw leaves the flags alone, so carry is still the one DOS returned.
    return !carry;
}

void write_bytes(uint16_t handle, const char* bytes, uint16_t count) {
    // To DOS a count of 0 means truncating the file at its current position.
    if (count == 0) return;
    Registers registers;
    registers.ax = 0x4000;
    registers.bx = handle;
    registers.cx = count;
    // ds stays 0, so call() uses the program's data segment.
    registers.dx = uint16_t(uintptr_t(bytes));
    call(registers);
}

uint16_t allocate_paragraphs(uint16_t paragraphs) {
    Registers registers;
    registers.ax = 0x4800;
    registers.bx = paragraphs;
    // On failure AX is an error code, not a segment.
    return call(registers) ? registers.ax : 0;
}

}  // namespace dos
