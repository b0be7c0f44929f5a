// The 8259A interrupt controller alone, set up as the PC BIOS does.
#include "machine/chips/pic8259.h"

#include <gtest/gtest.h>

#include <vector>

namespace machine {
namespace {

constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;

class Pic8259Test : public ::testing::Test {
protected:
    // ICW1 0x13 (edge, single, ICW4), ICW2 0x08, ICW4 0x09 (8086, buffered),
    // then every line unmasked.
    void SetUp() override {
        pic.write(0, 0x13);
        pic.write(1, 0x08);
        pic.write(1, 0x09);
        pic.write(1, 0x00);
    }

    void pulse(uint8_t line) {
        pic.set_request(line, true);
        pic.set_request(line, false);
    }

    uint8_t in_service() {
        pic.write(0, kReadIsr);
        return pic.read(0);
    }

    Pic8259 pic;
};

TEST(Pic8259Init, InitialisationSequencesSetBaseAndReachTheMask) {
    struct Case {
        std::vector<uint8_t> words;  // ICW1 to port 0, the rest to port 1
        uint8_t vector_of_line_3;
    };
    const Case cases[] = {
        {{0x13, 0x08, 0x09}, 0x0B},        // PC BIOS: single, ICW4
        {{0x11, 0x70, 0x04, 0x01}, 0x73},  // cascade: ICW3 taken and ignored
        {{0x12, 0x20}, 0x23},              // single, no ICW4
    };
    for (const Case& init : cases) {
        Pic8259 pic;
        pic.set_request(3, true);
        EXPECT_FALSE(pic.interrupt_pending()) << "before initialisation";
        for (size_t i = 0; i < init.words.size(); ++i) {
            pic.write(i == 0 ? 0 : 1, init.words[i]);
            if (i + 1 < init.words.size()) {
                EXPECT_FALSE(pic.interrupt_pending()) << "during initialisation";
            }
        }
        EXPECT_EQ(pic.read(1), 0x00) << "ICW1 clears the mask, no ICW reached it";
        pic.write(1, 0xF7);  // OCW1 now, not an ICW
        EXPECT_EQ(pic.read(1), 0xF7);
        EXPECT_FALSE(pic.interrupt_pending()) << "ICW1 resets the edge sense";
        pic.set_request(3, false);
        pic.set_request(3, true);
        ASSERT_TRUE(pic.interrupt_pending());
        EXPECT_EQ(pic.acknowledge(), init.vector_of_line_3);
    }
}

TEST_F(Pic8259Test, RequestOnLine0IsAcknowledgedAsVector8) {
    EXPECT_FALSE(pic.interrupt_pending());
    pic.set_request(0, true);
    ASSERT_TRUE(pic.interrupt_pending());
    EXPECT_EQ(pic.acknowledge(), 8);
    EXPECT_FALSE(pic.interrupt_pending());
    EXPECT_EQ(in_service(), 0x01);
}

TEST_F(Pic8259Test, RequestIsLatchedOnTheRisingEdgeOnly) {
    pulse(0);  // the line has fallen again before the acknowledge
    ASSERT_TRUE(pic.interrupt_pending());
    EXPECT_EQ(pic.acknowledge(), 8);
    pic.write(0, kEndOfInterrupt);
    pic.set_request(0, true);
    pic.acknowledge();
    pic.write(0, kEndOfInterrupt);
    pic.set_request(0, true);  // still high: no new edge
    EXPECT_FALSE(pic.interrupt_pending());
}

TEST_F(Pic8259Test, Line0InServiceHoldsBackLine0UntilEndOfInterrupt) {
    pulse(0);
    pic.acknowledge();
    pulse(0);  // the next tick arrives while the first is in service
    EXPECT_FALSE(pic.interrupt_pending());
    pic.write(0, kEndOfInterrupt);
    EXPECT_EQ(in_service(), 0x00);
    ASSERT_TRUE(pic.interrupt_pending());
    EXPECT_EQ(pic.acknowledge(), 8);
}

TEST_F(Pic8259Test, MaskedLineIsRequestedButNotDelivered) {
    pic.write(1, 0x01);
    pulse(0);
    EXPECT_FALSE(pic.interrupt_pending());
    pic.write(0, kReadIrr);
    EXPECT_EQ(pic.read(0), 0x01);
    pic.write(1, 0x00);
    ASSERT_TRUE(pic.interrupt_pending());
    EXPECT_EQ(pic.acknowledge(), 8);
}

TEST_F(Pic8259Test, HigherPriorityLineGoesFirstAndNests) {
    pulse(3);
    pulse(1);
    EXPECT_EQ(pic.acknowledge(), 9);  // line 1 before line 3
    EXPECT_FALSE(pic.interrupt_pending()) << "line 3 is below line 1 in service";
    pulse(0);
    ASSERT_TRUE(pic.interrupt_pending()) << "line 0 is above it";
    EXPECT_EQ(pic.acknowledge(), 8);
    EXPECT_EQ(in_service(), 0x03);
    pic.write(0, kEndOfInterrupt);  // ends line 0, the highest in service
    EXPECT_EQ(in_service(), 0x02);
    pic.write(0, kEndOfInterrupt);
    EXPECT_EQ(pic.acknowledge(), 11);
}

TEST_F(Pic8259Test, Ocw3SelectsIrrOrIsrAndPortOneReadsImr) {
    pulse(0);
    pulse(4);
    pic.acknowledge();
    pic.write(1, 0x40);
    pic.write(0, kReadIrr);
    EXPECT_EQ(pic.read(0), 0x10);
    EXPECT_EQ(pic.read(0), 0x10);  // the selection stays
    pic.write(0, kReadIsr);
    EXPECT_EQ(pic.read(0), 0x01);
    pic.write(0, 0x08);  // OCW3 without RR keeps the selection
    EXPECT_EQ(pic.read(0), 0x01);
    EXPECT_EQ(pic.read(1), 0x40);
}

TEST_F(Pic8259Test, SpecificEndOfInterruptClearsTheNamedLine) {
    pulse(2);
    pic.acknowledge();
    pulse(0);
    pic.acknowledge();
    pic.write(0, 0x62);  // specific EOI, line 2
    EXPECT_EQ(in_service(), 0x01);
}

TEST_F(Pic8259Test, AcknowledgeWithNothingPendingGivesDefaultLine7) {
    EXPECT_EQ(pic.acknowledge(), 15);
    EXPECT_EQ(in_service(), 0x00);
}

TEST_F(Pic8259Test, RotationMakesTheServedLineLowest) {
    pulse(0);
    pic.acknowledge();
    pic.write(0, 0xA0);  // rotate on non-specific EOI: line 0 now lowest
    pulse(0);
    pulse(5);
    EXPECT_EQ(pic.acknowledge(), 13);
    pic.write(0, 0xC4);  // set priority: line 4 lowest, line 5 highest
    pulse(3);
    pulse(5);
    EXPECT_FALSE(pic.interrupt_pending()) << "line 5 in service is now the highest";
    pic.write(0, kEndOfInterrupt);
    EXPECT_EQ(pic.acknowledge(), 13);
    pic.write(0, kEndOfInterrupt);
    EXPECT_EQ(pic.acknowledge(), 8);  // line 0 ranks above line 3 from line 5
}

TEST_F(Pic8259Test, PollReadAcknowledgesTheHighestRequest) {
    pulse(6);
    pic.write(0, 0x0C);
    EXPECT_EQ(pic.read(0), 0x86);
    EXPECT_EQ(in_service(), 0x40);
    pic.write(0, 0x0C);
    EXPECT_EQ(pic.read(0), 0x00);
}

TEST(Pic8259Modes, AutomaticEndOfInterruptLeavesNothingInService) {
    Pic8259 pic;
    pic.write(0, 0x13);
    pic.write(1, 0x08);
    pic.write(1, 0x0B);  // ICW4 with AEOI
    pic.set_request(0, true);
    EXPECT_EQ(pic.acknowledge(), 8);
    pic.write(0, kReadIsr);
    EXPECT_EQ(pic.read(0), 0x00);
    pic.set_request(0, false);
    pic.set_request(0, true);
    EXPECT_TRUE(pic.interrupt_pending());
}

TEST(Pic8259Modes, LevelTriggeredRequestFollowsTheLine) {
    Pic8259 pic;
    pic.write(0, 0x1B);  // ICW1 with LTIM
    pic.write(1, 0x08);
    pic.write(1, 0x01);
    pic.set_request(2, true);
    EXPECT_EQ(pic.acknowledge(), 10);
    pic.write(0, kEndOfInterrupt);
    EXPECT_TRUE(pic.interrupt_pending()) << "the line is still high";
    pic.set_request(2, false);
    EXPECT_FALSE(pic.interrupt_pending());
}

}  // namespace
}  // namespace machine
