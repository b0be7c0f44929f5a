// The virtual PC below the programs: time keeping, FLAGS, memory, DOS reads,
// port 0x61 and the BIOS timer interrupt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/pc.h"
#include "machine/time.h"
#include "numeric/exact_divisor.h"

namespace {

using machine::Pc;
using machine::PcSettings;

PcSettings settings_for(const char* cpu) {
    PcSettings settings;
    settings.cpu = machine::find_cpu_profile(cpu);
    return settings;
}

struct TempFile {
    std::string path;
    explicit TempFile(const std::string& contents) {
        char name[] = "/tmp/bliptone-machine-XXXXXX";
        int descriptor = mkstemp(name);
        path = name;
        EXPECT_EQ(write(descriptor, contents.data(), contents.size()), ssize_t(contents.size()));
        close(descriptor);
    }
    ~TempFile() { unlink(path.c_str()); }
};

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

TEST(TraceTime, IntegerClocksOrUpToThreeDecimals) {
    EXPECT_EQ(machine::format_trace_time(0), "0");
    EXPECT_EQ(machine::format_trace_time(1234000), "1234");
    EXPECT_EQ(machine::format_trace_time(1234500), "1234.5");
    EXPECT_EQ(machine::format_trace_time(1234567), "1234.567");
    EXPECT_EQ(machine::format_trace_time(1234050), "1234.05");
}

// The multiplication stands for the division for every dividend, at the
// edges of its range too, for the machine's divisors and the renderer's
// (rates and time bases reduced by their gcd).
TEST(ExactDivisor, AgreesWithDivisionForTheMachinesDivisors) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (uint64_t divisor :
         {uint64_t(1), uint64_t(3), uint64_t(4772727), uint64_t(12000000), uint64_t(33000000), uint64_t(66000000),
          5 * machine::kUnitsPerSecond, 36 * machine::kUnitsPerSecond, uint64_t(1193182000) / 8000, UINT64_MAX}) {
        numeric::ExactDivisor exact(divisor);
        std::vector<uint64_t> dividends{
            0, 1, divisor - 1, divisor, divisor + 1, (uint64_t(1) << 62) - 1, uint64_t(1) << 62, UINT64_MAX};
        for (int i = 0; i < 10000; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            dividends.push_back(state >> (i % 40));
            dividends.push_back((state >> (i % 40)) / divisor * divisor - 1);
        }
        for (uint64_t x : dividends) {
            uint64_t remainder = 0;
            ASSERT_EQ(exact.divide(x, remainder), x / divisor) << x << " / " << divisor;
            ASSERT_EQ(remainder, x % divisor) << x << " % " << divisor;
        }
    }
}

// Cycles become time with their remainder carried: n accesses of c cycles on
// a clock of f Hz end exactly at floor(n * c * units per second / f). (With
// interrupts off, so that no BIOS tick adds its own cycles.)
TEST(CpuTime, PortAccessesAreStampedWithoutDrift) {
    for (const char* cpu : {"8088-4.77", "286-12", "386dx-33", "486dx2-66"}) {
        Pc pc;
        pc.power_on(settings_for(cpu));
        const auto* profile = machine::find_cpu_profile(cpu);
        pc.set_interrupt_flag(false);
        const uint64_t accesses = 100000;
        for (uint64_t i = 0; i < accesses; ++i) pc.port_write(0x80, 0);
        EXPECT_EQ(pc.now_units(), accesses * profile->port_write_cycles * machine::kUnitsPerSecond / profile->clock_hz)
            << cpu;
    }
}

TEST(CpuFlags, HighBitsTellThe8088FromLaterProcessors) {
    for (auto [cpu, expected] :
         {std::pair{"8088-4.77", 0xF000}, {"286-12", 0x0000}, {"386dx-33", 0x0000}, {"486dx2-66", 0x0000}}) {
        Pc pc;
        pc.power_on(settings_for(cpu));
        pc.flags_write(0);
        EXPECT_EQ(pc.flags_read() & 0xF000, expected) << cpu;
        EXPECT_EQ(pc.flags_read() & 0x0200, 0) << "writing 0 clears the interrupt flag on " << cpu;
    }
}

TEST(Memory, FarBlocksAreNormalisedZeroFilledAndBoundedByTheFreeCount) {
    machine::Memory memory(100000);
    EXPECT_EQ(memory.far_free_bytes(), 100000u);
    EXPECT_EQ(machine::linear_address(memory.far_alloc_zeroed(0)), 0u);
    EXPECT_EQ(machine::linear_address(memory.far_alloc_zeroed(100001)), 0u);
    memory.write(machine::kFarHeapSegment * 16u + 4, 0x55);
    FarPtr block = memory.far_alloc_zeroed(100000);
    EXPECT_LT(block.offset, 16);
    EXPECT_NE(machine::linear_address(block), 0u);
    EXPECT_LT(machine::linear_address(block) + 100000, machine::kConventionalEndLinear + 1);
    EXPECT_EQ(memory.read(machine::linear_address(block)), 0);
    EXPECT_EQ(memory.far_free_bytes(), 0u);
}

TEST(Memory, TheDataSegmentHoldsOneBlockOf65534Bytes) {
    machine::Memory too_big(0);
    EXPECT_EQ(too_big.near_alloc_zeroed(65535), nullptr);
    EXPECT_EQ(too_big.near_alloc_zeroed(0), nullptr);
    machine::Memory memory(0);
    EXPECT_NE(memory.near_alloc_zeroed(65534), nullptr);
    EXPECT_EQ(memory.near_alloc_zeroed(1), nullptr);
}

TEST(Dos, OpenFailsForMissingFilesAndDirectories) {
    machine::Memory memory(0);
    machine::Dos dos(memory, 0, std::nullopt);
    EXPECT_EQ(dos.open_read("/nonexistent/file.raw"), -1);
    EXPECT_EQ(dos.open_read(""), -1);
    EXPECT_EQ(dos.open_read("/tmp"), -1);
    EXPECT_EQ(dos.stream_open_rb("/tmp"), nullptr);
    EXPECT_EQ(dos.stream_open_rb("/nonexistent/file.raw"), nullptr);
}

// Reads deliver at most the limit each, count at the end of the file, and
// fail with 0xFFFF once the set total has been delivered.
TEST(Dos, ReadsHonourTheLimitAndTheFailurePoint) {
    TempFile file(std::string(1000, 'x'));
    machine::Memory memory(machine::kFarHeapMaxBytes);
    FarPtr buffer = memory.far_alloc_zeroed(2000);
    {
        machine::Dos dos(memory, 300, std::nullopt);
        int16_t handle = dos.open_read(file.path.c_str());
        ASSERT_GE(handle, 0);
        EXPECT_EQ(dos.file_length(handle), 1000u);
        std::vector<uint16_t> counts;
        for (uint16_t n; (n = dos.read(handle, buffer, 0xFFFE)) != 0;) counts.push_back(n);
        EXPECT_EQ(counts, (std::vector<uint16_t>{300, 300, 300, 100}));
    }
    {
        machine::Dos dos(memory, 0, 600);
        int16_t handle = dos.open_read(file.path.c_str());
        EXPECT_EQ(dos.read(handle, buffer, 500), 500);
        EXPECT_EQ(dos.read(handle, buffer, 500), 100);
        EXPECT_EQ(dos.read(handle, buffer, 500), 0xFFFF);
    }
    {
        machine::Dos dos(memory, 0, 600);
        Stream* stream = dos.stream_open_rb(file.path.c_str());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(dos.stream_length(stream), 1000u);
        std::vector<uint8_t> block(1000, 0);
        EXPECT_EQ(dos.stream_read(block.data(), 1000, 1, stream), 0);
        EXPECT_EQ(block[599], 'x');
        EXPECT_EQ(block[600], 0);
        dos.stream_close(stream);
    }
}

// Bit 5 of port 0x61 shows OUT of channel 2: a mode 0 count of N written
// after clock c goes high at clock c + 1 + N.
TEST(SystemControl, Channel2OutputAppearsOnBit5) {
    Pc pc;
    pc.power_on(settings_for("386dx-33"));
    pc.port_write(0x61, 0x03);
    pc.port_write(0x43, 0x90);
    pc.port_write(0x42, 200);
    const uint64_t written_clock = machine::clock_at(pc.now_units());
    EXPECT_EQ(pc.port_read(0x61) & 0x20, 0);
    // Each read takes about half a clock: 1000 reads are far more than enough.
    uint8_t status = 0;
    for (int reads = 0; reads < 1000 && ((status = pc.port_read(0x61)) & 0x20) == 0; ++reads) {
    }
    ASSERT_NE(status & 0x20, 0) << "OUT never went high";
    const uint64_t high_clock = machine::clock_at(pc.now_units());
    // The read that sees it high comes at most one read's time after the edge.
    EXPECT_GE(high_clock, written_clock + 1 + 200);
    EXPECT_LE(high_clock, written_clock + 1 + 200 + 1);
    EXPECT_EQ(status & 0x03, 0x03) << "written bits read back";
}

// With interrupts enabled the BIOS's routine counts channel 0's ticks and
// sends the end of interrupt; with them disabled nothing is taken.
TEST(BiosTimer, TicksAreCountedOnlyWhileInterruptsAreEnabled) {
    TempFile trace_file("");
    PcSettings settings = settings_for("486dx2-66");
    FILE* trace = std::fopen(trace_file.path.c_str(), "w");
    ASSERT_NE(trace, nullptr);
    settings.trace_file = trace;
    Pc pc;
    pc.power_on(settings);
    const uint64_t second = machine::kUnitsPerSecond;
    pc.set_interrupt_flag(false);
    while (pc.now_units() < second) pc.wait_pass();
    EXPECT_EQ(pc.memory().read32(machine::kBiosTickCountLinear), 0u);
    pc.set_interrupt_flag(true);  // the request held since the first tick is taken now
    while (pc.now_units() < 2 * second) pc.wait_pass();
    // 18.2 ticks a second: one held over, then those of the second second.
    uint32_t ticks = pc.memory().read32(machine::kBiosTickCountLinear);
    EXPECT_GE(ticks, 18u);
    EXPECT_LE(ticks, 20u);
    pc.shut_down();
    std::fclose(trace);
    auto lines = read_lines(trace_file.path);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" irq 0"), std::string::npos);
    EXPECT_NE(lines[1].find(" out 0x20 0x20"), std::string::npos);
}

// At 0x1800B0 ticks a day is over: the count starts again from 0 and the
// midnight flag at 0040:0070 is set; the tick before it only counts.
TEST(BiosTimer, TheTickCountRollsOverAtMidnight) {
    constexpr uint32_t kMidnightFlagLinear = machine::kBiosTickCountLinear + 4;
    Pc pc;
    pc.power_on(settings_for("286-12"));
    pc.memory().write32(machine::kBiosTickCountLinear, 0x1800AE);
    pc.set_interrupt_flag(true);
    const auto next_tick = [&pc] {
        const uint32_t before = pc.memory().read32(machine::kBiosTickCountLinear);
        const uint64_t limit = pc.now_units() + machine::kUnitsPerSecond;
        while (pc.memory().read32(machine::kBiosTickCountLinear) == before && pc.now_units() < limit) pc.wait_pass();
        return pc.memory().read32(machine::kBiosTickCountLinear);
    };
    EXPECT_EQ(next_tick(), 0x1800AFu);
    EXPECT_EQ(pc.memory().read(kMidnightFlagLinear), 0);
    EXPECT_EQ(next_tick(), 0u);
    EXPECT_EQ(pc.memory().read(kMidnightFlagLinear), 1);
    EXPECT_EQ(next_tick(), 1u);
    EXPECT_EQ(pc.memory().read(kMidnightFlagLinear), 1);  // until DOS reads the time
}

TEST(Vectors, ProgramRoutinesAreEnteredThroughTheTimerVector) {
    static int entered = 0;
    entered = 0;
    Pc pc;
    pc.power_on(settings_for("386dx-33"));
    EXPECT_EQ(machine::linear_address(pc.vector_get(8)), machine::linear_address(machine::kBiosTimerRoutine));
    FarPtr routine = pc.routine_address([] { ++entered; });
    pc.vector_set(8, routine);
    pc.set_interrupt_flag(true);
    // The first tick comes within 55 ms.
    while (entered == 0 && pc.now_units() < machine::kUnitsPerSecond) pc.wait_pass();
    ASSERT_EQ(entered, 1);
    // Without an end of interrupt the controller delivers no further tick.
    uint64_t later = pc.now_units() + machine::kUnitsPerSecond / 2;
    while (pc.now_units() < later) pc.wait_pass();
    EXPECT_EQ(entered, 1);
}

}  // namespace
