// What the machine does at an access when something is due: the speaker
// line's listener hears of the time at the first access a fiftieth of a
// second after the last report (also when it is connected late), and never
// of a change of the line earlier than a time it was told.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/pc.h"
#include "machine/time.h"

namespace {

using machine::Pc;

constexpr uint64_t kReportIntervalUnits = machine::kUnitsPerSecond / 50;

struct Told {
    bool report;
    uint64_t time_units;
};

class LineRecorder : public machine::SpeakerLineListener {
public:
    void line_changed(uint64_t time_units, bool) override { told.push_back({false, time_units}); }
    void time_reached(uint64_t time_units) override { told.push_back({true, time_units}); }
    std::vector<Told> told;
};

machine::PcSettings settings_for(const char* cpu) {
    machine::PcSettings settings;
    settings.cpu = machine::find_cpu_profile(cpu);
    return settings;
}

// The program's work between two accesses, in cycles: uneven, so that the
// accesses fall anywhere against the fiftieths.
uint32_t work_cycles(uint32_t access) { return 200 + (access * 7919u) % 40000u; }

TEST(TimeReports, ComeAtTheFirstAccessAFiftiethOfASecondAfterTheLast) {
    for (const uint64_t idle_units : {uint64_t(0), 3 * kReportIntervalUnits + 12345}) {
        Pc pc;
        pc.power_on(settings_for("386dx-33"));
        pc.set_interrupt_flag(false);
        while (pc.now_units() < idle_units) pc.port_write(0x80, 0);
        LineRecorder line;
        pc.connect_speaker_line(&line);
        const uint64_t connected_units = pc.now_units();

        std::vector<uint64_t> accesses;
        for (uint32_t access = 0; pc.now_units() < connected_units + machine::kUnitsPerSecond; ++access) {
            pc.inline_state().cycles_owed += work_cycles(access);
            pc.port_write(0x80, 0);
            accesses.push_back(pc.now_units());
        }

        std::vector<uint64_t> expected;
        for (uint64_t due = kReportIntervalUnits; const uint64_t time_units : accesses) {
            if (time_units < due) continue;
            expected.push_back(time_units);
            due = time_units + kReportIntervalUnits;
        }
        std::vector<uint64_t> reports;
        for (const Told& told : line.told) reports.push_back(told.time_units);
        EXPECT_EQ(reports, expected) << "connected at " << connected_units;
        EXPECT_GE(expected.size(), 40u);
    }
}

// Channel 2 as the BIOS leaves it (a square wave of about 896 Hz) on the
// speaker, and the tick's interrupts taken while the program polls and
// writes: changes and reports interleave, in time order.
TEST(TimeReports, NoChangeComesBeforeATimeAlreadyReported) {
    Pc pc;
    pc.power_on(settings_for("286-12"));
    LineRecorder line;
    pc.connect_speaker_line(&line);
    pc.port_write(0x61, 0x03);
    for (uint32_t access = 0; pc.now_units() < machine::kUnitsPerSecond / 2; ++access) {
        pc.inline_state().cycles_owed += work_cycles(access);
        if (access % 3 == 0) {
            pc.wait_pass();
        } else {
            pc.port_write(0x80, 0);
        }
    }
    pc.shut_down();

    size_t changes = 0, reports = 0;
    uint64_t reported_units = 0, last_change_units = 0;
    for (const Told& told : line.told) {
        if (told.report) {
            EXPECT_GE(told.time_units, last_change_units);
            reported_units = told.time_units;
            ++reports;
        } else {
            ASSERT_GE(told.time_units, reported_units) << "a change before a time already reported";
            ASSERT_GE(told.time_units, last_change_units);
            last_change_units = told.time_units;
            ++changes;
        }
    }
    EXPECT_GT(changes, 800u);  // about 896 periods a second, two changes each
    // A polling batch runs to the tick's rise (18.2 Hz) and reports once.
    EXPECT_GE(reports, 9u);
}

}  // namespace
