#include "machine/chips/pic8259.h"

namespace machine {
namespace {

constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kOcw3 = 0x08;
// OCW2 with EOI alone: the in-service line of highest priority ends.
constexpr uint8_t kNonSpecificEoi = 0x20;

}  // namespace

void Pic8259::write_command(uint8_t value) {
    // The end of every interrupt routine, without the decoding of the rest.
    if (value == kNonSpecificEoi && init_ == Init::Ready) {
        if ((registers_.isr & (registers_.isr - 1)) == 0) {
            // One line in service at most: it ends, and nothing is left to
            // rank the requests against.
            registers_.isr = 0;
            pending_ = int8_t(highest_line(registers_.irr & ~registers_.imr));
            pending_at_edge_ = lines_pending_at_edge();
            return;
        }
        end_interrupt(highest_line(registers_.isr), false);
    } else {
        write_register(0, value);
    }
    note_pending();
}

void Pic8259::write_data(uint8_t value) {
    write_register(1, value);
    note_pending();
}

void Pic8259::write_register(uint8_t address, uint8_t value) {
    if (address & 1) {
        switch (init_) {
        case Init::Icw2:
            vector_base_ = value & 0xF8;
            init_ = !single_ ? Init::Icw3 : needs_icw4_ ? Init::Icw4 : Init::Ready;
            break;
        case Init::Icw3: init_ = needs_icw4_ ? Init::Icw4 : Init::Ready; break;
        case Init::Icw4:
            auto_eoi_ = value & 0x02;
            init_ = Init::Ready;
            break;
        default:  // OCW1
            registers_.imr = value;
            break;
        }
        return;
    }
    if (value & kIcw1) {
        level_triggered_ = value & 0x08;
        single_ = value & 0x02;
        needs_icw4_ = value & 0x01;
        // The edge sense is reset: a line already high must rise again.
        registers_.irr = level_triggered_ ? registers_.lines : 0;
        registers_.isr = 0;
        registers_.imr = 0;
        auto_eoi_ = false;
        rotate_on_auto_eoi_ = false;
        lowest_ = 7;
        read_isr_ = false;
        poll_ = false;
        init_ = Init::Icw2;
        return;
    }
    if (init_ != Init::Ready) return;
    if (value & kOcw3) {
        if (value & 0x04) poll_ = true;
        if (value & 0x02) read_isr_ = value & 0x01;
    } else {
        write_ocw2(value);
    }
}

uint8_t Pic8259::read(uint8_t address) {
    if (address & 1) return registers_.imr;
    if (!poll_) return read_isr_ ? registers_.isr : registers_.irr;
    // A poll read acknowledges like INTA and answers I (bit 7) and W2-W0.
    poll_ = false;
    const int line = pending_;
    if (line < 0) return 0;
    take_request(line);
    return uint8_t(0x80 | line);
}

void Pic8259::write_ocw2(uint8_t value) {
    const bool rotate = value & 0x80;
    const bool specific = value & 0x40;
    const bool end_of_interrupt = value & 0x20;
    const uint8_t level = value & 7;
    if (!end_of_interrupt) {
        if (specific && rotate) {
            lowest_ = level;  // set priority
        } else if (!specific) {
            rotate_on_auto_eoi_ = rotate;
        }  // specific without rotate: no operation
        return;
    }
    end_interrupt(specific ? level : highest_line(registers_.isr), rotate);
}

void Pic8259::end_interrupt(int line, bool rotate) {
    if (line < 0) return;
    registers_.isr &= uint8_t(~(1 << line));
    if (rotate) lowest_ = uint8_t(line);
}

}  // namespace machine
