// Intel 8259A programmable interrupt controller, one chip alone as the PC/XT
// uses it at ports 0x20 (address 0) and 0x21 (address 1).
//
// Modelled (Intel 8259A datasheet, 231468): the initialisation sequence ICW1
// to ICW4 (ICW3 is taken and ignored, there are no slaves); OCW1, the
// interrupt mask register (IMR); OCW2, non-specific and specific end of
// interrupt, the rotations (on non-specific EOI, on specific EOI, in
// automatic EOI mode) and set priority; OCW3, the IRR/ISR read select and the
// poll command; automatic EOI (ICW4 AEOI); edge and level triggered requests
// (ICW1 LTIM); fully nested priority with IR0 highest until a rotation.
//
// Requests. In edge triggered mode a rising edge on an IR line sets its IRR
// bit and the bit stays set until the request is acknowledged, even when the
// line falls first (assumed: the datasheet asks the line to stay high until
// the acknowledge and otherwise answers with the default IR7; keeping the
// request lets a machine sample the controller only between its own steps).
// In level triggered mode the IRR bit follows the line.
//
// An interrupt is pending when an unmasked IRR bit has a higher priority than
// every ISR bit. Acknowledging (INTA) moves the highest-priority request to
// the ISR (not in automatic EOI mode) and returns its vector, the ICW2 base
// (bits 7-3) plus the line; with nothing pending it returns the base plus 7
// and sets no ISR bit (the datasheet's default IR7).
//
// Assumed: before the first ICW1, and while an initialisation sequence is
// incomplete, no interrupt is raised and OCW2/OCW3 are ignored; ICW1 clears IRR, ISR and IMR, gives IR7
// the lowest priority, selects the IRR for reading and leaves automatic EOI
// off until ICW4 sets it.
//
// Speed: the line an acknowledge would take is kept, worked out again after
// every change of the registers, so that the machine's look at INT on every
// access is one load. The changes of every timer tick take short paths to the
// same registers: with edge triggered requests, nothing in service and
// nothing pending, a rising edge of an unmasked line is the pending request
// at once (the lines for which this holds are kept too); an acknowledge (not
// in automatic EOI) leaves nothing pending, since the line it takes was the
// highest request above every line in service and is now in service itself;
// a non-specific EOI with one line in service leaves none.
//
// Not modelled: cascading (ICW3, SNGL = 0 is accepted and works as single),
// the 8080/8085 call sequence (ICW4 uPM = 0 still answers 8086 vectors), the
// special mask mode and special fully nested mode (their bits are ignored),
// buffered mode (no effect inside the chip).
#pragma once

#include <bit>
#include <cstdint>

namespace machine {

class Pic8259 {
public:
    // address 0: ICW1, OCW2, OCW3; address 1: ICW2-ICW4, OCW1. Inline, so
    // that a caller with a constant address goes straight to its half.
    void write(uint8_t address, uint8_t value) {
        if (address & 1) {
            write_data(value);
        } else {
            write_command(value);
        }
    }
    void write_command(uint8_t value);  // address 0
    void write_data(uint8_t value);     // address 1
    // address 0: IRR or ISR as OCW3 chose, or the poll byte after a poll
    // command (which acknowledges); address 1: IMR.
    uint8_t read(uint8_t address);
    // Level of IR line 0-7.
    void set_request(uint8_t line, bool level) {
        const uint8_t bit = uint8_t(1 << (line & 7));
        const bool rising = level && !(registers_.lines & bit);
        registers_.lines = uint8_t(level ? registers_.lines | bit : registers_.lines & ~bit);
        if (rising && (pending_at_edge_ & bit)) {
            registers_.irr |= bit;
            pending_ = int8_t(line & 7);
            pending_at_edge_ = 0;
        } else if (level_triggered_) {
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
    // INTA only while INT is high: the vector number, or -1 with nothing
    // taken. One look for a processor that acknowledges as soon as it sees
    // INT.
    int acknowledge_if_pending() {
        const int line = pending_;
        if (line < 0) return -1;
        take_request(line);
        return vector_base_ + line;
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
    // With nothing in service and nothing pending, the lines whose rising
    // edge is the pending request at once: the unmasked ones, in edge
    // triggered mode.
    uint8_t lines_pending_at_edge() const {
        return !level_triggered_ && pending_ < 0 && registers_.isr == 0 ? uint8_t(~registers_.imr) : 0;
    }
    // pending_ and pending_at_edge_ anew, after any change of what they
    // follow from.
    void note_pending() {
        pending_ = int8_t(pending_line());
        pending_at_edge_ = init_ == Init::Ready ? lines_pending_at_edge() : 0;
    }
    void write_register(uint8_t address, uint8_t value);
    void take_request(int line) {
        const uint8_t bit = uint8_t(1 << line);
        if (!level_triggered_) registers_.irr &= ~bit;
        if (!auto_eoi_) {
            registers_.isr |= bit;
            // No unmasked request ranks above the line taken (and with a
            // line in service, no edge is pending at once, as before).
            pending_ = -1;
            return;
        }
        if (rotate_on_auto_eoi_) lowest_ = uint8_t(line);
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
    bool read_isr_ = false;        // OCW3 RIS
    bool poll_ = false;            // OCW3 P: the next read of address 0 is a poll
    int8_t pending_ = -1;          // pending_line() as of the last change
    uint8_t pending_at_edge_ = 0;  // lines_pending_at_edge() when initialised
};

}  // namespace machine
