// The 8259A as it was before its request, acknowledge and end of interrupt
// took their short paths (the pending line worked out from the lines that
// could be pending), kept unchanged as the oracle that fuzz_pic_differential
// compares the chip with, access by access. Not built into any program. The
// chip's model and its sources are described in machine/chips/pic8259.h.
#pragma once

#include <bit>
#include <cstdint>

namespace reference {

class Pic8259Reference {
public:
    // address 0: ICW1, OCW2, OCW3; address 1: ICW2-ICW4, OCW1.
    void write(uint8_t address, uint8_t value);
    // address 0: IRR or ISR as OCW3 chose, or the poll byte after a poll
    // command (which acknowledges); address 1: IMR.
    uint8_t read(uint8_t address);
    // Level of IR line 0-7.
    void set_request(uint8_t line, bool level) {
        const uint8_t bit = uint8_t(1 << (line & 7));
        const bool rising = level && !(registers_.lines & bit);
        registers_.lines = uint8_t(level ? registers_.lines | bit : registers_.lines & ~bit);
        if (level_triggered_) {
            registers_.irr = uint8_t(level ? registers_.irr | bit : registers_.irr & ~bit);
            note_pending();
        } else if (rising) {
            registers_.irr |= bit;
            note_pending();
        }
    }
    // INT: an unmasked request above every request in service.
    bool interrupt_pending() const { return pending_ >= 0; }
    // INTA: takes the highest-priority request and returns its vector number.
    // Inline: it comes with every interrupt taken.
    uint8_t acknowledge() {
        const int line = pending_;
        if (line < 0) return uint8_t(vector_base_ + kDefaultLine);
        take_request(line);
        return uint8_t(vector_base_ + line);
    }

private:
    enum class Init : uint8_t { Uninitialised, Icw2, Icw3, Icw4, Ready };
    // What an acknowledge answers with nothing pending.
    static constexpr int kDefaultLine = 7;

    struct Registers {
        uint8_t irr = 0;    // interrupt request register
        uint8_t isr = 0;    // in-service register
        uint8_t imr = 0;    // interrupt mask register
        uint8_t lines = 0;  // IR input levels
    };

    // Lines in priority order: the line after lowest_ (modulo 8) is highest.
    int priority_rank(int line) const { return (line - lowest_ - 1) & 7; }
    // The highest-priority line among `bits`, -1 when none.
    int highest_line(uint8_t bits) const {
        if (bits == 0) return -1;
        // Rotate so that bit 0 is the highest-priority line.
        const int highest = (lowest_ + 1) & 7;
        return (highest + std::countr_zero(std::rotr(bits, highest))) & 7;
    }
    // The line an acknowledge would take, -1 when none. Inline: it follows
    // every request, acknowledge and end of interrupt.
    int pending_line() const {
        if (init_ != Init::Ready) return -1;
        const int request = highest_line(registers_.irr & ~registers_.imr);
        if (request < 0) return -1;
        const int in_service = highest_line(registers_.isr);
        if (in_service >= 0 && priority_rank(in_service) <= priority_rank(request)) return -1;
        return request;
    }
    // pending_ anew, after any change of what pending_line reads.
    void note_pending() { pending_ = int8_t(pending_line()); }
    void write_register(uint8_t address, uint8_t value);
    void take_request(int line) {
        const uint8_t bit = uint8_t(1 << line);
        if (!level_triggered_) registers_.irr &= ~bit;
        if (!auto_eoi_) {
            registers_.isr |= bit;
        } else if (rotate_on_auto_eoi_) {
            lowest_ = uint8_t(line);
        }
        note_pending();
    }
    void write_ocw2(uint8_t value);
    // End of interrupt for `line` (none when negative), then the rotation.
    void end_interrupt(int line, bool rotate);

    Registers registers_;
    Init init_ = Init::Uninitialised;
    bool single_ = true;            // ICW1 SNGL
    bool needs_icw4_ = false;       // ICW1 IC4
    bool level_triggered_ = false;  // ICW1 LTIM
    bool auto_eoi_ = false;         // ICW4 AEOI
    bool rotate_on_auto_eoi_ = false;
    uint8_t vector_base_ = 0;  // ICW2 bits 7-3
    uint8_t lowest_ = 7;
    bool read_isr_ = false;  // OCW3 RIS
    bool poll_ = false;      // OCW3 P: the next read of address 0 is a poll
    int8_t pending_ = -1;    // pending_line() as of the last change
};

}  // namespace reference
