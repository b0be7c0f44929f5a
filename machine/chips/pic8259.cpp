#include "machine/chips/pic8259.h"

#include <bit>

namespace machine {
namespace {

constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kOcw3 = 0x08;
constexpr int kDefaultLine = 7;

}  // namespace

void Pic8259::write(uint8_t address, uint8_t value) {
    write_register(address, value);
    note_pending();
}

void Pic8259::write_register(uint8_t address, uint8_t value) {
    if (address & 1) {
        switch (init_) {
        case Init::Icw2:
            vector_base_ = value & 0xF8;
            init_ = !single_ ? Init::Icw3 : needs_icw4_ ? Init::Icw4 : Init::Ready;
            break;
        case Init::Icw3:
            init_ = needs_icw4_ ? Init::Icw4 : Init::Ready;
            break;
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

uint8_t Pic8259::acknowledge() {
    const int line = pending_;
    if (line < 0) return uint8_t(vector_base_ + kDefaultLine);
    take_request(line);
    return uint8_t(vector_base_ + line);
}

int Pic8259::priority_rank(int line) const { return (line - lowest_ - 1) & 7; }

int Pic8259::highest_line(uint8_t bits) const {
    if (bits == 0) return -1;
    // Rotate so that bit 0 is the highest-priority line.
    const int highest = (lowest_ + 1) & 7;
    return (highest + std::countr_zero(std::rotr(bits, highest))) & 7;
}

int Pic8259::pending_line() const {
    if (init_ != Init::Ready) return -1;
    const int request = highest_line(registers_.irr & ~registers_.imr);
    if (request < 0) return -1;
    const int in_service = highest_line(registers_.isr);
    if (in_service >= 0 && priority_rank(in_service) <= priority_rank(request)) return -1;
    return request;
}

void Pic8259::take_request(int line) {
    const uint8_t bit = uint8_t(1 << line);
    if (!level_triggered_) registers_.irr &= ~bit;
    if (!auto_eoi_) {
        registers_.isr |= bit;
    } else if (rotate_on_auto_eoi_) {
        lowest_ = uint8_t(line);
    }
    note_pending();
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
    const int line = specific ? level : highest_line(registers_.isr);
    if (line < 0) return;
    registers_.isr &= uint8_t(~(1 << line));
    if (rotate) lowest_ = uint8_t(line);
}

}  // namespace machine
