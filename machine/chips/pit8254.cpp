#include "machine/chips/pit8254.h"

#include <algorithm>

namespace machine {
namespace {

constexpr uint8_t kReadBackSelect = 3;

bool is_periodic(uint8_t mode) { return mode == 2 || mode == 3; }
bool is_triggered(uint8_t mode) { return mode == 1 || mode == 5; }

uint32_t modulus(bool bcd) { return bcd ? 10000 : 65536; }

uint16_t to_bcd(uint32_t value) {
    return uint16_t((value / 1000 % 10) << 12 | (value / 100 % 10) << 8 | (value / 10 % 10) << 4 | value % 10);
}

// The clocks a count register value stands for in a mode.
uint32_t count_clocks(uint16_t count_register, bool bcd, uint8_t mode) {
    uint32_t count = count_register;
    if (bcd) {
        count = (count_register >> 12 & 0xF) * 1000 + (count_register >> 8 & 0xF) * 100 +
                (count_register >> 4 & 0xF) * 10 + (count_register & 0xF);
    }
    if (count == 1 && mode == 2) return 2;
    if (count == 1 && mode == 3) count = 0;
    return count == 0 ? modulus(bcd) : count;
}

uint32_t high_half_clocks(uint32_t count_clocks) { return (count_clocks + 1) / 2; }

// clocks % count, in 32 bits while the clocks fit (hours of counting): the
// division is on the path of every timer event.
uint32_t phase_of(uint64_t clocks, uint32_t count) {
    return clocks <= UINT32_MAX ? uint32_t(clocks) % count : uint32_t(clocks % count);
}

// OUT of a counting counter after its count has run `clocks` clocks.
bool output_after(uint8_t mode, uint32_t count, uint64_t clocks) {
    switch (mode) {
    case 0:
    case 1: return clocks >= count;
    case 2: return phase_of(clocks, count) != count - 1;
    case 3: return phase_of(clocks, count) < high_half_clocks(count);
    default:  // 4, 5
        return clocks != count;
    }
}

}  // namespace

void Pit8254::listen(uint8_t channel, OutputListener* listener) {
    settle_deferred(channel);
    listeners_[channel] = listener;
    told_output_[channel] = output_of(counters_[channel]);
    next_change_edge_[channel] = listener ? next_output_change(channel) : kNever;
    note_pattern(channel);
    note_next_event();
}

// Event by event, in the order note_next_event keeps: at one edge the
// reloads first, then the channels' changes by number. Compiled as one piece
// (flatten): the path of every timer event.
[[gnu::flatten]] void Pit8254::run_events_until(uint64_t clock) {
    do {
        const uint64_t edge = next_event_edge_;
        now_ = edge;
        // An index rather than a byte: the compiler would keep both.
        const size_t channel = next_event_source_;
        if (channel == kReloadSource) [[unlikely]] {
            for (uint8_t reloaded = 0; reloaded < 3; ++reloaded) {
                if (counters_[reloaded].reload_edge > edge) continue;
                apply_reload(counters_[reloaded]);
                note_pattern(reloaded);
            }
            note_next_event();
            continue;
        }
        // A forecast edge is where OUT changes: it flips.
        told_output_[channel] = !told_output_[channel];
        listeners_[channel]->output_changed(uint8_t(channel), told_output_[channel], edge);
        // The level read again rather than kept across the call: one
        // register fewer to save on every event.
        const size_t level = told_output_[channel];
        const uint64_t clocks = clocks_after_change_[2 * channel + level];
        uint64_t next;
        if (__builtin_add_overflow(edge, clocks, &next)) [[unlikely]] {
            next = clocks == kNoPattern ? next_change_from(counters_[channel], level) : kNever;
        }
        next_change_edge_[channel] = next;
        move_next_event(next);
    } while (next_event_edge_ <= clock);
}

// At a change just made by a clock edge the counter's phase is known from
// the level alone, so the modes that change in a fixed pattern need no
// division: mode 0 stays high once it has risen; in modes 2 and 3 a rise
// starts the period (the CE at N) and a fall starts its low part. OUT
// changes at a clock edge only while counting (in modes 2 and 3 GATE low
// holds it high; a suspended mode 0 counter has not risen), so the pattern
// follows from the mode and the count alone.
void Pit8254::note_pattern(uint8_t channel) {
    const Counter& counter = counters_[channel];
    const uint32_t count = counter.count_clocks;
    uint64_t* clocks = &clocks_after_change_[2 * channel];
    clocks[0] = clocks[1] = kNoPattern;
    switch (counter.mode) {
    case 0: clocks[1] = kNeverClocks; break;
    case 2:
        clocks[0] = 1;
        clocks[1] = count - 1;
        break;
    case 3:
        clocks[0] = count / 2;
        clocks[1] = high_half_clocks(count);
        break;
    default: break;
    }
}

void Pit8254::follow(uint8_t channel) {
    if (listeners_[channel] != nullptr) {
        const bool level = output_of(counters_[channel]);
        if (level != told_output_[channel]) {
            told_output_[channel] = level;
            listeners_[channel]->output_changed(channel, level, kAtAccess);
        }
        next_change_edge_[channel] = next_change_from(counters_[channel], level);
        note_pattern(channel);
    }
    note_next_event();
}

// Sources in their order at one edge: the reloads, then channels 0 to 2.
void Pit8254::note_next_event() {
    next_event_edge_ = second_event_edge_ = third_event_edge_ = kNever;
    next_event_source_ = second_event_source_ = kReloadSource;
    place_event(kReloadSource, next_reload_edge_);
    for (uint8_t channel = 0; channel < 3; ++channel) place_event(channel, next_change_edge_[channel]);
}

// Where a source's event goes among those kept, from a source that has none
// there: before the first or the second if it comes earlier, or at the same
// edge with a source before theirs; the third is kept as an edge alone.
inline void Pit8254::place_event(uint8_t source, uint64_t edge) {
    // At one edge, the reloads first (kReloadSource + 1 wraps to 0).
    const auto comes_before = [&](uint64_t other_edge, uint8_t other_source) {
        return edge < other_edge || (edge == other_edge && uint8_t((source + 1) & 3) < uint8_t((other_source + 1) & 3));
    };
    if (comes_before(next_event_edge_, next_event_source_)) {
        third_event_edge_ = second_event_edge_;
        second_event_edge_ = next_event_edge_;
        second_event_source_ = next_event_source_;
        next_event_edge_ = edge;
        next_event_source_ = source;
    } else if (comes_before(second_event_edge_, second_event_source_)) {
        third_event_edge_ = second_event_edge_;
        second_event_edge_ = edge;
        second_event_source_ = source;
    } else {
        third_event_edge_ = std::min(third_event_edge_, edge);
    }
}

// The next event's source has its next event at `edge` instead.
inline void Pit8254::move_next_event(uint64_t edge) {
    if (edge < second_event_edge_) {
        next_event_edge_ = edge;
    } else if (edge > second_event_edge_ && (edge < third_event_edge_ || third_event_edge_ == kNever)) {
        // It changes places with the second (the third, if any, stays).
        const uint8_t source = next_event_source_;
        next_event_edge_ = second_event_edge_;
        next_event_source_ = second_event_source_;
        second_event_edge_ = edge;
        second_event_source_ = source;
    } else {
        note_next_event();  // equal edges, or past the third
    }
}

// A channel's forecast has moved to `edge`: what note_next_event would
// find, worked out from the order kept where that is enough. The channels
// of the write's path are passed as a size_t, as indices: a byte would be
// widened again at each use.
void Pit8254::move_forecast(size_t channel, uint64_t edge) {
    const uint64_t before = next_change_edge_[channel];
    next_change_edge_[channel] = edge;
    if (channel == next_event_source_) {
        move_next_event(edge);
        return;
    }
    if (before == kNever) {
        // The channel had no event among those kept, or one at kNever,
        // where the order does not matter.
        place_event(uint8_t(channel), edge);
        return;
    }
    note_next_event();
}

// The count written in mode 0, binary, one byte, to the counter as at edge
// `now`: what write_count, load_count and start_count do for it, with what
// cannot happen in mode 0 left out (it has no reloads, so the next reload
// stays where it is, and OUT is low until the load clock).
inline void Pit8254::load_one_byte_mode_0(Counter& counter, uint64_t now, uint8_t value) {
    // element_value for mode 0 in binary: the CE wraps and counts on after
    // 0, so 16 bits of the clocks run are enough. Worked out first, so that
    // few values are live at once.
    if (counter.phase != Phase::Waiting && now >= counter.base_edge) [[likely]] {
        const uint32_t counted = counter.phase == Phase::Counting ? uint32_t(now - counter.base_edge) : 0;
        counter.held_value = uint16_t(counter.count_clocks - uint32_t(counter.base_clocks) - counted);
    }
    // Read first, written once: the byte-wide stores would otherwise make
    // the compiler load the rest again after each.
    const uint16_t count_register = counter.access == 1 ? value : uint16_t(value << 8);
    counter.count_register = count_register;
    counter.count_written = true;
    // held_output is false already: in mode 0 OUT is low from the control
    // word on until the CE reaches 0.
    counter.count_clocks = count_register ? count_register : modulus(false);
    counter.base_edge = now + 1;
    counter.base_clocks = 0;
    counter.phase = counter.gate ? Phase::Counting : Phase::Suspended;
    counter.null_count_until = now + 1;
}

// That write made now. The counter's fields are kept to be made later (see
// deferred_edge_); a listened channel's listener is told and its rise
// forecast at once. The rare case goes out as a tail call, and the listener
// call is made only when OUT was high, so that the write keeps nothing in
// the registers a call saves.
void Pit8254::write_one_byte_mode_0(size_t channel, uint8_t value) {
    const uint64_t now = now_;
    if (now <= deferred_edge_[channel]) [[unlikely]] {
        start_deferring(channel, value);
        return;
    }
    // A channel's writes at later and later edges: the one kept becomes the
    // previous, which the last reads only for the CE's value held until its
    // own load clock.
    previous_edge_[channel] = deferred_edge_[channel];
    previous_value_[channel] = deferred_value_[channel];
    deferred_edge_[channel] = now;
    deferred_value_[channel] = value;
    follow_one_byte_write(channel, value);
}

// The first write kept for a channel, or one at the same edge as the last
// kept: what was kept is made first.
void Pit8254::start_deferring(size_t channel, uint8_t value) {
    settle_deferred(channel);
    previous_edge_[channel] = kNever;
    deferred_edge_[channel] = now_;
    deferred_value_[channel] = value;
    follow_one_byte_write(channel, value);
}

// For a listened channel: OUT low at once (told if it was high) and the
// rise forecast, when the CE reaches 0, N + 1 clocks after the write.
inline void Pit8254::follow_one_byte_write(size_t channel, uint8_t value) {
    if (listeners_[channel] == nullptr) return;
    const Counter& counter = counters_[channel];
    const uint32_t count_register = counter.access == 1 ? value : uint32_t(value) << 8;
    // The count's clocks, 0 being 65536, as one step: the count less 1 in
    // 16 bits, plus 1.
    const uint64_t rise_edge = counter.gate ? now_ + 2 + (uint16_t(count_register - 1)) : kNever;
    if (told_output_[channel]) {
        tell_count_written(channel, rise_edge);
    } else {
        move_forecast(channel, rise_edge);
    }
}

Pit8254::Counter Pit8254::settled(uint8_t channel) const {
    Counter counter = counters_[channel];
    if (deferred_edge_[channel] != kNever) {
        // The previous write's CE value is all the last one reads of it
        // (it comes at a later edge), and the last overwrites every other
        // field either writes; the one before the previous is not needed.
        if (previous_edge_[channel] != kNever) {
            load_one_byte_mode_0(counter, previous_edge_[channel], previous_value_[channel]);
        }
        load_one_byte_mode_0(counter, deferred_edge_[channel], deferred_value_[channel]);
    }
    return counter;
}

void Pit8254::settle_deferred(uint8_t channel) {
    if (deferred_edge_[channel] == kNever) return;
    counters_[channel] = settled(channel);
    deferred_edge_[channel] = kNever;
}

// The rest of that write for a listened channel whose OUT was high: OUT low
// at once, then the rise forecast.
void Pit8254::tell_count_written(size_t channel, uint64_t rise_edge) {
    told_output_[channel] = false;
    listeners_[channel]->output_changed(uint8_t(channel), false, kAtAccess);
    move_forecast(channel, rise_edge);
}

// Compiled as one piece (flatten), as run_events_until is: the path of every
// other write.
[[gnu::flatten]] void Pit8254::write_general(uint8_t address, uint8_t value) {
    if (address == kControlAddress) {
        // A read-back command may look at any counter.
        for (uint8_t channel = 0; channel < 3; ++channel) settle_deferred(channel);
        write_control(value);
        // A read-back command (select 3) changes no output.
        const uint8_t select = value >> 6;
        if (select != kReadBackSelect) follow(select);
    } else {
        settle_deferred(address);
        write_count(counters_[address], value);
        follow(address);
    }
}

uint8_t Pit8254::read(uint8_t address) {
    address &= 3;
    if (address == kControlAddress) return 0;
    settle_deferred(address);
    Counter& counter = counters_[address];
    if (counter.status_latched) {
        counter.status_latched = false;
        return counter.status_latch;
    }
    const uint16_t value = counter.latched_bytes ? counter.output_latch : element_value(counter);
    const bool high = counter.access == 2 || (counter.access == 3 && counter.read_high);
    if (counter.access == 3) counter.read_high = !counter.read_high;
    if (counter.latched_bytes) --counter.latched_bytes;
    return uint8_t(high ? value >> 8 : value);
}

void Pit8254::set_gate(uint8_t channel, bool high) {
    settle_deferred(channel);
    Counter& counter = counters_[channel];
    if (counter.gate == high) return;
    counter.gate = high;
    if (!high) {
        if (!is_triggered(counter.mode) && counter.phase == Phase::Counting) suspend(counter);
        follow(channel);
        return;
    }
    if (counter.mode == 0 || counter.mode == 4) {
        if (counter.phase == Phase::Suspended) {
            // Counting resumes at the clock after the rising edge.
            counter.base_edge = std::max(now_, counter.base_edge);
            counter.phase = Phase::Counting;
        }
    } else if (counter.count_written) {
        // Modes 1 and 5 trigger, modes 2 and 3 reload; OUT is high in 2 and 3.
        start_count(counter, output_of(counter));
    }
    follow(channel);
}

uint64_t Pit8254::next_output_change(uint8_t channel) const {
    const Counter counter = settled(channel);
    return next_change_from(counter, output_of(counter));
}

bool Pit8254::unlistened_output(uint8_t channel) const { return output_of(settled(channel)); }

uint64_t Pit8254::next_change_from(const Counter& counter, bool level) const {
    if (counter.phase == Phase::Waiting) return kNever;
    if (counter.phase == Phase::Suspended) {
        // Only the load clock can still change OUT (mode 4 ending a strobe).
        if (now_ >= counter.base_edge || is_periodic(counter.mode)) return kNever;
        const bool loaded = output_after(counter.mode, counter.count_clocks, counter.base_clocks);
        return loaded != level ? counter.base_edge : kNever;
    }
    // From the next edge on (never before the load clock), as clocks run.
    const uint64_t edge = now_ + 1;
    const uint64_t run = counter.base_clocks + (edge - counter.base_edge);
    const uint32_t count = counter.count_clocks;
    switch (counter.mode) {
    case 0:
    case 1:
        if (level) return run < count ? edge : kNever;
        return run >= count ? edge : edge + (count - run);
    case 2: {
        const uint64_t phase = phase_of(run, count);
        if (level) return edge + (count - 1 - phase);
        return phase != count - 1 ? edge : edge + 1;
    }
    case 3: {
        const uint64_t phase = phase_of(run, count);
        const uint32_t high_half = high_half_clocks(count);
        if (level) return phase >= high_half ? edge : edge + (high_half - phase);
        return phase < high_half ? edge : edge + (count - phase);
    }
    default:  // 4, 5
        if (level) return run <= count ? edge + (count - run) : kNever;
        return run != count ? edge : edge + 1;
    }
}

void Pit8254::write_control(uint8_t value) {
    const uint8_t select = value >> 6;
    if (select == kReadBackSelect) {
        read_back(value);
        return;
    }
    Counter& counter = counters_[select];
    const uint8_t access = value >> 4 & 3;
    if (access == 0) {
        latch_count(counter);
        return;
    }
    counter.held_value = element_value(counter);
    counter.control = value & 0x3F;
    counter.mode = value >> 1 & 7;
    if (counter.mode >= 6) counter.mode -= 4;  // 6 and 7 are modes 2 and 3
    counter.access = access;
    counter.bcd = value & 1;
    counter.write_high = false;
    counter.read_high = false;
    // Reprogramming releases a count and a status latched and not read.
    counter.latched_bytes = 0;
    counter.status_latched = false;
    counter.count_written = false;
    counter.null_count_until = kNever;
    counter.phase = Phase::Waiting;
    counter.held_output = counter.mode != 0;
    one_byte_mode_0_[select] = counter.mode == 0 && !counter.bcd && access != 3;
    set_reload_edge(counter, kNever);
}

void Pit8254::read_back(uint8_t value) {
    const bool count = !(value & 0x20);
    const bool status = !(value & 0x10);
    for (unsigned channel = 0; channel < counters_.size(); ++channel) {
        if (!(value & (2 << channel))) continue;
        Counter& counter = counters_[channel];
        if (count) latch_count(counter);
        // Like the count, a status latched and not yet read is kept (the
        // first of several is read).
        if (status && !counter.status_latched) {
            counter.status_latch = status_of(counter);
            counter.status_latched = true;
        }
    }
}

void Pit8254::latch_count(Counter& counter) {
    // A second latch before the first is read is ignored, and so is one given
    // halfway through a live two-byte read: the read goes on live.
    if (counter.latched_bytes || counter.read_high) return;
    counter.output_latch = element_value(counter);
    counter.latched_bytes = counter.access == 3 ? 2 : 1;
}

void Pit8254::write_count(Counter& counter, uint8_t value) {
    switch (counter.access) {
    case 1: counter.count_register = value; break;
    case 2: counter.count_register = uint16_t(value << 8); break;
    default:
        if (!counter.write_high) {
            counter.count_low = value;
            counter.write_high = true;
            if (counter.mode == 0) {
                // The first byte stops counting and sets OUT low at once.
                counter.held_value = element_value(counter);
                counter.held_output = false;
                counter.phase = Phase::Waiting;
            }
            return;
        }
        counter.write_high = false;
        counter.count_register = uint16_t(counter.count_low | value << 8);
        break;
    }
    load_count(counter);
}

void Pit8254::load_count(Counter& counter) {
    const bool first = !counter.count_written;
    counter.count_written = true;
    counter.null_count_until = kNever;
    switch (counter.mode) {
    case 0: start_count(counter, false); break;
    case 4: start_count(counter, output_of(counter)); break;
    case 2:
    case 3:
        // A count that follows one not loaded yet replaces it at the load clock.
        if (first || now_ < counter.base_edge) {
            start_count(counter, true);
        } else if (counter.phase == Phase::Counting) {
            schedule_reload(counter);
        }  // suspended: the gate's rising edge loads it
        break;
    default:  // 1, 5: the next trigger loads it
        break;
    }
}

void Pit8254::start_count(Counter& counter, bool output_until_load) {
    counter.held_value = element_value(counter);
    counter.held_output = output_until_load;
    counter.count_clocks = count_clocks(counter.count_register, counter.bcd, counter.mode);
    counter.base_edge = now_ + 1;
    counter.base_clocks = 0;
    set_reload_edge(counter, kNever);
    counter.phase = counter.gate ? Phase::Counting : Phase::Suspended;
    if (counter.null_count_until > now_) counter.null_count_until = now_ + 1;
}

void Pit8254::schedule_reload(Counter& counter) {
    const uint64_t edge = now_ + 1;
    const uint32_t count = counter.count_clocks;
    const uint64_t phase = phase_of(counter.base_clocks + (edge - counter.base_edge), count);
    if (counter.mode == 2) {
        // At the edge where the CE would go from 1 back to N.
        set_reload_edge(counter, edge + (phase == 0 ? 0 : count - phase));
        counter.reload_low_half = false;
    } else {
        // At the end of the current half-cycle.
        const uint32_t high_half = high_half_clocks(count);
        counter.reload_low_half = phase > 0 && phase <= high_half;
        const uint64_t half_end = phase <= high_half ? high_half : count;
        set_reload_edge(counter, edge + (phase == 0 || phase == high_half ? 0 : half_end - phase));
    }
    counter.null_count_until = counter.reload_edge;
}

void Pit8254::set_reload_edge(Counter& counter, uint64_t edge) {
    if (counter.reload_edge == edge) return;
    counter.reload_edge = edge;
    next_reload_edge_ =
        std::min(std::min(counters_[0].reload_edge, counters_[1].reload_edge), counters_[2].reload_edge);
}

void Pit8254::apply_reload(Counter& counter) {
    counter.count_clocks = count_clocks(counter.count_register, counter.bcd, counter.mode);
    counter.base_edge = counter.reload_edge;
    // A low half begins part way through the period.
    counter.base_clocks = counter.reload_low_half ? high_half_clocks(counter.count_clocks) : 0;
    set_reload_edge(counter, kNever);
}

void Pit8254::suspend(Counter& counter) {
    // The clock after the falling edge is not counted.
    if (now_ >= counter.base_edge) {
        counter.base_clocks += now_ - counter.base_edge;
        counter.base_edge = now_;
    }
    counter.phase = Phase::Suspended;
    if (counter.reload_edge != kNever) {
        // The CR waits for the gate's rising edge instead.
        set_reload_edge(counter, kNever);
        counter.null_count_until = kNever;
    }
}

uint64_t Pit8254::clocks_run(const Counter& counter) const {
    if (counter.phase == Phase::Suspended) return counter.base_clocks;
    return counter.base_clocks + (now_ - counter.base_edge);
}

uint16_t Pit8254::element_value(const Counter& counter) const {
    if (counter.phase == Phase::Waiting || now_ < counter.base_edge) return counter.held_value;
    const uint64_t run = clocks_run(counter);
    const uint32_t count = counter.count_clocks;
    const uint32_t wrap = modulus(counter.bcd);
    uint32_t value;
    switch (counter.mode) {
    case 2: value = count - phase_of(run, count); break;
    case 3: {
        // Counts down by two from N, or N - 1 when N is odd, in each half.
        const uint32_t phase = phase_of(run, count);
        const uint32_t high_half = high_half_clocks(count);
        value = (count & ~1u) - 2 * (phase < high_half ? phase : phase - high_half);
        break;
    }
    default:  // one-shot modes: the CE wraps and counts on after 0
        value = counter.bcd ? count % wrap + wrap - phase_of(run, wrap) : count - uint32_t(run);
        break;
    }
    value = counter.bcd ? value % wrap : value & 0xFFFFu;
    return counter.bcd ? to_bcd(value) : uint16_t(value);
}

bool Pit8254::output_of(const Counter& counter) const {
    if (counter.phase == Phase::Waiting) return counter.held_output;
    // GATE low forces OUT high at once in modes 2 and 3.
    if (counter.phase == Phase::Suspended && is_periodic(counter.mode)) return true;
    if (now_ < counter.base_edge) return counter.held_output;
    return output_after(counter.mode, counter.count_clocks, clocks_run(counter));
}

uint8_t Pit8254::status_of(const Counter& counter) const {
    return uint8_t((output_of(counter) ? 0x80 : 0) | (now_ < counter.null_count_until ? 0x40 : 0) | counter.control);
}

}  // namespace machine
