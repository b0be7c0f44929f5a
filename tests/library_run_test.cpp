// libbliptone's runs against the players run as processes: the same program,
// arguments, sample, answers and settings give the same standard output and
// error, exit status, port trace (as typed events) and sound (the WAV's
// samples), bit for bit; many runs at once in one process give what they
// give one after another; and the speaker alone, fed a run's port writes,
// gives the run's own sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "include/bliptone.h"
#include "tests/support/process_runner.h"

namespace {

using process_test::TempDir;
using process_test::TraceEvent;

// What a run gives, by either road.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    std::vector<TraceEvent> events;
    std::vector<int16_t> sound;
    // Set only by run_in_library; a process's outcome leaves it 0, so operator== leaves it out.
    // The speaker test needs it to know how long to let the sound run on after the last port
    // access.
    uint64_t end_time = 0;

    // The event times are compared on their own as well, so two runs that make the same accesses
    // at other moments are unequal whatever TraceEvent's own comparison covers.
    bool operator==(const Outcome& other) const {
        return out == other.out && err == other.err && status == other.status && events == other.events &&
               times(events) == times(other.events) && sound == other.sound;
    }
    static std::vector<int64_t> times(const std::vector<TraceEvent>& events) {
        std::vector<int64_t> result;
        for (const TraceEvent& event : events) result.push_back(event.time_units);
        return result;
    }
};

// One run described once for both roads: the settings become environment variables for a process
// and bliptone_run_setting calls in the library, and the input is standard input for the one and
// the prepared answer for the other.
struct Case {
    const char* name;
    bliptone_program program;
    std::vector<std::string> arguments;  // "SAMPLE" stands for the sample file's name
    std::vector<std::pair<std::string, std::string>> settings;
    std::string input;
};

// Indexed by a Case's bliptone_program, so the order here must follow the values of that
// enumeration.
const char* const kProgramNames[] = {"blipnear", "blipfar", "blipirq"};

// A sweep of 3001 bytes, as the players' tests play.
std::vector<uint8_t> sweep(size_t length) {
    std::vector<uint8_t> bytes(length);
    // The phase is summed step by step rather than worked out from i, so the wave stays continuous
    // while its frequency climbs from 200 Hz to just under 3000 Hz at 11025 samples a second.
    double phase = 0;
    for (size_t i = 0; i < length; ++i) {
        phase += 2 * M_PI * (200.0 + 2800.0 * double(i) / double(length)) / 11025.0;
        // Silence is 128 and the swing 100 either way, so the values stay within 28 to 228 and the
        // cast to a byte never wraps.
        bytes[i] = uint8_t(128 + std::lround(100 * std::sin(phase)));
    }
    return bytes;
}

// Only an argument that is exactly SAMPLE is replaced; options and rates pass through as they are.
std::vector<std::string> with_sample(const std::vector<std::string>& arguments, const std::string& sample) {
    std::vector<std::string> result;
    for (const std::string& argument : arguments) result.push_back(argument == "SAMPLE" ? sample : argument);
    return result;
}

// Replaces the first SAMPLE within the text, 6 being its length, and leaves the answers after it
// alone; input without it, the empty one included, comes back unchanged.
std::string with_sample(std::string input, const std::string& sample) {
    const size_t at = input.find("SAMPLE");
    if (at != std::string::npos) input.replace(at, 6, sample);
    return input;
}

// The index must differ between runs that share a directory: it names the WAV and the trace, which
// are read back once the process has ended, so no run picks up the files of another.
Outcome run_as_process(const Case& c, const TempDir& dir, const std::string& sample, int index) {
    const std::string wav = dir.file("run" + std::to_string(index) + ".wav");
    const std::string trace = dir.file("run" + std::to_string(index) + ".trace");
    std::vector<std::string> environment{"BLIPTONE_OUTPUT=" + wav, "BLIPTONE_TRACE=" + trace};
    for (const auto& [name, value] : c.settings) environment.push_back(name + "=" + value);
    const auto process =
        process_test::run_process(process_test::program_path(kProgramNames[c.program]),
                                  with_sample(c.arguments, sample), environment, with_sample(c.input, sample));
    Outcome outcome;
    outcome.out = process.out;
    outcome.err = process.err;
    outcome.status = process.exit_code;
    outcome.events = process_test::read_trace(trace);
    outcome.sound = process_test::read_wav(wav).samples;
    return outcome;
}

// The text may come in pieces; each is appended by its length to the stream it belongs to, so
// order is kept within a stream but not between the two.
void take_text(void* user, bliptone_stream stream, const char* text, size_t length) {
    Outcome& outcome = *static_cast<Outcome*>(user);
    (stream == BLIPTONE_STANDARD_OUTPUT ? outcome.out : outcome.err).append(text, length);
}

void take_pcm(void* user, const int16_t* samples, size_t count) {
    Outcome& outcome = *static_cast<Outcome*>(user);
    outcome.sound.insert(outcome.sound.end(), samples, samples + count);
}

// Turns a library event into the form read_trace gives, so both roads compare directly. Fields
// that a kind does not use keep TraceEvent's initial values: an interrupt sets no value, a vector
// change only the address.
void take_event(void* user, const bliptone_port_event* event) {
    TraceEvent taken;
    taken.time_units = int64_t(event->time);
    taken.port = event->port;
    switch (event->kind) {
    case BLIPTONE_PORT_WRITE:
        taken.kind = TraceEvent::Kind::out;
        taken.value = event->value;
        break;
    case BLIPTONE_PORT_READ:
        taken.kind = TraceEvent::Kind::in;
        taken.value = event->value;
        break;
    case BLIPTONE_INTERRUPT: taken.kind = TraceEvent::Kind::irq; break;
    case BLIPTONE_VECTOR:
        taken.kind = TraceEvent::Kind::vector;
        // Segment in the high 16 bits, offset in the low: 0x1234:0x0010 becomes 0x12340010. The
        // cast comes before the shift so that the top bit of a segment is not shifted into a sign.
        taken.address = uint32_t(event->segment) << 16 | event->offset;
        break;
    }
    static_cast<Outcome*>(user)->events.push_back(taken);
}

// The sample is given in memory, under the name the process is given.
Outcome run_in_library(const Case& c, const std::vector<uint8_t>& bytes, const std::string& sample) {
    Outcome outcome;
    bliptone_run* run = nullptr;
    // EXPECT rather than ASSERT throughout, because ASSERT returns without a value and so cannot
    // be used in a function that returns an Outcome.
    EXPECT_EQ(bliptone_run_create(c.program, &run), BLIPTONE_OK);
    const std::vector<std::string> arguments = with_sample(c.arguments, sample);
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the call below has been made.
    std::vector<const char*> texts;
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    EXPECT_EQ(bliptone_run_arguments(run, int(texts.size()), texts.data()), BLIPTONE_OK);
    for (const auto& [name, value] : c.settings)
        EXPECT_EQ(bliptone_run_setting(run, name.c_str(), value.c_str()), BLIPTONE_OK) << bliptone_run_error(run);
    EXPECT_EQ(bliptone_run_file(run, sample.c_str(), bytes.data(), bytes.size()), BLIPTONE_OK);
    const std::string input = with_sample(c.input, sample);
    EXPECT_EQ(bliptone_run_answer(run, input.data(), input.size()), BLIPTONE_OK);
    // All three callbacks write to the local outcome, so it has to outlive the run: the wait below
    // comes before anything reads it, and the run is destroyed before it is returned.
    bliptone_run_on_text(run, take_text, &outcome);
    bliptone_run_on_pcm(run, take_pcm, &outcome);
    bliptone_run_on_event(run, take_event, &outcome);
    EXPECT_EQ(bliptone_run_start(run), BLIPTONE_OK);
    EXPECT_EQ(bliptone_run_wait(run, &outcome.status), BLIPTONE_OK);
    outcome.end_time = bliptone_run_end_time(run);
    bliptone_run_destroy(run);
    return outcome;
}

const std::vector<Case>& cases() {
    // Built once and shared by the tests. The speaker test takes the first four by index, so a new
    // case belongs after them.
    static const std::vector<Case> all = {
        {"blipirq 22050", BLIPTONE_BLIPIRQ, {"SAMPLE", "22050"}, {}, ""},
        {"blipirq 8000 /c /s, 286", BLIPTONE_BLIPIRQ, {"SAMPLE", "8000", "/c", "/s"}, {{"BLIPTONE_CPU", "286-12"}}, ""},
        {"blipfar 40 /v, line at 8000 Hz",
         BLIPTONE_BLIPFAR,
         {"SAMPLE", "40", "/v"},
         {{"BLIPTONE_SPEAKER", "line"}, {"BLIPTONE_RATE", "8000"}},
         ""},
        {"blipnear 7 /s, 8088", BLIPTONE_BLIPNEAR, {"SAMPLE", "7", "/s"}, {{"BLIPTONE_CPU", "8088-4.77"}}, ""},
        {"blipfar read fails", BLIPTONE_BLIPFAR, {"SAMPLE", "40"}, {{"BLIPTONE_READ_FAIL_AFTER", "1000"}}, ""},
        {"blipnear short memory of nothing", BLIPTONE_BLIPFAR, {"SAMPLE", "40"}, {{"BLIPTONE_MEMORY", "1000"}}, ""},
        {"blipirq dialogue", BLIPTONE_BLIPIRQ, {}, {}, "SAMPLE\n0\nx\n8000\ny\ny\n"},
        {"blipfar dialogue", BLIPTONE_BLIPFAR, {}, {}, "SAMPLE\n40\ny\nn\n3\n"},
        {"blipnear dialogue ends", BLIPTONE_BLIPNEAR, {}, {}, "SAMPLE\n40\n"},
        {"blipirq help", BLIPTONE_BLIPIRQ, {"/h"}, {}, ""},
        {"blipfar bad option", BLIPTONE_BLIPFAR, {"SAMPLE", "40", "/x"}, {}, ""},
        {"blipnear missing file", BLIPTONE_BLIPNEAR, {"no-such-file.raw", "40"}, {}, ""},
    };
    return all;
}

TEST(LibraryRun, GivesWhatThePlayerProcessGives) {
    TempDir dir;
    const std::vector<uint8_t> bytes = sweep(3001);
    const std::string sample = dir.write("sweep.raw", bytes);
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome process = run_as_process(c, dir, sample, ++index);
        const Outcome library = run_in_library(c, bytes, sample);
        // Holds for the first case alone. Two empty outcomes would also be equal, so this one must
        // show real playing: 3001 bytes at 22050 a second last about 0.136 s, some 6500 samples at
        // 48000 Hz.
        if (c.program == BLIPTONE_BLIPIRQ && c.arguments.size() == 2) {
            EXPECT_GT(process.events.size(), 3001u);
            EXPECT_GT(process.sound.size(), 4800u);
        }
        // The parts are checked one by one to show which differs; the whole comparison at the end
        // then covers the contents of the events and the sound without printing them.
        EXPECT_EQ(library.out, process.out);
        EXPECT_EQ(library.err, process.err);
        EXPECT_EQ(library.status, process.status);
        EXPECT_EQ(library.events.size(), process.events.size());
        EXPECT_EQ(library.sound.size(), process.sound.size());
        EXPECT_TRUE(library == process);
    }
}

TEST(LibraryRun, ManyAtOnceGiveWhatTheyGiveOneAfterAnother) {
    const std::vector<uint8_t> bytes = sweep(3001);
    const std::string sample = "sweep.raw";
    std::vector<Case> runs;
    // Twelve cases twice make 24 runs. The two copies of a case lie 12 apart, which with 8 threads
    // puts them on different threads: case 0 is run 0 on thread 0 and run 12 on thread 4.
    for (int round = 0; round < 2; ++round) runs.insert(runs.end(), cases().begin(), cases().end());
    std::vector<Outcome> serial;
    for (const Case& c : runs) serial.push_back(run_in_library(c, bytes, sample));

    constexpr size_t kThreads = 8;
    // Sized before the threads start, so that the vector never moves and each thread writes only
    // its own elements: thread t takes t, t + 8 and t + 16.
    std::vector<Outcome> parallel(runs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < runs.size(); i += kThreads) parallel[i] = run_in_library(runs[i], bytes, sample);
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        EXPECT_FALSE(serial[i].sound.empty() && serial[i].out.empty());
        EXPECT_TRUE(parallel[i] == serial[i]);
    }
}

// Every port access of the run, fed to the speaker at its time in the
// machine's units, gives the run's sound.
TEST(LibrarySpeaker, FedARunsPortAccessesGivesItsSound) {
    const std::vector<uint8_t> bytes = sweep(3001);
    for (const Case& c : {cases()[0], cases()[1], cases()[2], cases()[3]}) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_in_library(c, bytes, "sweep.raw");
        // What a run uses when its case sets nothing; the third case changes both, to 8000 Hz and
        // the line. The processor setting needs no counterpart, since its effect is already in the
        // event times.
        uint32_t rate_hz = 48000;
        bliptone_speaker_model model = BLIPTONE_SPEAKER_CONE;
        for (const auto& [name, value] : c.settings) {
            if (name == "BLIPTONE_RATE") rate_hz = uint32_t(std::stoul(value));
            if (name == "BLIPTONE_SPEAKER" && value == "line") model = BLIPTONE_SPEAKER_LINE;
        }
        bliptone_speaker* speaker = nullptr;
        // The time base is the machine's own units, so event times go in without conversion.
        ASSERT_EQ(bliptone_speaker_create(rate_hz, model, BLIPTONE_UNITS_PER_SECOND, &speaker), BLIPTONE_OK);
        std::vector<int16_t> sound;
        // Takes the samples that are ready, cuts the chunk to the number really read and appends
        // it, so calls in sequence build one unbroken sound.
        auto drain = [&] {
            std::vector<int16_t> chunk(bliptone_speaker_samples_ready(speaker));
            chunk.resize(bliptone_speaker_read(speaker, chunk.data(), chunk.size()));
            sound.insert(sound.end(), chunk.begin(), chunk.end());
        };
        for (const TraceEvent& event : run.events) {
            // The timer's ports and the system control port; accesses to others, such as the
            // interrupt controller's 0x20, are passed over. Reads are fed as well as writes,
            // because reading a timer count can move its low and high byte sequence on.
            const bool speaker_port = (event.port >= 0x40 && event.port <= 0x43) || event.port == 0x61;
            if (!speaker_port || (event.kind != TraceEvent::Kind::out && event.kind != TraceEvent::Kind::in)) continue;
            uint8_t value = event.value;
            ASSERT_EQ(event.kind == TraceEvent::Kind::out
                          ? bliptone_speaker_port_write(speaker, uint64_t(event.time_units), event.port, value)
                          : bliptone_speaker_port_read(speaker, uint64_t(event.time_units), event.port, &value),
                      BLIPTONE_OK);
            if (event.kind == TraceEvent::Kind::in) {
                EXPECT_EQ(value, event.value) << event;
            }
            drain();
        }
        // The sound goes on after the last port access, so the speaker is run up to the machine's
        // end time, and the samples this completes need one more drain.
        ASSERT_EQ(bliptone_speaker_end(speaker, run.end_time), BLIPTONE_OK);
        drain();
        bliptone_speaker_destroy(speaker);
        EXPECT_GT(run.sound.size(), 1000u);
        EXPECT_EQ(sound.size(), run.sound.size());
        EXPECT_TRUE(sound == run.sound);
    }
}

}  // namespace
