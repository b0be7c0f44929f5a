// BLIPIRQ's playback from the timer interrupt, seen in the port trace: the
// sample clock, what each tick writes, the restore of channels 0 and 1, and
// the length of the sound. The tick handlers are also called directly on the
// machine for what no run can show: a tick after the last sample, and the
// pointer step from every offset.
#include <gtest/gtest.h>

#include <algorithm>

#include "basics/player_state.h"
#include "machine/memory.h"
#include "machine/pc.h"
#include "machine/platform_pc.h"
#include "speaker/timer_playback.h"
#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

// ---- Reading a run's trace ----------------------------------------------------

// Interrupt 8 as the BIOS leaves it: F000:FEA5.
constexpr uint32_t kBiosTimerRoutine = 0xF000FEA5;

TraceEvent vector_set(uint16_t number, uint32_t address) {
    TraceEvent event;
    event.kind = TraceEvent::Kind::vector;
    event.port = number;
    event.address = address;
    return event;
}

bool is_out(const TraceEvent& event, uint16_t port) {
    return event.kind == TraceEvent::Kind::out && event.port == port;
}

// The BIOS's own tick: the interrupt, then at once its end of interrupt. The
// players' handler writes a width or channel 1's count first.
bool is_bios_tick(const std::vector<TraceEvent>& trace, size_t index) {
    return trace[index].kind == TraceEvent::Kind::irq && index + 1 < trace.size() &&
           trace[index + 1] == port_out(0x20, 0x20);
}

std::vector<TraceEvent> without_bios_ticks(const std::vector<TraceEvent>& trace) {
    std::vector<TraceEvent> kept;
    for (size_t index = 0; index < trace.size(); ++index) {
        if (is_bios_tick(trace, index)) ++index;
        else kept.push_back(trace[index]);
    }
    return kept;
}

// The stretch of a run from the last count of the sample clock to the write
// that gives channel 0 back, the handler installed throughout.
struct Playback {
    size_t begin = 0;  // first event after the sample clock is set
    size_t end = 0;    // the restore's control word
    uint16_t divisor = 0;
};

Playback find_playback(const std::vector<TraceEvent>& trace) {
    Playback playback;
    std::vector<size_t> clock_words;
    for (size_t index = 0; index < trace.size(); ++index)
        if (trace[index] == port_out(0x43, 0x36)) clock_words.push_back(index);
    EXPECT_EQ(clock_words.size(), 2u) << "the sample clock, then the restore";
    if (clock_words.size() != 2) return playback;
    std::vector<uint8_t> bytes;
    size_t index = clock_words[0] + 1;
    for (; bytes.size() < 2 && index < trace.size(); ++index)
        if (is_out(trace[index], 0x40)) bytes.push_back(trace[index].value);
    playback.begin = index;
    playback.end = clock_words[1];
    if (bytes.size() == 2) playback.divisor = uint16_t(bytes[0] | bytes[1] << 8);
    return playback;
}

std::vector<TraceEvent> interrupts_in(const std::vector<TraceEvent>& trace, const Playback& playback) {
    std::vector<TraceEvent> taken;
    for (size_t index = playback.begin; index < playback.end; ++index)
        if (trace[index].kind == TraceEvent::Kind::irq) taken.push_back(trace[index]);
    return taken;
}

std::vector<std::string> irq_arguments(const std::string& file, const char* frequency,
                                       std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{file, frequency};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

// The widths of the direct handler for samples of these widths, or of the
// interpolating one: each sample, then the mean of it and the next, rounded
// down.
std::vector<uint8_t> expected_widths(const std::vector<uint8_t>& samples, bool interpolated) {
    std::vector<uint8_t> widths;
    for (size_t index = 0; index < samples.size(); ++index) {
        widths.push_back(samples[index]);
        if (interpolated && index + 1 < samples.size())
            widths.push_back(uint8_t((samples[index] + samples[index + 1]) / 2));
    }
    return widths;
}

class TimerPlaybackTest : public ::testing::Test {
protected:
    PlayerSandbox sandbox;
};

// ---- The sample clock ---------------------------------------------------------

TEST_F(TimerPlaybackTest, SampleClockDivisorFollowsTheRate) {
    const struct {
        const char* frequency;
        uint8_t low, high;
    } cases[] = {{"1000", 0x55, 0x02},  {"8000", 0x4B, 0x00},  {"9999", 0x3C, 0x00}, {"10000", 0x78, 0x00},
                 {"11025", 0x6D, 0x00}, {"22050", 0x37, 0x00}, {"23999", 0x32, 0x00}};
    std::string file = sandbox.sample("two.raw", {0, 255});
    for (const auto& test : cases) {
        SCOPED_TRACE(test.frequency);
        PlayerRun run = sandbox.run(kBlipirq, {file, test.frequency});
        EXPECT_EQ(run.process.exit_code, 0);
        Playback playback = find_playback(run.trace);
        EXPECT_EQ(playback.divisor, test.low | test.high << 8);
        // Ticks come one divisor apart, give or take a polling pass.
        std::vector<TraceEvent> ticks = interrupts_in(run.trace, playback);
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_NEAR(double(ticks[1].time_units - ticks[0].time_units), playback.divisor * 1000.0, 2000.0);
    }
}

// ---- The whole exchange -------------------------------------------------------

// Every access from the speaker's connection to its release: the sample
// clock, channel 1 restarted, each tick's width, channel 1 count and end of
// interrupt, then channel 0 and channel 1 in their standard settings.
TEST_F(TimerPlaybackTest, PortTrafficFromConnectToRelease) {
    for (const char* frequency : {"10000", "1000"}) {
        SCOPED_TRACE(frequency);
        PlayerRun run = sandbox.run(kBlipirq, {sandbox.sample("three.raw", {0, 255, 128}), frequency});
        EXPECT_EQ(run.process.exit_code, 0);
        EXPECT_EQ(run.process.out,
                  banner(kBlipirq) + size_line(3) + "Loading file...\nProcessing data...\nPlaying sample...\n");
        std::vector<TraceEvent> trace = without_bios_ticks(run.trace);
        auto connect = std::find_if(trace.begin(), trace.end(), [](const TraceEvent& event) {
            return event.kind == TraceEvent::Kind::in && event.port == 0x61;
        });
        ASSERT_NE(connect, trace.end());
        ASSERT_GE(trace.end() - connect, 2);
        bool doubled = std::string(frequency) == "1000";
        std::vector<TraceEvent> expected = connect_accesses(connect->value, 0x00);
        std::vector<TraceEvent> clock =
            doubled ? std::vector{port_out(0x43, 0x36), port_out(0x40, 0x55), port_out(0x40, 0x02)}
                    : std::vector{port_out(0x43, 0x36), port_out(0x40, 0x78), port_out(0x40, 0x00)};
        expected.insert(expected.end(), clock.begin(), clock.end());
        // Interrupt 8 goes to the program's handler, wherever that lives.
        auto install = std::find_if(connect, trace.end(),
                                    [](const TraceEvent& event) { return event.kind == TraceEvent::Kind::vector; });
        ASSERT_NE(install, trace.end());
        EXPECT_NE(install->address, kBiosTimerRoutine);
        expected.push_back(vector_set(0x08, install->address));
        expected.insert(expected.end(), {port_out(0x43, 0x50), port_out(0x41, 0x63)});
        std::vector<uint8_t> widths =
            doubled ? std::vector<uint8_t>{1, 128, 255, 191, 128} : std::vector<uint8_t>{1, 118, 59};
        for (uint8_t width : widths) {
            TraceEvent tick;
            tick.kind = TraceEvent::Kind::irq;
            expected.insert(expected.end(), {tick, port_out(0x42, width), port_out(0x41, 0x20), port_out(0x20, 0x20)});
        }
        // The vector in force before playback, the BIOS's routine, comes back.
        expected.push_back(vector_set(0x08, kBiosTimerRoutine));
        expected.insert(expected.end(), {port_out(0x43, 0x36), port_out(0x40, 0x00), port_out(0x40, 0x00),
                                         port_out(0x43, 0x54), port_out(0x41, 0x12)});
        std::vector<TraceEvent> release = release_accesses(trace[trace.size() - 2].value);
        expected.insert(expected.end(), release.begin(), release.end());
        EXPECT_EQ(std::vector<TraceEvent>(connect, trace.end()), expected);
    }
}

// ---- What is played -----------------------------------------------------------

TEST_F(TimerPlaybackTest, WidthsSentByEachHandler) {
    const struct {
        const char* name;
        const char* frequency;
        std::vector<std::string> options;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> widths;
    } cases[] = {
        // At 10000 Hz the widths run from 1 to 118.
        {"direct", "10000", {}, {0, 255, 128, 200}, {1, 118, 59, 92}},
        // At 1000 Hz (2000 ticks a second) they run from 1 to 255.
        {"means", "1000", {}, {0, 255, 200, 150, 255, 254}, {1, 128, 255, 227, 200, 175, 150, 202, 255, 254, 254}},
        {"one byte", "10000", {}, {77}, {1}},
        {"one byte, no midpoint", "1000", {}, {77}, {1}},
        {"two channels, 5 bytes", "10000", {"/C"}, {0, 9, 255, 9, 128}, {1, 118, 59}},
        {"two channels, 5 bytes", "1000", {"/C"}, {0, 9, 255, 9, 128}, {1, 128, 255, 191, 128}},
        {"two channels, 4 bytes", "10000", {"/C"}, {0, 9, 255, 9}, {1, 118}},
        {"two channels, 4 bytes", "1000", {"/C"}, {0, 9, 255, 9}, {1, 128, 255}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " at " + test.frequency);
        PlayerRun run =
            sandbox.run(kBlipirq, irq_arguments(sandbox.sample("case.raw", test.bytes), test.frequency, test.options));
        EXPECT_EQ(run.process.exit_code, 0);
        EXPECT_EQ(played_widths(run.trace), test.widths);
        // One width per tick, from the first tick on.
        EXPECT_EQ(interrupts_in(run.trace, find_playback(run.trace)).size(), test.widths.size());
    }
}

// The buffer starts 4 bytes into a paragraph, so play_ptr passes offset 15
// (one channel) and 14 (two channels) into the next segment again and
// again, in sample and in midpoint ticks. Bytes from 0 to multiplier + 1
// become their own value plus 1, so the widths show the bytes taken.
TEST_F(TimerPlaybackTest, PlayPtrRunsAcrossParagraphs) {
    const struct {
        const char* frequency;
        uint8_t largest;  // the multiplier at that rate
        bool interpolated;
    } rates[] = {{"22050", 52, false}, {"1000", 254, true}};
    for (const auto& rate : rates) {
        for (int channel_step : {1, 2}) {
            SCOPED_TRACE(std::string(rate.frequency) + " Hz, step " + std::to_string(channel_step));
            std::vector<uint8_t> bytes(61);
            std::vector<uint8_t> samples;
            for (size_t index = 0; index < bytes.size(); ++index) {
                bool played = index % channel_step == 0;
                bytes[index] = played ? uint8_t(index * 7 % (rate.largest + 1)) : uint8_t(255);
                if (played) samples.push_back(uint8_t(bytes[index] + 1));
            }
            bytes[0] = 0;
            bytes[channel_step] = rate.largest;
            samples[0] = 1;
            samples[1] = uint8_t(rate.largest + 1);
            std::vector<std::string> options;
            if (channel_step == 2) options.push_back("/C");
            PlayerRun run =
                sandbox.run(kBlipirq, irq_arguments(sandbox.sample("ramp.raw", bytes), rate.frequency, options));
            EXPECT_EQ(played_widths(run.trace), expected_widths(samples, rate.interpolated));
        }
    }
}

// Long enough for the pointer to carry into the segment more than 4096 times
// and for many BIOS ticks' worth of time (one per 65536 clocks).
TEST_F(TimerPlaybackTest, FileLongerThanASegmentPlaysToItsEndWithoutTheBiosTick) {
    std::vector<uint8_t> bytes(70001);
    std::vector<uint8_t> samples;
    for (size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = uint8_t(index % 48);  // widths 1 to 48 at 23999 Hz
        samples.push_back(uint8_t(bytes[index] + 1));
    }
    PlayerRun run = sandbox.run(kBlipirq, {sandbox.sample("long.raw", bytes), "23999"});
    EXPECT_EQ(run.process.exit_code, 0);
    EXPECT_TRUE(played_widths(run.trace) == expected_widths(samples, false));
    // While the handler is installed the BIOS's routine never runs, so its
    // tick count stands still.
    Playback playback = find_playback(run.trace);
    ASSERT_GT(run.trace[playback.end].time_units - run.trace[playback.begin].time_units, 40 * 65536 * 1000ll);
    size_t bios_ticks = 0;
    for (size_t index = playback.begin; index < playback.end; ++index) bios_ticks += is_bios_tick(run.trace, index);
    EXPECT_EQ(bios_ticks, 0u);
    // Only the players' handler: every interrupt sends the width or restarts
    // channel 1 before its end of interrupt.
    EXPECT_EQ(interrupts_in(run.trace, playback).size(), bytes.size());
}

// ---- The sound ----------------------------------------------------------------

TEST_F(TimerPlaybackTest, SoundLastsTheTicksTimesTheDivisor) {
    std::vector<uint8_t> bytes(3000);
    for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = uint8_t(index * 13);
    std::string file = sandbox.sample("tone.raw", bytes);
    // A low output rate, so that one output sample covers the few clocks
    // before the first tick and after the last.
    for (const char* frequency : {"11025", "8000"}) {
        SCOPED_TRACE(frequency);
        TempDir out;
        std::string wav = out.file("sound.wav");
        std::string trace_path = out.file("trace.txt");
        ProcessResult process =
            run_process(program_path("blipirq"), {file, frequency},
                        {"BLIPTONE_OUTPUT=" + wav, "BLIPTONE_RATE=8000", "BLIPTONE_TRACE=" + trace_path});
        EXPECT_EQ(process.exit_code, 0);
        std::vector<TraceEvent> trace = read_trace(trace_path);
        Playback playback = find_playback(trace);
        size_t ticks = interrupts_in(trace, playback).size();
        EXPECT_EQ(ticks, std::string(frequency) == "8000" ? 2 * bytes.size() - 1 : bytes.size());
        WavContents sound = read_wav(wav);
        ASSERT_EQ(sound.rate_hz, 8000);
        double playing_seconds = double(ticks) * playback.divisor / 1193182.0;
        EXPECT_NEAR(double(sound.frames) / sound.rate_hz, playing_seconds, 1.0 / sound.rate_hz);
    }
}

// ---- The handlers called directly ---------------------------------------------

struct HandlerProgram {
    using State = blipirq::PlayerState;
    static constexpr uint8_t connect_count = 0x00;
};

class TickHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pc.power_on(machine::PcSettings{});
        machine::bind_platform(pc);
        // As on entry through the vector, with channel 1 one-shot as while
        // playing.
        interrupts_disable();
        speaker_connect<HandlerProgram>();
        port_write(kTimerControlPort, kChannel1OneShotWord);
    }

    void SetUp() override { player_state<HandlerProgram> = {}; }

    static inline machine::Pc pc;

    // A buffer of widths, with a wide one just past its end for a stray
    // tick to find.
    static void load(const std::vector<uint8_t>& widths, int16_t channel_step) {
        auto& state = player_state<HandlerProgram>;
        state.buffer = far_alloc_zeroed(uint32_t(widths.size() + 1));
        auto byte_at = [&](size_t index) {
            return FarPtr{uint16_t(state.buffer.offset + index), state.buffer.segment};
        };
        for (size_t index = 0; index < widths.size(); ++index) far_poke(byte_at(index), widths[index]);
        far_poke(byte_at(widths.size()), 200);
        state.length = uint32_t(widths.size());
        state.channel_step = channel_step;
        state.play_ptr = state.buffer;
    }

    // In one-shot mode a count written holds a channel's output low until it
    // runs out: channel 2's after a width, channel 1's after its refresh
    // count. Port 0x61 shows the two outputs.
    static constexpr uint8_t kChannel1Out = 0x10;
    static constexpr uint8_t kChannel2Out = 0x20;
    static uint8_t outputs_low() { return uint8_t(~port_read(0x61) & (kChannel1Out | kChannel2Out)); }
    // The longest count here runs out within 300 reads of the port.
    static void wait_for_counts_to_run_out() {
        for (int reads = 0; reads < 100000 && outputs_low() != 0; ++reads) {
        }
        ASSERT_EQ(outputs_low(), 0) << "a count never ran out";
    }
};

TEST_F(TickHandlerTest, TickAfterTheLastSampleOnlyRestartsChannel1) {
    const struct {
        const char* name;
        InterruptRoutine handler;
        int16_t channel_step;
        int ticks_to_end;
    } cases[] = {
        {"direct", tick_direct<HandlerProgram>, 1, 3},
        {"interpolated", tick_interpolated<HandlerProgram>, 1, 5},
        {"direct, two channels", tick_direct<HandlerProgram>, 2, 2},
        {"interpolated, two channels", tick_interpolated<HandlerProgram>, 2, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SetUp();
        auto& state = player_state<HandlerProgram>;
        load({1, 2, 3}, test.channel_step);
        for (int tick = 0; tick < test.ticks_to_end; ++tick) {
            EXPECT_NE(state.playing, 0) << "ended early, at tick " << tick;
            test.handler();
        }
        EXPECT_EQ(state.playing, 0);
        const blipirq::PlayerState at_end = state;
        wait_for_counts_to_run_out();
        test.handler();
        EXPECT_EQ(outputs_low(), kChannel1Out) << "channel 1 restarted, no width sent";
        EXPECT_EQ(state.playing, 0);
        EXPECT_EQ(state.tick_count_direct, at_end.tick_count_direct);
        EXPECT_EQ(state.tick_count_interpolated, at_end.tick_count_interpolated);
        EXPECT_EQ(state.phase, at_end.phase);
        EXPECT_EQ(machine::linear_address(state.play_ptr), machine::linear_address(at_end.play_ptr));
    }
}

TEST_F(TickHandlerTest, PlayPtrStaysNormalisedAcrossParagraphs) {
    const struct {
        uint16_t offset;
        int16_t channel_step;
        uint16_t next_offset;
        uint16_t segment_step;
    } cases[] = {{0, 1, 1, 0}, {14, 1, 15, 0}, {15, 1, 0, 1}, {13, 2, 15, 0}, {14, 2, 0, 1}, {15, 2, 1, 1}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.offset) + " + " + std::to_string(test.channel_step));
        for (InterruptRoutine handler : {tick_direct<HandlerProgram>, tick_interpolated<HandlerProgram>}) {
            SetUp();
            auto& state = player_state<HandlerProgram>;
            load({7, 7, 7, 7}, test.channel_step);
            state.play_ptr = FarPtr{test.offset, 0x3000};
            handler();  // the first tick is a sample tick in both handlers
            EXPECT_EQ(state.play_ptr.offset, test.next_offset);
            EXPECT_EQ(state.play_ptr.segment, 0x3000 + test.segment_step);
        }
    }
}

}  // namespace
