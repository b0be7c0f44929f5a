// The 8254 as it was before its fast paths (the cached reload edge, the
// unrolled event loop, the one-byte mode 0 write, next_rise), kept unchanged
// as the oracle that fuzz_pit_differential compares the chip with, access by
// access. Not built into any program. The chip's model and its sources are
// described in machine/chips/pit8254.h.
#pragma once

#include <array>
#include <cstdint>

namespace reference {

class Pit8254Reference {
public:
    static constexpr uint64_t kNever = UINT64_MAX;
    // The edge given for a change made by the access (a write or a GATE
    // change) being made now, rather than by a clock edge.
    static constexpr uint64_t kAtAccess = UINT64_MAX - 1;

    class OutputListener {
    public:
        // OUT of channel is `level` from clock edge `edge` on (kAtAccess: from
        // the access being made now).
        virtual void output_changed(uint8_t channel, bool level, uint64_t edge) = 0;

    protected:
        ~OutputListener() = default;
    };

    // Follows a channel's OUT: from now on the listener hears of each change
    // (null: nobody listens). The level it starts from is output(channel).
    void listen(uint8_t channel, OutputListener* listener);

    // The current time: every access that follows happens after input-clock
    // edge `clock` (times never go backwards). The listeners hear of every
    // change up to it, in order.
    void advance_to(uint64_t clock) {
        if (clock >= next_event_edge_) run_events_until(clock);
        now_ = clock;
    }
    // address 0..2: counters 0-2; address 3: control word.
    void write(uint8_t address, uint8_t value);
    // A counter's latched status, latched count or live count, per its access
    // mode.
    uint8_t read(uint8_t address);
    // GATE input of a channel, at the current time.
    void set_gate(uint8_t channel, bool high);
    // OUT of a channel at the current time.
    bool output(uint8_t channel) const;
    // The first edge after the current time at which OUT changes if nothing
    // else is written and no gate changes; kNever when it never changes.
    uint64_t next_output_change(uint8_t channel) const;
    // The same for a listened channel, as the chip keeps it (kNever for one
    // nobody listens to).
    uint64_t next_change(uint8_t channel) const { return next_change_edge_[channel]; }

private:
    enum class Phase : uint8_t {
        Waiting,    // no count in the CE: OUT and CE hold held_output/held_value
        Counting,   // counting from base_edge
        Suspended,  // a count is loaded but GATE stops it
    };

    struct Counter {
        // Control word, bits 5-0 as written (RW1 RW0 M2 M1 M0 BCD).
        uint8_t control = 0x30;
        uint8_t mode = 0;
        uint8_t access = 3;  // 1 low byte, 2 high byte, 3 low then high
        bool bcd = false;

        // Bus side: count register, write and read flip-flops, output latch.
        uint16_t count_register = 0;
        uint8_t count_low = 0;  // first byte of a low-then-high write
        bool write_high = false;
        bool read_high = false;
        bool count_written = false;  // a whole count since the control word
        uint16_t output_latch = 0;
        uint8_t latched_bytes = 0;
        bool status_latched = false;
        uint8_t status_latch = 0;
        // NULL COUNT stays set until this edge, where the CE takes the CR.
        uint64_t null_count_until = kNever;

        bool gate = true;

        // Counting element. While counting, the count has run for
        // base_clocks + (edge - base_edge) clocks at an edge; suspended, for
        // base_clocks. Before base_edge (the load clock after an access) OUT
        // and the CE still show held_output and held_value.
        Phase phase = Phase::Waiting;
        uint32_t count_clocks = 0;  // N, in clocks
        uint64_t base_edge = 0;
        uint64_t base_clocks = 0;
        uint16_t held_value = 0;
        bool held_output = false;
        // Modes 2 and 3: edge where the CE next takes the CR, and for mode 3
        // whether that edge starts a low half.
        uint64_t reload_edge = kNever;
        bool reload_low_half = false;
    };

    void write_control(uint8_t value);
    void read_back(uint8_t value);
    void latch_count(Counter& counter);
    void write_count(Counter& counter, uint8_t value);
    void load_count(Counter& counter);
    // Loads the CR at the next clock; OUT keeps its level until then.
    void start_count(Counter& counter, bool output_until_load);
    void schedule_reload(Counter& counter);
    void apply_reload(Counter& counter);
    void suspend(Counter& counter);

    // next_output_change for a counter whose OUT is `level` now.
    uint64_t next_change_from(const Counter& counter, bool level) const;
    uint64_t clocks_run(const Counter& counter) const;
    uint16_t element_value(const Counter& counter) const;
    bool output_of(const Counter& counter) const;
    uint8_t status_of(const Counter& counter) const;
    // After an access that can change a channel's OUT or its future: tells
    // its listener of a change and forecasts its next one.
    void follow(uint8_t channel);
    // The edge of the next reload or listened change, after anything that
    // can move one.
    void note_next_event();
    [[gnu::noinline]] void run_events_until(uint64_t clock);

    std::array<Counter, 3> counters_{};
    uint64_t now_ = 0;
    // Per channel: who listens, the level last told, and the edge of the
    // next change (kNever when nobody listens).
    std::array<OutputListener*, 3> listeners_{};
    std::array<bool, 3> told_output_{};
    std::array<uint64_t, 3> next_change_edge_{kNever, kNever, kNever};
    // The earliest reload or listened change: time moves on by itself until
    // then, which is the common case on every access.
    uint64_t next_event_edge_ = kNever;
};

}  // namespace reference
