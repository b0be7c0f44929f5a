// The 8254 against its reference (fuzz/reference/, the chip before its fast
// paths), access by access: both get the same accesses, jumps in time and
// listeners attached and removed; every read, every OUT, every forecast and
// every listener call, in order and with its edge, must be the same. The
// chip's next_rise, which the reference lacks, must be where a copy of the
// reference, left alone, shows the fall and then the rise.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/reference/pit8254_reference.h"
#include "machine/chips/pit8254.h"

namespace {

using machine::Pit8254;
using reference::Pit8254Reference;

struct Call {
    uint8_t channel;
    bool level;
    uint64_t edge;
    bool operator==(const Call&) const = default;
};

class ChipRecorder : public Pit8254::OutputListener {
public:
    void output_changed(uint8_t channel, bool level, uint64_t edge) override {
        calls.push_back({channel, level, edge});
    }
    std::vector<Call> calls;
};

class ReferenceRecorder : public Pit8254Reference::OutputListener {
public:
    void output_changed(uint8_t channel, bool level, uint64_t edge) override {
        calls.push_back({channel, level, edge});
    }
    std::vector<Call> calls;
};

// The time between accesses: mostly short, sometimes a count's length, so
// that both sides cross many reloads and changes in one step, or hours while
// nobody listens (a listened channel takes every one of its changes, which
// would be millions).
uint64_t clocks_after(uint8_t kind, uint8_t clocks, bool listened) {
    switch (kind >> 6) {
    case 0: return clocks & 7;
    case 1: return clocks;
    case 2: return uint64_t(clocks) << 8;
    default: return uint64_t(clocks) << (listened ? 10 : 24);
    }
}

void check(bool same) {
    if (!same) abort();
}

// A rise forecast past the next change: the copy, run up to it, must show
// just that fall and that rise on the channel.
void check_rise(const Pit8254Reference& reference, uint8_t channel, uint64_t fall, uint64_t rise) {
    Pit8254Reference copy = reference;
    ReferenceRecorder calls;
    for (uint8_t other = 0; other < 3; ++other) copy.listen(other, &calls);
    copy.advance_to(rise);
    std::vector<Call> seen;
    for (const Call& call : calls.calls) {
        if (call.channel == channel) seen.push_back(call);
    }
    check(seen == std::vector<Call>{{channel, false, fall}, {channel, true, rise}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pit8254 chip;
    Pit8254Reference reference;
    ChipRecorder chip_calls;
    ReferenceRecorder reference_calls;
    uint64_t now = 0;
    bool listened[3] = {};
    for (size_t at = 0; at + 2 < size; at += 3) {
        const uint8_t kind = data[at], value = data[at + 1], clocks = data[at + 2];
        now += clocks_after(kind, clocks, listened[0] || listened[1] || listened[2]);
        chip.advance_to(now);
        reference.advance_to(now);
        switch (kind & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
            chip.write(kind & 3, value);
            reference.write(kind & 3, value);
            break;
        case 4: check(chip.read(value & 3) == reference.read(value & 3)); break;
        case 5:
            chip.set_gate(value % 3, value & 0x80);
            reference.set_gate(value % 3, value & 0x80);
            break;
        default: {
            // A listener attached (kind 6) or removed (kind 7).
            const bool attach = (kind & 7) == 6;
            listened[value % 3] = attach;
            chip.listen(value % 3, attach ? &chip_calls : nullptr);
            reference.listen(value % 3, attach ? &reference_calls : nullptr);
            break;
        }
        }
        for (uint8_t channel = 0; channel < 3; ++channel) {
            check(chip.output(channel) == reference.output(channel));
            check(chip.next_output_change(channel) == reference.next_output_change(channel));
            check(chip.next_change(channel) == reference.next_change(channel));
            const uint64_t rise = chip.next_rise(channel);
            check(rise == chip.next_change(channel) || (rise != Pit8254::kNever && chip.output(channel)));
            if (rise != chip.next_change(channel)) check_rise(reference, channel, chip.next_change(channel), rise);
        }
        check(chip_calls.calls == reference_calls.calls);
        chip_calls.calls.clear();
        reference_calls.calls.clear();
    }
    return 0;
}
