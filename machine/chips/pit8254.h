// Intel 8254 programmable interval timer (the 8253's successor, as in the
// PC/AT): three 16-bit down counters sharing one input clock.
//
// Time. The chip works in whole input clocks. The machine tells it the time
// as an edge count (edges numbered from 0 at power-on, never going back) and
// the chip never sees host time. Every access made after edge c takes effect
// at edge c + 1: a count is moved from the count register (CR) into the
// counting element (CE) at the first clock after its write and decremented on
// each clock after that. OUT changes that the datasheet calls immediate
// (a control word, a mode 0 count write, GATE falling in modes 2 and 3) are
// seen at once. State is worked out analytically from the clock that started
// the current count, so advancing by any number of clocks and asking for the
// next OUT change are O(1); nothing loops over clocks.
//
// Modelled (Intel 8254 datasheet, 231164): control word decoding with the
// counter latch command and the read-back command, mode bits 110 and 111
// being modes 2 and 3 (M2 is "don't care" there; the status keeps the bits as
// written); low-byte-only, high-byte-only and low-then-high access with their
// write and read flip-flops, a latched count read as the access mode reads
// (one byte in the one-byte modes); binary and BCD counting, a count of 0
// meaning 65536 or 10000; the six modes with their GATE rules; live and
// latched count reads, a latched count held "until it is read or the counter
// is reprogrammed"; the read-back status byte with its OUT and NULL COUNT
// bits, the first of several status latches being the one read.
//
// Modes 0, 2 and 3 are what the PC's programs use and are modelled exactly.
// Modes 1, 4 and 5 follow the datasheet's text but are less tested.
//
// Assumed where the datasheet is silent or leaves the state undefined:
//   - power-on: every counter as after control word 0x30 (mode 0, low-then-
//     high access, binary), no count, CE 0, OUT low, GATE high;
//   - between a control word and the first load, and while mode 0 waits for
//     the second byte of a count, the CE holds its value;
//   - a count of 1, illegal in modes 2 and 3, runs as 2 in mode 2 and as 0
//     (the longest count) in mode 3, as MAME's authors measured;
//   - a BCD count with a digit above 9 counts each digit at its binary value
//     (0xFFFF lasts 16665 clocks, MAME's measurement) and reads back modulo
//     10000;
//   - reading the control word address returns 0 (MAME's measurement).
//
// Where the references disagree (the datasheet silent or undefined, and
// other emulators differing), the model follows:
//   - a control word releases a status latched and not read, as it does a
//     count (DOSBox, Bochs, whose author states it as an assumption, and
//     86Box); MAME and QEMU keep it. One rule for both latches, and the
//     status read after reprogramming is that of the mode in force;
//   - a counter latch command or a read-back count latch given halfway
//     through a live two-byte read has no effect, and the read goes on live
//     with the high byte (MAME's authors measured it); Bochs latches and
//     starts again at the low byte. A status latched there is read first;
//   - a live read between the two bytes of a count write reads the counter
//     as the read flip-flop stands and leaves the write waiting for its high
//     byte. 8253-class parts give the pending low byte inverted instead
//     (MAME, citing a diagnostic program; 86Box): 8253 behaviour the model
//     does not copy.
//
// Outputs. Whoever a channel's OUT drives (an interrupt line, a speaker)
// listens to it: the chip tells each listener of every change, at the clock
// edge where it happens or at the access that makes it, and keeps the
// forecast of each listened channel's next change itself, so that time
// passing costs one comparison until an edge is due.
//
// Speed. The machine calls the chip on every port access and every timer
// event, so the common paths are short and give the same state and the same
// listener calls as the general ones: the earliest reload edge is kept, not
// searched for; the first three events of the four sources (the reloads and
// the three channels) are kept in order with the first two's sources, so an
// event handles its one channel and a new forecast usually moves the next
// event with a comparison or two, not the least of four edges; a count
// written in mode 0, binary, one byte (the players' pulse widths) takes its
// own path, dispatched inline, that makes no call when OUT is low already
// and keeps the write rather than making it in the counter, until something
// looks at or changes that counter (the last two writes are all it takes);
// at a change made by a clock edge the next change of modes 0, 2 and 3 is a
// number of clocks fixed by the mode, the count and the level, kept per
// channel; next_rise lets a waiting processor reach a rise of OUT in one
// step.
//
// Not modelled: the 8253's differences (it has no read-back command), separate
// clock inputs per counter, and illegal access sequences beyond the above.
//
// The modes, for a count N (the CE loads N at the clock after the event):
//
// Mode 0, interrupt on terminal count.
//   Started by: writing a count. OUT goes low at the control word and at each
//   count write, and goes high when the CE reaches 0, N + 1 clocks after the
//   write; it stays high while the CE wraps and counts on.
//   GATE: low suspends counting (level sensitive); no effect on OUT.
//   New count: loaded at the next clock and counting restarts from it. With
//   low-then-high access the first byte stops counting and sets OUT low, the
//   second byte loads the count at the next clock.
//         ________             ________
//     OUT         |___________|
//                 ^ write N   ^ N + 1 clocks later
//
// Mode 1, hardware retriggerable one-shot.
//   Started by: a GATE rising edge (trigger) after a count has been written.
//   OUT is high after the control word, goes low at the clock after the
//   trigger and high when the CE reaches 0: a low pulse of N clocks.
//   GATE: a rising edge (re)triggers; the level has no effect.
//   New count: no effect on the current pulse; used by the next trigger.
//
// Mode 2, rate generator.
//   Started by: the first count after the control word (loaded at the next
//   clock), or a GATE rising edge (reload at the next clock). OUT is high and
//   goes low for one clock when the CE reaches 1; the CE then reloads N and
//   OUT goes high: a period of N clocks.
//   GATE: low stops counting and forces OUT high at once; rising reloads.
//   New count: takes effect at the next reload (the end of the period).
//     ____________   ____________   ____
//     OUT         |_|            |_|
//      <-    N    -> <-    N    ->
//
// Mode 3, square wave generator.
//   Started by: as mode 2. The CE counts down by two; OUT is high for
//   (N + 1) / 2 clocks and low for N / 2 (an odd N gives the extra clock to
//   the high half): a period of N clocks. With an odd N the high half loads
//   N - 1 and shows 0 for its last clock; the low half loads N - 1 and
//   reloads at 0 (8254 datasheet).
//   GATE: low stops counting and forces OUT high at once; rising reloads.
//   New count: takes effect at the end of the current half-cycle.
//     _______         _______
//     OUT    |_______|       |_______
//      <-(N+1)/2->< N/2 ->
//
// Mode 4, software triggered strobe.
//   Started by: writing a count. OUT is high and goes low for one clock when
//   the CE reaches 0, N + 1 clocks after the write; the CE wraps and counts on.
//   GATE: low suspends counting (level sensitive); no effect on OUT.
//   New count: loaded at the next clock (with low-then-high access, after the
//   second byte; the first byte has no effect).
//
// Mode 5, hardware triggered strobe (retriggerable).
//   Started by: a GATE rising edge after a count has been written. OUT is
//   high and goes low for one clock when the CE reaches 0, N + 1 clocks after
//   the trigger.
//   GATE: a rising edge (re)triggers; the level has no effect.
//   New count: no effect on the current strobe; used by the next trigger.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace machine {

class Pit8254 {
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
    // The earliest edge at which advance_to has something to do (a reload,
    // a listened channel's change); kNever when there is none.
    uint64_t next_event_edge() const { return next_event_edge_; }
    // advance_to for a clock before next_event_edge(), which the caller has
    // looked at: only the time moves.
    void pass_time_to(uint64_t clock) { now_ = clock; }
    // address 0..2: counters 0-2; address 3: control word.
    void write(uint8_t address, uint8_t value) {
        address &= 3;
        if (one_byte_mode_0_[address]) {
            write_one_byte_mode_0(address, value);
        } else {
            write_general(address, value);
        }
    }
    // A counter's latched status, latched count or live count, per its access
    // mode.
    uint8_t read(uint8_t address);
    // GATE input of a channel, at the current time.
    void set_gate(uint8_t channel, bool high);
    // OUT of a channel at the current time: for a listened channel, what its
    // listener was last told.
    bool output(uint8_t channel) const {
        return listeners_[channel] ? told_output_[channel] : unlistened_output(channel);
    }
    // The first edge after the current time at which OUT changes if nothing
    // else is written and no gate changes; kNever when it never changes.
    uint64_t next_output_change(uint8_t channel) const;
    // The same for a listened channel, as the chip keeps it (kNever for one
    // nobody listens to).
    uint64_t next_change(uint8_t channel) const { return next_change_edge_[channel]; }
    // For a listened channel: the edge where OUT next rises if nothing else
    // is written and no gate changes, found in one step for a channel
    // counting in mode 2 or 3 with no reload pending; otherwise its next
    // change (which may be a fall). kNever for one nobody listens to.
    uint64_t next_rise(uint8_t channel) const {
        const uint64_t change = next_change_edge_[channel];
        // OUT is high: the change is a fall, and the rise follows it after
        // the low part of the period (the mode's pattern; 0 where there is
        // none), unless a reload comes first.
        if (!told_output_[channel] || change == kNever || counters_[channel].reload_edge != kNever) return change;
        // With no pattern (kNoPattern overflows any edge) the fall is given.
        uint64_t rise;
        if (__builtin_add_overflow(change, clocks_after_change_[2 * channel], &rise)) return change;
        return rise;
    }

private:
    static constexpr uint8_t kControlAddress = 3;
    // The reloads' number among the sources of events (at one edge they
    // come before the channels' changes).
    static constexpr uint8_t kReloadSource = 3;

    enum class Phase : uint8_t {
        Waiting,    // no count in the CE: OUT and CE hold held_output/held_value
        Counting,   // counting from base_edge
        Suspended,  // a count is loaded but GATE stops it
    };

    // Laid out in 64 bytes (the wide fields last, the narrow ones filling
    // the gaps), so that a counter is found by a shift on every access.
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

        bool gate = true;

        // Counting element. While counting, the count has run for
        // base_clocks + (edge - base_edge) clocks at an edge; suspended, for
        // base_clocks. Before base_edge (the load clock after an access) OUT
        // and the CE still show held_output and held_value.
        Phase phase = Phase::Waiting;
        bool held_output = false;
        // Modes 2 and 3: whether the reload at reload_edge starts a low half
        // in mode 3.
        bool reload_low_half = false;
        uint16_t held_value = 0;
        uint32_t count_clocks = 0;  // N, in clocks
        uint64_t base_edge = 0;
        uint64_t base_clocks = 0;
        // Modes 2 and 3: edge where the CE next takes the CR.
        uint64_t reload_edge = kNever;

        // NULL COUNT stays set until this edge, where the CE takes the CR.
        uint64_t null_count_until = kNever;
    };
    static_assert(sizeof(Counter) == 64);

    void write_general(uint8_t address, uint8_t value);
    static void load_one_byte_mode_0(Counter& counter, uint64_t now, uint8_t value);
    void write_one_byte_mode_0(size_t channel, uint8_t value);
    [[gnu::noinline]] void start_deferring(size_t channel, uint8_t value);
    void follow_one_byte_write(size_t channel, uint8_t value);
    // The counter with the writes kept for it made.
    Counter settled(uint8_t channel) const;
    // Makes the writes kept for channel, if any.
    void settle_deferred(uint8_t channel);
    bool unlistened_output(uint8_t channel) const;
    [[gnu::noinline]] void tell_count_written(size_t channel, uint64_t rise_edge);
    void write_control(uint8_t value);
    void read_back(uint8_t value);
    void latch_count(Counter& counter);
    void write_count(Counter& counter, uint8_t value);
    void load_count(Counter& counter);
    // Loads the CR at the next clock; OUT keeps its level until then.
    void start_count(Counter& counter, bool output_until_load);
    void schedule_reload(Counter& counter);
    // Every change of a counter's reload_edge goes through here, which keeps
    // the earliest of the three.
    void set_reload_edge(Counter& counter, uint64_t edge);
    void apply_reload(Counter& counter);
    void suspend(Counter& counter);

    // next_output_change for a counter whose OUT is `level` now.
    uint64_t next_change_from(const Counter& counter, bool level) const;
    // A listened channel's clocks_after_change_, after anything that can
    // change its mode or its count.
    void note_pattern(uint8_t channel);
    uint64_t clocks_run(const Counter& counter) const;
    uint16_t element_value(const Counter& counter) const;
    bool output_of(const Counter& counter) const;
    uint8_t status_of(const Counter& counter) const;
    // After an access that can change a channel's OUT or its future: tells
    // its listener of a change and forecasts its next one.
    void follow(uint8_t channel);
    // The first three events of the four sources (the reloads and the
    // three listened channels) in order, after anything that can move one.
    [[gnu::noinline]] void note_next_event();
    // The same where the next event's source has its next event at `edge`
    // instead, or where one channel's forecast alone has moved; and where a
    // source with no event among the three kept gets one.
    void move_next_event(uint64_t edge);
    [[gnu::noinline]] void move_forecast(size_t channel, uint64_t edge);
    void place_event(uint8_t source, uint64_t edge);
    [[gnu::noinline]] void run_events_until(uint64_t clock);

    std::array<Counter, 3> counters_{};
    // By address: a counter in mode 0, binary, with one-byte access, whose
    // count writes take the short path (never the control word address).
    std::array<bool, 4> one_byte_mode_0_{};
    uint64_t now_ = 0;
    // Per channel: who listens, the level last told, and the edge of the
    // next change (kNever when nobody listens).
    std::array<OutputListener*, 3> listeners_{};
    std::array<bool, 3> told_output_{};
    std::array<uint64_t, 3> next_change_edge_{kNever, kNever, kNever};
    // Per listened channel and level (at 2 * channel + level): the clocks
    // from a change of OUT to that level at a clock edge to the next change,
    // where the mode fixes them (modes 0, 2 and 3); kNeverClocks: OUT stays;
    // kNoPattern: worked out from the count. Both are large enough that an
    // event's edge (1 or later) plus them overflows, or gives kNever exactly
    // (kNeverClocks at edge 1), so that one test of the sum finds both.
    static constexpr uint64_t kNoPattern = UINT64_MAX;
    static constexpr uint64_t kNeverClocks = UINT64_MAX - 1;
    std::array<uint64_t, 6> clocks_after_change_{kNoPattern, kNoPattern, kNoPattern,
                                                 kNoPattern, kNoPattern, kNoPattern};
    // The earliest reload of any counter.
    uint64_t next_reload_edge_ = kNever;
    // The earliest reload or listened change: time moves on by itself until
    // then, which is the common case on every access.
    uint64_t next_event_edge_ = kNever;
    // Whose event that is (a channel, or kReloadSource), and the two events
    // after it (of two other sources): an event whose channel's next change
    // comes before the second stays the next, and one whose next change
    // comes between the second and the third changes places with the
    // second, without a look at the others.
    uint64_t second_event_edge_ = kNever;
    uint64_t third_event_edge_ = kNever;
    uint8_t next_event_source_ = kReloadSource;
    uint8_t second_event_source_ = kReloadSource;

    // Per channel, a count written in mode 0, binary, one byte is kept
    // rather than made in the counter (whose fields no event of mode 0
    // reads): the edge of the last write and its byte (kNever: none kept),
    // and the edge and byte of the one before (kNever: none, the counter as
    // it was before the last). Everything else that looks at or changes the
    // counter makes them first (settle_deferred), or works on a copy with
    // them made (settled), so that every read, status, OUT and forecast is
    // what the writes made at once would give.
    std::array<uint64_t, 3> deferred_edge_{kNever, kNever, kNever};
    std::array<uint64_t, 3> previous_edge_{kNever, kNever, kNever};
    std::array<uint8_t, 3> deferred_value_{};
    std::array<uint8_t, 3> previous_value_{};
};

}  // namespace machine
