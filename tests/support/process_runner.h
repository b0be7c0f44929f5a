// The tests' support: running a built player as a child process (with a
// deadline), reading its port trace, its WAV and the files and folders it
// leaves, the players and their texts.
//
// The child gets only the environment it is given, no shell, its own session
// (so no controlling terminal: keys are never shown on the tester's screen),
// and pipes for all three standard streams.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace process_test {

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_code = -1;      // -1 when the child did not exit normally
    bool timed_out = false;  // killed at the deadline
};

// Runs path with arguments (argument 0 is the program's own name, added
// here) and environment entries "NAME=value"; input is its standard input.
// A child still running at the deadline is killed (and has no exit code).
inline ProcessResult run_process(const std::string& path, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment, const std::string& input = "",
                                 Clock::duration deadline = kChildDeadline) {
    Child child(path, arguments, environment, input);
    const Child::Result& ended = child.finish(deadline);
    ProcessResult result;
    result.out = ended.out;
    result.err = ended.err;
    result.exit_code = ended.exit_code;
    result.timed_out = ended.killed_at_deadline;
    return result;
}

// A built command of the project, by its name.
inline std::string program_path(const std::string& program) { return std::string(BLIPTONE_BIN_DIR) + "/" + program; }

// One line of the port trace.
struct TraceEvent {
    enum class Kind { out, in, irq, vector };
    int64_t time_units = 0;  // thousandths of a timer input clock
    Kind kind = Kind::out;
    uint16_t port = 0;  // or the interrupt line, or the vector number
    uint8_t value = 0;
    uint32_t address = 0;  // a vector's segment << 16 | offset

    bool operator==(const TraceEvent& other) const {
        return kind == other.kind && port == other.port && value == other.value && address == other.address;
    }
};

inline std::ostream& operator<<(std::ostream& out, const TraceEvent& event) {
    if (event.kind == TraceEvent::Kind::irq) return out << event.time_units << " irq " << event.port;
    char text[40];
    if (event.kind == TraceEvent::Kind::vector) {
        std::snprintf(text, sizeof text, "vector 0x%02x %04x:%04x", event.port, event.address >> 16,
                      event.address & 0xFFFF);
        return out << event.time_units << " " << text;
    }
    std::snprintf(text, sizeof text, "%s 0x%02x 0x%02x", event.kind == TraceEvent::Kind::out ? "out" : "in", event.port,
                  event.value);
    return out << event.time_units << " " << text;
}

// "1234", "1234.5", "1234.125" as thousandths.
inline int64_t parse_trace_time(const std::string& text) {
    size_t point = text.find('.');
    int64_t units = std::stoll(text.substr(0, point)) * 1000;
    if (point != std::string::npos) {
        std::string fraction = text.substr(point + 1);
        fraction.resize(3, '0');
        units += std::stoll(fraction);
    }
    return units;
}

inline std::vector<TraceEvent> read_trace(const std::string& path) {
    std::vector<TraceEvent> events;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string time, kind, first, second;
        fields >> time >> kind >> first;
        TraceEvent event;
        event.time_units = parse_trace_time(time);
        if (kind == "irq") {
            event.kind = TraceEvent::Kind::irq;
            event.port = uint16_t(std::stoul(first));
        } else if (kind == "vector") {
            fields >> second;
            event.kind = TraceEvent::Kind::vector;
            event.port = uint16_t(std::stoul(first, nullptr, 16));
            event.address = uint32_t(std::stoul(second.substr(0, 4), nullptr, 16) << 16 |
                                     std::stoul(second.substr(5), nullptr, 16));
        } else {
            fields >> second;
            event.kind = kind == "out" ? TraceEvent::Kind::out : TraceEvent::Kind::in;
            event.port = uint16_t(std::stoul(first, nullptr, 16));
            event.value = uint8_t(std::stoul(second, nullptr, 16));
        }
        events.push_back(event);
    }
    return events;
}

inline TraceEvent port_out(uint16_t port, uint8_t value) { return {0, TraceEvent::Kind::out, port, value}; }
inline TraceEvent port_in(uint16_t port, uint8_t value) { return {0, TraceEvent::Kind::in, port, value}; }

// A WAV file as libsndfile reads it: frames is -1 when it cannot be read.
struct WavContents {
    int64_t frames = -1;
    int rate_hz = 0;
    int channels = 0;
    int format = 0;  // libsndfile's SF_FORMAT_* bits
    std::vector<int16_t> samples;
};

inline WavContents read_wav(const std::string& path) {
    WavContents wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return wav;
    wav.frames = info.frames;
    wav.rate_hz = info.samplerate;
    wav.channels = info.channels;
    wav.format = info.format;
    wav.samples.resize(size_t(info.frames) * size_t(info.channels));
    wav.samples.resize(size_t(sf_read_short(file, wav.samples.data(), sf_count_t(wav.samples.size()))));
    sf_close(file);
    return wav;
}

// A file's bytes, whole ("" when it cannot be read).
inline std::string file_contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bliptone-test-XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string full = file(name);
        std::ofstream out(full, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return full;
    }

private:
    std::string path_;
};

}  // namespace process_test

// ---- The players -------------------------------------------------------------

namespace process_test {

struct Player {
    const char* program;
    const char* title;
    const char* help_hint;
    const char* usage;
    bool plays_by_delay;      // delay and /V; otherwise frequency, no /V
    int most_user_arguments;  // of the command-line form
};

inline const Player kBlipnear{"blipnear",
                              "Bliptone  Version 1.52",
                              "BLIPNEAR /h for help.\n",
                              "Usage:  BLIPNEAR [filename delay [/c] [/s] [/v]]\n",
                              true,
                              5};
inline const Player kBlipfar{"blipfar",
                             "Bliptone  Version 2.42",
                             "BLIPFAR /h for help.\n",
                             "Usage:  BLIPFAR [filename delay [/c] [/s] [/v]]\n",
                             true,
                             5};
inline const Player kBlipirq{"blipirq",
                             "Bliptone  Version TM 1.52",
                             "BLIPIRQ /h for help.\n",
                             "Usage:  BLIPIRQ [filename frequency [/c] [/s]]\n",
                             false,
                             4};
inline const std::vector<const Player*> kAllPlayers{&kBlipnear, &kBlipfar, &kBlipirq};
inline const std::vector<const Player*> kDelayPlayers{&kBlipnear, &kBlipfar};

// The dialogue's texts as they stand on the screen. On standard output the
// stereo and volume prompts come with a line end in front, which ends the
// line of the answer before them.
inline const std::string kInputEnded = "No more input: the settings are incomplete";
inline const std::string kNamePrompt = "What file do you want to hear? ";
inline const std::string kDelayPrompt = "What delay time do you want in FOR counter? ";
inline const std::string kFrequencyPrompt = "What is the frequency of the sample (Hz)? ";
inline const std::string kSignedPrompt = "Is the data in signed format? ";
inline const std::string kStereoPrompt = "Is the sound in stereo format? ";
inline const std::string kVolumePrompt = "Enter volume (1 for normal, 0 for auto-max): ";

// The sample file the dialogue tests answer with.
inline const std::vector<uint8_t> kDialogueSamples{0, 10, 100, 128, 200, 255, 3, 77};

// A tone of length samples spanning most of the byte range.
inline std::vector<uint8_t> tone(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t index = 0; index < length; ++index) bytes[index] = uint8_t(128 + 100 * std::sin(double(index) * 0.3));
    return bytes;
}

inline std::string banner(const Player& player) {
    return std::string(player.title) + "\nPlays 8-bit sample files through the PC speaker.\n" + player.help_hint + "\n";
}
inline std::string error_text(const std::string& message) { return "\nERROR:  " + message + "\n"; }
inline std::string size_line(uint64_t length) { return "File size = " + std::to_string(length) + " bytes\n\n"; }

struct PlayerRun {
    ProcessResult process;
    std::vector<TraceEvent> trace;
};

// A run that ends in the players' failure: what it printed before, the
// message on standard error, exit status 255.
inline void expect_failure(const PlayerRun& run, const std::string& expected_out, const std::string& message) {
    EXPECT_EQ(run.process.out, expected_out);
    EXPECT_EQ(run.process.err, error_text(message));
    EXPECT_EQ(run.process.exit_code, 255);
}

// A temporary directory for a test's sample files and traces, and runs of
// the players in it with the sound output off.
class PlayerSandbox {
public:
    std::string sample(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return dir_.write(name, bytes);
    }
    std::string missing_file() const { return dir_.file("no-such-file.raw"); }

    PlayerRun run(const Player& player, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& settings = {}, const std::string& input = "") {
        std::string trace_path = dir_.file("trace" + std::to_string(++runs_) + ".txt");
        // The run's own settings first: the first of two same names wins.
        std::vector<std::string> environment(settings);
        environment.insert(environment.end(), {"BLIPTONE_OUTPUT=none", "BLIPTONE_TRACE=" + trace_path});
        PlayerRun result;
        result.process = run_process(program_path(player.program), arguments, environment, input);
        result.trace = read_trace(trace_path);
        return result;
    }

private:
    TempDir dir_;
    int runs_ = 0;
};

// The accesses to the speaker's ports (channel 2, the timer control port and
// port 0x61), in order; interrupts and other ports left out.
inline std::vector<TraceEvent> speaker_accesses(const std::vector<TraceEvent>& trace) {
    std::vector<TraceEvent> accesses;
    for (const TraceEvent& event : trace)
        if (event.kind != TraceEvent::Kind::irq && (event.port == 0x42 || event.port == 0x43 || event.port == 0x61))
            accesses.push_back(event);
    return accesses;
}

// The bytes written to channel 2 while it is in one-shot mode with
// low-byte-only counts: from control word 0x90 until the next control word
// for channel 2. These are the pulse widths played.
inline std::vector<TraceEvent> played_events(const std::vector<TraceEvent>& trace) {
    std::vector<TraceEvent> played;
    bool one_shot = false;
    for (const TraceEvent& event : trace) {
        if (event.kind != TraceEvent::Kind::out) continue;
        if (event.port == 0x43 && (event.value & 0xC0) == 0x80) one_shot = event.value == 0x90;
        else if (event.port == 0x42 && one_shot) played.push_back(event);
    }
    return played;
}

inline std::vector<uint8_t> played_widths(const std::vector<TraceEvent>& trace) {
    std::vector<uint8_t> widths;
    for (const TraceEvent& event : played_events(trace)) widths.push_back(event.value);
    return widths;
}

// Connecting the speaker, given what port 0x61 read: gate and speaker bits
// set, channel 2 in one-shot mode with the initial count, then low-byte-only
// counts.
inline std::vector<TraceEvent> connect_accesses(uint8_t system_control, uint8_t initial_count) {
    return {port_in(0x61, system_control), port_out(0x61, uint8_t(system_control | 0x03)),
            port_out(0x43, 0xB0),          port_out(0x42, initial_count),
            port_out(0x42, 0x00),          port_out(0x43, 0x90)};
}

// Releasing it: the standard tone setting, then gate and speaker bits
// cleared in what port 0x61 read.
inline std::vector<TraceEvent> release_accesses(uint8_t system_control) {
    return {port_out(0x43, 0xB6), port_out(0x42, 0x33), port_out(0x42, 0x05), port_in(0x61, system_control),
            port_out(0x61, uint8_t(system_control & ~0x03))};
}

}  // namespace process_test
