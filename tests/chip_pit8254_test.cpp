// The 8254 timer alone: one datasheet rule per test. Most tests follow OUT
// clock by clock and check on the way that next_output_change() foretold
// every change, so the O(1) forecast and the evaluation agree.
#include "machine/chips/pit8254.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

namespace machine {
namespace {

using Edges = std::vector<uint64_t>;

class Pit8254Test : public ::testing::Test {
protected:
    void at(uint64_t clock) {
        pit.advance_to(clock);
        now = clock;
    }

    // A control word followed by its count bytes, all at the current time.
    void program(uint8_t control, std::initializer_list<uint8_t> bytes) {
        pit.write(3, control);
        for (uint8_t byte : bytes) pit.write(uint8_t(control >> 6), byte);
    }

    // Channel 2 as the players leave it for their pulses: 0xB0 with a two-byte
    // count, then 0x90 (mode 0, low byte only).
    void connect_speaker() {
        program(0xB0, {0x01, 0x00});
        pit.write(3, 0x90);
    }

    // A two-byte count read through the counter latch command.
    uint16_t latched_count(uint8_t channel) {
        pit.write(3, uint8_t(channel << 6));
        const uint8_t low = pit.read(channel);
        return uint16_t(low | pit.read(channel) << 8);
    }

    // Steps one clock at a time up to `until`; returns the edges where OUT
    // changed. The forecast made after every clock must name the next change
    // and stay the same until it comes.
    Edges trace(uint8_t channel, uint64_t until) {
        Edges changes;
        bool level = pit.output(channel);
        uint64_t forecast = pit.next_output_change(channel);
        while (now < until) {
            at(now + 1);
            const uint64_t next = pit.next_output_change(channel);
            if (pit.output(channel) != level) {
                level = !level;
                changes.push_back(now);
                EXPECT_EQ(forecast, now) << "unforeseen change at " << now;
            } else {
                EXPECT_EQ(next, forecast) << "forecast moved at " << now;
            }
            forecast = next;
        }
        return changes;
    }

    Pit8254 pit;
    uint64_t now = 0;
};

// Mode 0: a count N written after edge c sets OUT low at once and high at
// edge c + 1 + N.
class Mode0PulseTest : public Pit8254Test, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(Mode0PulseTest, LowForCountPlusOneClocks) {
    const uint8_t count = GetParam();
    at(10);
    connect_speaker();
    EXPECT_FALSE(pit.output(2));
    at(100);
    pit.write(2, count);
    EXPECT_FALSE(pit.output(2));
    EXPECT_EQ(trace(2, 100 + count + 50), (Edges{101u + count}));
    // The next sample's count starts the next pulse.
    pit.write(2, count);
    EXPECT_FALSE(pit.output(2));
    EXPECT_EQ(pit.next_output_change(2), now + 1 + count);
}

INSTANTIATE_TEST_SUITE_P(PulseWidths, Mode0PulseTest, ::testing::Values(1, 2, 255));

TEST_F(Pit8254Test, Mode0CountZeroIs65536Clocks) {
    connect_speaker();
    at(100);
    pit.write(2, 0);
    EXPECT_EQ(trace(2, 100 + 65536 + 10), (Edges{100 + 1 + 65536}));
}

TEST_F(Pit8254Test, Mode0OutputStaysHighAndCounterWrapsAfterTerminalCount) {
    program(0x30, {0x05, 0x00});
    at(6);
    EXPECT_TRUE(pit.output(0));
    EXPECT_EQ(latched_count(0), 0);
    at(7);
    EXPECT_EQ(latched_count(0), 0xFFFF);
    EXPECT_EQ(pit.next_output_change(0), Pit8254::kNever);
}

TEST_F(Pit8254Test, Mode0RewriteWhileCountingRestarts) {
    connect_speaker();
    at(100);
    pit.write(2, 200);
    at(150);
    pit.write(2, 10);
    EXPECT_EQ(trace(2, 400), (Edges{161}));
    // A rewrite after the terminal count sets OUT low again.
    pit.write(2, 3);
    EXPECT_FALSE(pit.output(2));
    EXPECT_EQ(trace(2, 500), (Edges{404}));
}

// Channel 1 as the players restart it every tick (mode 0, low byte, nobody
// listening): writes in a row with no access between them, then reads at the
// edge of the last (the CE still shows the count before it) and after.
TEST_F(Pit8254Test, Mode0OneByteRestartsInARowReadAsEachWasMade) {
    program(0x50, {});
    at(5);
    pit.write(1, 20);
    at(15);
    pit.write(1, 32);
    at(25);
    pit.write(1, 40);
    EXPECT_FALSE(pit.output(1));
    EXPECT_EQ(pit.next_output_change(1), 66u);
    // The CE of the count written at 15 (loaded at 16), at 25.
    EXPECT_EQ(pit.read(1), 32 - (25 - 16));
    at(26);
    EXPECT_EQ(pit.read(1), 40);
    at(66);
    EXPECT_TRUE(pit.output(1));
    // Two writes at one edge: the CE shows the count before both, wrapped.
    at(70);
    pit.write(1, 7);
    pit.write(1, 9);
    EXPECT_FALSE(pit.output(1));
    pit.write(3, 0xE4);                   // read-back: channel 1's status
    EXPECT_EQ(pit.read(1), 0x40 | 0x10);  // NULL COUNT, low byte only, mode 0
    EXPECT_EQ(pit.read(1), uint8_t(40 - (70 - 26)));
    EXPECT_EQ(trace(1, 90), (Edges{80}));
}

TEST_F(Pit8254Test, Mode0TwoByteWriteStopsCountingAtFirstByte) {
    program(0x30, {0x10, 0x00});  // 16 clocks, loaded at edge 1
    at(5);
    EXPECT_EQ(latched_count(0), 12);
    pit.write(0, 0x08);  // low byte: counting stops, OUT low
    EXPECT_FALSE(pit.output(0));
    at(20);
    EXPECT_EQ(latched_count(0), 12);
    EXPECT_EQ(pit.next_output_change(0), Pit8254::kNever);
    pit.write(0, 0x00);  // high byte: 8 loaded at the next clock
    EXPECT_EQ(trace(0, 40), (Edges{29}));
}

TEST_F(Pit8254Test, Mode0GateLowSuspendsCounting) {
    program(0xB0, {10, 0});  // loaded at edge 1, would end at edge 11
    at(3);
    pit.set_gate(2, false);
    EXPECT_EQ(latched_count(2), 8);
    EXPECT_EQ(trace(2, 103), Edges{});
    EXPECT_EQ(latched_count(2), 8);
    pit.set_gate(2, true);
    EXPECT_EQ(trace(2, 200), (Edges{111}));
}

TEST_F(Pit8254Test, Mode0CountWrittenWhileGateLowWaitsForGate) {
    pit.set_gate(2, false);
    connect_speaker();
    at(50);
    pit.write(2, 5);
    EXPECT_EQ(trace(2, 80), Edges{});
    pit.set_gate(2, true);
    EXPECT_EQ(trace(2, 100), (Edges{85}));
}

// Mode 2: OUT low for one clock when the count reaches 1, every N clocks.
TEST_F(Pit8254Test, Mode2PeriodWithOneClockLowPulse) {
    at(100);
    program(0x54, {18});  // channel 1, the PC's refresh setting
    EXPECT_TRUE(pit.output(1));
    EXPECT_EQ(trace(1, 160), (Edges{118, 119, 136, 137, 154, 155}));
}

TEST_F(Pit8254Test, Mode2NewCountTakesEffectAtNextReload) {
    at(100);
    program(0x54, {18});
    at(110);
    pit.write(1, 5);
    EXPECT_EQ(trace(1, 130), (Edges{118, 119, 123, 124, 128, 129}));
}

TEST_F(Pit8254Test, Mode2GateLowForcesOutputHighAndRisingGateReloads) {
    at(100);
    program(0xB4, {18, 0});
    at(110);
    pit.write(2, 5);  // due at the reload at 119
    pit.write(2, 0);
    at(118);
    EXPECT_FALSE(pit.output(2));
    pit.set_gate(2, false);
    EXPECT_TRUE(pit.output(2));
    EXPECT_EQ(trace(2, 200), Edges{});
    // Counting stopped at 1 and the new count still waits in the CR.
    EXPECT_EQ(latched_count(2), 1);
    pit.write(3, 0xE8);
    EXPECT_EQ(pit.read(2), 0x80 | 0x40 | 0x34);
    pit.set_gate(2, true);
    EXPECT_EQ(trace(2, 212), (Edges{205, 206, 210, 211}));
}

// Mode 3: period N, OUT high for (N + 1) / 2 clocks and low for N / 2.
struct SquareWaveCase {
    uint8_t control;
    uint8_t low_byte;
    uint8_t high_byte;
    uint64_t high_clocks;
    uint64_t low_clocks;
};

class Mode3SquareWaveTest : public Pit8254Test, public ::testing::WithParamInterface<SquareWaveCase> {};

TEST_P(Mode3SquareWaveTest, HalvesOfThePeriod) {
    const SquareWaveCase& wave = GetParam();
    const uint8_t channel = wave.control >> 6;
    at(100);
    program(wave.control, {wave.low_byte, wave.high_byte});
    EXPECT_TRUE(pit.output(channel));
    const uint64_t load = 101;
    const uint64_t period = wave.high_clocks + wave.low_clocks;
    EXPECT_EQ(trace(channel, load + 2 * period),
              (Edges{load + wave.high_clocks, load + period, load + period + wave.high_clocks, load + 2 * period}));
}

INSTANTIATE_TEST_SUITE_P(Counts, Mode3SquareWaveTest,
                         ::testing::Values(SquareWaveCase{0x36, 0x00, 0x00, 32768, 32768},  // system tick, 65536
                                           SquareWaveCase{0xB6, 0x33, 0x05, 666, 665}),     // beep tone, 1331
                         [](const auto& info) {
                             return "Period" + std::to_string(info.param.high_clocks + info.param.low_clocks);
                         });

TEST_F(Pit8254Test, Mode3OddCountReadsEvenValuesEndingHighHalfAtZero) {
    program(0x36, {0x07, 0x00});  // loaded at edge 1: high 4 clocks, low 3
    const uint16_t expected[] = {6, 4, 2, 0, 6, 4, 2, 6};
    for (uint64_t edge = 1; edge <= 8; ++edge) {
        at(edge);
        EXPECT_EQ(latched_count(0), expected[edge - 1]) << "edge " << edge;
    }
}

TEST_F(Pit8254Test, Mode3NewCountTakesEffectAtEndOfHalfCycle) {
    at(100);
    program(0xB6, {100, 0});  // loaded at 101, low half from 151
    at(120);
    pit.write(2, 10);
    pit.write(2, 0);
    EXPECT_EQ(trace(2, 170), (Edges{151, 156, 161, 166}));
}

TEST_F(Pit8254Test, Mode3GateLowForcesOutputHighAndRisingGateReloads) {
    at(100);
    program(0xB6, {100, 0});
    at(160);
    EXPECT_FALSE(pit.output(2));
    pit.set_gate(2, false);
    EXPECT_TRUE(pit.output(2));
    EXPECT_EQ(trace(2, 300), Edges{});
    pit.set_gate(2, true);
    EXPECT_EQ(trace(2, 360), (Edges{351}));
}

TEST_F(Pit8254Test, Mode3KeepsPhaseOverALongAdvance) {
    program(0x36, {0, 0});  // loaded at edge 1
    const uint64_t periods = 15'000'000'000ull;
    at(1 + 65536 * periods + 40000);
    EXPECT_FALSE(pit.output(0));
    EXPECT_EQ(pit.next_output_change(0), 1 + 65536 * (periods + 1));
}

// Access modes: which bytes make the count, and which a read returns.
TEST_F(Pit8254Test, AccessModesFormTheCount) {
    struct Case {
        uint8_t control;
        uint8_t bytes[2];
        int byte_count;
        uint32_t count;
    };
    const Case cases[] = {{0x10, {0x12}, 1, 0x0012},         // low byte only
                          {0x20, {0x12}, 1, 0x1200},         // high byte only
                          {0x30, {0x34, 0x12}, 2, 0x1234}};  // low then high
    for (const Case& access : cases) {
        pit = Pit8254{};
        at(1000);
        pit.write(3, access.control);
        for (int i = 0; i < access.byte_count; ++i) pit.write(0, access.bytes[i]);
        EXPECT_EQ(pit.next_output_change(0), 1001 + access.count) << int(access.control);
    }
}

TEST_F(Pit8254Test, ReadsFollowAccessMode) {
    program(0x34, {0x34, 0x12});  // mode 2, 0x1234 loaded at edge 1
    at(0x35);                     // 0x1234 - 0x34 = 0x1200
    EXPECT_EQ(pit.read(0), 0x00);
    EXPECT_EQ(pit.read(0), 0x12);
    EXPECT_EQ(pit.read(0), 0x00);  // the read flip-flop is back on the low byte

    program(0x14, {0x34});  // low byte only
    at(0x35 + 1 + 0x04);
    EXPECT_EQ(pit.read(0), 0x30);
    EXPECT_EQ(pit.read(0), 0x30);

    program(0x24, {0x12});  // high byte only: 0x1200
    at(0x3A + 1 + 0x100);
    EXPECT_EQ(pit.read(0), 0x11);
    EXPECT_EQ(pit.read(0), 0x11);
}

TEST_F(Pit8254Test, LatchHoldsTheValueAtLatchTime) {
    program(0x34, {0xE8, 0x03});  // mode 2, 1000, loaded at edge 1
    at(101);
    pit.write(3, 0x00);
    at(300);
    pit.write(3, 0x00);  // ignored: the first latch is not read yet
    at(500);
    EXPECT_EQ(pit.read(0), 900 & 0xFF);
    EXPECT_EQ(pit.read(0), 900 >> 8);
    EXPECT_EQ(pit.read(0), (1000 - 499) & 0xFF);  // live again
    EXPECT_EQ(pit.read(0), (1000 - 499) >> 8);
}

TEST_F(Pit8254Test, BcdCountsInDecimal) {
    program(0x31, {0x00, 0x01});  // mode 0, BCD 100, loaded at edge 1
    at(12);
    EXPECT_EQ(latched_count(0), 0x0089);
    EXPECT_EQ(pit.next_output_change(0), 101u);
    at(102);
    EXPECT_EQ(latched_count(0), 0x9999);

    at(1000);
    program(0x31, {0x00, 0x00});  // BCD 0 is 10000
    EXPECT_EQ(pit.next_output_change(0), 1000u + 1 + 10000);
}

TEST_F(Pit8254Test, ReadBackLatchesStatusThenCount) {
    program(0x36, {});
    pit.write(3, 0xE2);                          // status of counter 0
    EXPECT_EQ(pit.read(0), 0x80 | 0x40 | 0x36);  // OUT high, null count
    pit.write(0, 0x00);
    pit.write(0, 0x01);
    pit.write(3, 0xE2);
    EXPECT_EQ(pit.read(0), 0x80 | 0x40 | 0x36);  // the count loads at the next clock
    at(1);
    pit.write(3, 0xE2);
    EXPECT_EQ(pit.read(0), 0x80 | 0x36);

    at(129);             // low half begins: 0x100 - 2 * (128 - 128)
    pit.write(3, 0xC2);  // status and count
    EXPECT_EQ(pit.read(0), 0x36);
    EXPECT_EQ(pit.read(0), 0x00);
    EXPECT_EQ(pit.read(0), 0x01);

    // A new mode 3 count is null until the half-cycle ends.
    pit.write(0, 0x10);
    pit.write(0, 0x00);
    at(200);
    pit.write(3, 0xE2);
    EXPECT_EQ(pit.read(0), 0x40 | 0x36);
    at(257);
    pit.write(3, 0xE2);
    EXPECT_EQ(pit.read(0), 0x80 | 0x36);
}

TEST_F(Pit8254Test, ReadBackCountLatchesEverySelectedCounter) {
    program(0x34, {100, 0});
    program(0x74, {200, 0});
    program(0xB4, {250, 0});
    at(11);
    pit.write(3, 0xDC);  // count of counters 1 and 2
    at(50);
    EXPECT_EQ(latched_count(0), 100 - 49);  // not selected: the latch command reads it live
    EXPECT_EQ(pit.read(1), 190);
    EXPECT_EQ(pit.read(1), 0);
    EXPECT_EQ(pit.read(2), 240);
    EXPECT_EQ(pit.read(2), 0);
}

// Corners of the bus side: access sequences on counter 0, from a fresh chip
// at edge 0, and the bytes each read must give.
struct AccessStep {
    enum Kind : uint8_t { Edge, Write, Read } kind;
    uint8_t address;
    uint32_t value;  // Edge: the edge to go to; Write: the byte; Read: the byte expected
};

constexpr AccessStep at_edge(uint32_t edge) { return {AccessStep::Edge, 0, edge}; }
constexpr AccessStep put(uint8_t address, uint8_t value) { return {AccessStep::Write, address, value}; }
constexpr AccessStep expect_read(uint8_t address, uint8_t value) { return {AccessStep::Read, address, value}; }

struct AccessSequence {
    const char* name;
    std::vector<AccessStep> steps;
};

TEST_F(Pit8254Test, AccessSequencesReadAsReferencesGive) {
    auto after = [](std::vector<AccessStep> start, std::initializer_list<AccessStep> steps) {
        start.insert(start.end(), steps);
        return start;
    };
    // Mode 2, count 1234h, loaded and read at edge 1.
    const std::vector<AccessStep> count_1234 = {put(3, 0x34), put(0, 0x34), put(0, 0x12), at_edge(1)};
    // Mode 2, count 1000 (03E8h), loaded at edge 1: 03D4h at edge 21, 02BDh
    // at edge 300.
    const std::vector<AccessStep> count_1000 = {put(3, 0x34), put(0, 0xE8), put(0, 0x03)};
    const AccessSequence sequences[] = {
        // Intel 8254 datasheet (231164): a latched count is held "until it is
        // read or the counter is reprogrammed"; 86Box, Bochs, DOSBox and
        // MartyPC release it at the control word.
        {"control word releases a latch half read",
         after(count_1234, {put(3, 0x00), expect_read(0, 0x34), put(3, 0x34), put(0, 0x78), put(0, 0x56), at_edge(2),
                            put(3, 0x00), expect_read(0, 0x78), expect_read(0, 0x56)})},
        {"control word releases a latch never read",
         after(count_1234, {put(3, 0x00), put(3, 0x34), put(0, 0x78), put(0, 0x56), at_edge(2), expect_read(0, 0x78),
                            expect_read(0, 0x56)})},
        // The datasheet is silent; DOSBox, Bochs and 86Box release a latched
        // status at the control word (MAME and QEMU keep it): F6h is the new
        // mode 3's status, OUT high and NULL COUNT set.
        {"control word releases a status never read",
         after(count_1234, {put(3, 0xE2), put(3, 0x36), put(3, 0xE2), expect_read(0, 0xF6)})},
        // Datasheet: of several status latches not read, all but the first
        // are ignored (B4h, where the new count would set NULL COUNT: F4h).
        {"second status latch before a read is ignored",
         after(count_1234, {put(3, 0xE2), put(0, 0x00), put(0, 0x01), put(3, 0xE2), expect_read(0, 0xB4)})},
        // MAME's authors measured that a latch command halfway through a live
        // two-byte read has no effect: the read goes on live (02h of 02BDh,
        // then BDh, 02h). A latch once the read is whole is taken (BDh, 02h
        // at edge 400).
        {"latch halfway through a live read has no effect",
         after(count_1000, {at_edge(21), expect_read(0, 0xD4), put(3, 0x00), at_edge(300), expect_read(0, 0x02),
                            expect_read(0, 0xBD), expect_read(0, 0x02), put(3, 0x00), at_edge(400),
                            expect_read(0, 0xBD), expect_read(0, 0x02)})},
        // MAME: the read-back command's count latch is the same latch; its
        // status (B4h) is taken and read first, the live read goes on.
        {"read-back halfway through a live read latches the status only",
         after(count_1000, {at_edge(21), expect_read(0, 0xD4), put(3, 0xC2), expect_read(0, 0xB4), at_edge(300),
                            expect_read(0, 0x02), expect_read(0, 0xBD)})},
        // Undefined on the 8254; 8253-class parts give the pending low byte
        // inverted (MAME, 86Box): here the live count, and the write goes on
        // (the new count 55h is loaded at the reload at edge 1001).
        {"read between the bytes of a count write reads the counter",
         after(count_1000, {at_edge(21), put(0, 0x55), expect_read(0, 0xD4), expect_read(0, 0x03), put(0, 0x00),
                            at_edge(1001), put(3, 0x00), expect_read(0, 0x55), expect_read(0, 0x00)})},
        // Datasheet control word table: M2 is "don't care" for modes 2 and 3;
        // the status holds the control word's bits as written. Mode 2,
        // count 4: 2 at edge 3, OUT low at 1 (edge 4), high at the reload.
        {"mode bits 110 are mode 2",
         {put(3, 0x3C), put(0, 4), put(0, 0), at_edge(3), put(3, 0xC2), expect_read(0, 0xBC), expect_read(0, 2),
          expect_read(0, 0), at_edge(4), put(3, 0xE2), expect_read(0, 0x3C), at_edge(5), put(3, 0xE2),
          expect_read(0, 0xBC)}},
        // Mode 3, count 8: down by two, 4 at edge 3; the low half from edge 5
        // starts again at 8.
        {"mode bits 111 are mode 3",
         {put(3, 0x3E), put(0, 8), put(0, 0), at_edge(3), put(3, 0xC2), expect_read(0, 0xBE), expect_read(0, 4),
          expect_read(0, 0), at_edge(5), put(3, 0xC2), expect_read(0, 0x3E), expect_read(0, 8), expect_read(0, 0)}},
        // Datasheet: reads follow the access mode, latched or not; in
        // one-byte access the latch is one byte and the next read is live.
        {"latch in low-byte-only access is one byte",
         {put(3, 0x14), put(0, 0x50), at_edge(11), put(3, 0x00), at_edge(21), expect_read(0, 0x46),
          expect_read(0, 0x3C), expect_read(0, 0x3C)}},
        {"latch in high-byte-only access is one byte",
         {put(3, 0x24), put(0, 0x12), at_edge(0x101), put(3, 0x00), at_edge(0x201), expect_read(0, 0x11),
          expect_read(0, 0x10)}},
    };
    for (const AccessSequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        pit = Pit8254{};
        now = 0;
        int reads = 0;
        for (const AccessStep& step : sequence.steps) {
            switch (step.kind) {
            case AccessStep::Edge: at(step.value); break;
            case AccessStep::Write: pit.write(step.address, uint8_t(step.value)); break;
            case AccessStep::Read:
                ++reads;
                EXPECT_EQ(int(pit.read(step.address)), int(step.value)) << "read " << reads;
                break;
            }
        }
    }
}

// Modes 1, 4 and 5, the shapes of their pulses.
TEST_F(Pit8254Test, Mode1GateTriggersRetriggerableOneShot) {
    pit.set_gate(2, false);
    program(0xB2, {10, 0});
    EXPECT_TRUE(pit.output(2));
    at(20);
    pit.set_gate(2, true);
    EXPECT_EQ(trace(2, 25), (Edges{21}));
    pit.set_gate(2, false);
    pit.set_gate(2, true);  // retrigger: the pulse lasts 10 clocks from here
    EXPECT_EQ(trace(2, 60), (Edges{36}));
}

TEST_F(Pit8254Test, Mode4StrobesOneClockAfterCountRunsOut) {
    program(0x38, {10, 0});
    EXPECT_TRUE(pit.output(0));
    EXPECT_EQ(trace(0, 30), (Edges{11, 12}));
}

TEST_F(Pit8254Test, Mode5GateTriggersStrobe) {
    program(0xBA, {10, 0});
    EXPECT_EQ(trace(2, 20), Edges{});
    pit.set_gate(2, false);
    pit.set_gate(2, true);
    EXPECT_EQ(trace(2, 50), (Edges{31, 32}));
}

// Modes 0, 2 and 3 against a plain clock-by-clock model of the datasheet's
// rules, under random count writes and gate changes.
class SteppedCounter {
public:
    explicit SteppedCounter(uint8_t mode) : mode_(mode), out_(mode != 0) {}

    void write_count(uint32_t count) {
        count_register_ = count;
        if (mode_ == 0) out_ = false;
        // Mode 0 loads every count at the next clock, modes 2 and 3 the first.
        if (mode_ == 0 || !started_) load_pending_ = true;
        started_ = true;
    }

    void set_gate(bool high) {
        if (high && !gate_ && mode_ != 0 && started_) load_pending_ = true;
        gate_ = high;
        if (!high && mode_ != 0) out_ = true;
    }

    void clock() {
        if (load_pending_) {
            load_pending_ = false;
            value_ = count_register_;
            half_ = (count_register_ + 1) / 2;
            if (mode_ == 3) out_ = true;
            return;
        }
        if (!gate_ || !started_) return;
        if (mode_ == 0) {
            value_ = value_ == 0 ? 65535 : value_ - 1;
            if (value_ == 0) out_ = true;
        } else if (mode_ == 2) {
            if (value_ == 1) {
                value_ = count_register_;  // a new count is taken at the reload
                out_ = true;
            } else if (--value_ == 1) {
                out_ = false;
            }
        } else if (--half_ == 0) {
            out_ = !out_;  // a new count is taken at the end of a half-cycle
            half_ = out_ ? (count_register_ + 1) / 2 : count_register_ / 2;
        }
    }

    bool out() const { return out_; }

private:
    uint8_t mode_;
    bool out_;
    bool gate_ = true;
    bool started_ = false;
    bool load_pending_ = false;
    uint32_t count_register_ = 0;
    uint32_t value_ = 0;
    uint32_t half_ = 0;
};

class SteppedModelTest : public Pit8254Test, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(SteppedModelTest, AgreesUnderRandomWritesAndGateChanges) {
    const uint8_t mode = GetParam();
    std::mt19937 random(1234 + mode);
    SteppedCounter model(mode);
    program(uint8_t(0xB0 | mode << 1), {});
    bool gate = true;
    for (int step = 0; step < 3000; ++step) {
        const uint32_t action = random() % 4;
        if (action == 0) {
            gate = !gate;
            pit.set_gate(2, gate);
            model.set_gate(gate);
        } else if (action == 1) {
            const uint32_t count = 2 + random() % 40;
            pit.write(2, uint8_t(count));
            pit.write(2, 0);
            model.write_count(count);
        }
        ASSERT_EQ(pit.output(2), model.out()) << "after an access at " << now;
        // Often several accesses at one time, as when a count and a gate change meet.
        const uint64_t until = now + (random() % 3 == 0 ? 0 : random() % 60);
        uint64_t forecast = pit.next_output_change(2);
        while (now < until) {
            const bool level = pit.output(2);
            at(now + 1);
            model.clock();
            ASSERT_EQ(pit.output(2), model.out()) << "at edge " << now;
            const uint64_t next = pit.next_output_change(2);
            if (pit.output(2) != level) {
                ASSERT_EQ(forecast, now) << "unforeseen change";
            } else {
                ASSERT_EQ(next, forecast) << "forecast moved at " << now;
            }
            forecast = next;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ExactModes, SteppedModelTest, ::testing::Values(0, 2, 3));

}  // namespace
}  // namespace machine
