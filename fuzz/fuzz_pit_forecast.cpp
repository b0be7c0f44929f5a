// The 8254's forecast against the chip stepped clock by clock: one chip is
// driven by the input's accesses and jumps in time, with all three channels
// listened to; a second chip gets the same accesses and walks every clock
// between them. Every change the first reports must be one the second shows
// at that edge, and none may be missed; next_output_change must name the
// first edge where the walked output changes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/chips/pit8254.h"

namespace {

using machine::Pit8254;

struct Change {
    uint8_t channel;
    bool level;
    uint64_t edge;
    bool operator==(const Change&) const = default;
};

class Recorder : public Pit8254::OutputListener {
public:
    void output_changed(uint8_t channel, bool level, uint64_t edge) override {
        changes.push_back({channel, level, edge == Pit8254::kAtAccess ? now : edge});
    }
    std::vector<Change> changes;
    uint64_t now = 0;
};

// Longest stretch walked between accesses.
constexpr uint64_t kMostClocks = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pit8254 jumping;
    Pit8254 walking;
    Recorder recorder;
    for (uint8_t channel = 0; channel < 3; ++channel) jumping.listen(channel, &recorder);
    std::vector<Change> walked;
    bool levels[3] = {jumping.output(0), jumping.output(1), jumping.output(2)};
    uint64_t now = 0;
    auto note_walked = [&](uint64_t at) {
        for (uint8_t channel = 0; channel < 3; ++channel) {
            const bool level = walking.output(channel);
            if (level != levels[channel]) walked.push_back({channel, level, at});
            levels[channel] = level;
        }
    };
    for (size_t at = 0; at + 2 < size; at += 3) {
        const uint8_t kind = data[at], value = data[at + 1], clocks = data[at + 2];
        // Time first: each channel's forecast change, checked by walking.
        uint64_t forecast[3];
        for (uint8_t channel = 0; channel < 3; ++channel) forecast[channel] = walking.next_output_change(channel);
        const uint64_t until = now + 1 + uint64_t(clocks) * (kind & 0x80 ? 4 : 1) % kMostClocks;
        for (uint64_t clock = now + 1; clock <= until; ++clock) {
            walking.advance_to(clock);
            for (uint8_t channel = 0; channel < 3; ++channel) {
                const bool changed = walking.output(channel) != levels[channel];
                if (changed && forecast[channel] != clock) abort();   // a change not forecast
                if (!changed && forecast[channel] == clock) abort();  // a forecast change that did not come
                if (changed) forecast[channel] = walking.next_output_change(channel);
            }
            note_walked(clock);
        }
        now = until;
        jumping.advance_to(now);
        recorder.now = now;
        // Then one access, to both.
        switch (kind & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
            jumping.write(kind & 3, value);
            walking.write(kind & 3, value);
            break;
        case 4:
            jumping.read(value & 3);
            walking.read(value & 3);
            break;
        default:
            jumping.set_gate(value % 3, value & 0x80);
            walking.set_gate(value % 3, value & 0x80);
            break;
        }
        note_walked(now);
        for (uint8_t channel = 0; channel < 3; ++channel)
            if (jumping.output(channel) != walking.output(channel)) abort();
    }
    if (recorder.changes != walked) abort();
    return 0;
}
