// The 8259A against its reference (fuzz/reference/, the chip before its short
// paths), access by access: both get the same writes, request lines and
// acknowledges (the chip's acknowledge_if_pending against an acknowledge
// while INT is high); every read, every acknowledge's vector and INT after
// every step must be the same. Writes are drawn mostly from the commands that
// matter (initialisation, the ends of interrupt, the rotations, the mask,
// the OCW3 reads and the poll), so that nesting, rotation and masking meet.
#include <cstdint>
#include <cstdlib>

#include "fuzz/reference/pic8259_reference.h"
#include "machine/chips/pic8259.h"

namespace {

using machine::Pic8259;
using reference::Pic8259Reference;

void check(bool same) {
    if (!same) abort();
}

// A write to address 0: ICW1 with its mode bits, an OCW2 (any EOI, rotation
// or priority, with its level), an OCW3, or any byte.
uint8_t command_word(uint8_t kind, uint8_t value) {
    switch (kind >> 6) {
    case 0: return uint8_t(0x10 | (value & 0x0B));  // ICW1: LTIM, SNGL, IC4
    case 1: return uint8_t(value & 0xE7);           // OCW2
    case 2: return uint8_t(0x08 | (value & 0x67));  // OCW3
    default: return value;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pic8259 chip;
    Pic8259Reference reference;
    for (size_t at = 0; at + 1 < size; at += 2) {
        const uint8_t kind = data[at], value = data[at + 1];
        switch (kind & 7) {
        case 0: {
            const uint8_t word = command_word(kind, value);
            chip.write(0, word);
            reference.write(0, word);
            break;
        }
        case 1:
            // ICW2 to ICW4 during an initialisation, the mask after it.
            chip.write(1, value);
            reference.write(1, value);
            break;
        case 2:
        case 3: {
            const uint8_t line = value & 7;
            const bool level = value & 0x80;
            chip.set_request(line, level);
            reference.set_request(line, level);
            break;
        }
        case 4:
            if (kind & 8) {
                check(chip.acknowledge_if_pending() == (reference.interrupt_pending() ? reference.acknowledge() : -1));
            } else {
                check(chip.acknowledge() == reference.acknowledge());
            }
            break;
        case 5: check(chip.read(value & 1) == reference.read(value & 1)); break;
        default: {
            // The end of interrupt of the PC's routines, the commonest write.
            chip.write(0, 0x20);
            reference.write(0, 0x20);
            break;
        }
        }
        check(chip.interrupt_pending() == reference.interrupt_pending());
    }
    return 0;
}
