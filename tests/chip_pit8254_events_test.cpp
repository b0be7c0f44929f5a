// The 8254's listeners against the chip itself stepped clock by clock: a
// chip whose three channels are listened and that is advanced in jumps must
// tell every change the stepped twin (nobody listening, OUT looked at after
// every clock and every access) shows, in the same order: at one edge the
// channels by number, after any reload due there.
#include "machine/chips/pit8254.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace machine {
namespace {

struct Change {
    uint8_t channel;
    bool level;
    uint64_t edge;
    bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Change& change) {
    return out << "{channel " << int(change.channel) << ", " << (change.level ? "high" : "low") << ", edge "
               << (change.edge == Pit8254::kAtAccess ? std::string("at access") : std::to_string(change.edge)) << "}";
}

class Recorder : public Pit8254::OutputListener {
public:
    void output_changed(uint8_t channel, bool level, uint64_t edge) override {
        changes.push_back({channel, level, edge});
    }
    std::vector<Change> changes;
};

class ListenedAgainstSteppedTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint8_t channel = 0; channel < 3; ++channel) listened.listen(channel, &recorder);
    }

    // An access to both chips; the twin's changes made by it are told at
    // the access.
    template <typename Access>
    void access(Access&& on) {
        on(listened);
        on(stepped);
        look_at_twin(Pit8254::kAtAccess);
    }

    void advance(uint64_t clocks) {
        for (uint64_t clock = now + 1; clock <= now + clocks; ++clock) {
            stepped.advance_to(clock);
            look_at_twin(clock);
        }
        now += clocks;
        listened.advance_to(now);
        ASSERT_EQ(recorder.changes, expected) << "up to edge " << now;
        for (uint8_t channel = 0; channel < 3; ++channel) {
            ASSERT_EQ(listened.next_change(channel), stepped.next_output_change(channel)) << "channel " << int(channel);
        }
    }

    void look_at_twin(uint64_t edge) {
        for (uint8_t channel = 0; channel < 3; ++channel) {
            const bool level = stepped.output(channel);
            if (level != twin_level[channel]) expected.push_back({channel, level, edge});
            twin_level[channel] = level;
        }
    }

    void program(uint8_t control, std::vector<uint8_t> bytes) {
        access([&](Pit8254& pit) {
            pit.write(3, control);
            for (uint8_t byte : bytes) pit.write(uint8_t(control >> 6), byte);
        });
    }

    Pit8254 listened, stepped;
    Recorder recorder;
    std::vector<Change> expected;
    bool twin_level[3] = {};
    uint64_t now = 0;
};

TEST_F(ListenedAgainstSteppedTest, ChangesAtOneEdgeComeInChannelOrder) {
    // Periods of 4, 4 and 2 clocks started together: their changes meet.
    program(0x14, {4});  // channel 0: mode 2, low byte
    program(0x56, {4});  // channel 1: mode 3, low byte
    program(0x96, {2});  // channel 2: mode 3, low byte
    advance(41);
    // A new period for channel 0, taken at its next reload, where channel
    // 2 changes too.
    access([](Pit8254& pit) { pit.write(0, 6); });
    advance(37);
}

// Random accesses of the kinds that move the chip's events: one-byte mode 0
// counts (the short path) that move a forecast before, between or after the
// others, rewrites of periodic counts that schedule reloads, gate changes,
// and control words, with jumps of time from none to several periods.
TEST_F(ListenedAgainstSteppedTest, AgreesUnderRandomAccesses) {
    std::mt19937 random(20);
    const uint8_t controls[] = {0x10, 0x14, 0x16, 0x20, 0x30, 0x34, 0x36, 0x12, 0x18};
    for (uint8_t channel = 0; channel < 3; ++channel) program(uint8_t(channel << 6 | 0x10), {uint8_t(5 + channel)});
    for (int step = 0; step < 4000; ++step) {
        const uint8_t channel = uint8_t(random() % 3);
        switch (random() % 8) {
        case 0: program(uint8_t(channel << 6 | controls[random() % std::size(controls)]), {}); break;
        case 1: {
            const bool high = random() % 4 != 0;
            access([&](Pit8254& pit) { pit.set_gate(channel, high); });
            break;
        }
        default: {
            // A count byte as the channel's access mode takes it.
            const uint8_t count = uint8_t(random() % 3 == 0 ? random() : 1 + random() % 24);
            access([&](Pit8254& pit) { pit.write(channel, count); });
            break;
        }
        }
        advance(random() % 4 == 0 ? 0 : random() % 50);
        if (HasFatalFailure()) return;
    }
}

// The players' pattern with a third source of events: two periodic
// channels and channel 2 in mode 0, its counts written at random times, so
// that its new forecast lands before, between and after the other two.
TEST_F(ListenedAgainstSteppedTest, AgreesWithAPulseAmongTwoPeriods) {
    std::mt19937 random(22);
    program(0x14, {10});  // channel 0: mode 2
    program(0x56, {14});  // channel 1: mode 3
    program(0x90, {3});   // channel 2: mode 0, low byte
    for (int step = 0; step < 4000; ++step) {
        const uint8_t count = uint8_t(1 + random() % 30);
        access([&](Pit8254& pit) { pit.write(2, count); });
        advance(random() % 40);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace machine
