// Port 0x61's speaker line as its listener hears it, through the speaker's
// ports alone on the 8254's own clock: every change once, at its time, and
// nothing of channel 2 while bit 1 holds it back, even when the same write
// moves the gate.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/speaker_ports.h"
#include "machine/time.h"

namespace {

struct LineChange {
    uint64_t clock;  // the 8254's input clocks
    bool high;
    bool operator==(const LineChange&) const = default;
};

void PrintTo(const LineChange& change, std::ostream* out) {
    *out << (change.high ? "high" : "low") << " at " << change.clock;
}

class HeardLine : public machine::SpeakerLineListener {
public:
    void line_changed(uint64_t time_units, bool high) override {
        EXPECT_EQ(time_units % machine::kUnitsPerClock, 0u);
        changes.push_back({time_units / machine::kUnitsPerClock, high});
    }
    void time_reached(uint64_t) override {}

    std::vector<LineChange> changes;
};

constexpr uint16_t kChannel2 = 0x42;
constexpr uint16_t kControl = 0x43;
constexpr uint16_t kSystemControl = 0x61;

class SpeakerLineTest : public ::testing::Test {
protected:
    HeardLine line;
    // Times are the 8254's clocks: the host's clock is the timer's.
    machine::SpeakerPorts ports{machine::kPitClockHz, line};
};

TEST_F(SpeakerLineTest, OneShotPulsesAreHeardOncePerEdge) {
    ports.write(10, kSystemControl, 0x03);  // the BIOS's square wave, gated on: high
    ports.write(20, kControl, 0x90);        // one-shot, low byte: low at once
    ports.write(30, kChannel2, 5);          // loaded at the next clock, high 5 later
    ports.write(100, kChannel2, 7);         // low, high again at 108
    ports.write(104, kChannel2, 9);         // rewritten while low: no change until 114
    ports.advance(200);
    ports.write(210, kSystemControl, 0x01);  // bit 1 cleared: low
    ports.write(220, kChannel2, 3);          // not heard
    ports.advance(300);
    ports.write(310, kSystemControl, 0x03);  // heard again, as channel 2 is: high
    EXPECT_EQ(line.changes,
              (std::vector<LineChange>{
                  {10, true}, {20, false}, {36, true}, {100, false}, {108 + 6, true}, {210, false}, {310, true}}));
}

// The BIOS's square wave (divisor 0x533), gated on at 10, is low from 677;
// a fall of its gate forces OUT high.
TEST_F(SpeakerLineTest, AGateDroppedInTheSameWriteAsBit1IsNotHeard) {
    ports.write(10, kSystemControl, 0x03);
    ports.write(700, kSystemControl, 0x00);
    ports.advance(5000);
    ports.write(5000, kSystemControl, 0x02);  // OUT high, now let through
    EXPECT_EQ(line.changes, (std::vector<LineChange>{{10, true}, {677, false}, {5000, true}}));
}

TEST_F(SpeakerLineTest, AGateDroppedWithBit1KeptIsHeardOnce) {
    ports.write(10, kSystemControl, 0x03);
    ports.write(700, kSystemControl, 0x02);
    ports.advance(5000);
    EXPECT_EQ(line.changes, (std::vector<LineChange>{{10, true}, {677, false}, {700, true}}));
}

}  // namespace
