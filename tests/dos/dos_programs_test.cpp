// The DOS build beside the host build: every case of one table runs as the
// host's program on the virtual PC and as the DOS program in DOSBox, all of
// the DOS runs in one DOSBox session through HARNESS.COM. Standard output,
// standard error and the exit status must be the same byte for byte, each
// line end CR LF on DOS; for the cases that play, the trace build's port
// accesses must be the virtual PC's, in values and order.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

namespace fs = std::filesystem;
using process_test::ProcessResult;
using process_test::TraceEvent;

const fs::path kWorkDir = BLIPTONE_DOS_WORK_DIR;

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What a DOS run wrote into the file name of the work folder, as it is.
std::string dos_output(const std::string& name) { return process_test::file_contents(kWorkDir / name); }

// The host's text as DOS writes it: each line end CR LF.
std::string dos_text(const std::string& text) {
    std::string dos;
    for (const char character : text) {
        if (character == '\n') dos += '\r';
        dos += character;
    }
    return dos;
}

// Bytes of every value, in no simple order: a linear congruential sequence.
std::string sample_bytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 16);
    }
    return bytes;
}

struct Case {
    std::string label;  // the test's name
    std::string program;
    std::vector<std::string> arguments;
    std::string input = {};  // standard input
    bool traced = false;
    // Where the DOS build differs: it ends with this error, after the host
    // build's output up to that point.
    const char* dos_failure = nullptr;
    // Typed on DOSBox's keyboard instead of the input, which only the host
    // build gets then.
    std::string keys = {};
    // DOS leaves only this many paragraphs free for the program (0: all).
    unsigned dos_free_paragraphs = 0;
};

const std::vector<Case> kCases = {
    {"NearHelp", "blipnear", {"/H"}},
    {"FarHelp", "blipfar", {"/h"}},
    {"TimerHelp", "blipirq", {"-H"}},
    {"OneArgumentIsNotHelp", "blipfar", {"S1.RAW"}},
    {"TooManyArgumentsFar", "blipfar", {"S1.RAW", "10", "/S", "/C", "/V", "/S"}},
    {"TooManyArgumentsTimer", "blipirq", {"S1.RAW", "8000", "/C", "/S"}},
    {"MissingFileNear", "blipnear", {"NONE.RAW", "10"}},
    {"MissingFileTimer", "blipirq", {"NONE.RAW", "8000"}},
    {"DirectoryIsNoSampleFile", "blipfar", {"SUBDIR", "10"}},
    {"DeviceIsNoSampleFileFar", "blipfar", {"NUL", "10"}},
    {"DeviceIsNoSampleFileNear", "blipnear", {"NUL", "10"}},
    {"DelayZeroFar", "blipfar", {"S1.RAW", "0"}},
    {"DelayZeroNear", "blipnear", {"S1.RAW", "0"}},
    {"FrequencyTooLow", "blipirq", {"S1.RAW", "999"}},
    {"FrequencyTooHigh", "blipirq", {"S1.RAW", "24000"}},
    {"FrequencyKeepsItsLow16Bits", "blipirq", {"S1.RAW", "66035"}},
    {"UnknownOptionFar", "blipfar", {"S1.RAW", "10", "/Q"}},
    {"NoVolumeOptionOnTheTimer", "blipirq", {"S1.RAW", "8000", "/V"}},
    {"NearFileTooLarge", "blipnear", {"B65535.RAW", "1"}},
    {"FarFileLargerThanMemory", "blipfar", {"HUGE.RAW", "1"}},
    {"TimerFileLargerThanMemory", "blipirq", {"HUGE.RAW", "8000"}},
    {"EmptyFileFar", "blipfar", {"EMPTY.RAW", "1"}},
    {"EmptyFileNear", "blipnear", {"EMPTY.RAW", "1"}},
    {"EmptyFileTimer", "blipirq", {"EMPTY.RAW", "8000"}},
    {"DialogueFar", "blipfar", {}, "S1.RAW\n40\ny\nn\n0\n", true},
    // On DOS the keys come through function 07h and the lines through
    // DOS's own line input from the console.
    {"DialogueFromTheKeyboard", "blipfar", {}, "S1.RAW\n40\ny\nn\n0\n", true, nullptr, "s1.raw\n40\nyn0\n"},
    {"DialogueNear", "blipnear", {}, "S1.RAW\n5 and more\nn\ny\n-2\n", true},
    {"DialogueTimerAsksAgain", "blipirq", {}, "LOW.RAW\n500\nabc\n2000\nn\nn\n", true},
    {"DialogueInputEnds", "blipirq", {}, "S1.RAW\n"},
    {"DialogueNothingAtAll", "blipnear", {}, ""},
    {"DialogueMissingFile", "blipfar", {}, "NONE.RAW\n"},
    {"FarLowRate", "blipfar", {"S1.RAW", "300"}, "", true},
    {"FarHighRateSignedStereo", "blipfar", {"S1.RAW", "1", "/S", "/C"}, "", true},
    {"FarNegativeDelay", "blipfar", {"ONE.RAW", "-5"}, "", true},
    {"NearLowRateNormalVolume", "blipnear", {"S1.RAW", "300", "/V"}, "", true},
    {"NearHighRateSigned", "blipnear", {"S1.RAW", "1", "-s"}, "", true},
    // Files of the sizes a 64 KB data segment shared with the texts and the
    // stack could not hold, up to the largest the program takes.
    {"Near63073Bytes", "blipnear", {"B63073.RAW", "1"}, "", true},
    {"Near65000BytesSigned", "blipnear", {"B65000.RAW", "2", "/S"}, "", true},
    {"NearLargestFile", "blipnear", {"B65534.RAW", "1"}, "", true},
    // The 16-bit index ends after the byte at 65532.
    {"NearLargestFileStereo", "blipnear", {"B65534.RAW", "1", "/C"}, "", true},
    // 48 KB free: the program runs, its sample block does not fit.
    {"NearBlockLargerThanDosMemory",
     "blipnear",
     {"B63073.RAW", "1"},
     "",
     false,
     "Not enough memory to load file",
     {},
     0xC00},
    {"TimerLowRateDoubled", "blipirq", {"LOW.RAW", "1000"}, "", true},
    {"TimerHighRateSigned", "blipirq", {"S1.RAW", "22000", "/s"}, "", true},
    {"FarOver64K", "blipfar", {"BIG.RAW", "1", "/S"}, "", true},
    {"TimerOver64KStereo", "blipirq", {"BIG.RAW", "20000", "/C"}, "", true},
};

std::string upper(std::string text) {
    for (char& letter : text) letter = char(std::toupper(uint8_t(letter)));
    return text;
}

// DOS file names of a case: C01..., and T01... for its trace build's run.
std::string dos_name(size_t index, char prefix) {
    char name[24];
    std::snprintf(name, sizeof name, "%c%02zu", prefix, index + 1);
    return name;
}

// One port access as the comparison sees it. Bits 4 and 5 of port 0x61 are
// not the program's: they show the refresh toggle and channel 2's output at
// the moment of the read (DOSBox flips them on every read), and the program
// writes back what it read; they are left out.
std::string port_access(bool is_out, unsigned port, unsigned value) {
    if (port == 0x61) value &= ~0x30u;
    char text[24];
    std::snprintf(text, sizeof text, "%s 0x%02x 0x%02x", is_out ? "out" : "in", port, value);
    return text;
}

// The port accesses of a virtual PC trace, as the DOS trace build records
// them: no times, no interrupts or vectors, and none of the BIOS's tick
// routine (its end of interrupt, the only port access between an irq that
// the BIOS takes and the return).
std::vector<std::string> host_port_sequence(const std::string& path) {
    std::vector<std::string> sequence;
    const std::vector<TraceEvent> events = process_test::read_trace(path);
    for (size_t index = 0; index < events.size(); ++index) {
        const TraceEvent& event = events[index];
        if (event.kind == TraceEvent::Kind::irq || event.kind == TraceEvent::Kind::vector) continue;
        if (index > 0 && events[index - 1].kind == TraceEvent::Kind::irq && event == process_test::port_out(0x20, 0x20))
            continue;
        sequence.push_back(port_access(event.kind == TraceEvent::Kind::out, event.port, event.value));
    }
    return sequence;
}

// The DOS trace build's PORTS.TXT: "out 0x42 0x21" a line.
std::vector<std::string> dos_port_sequence(const fs::path& path) {
    std::vector<std::string> sequence;
    std::istringstream lines(process_test::file_contents(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, port, value;
        fields >> kind >> port >> value;
        if (kind != "out" && kind != "in") {
            sequence.push_back(line);  // not an access: a difference on its own
            continue;
        }
        sequence.push_back(port_access(kind == "out", unsigned(std::stoul(port, nullptr, 16)),
                                       unsigned(std::stoul(value, nullptr, 16))));
    }
    return sequence;
}

struct Outcome {
    std::string out;
    std::string err;
    std::string status;
};

// Runs the whole table: the host build, then one DOSBox session.
class DosSession {
public:
    static DosSession& get() {
        static DosSession session;
        return session;
    }

    Outcome host[64];
    std::vector<std::string> host_ports[64];
    bool dosbox_ran = false;
    std::string keys;  // the keyboard case's

private:
    DosSession() {
        fs::remove_all(kWorkDir);
        fs::create_directories(kWorkDir / "TRACE");
        fs::create_directories(kWorkDir / "SUBDIR");
        write_fixtures();
        for (const char* program : {"BLIPNEAR", "BLIPFAR", "BLIPIRQ"}) {
            fs::copy_file(fs::path(BLIPTONE_DOS_DIR) / (std::string(program) + ".COM"),
                          kWorkDir / (std::string(program) + ".COM"));
            fs::copy_file(fs::path(BLIPTONE_DOS_DIR) / "trace" / (std::string(program) + ".COM"),
                          kWorkDir / "TRACE" / (std::string(program) + ".COM"));
        }
        fs::copy_file(BLIPTONE_DOS_HARNESS, kWorkDir / "HARNESS.COM");

        // The host runs in the same folder, so the names are the same.
        fs::current_path(kWorkDir);
        std::string table;
        for (size_t index = 0; index < kCases.size(); ++index) {
            const Case& one = kCases[index];
            std::vector<std::string> environment = {"BLIPTONE_OUTPUT=none"};
            const std::string trace = (kWorkDir / (dos_name(index, 'H') + ".TRC")).string();
            if (one.traced) environment.push_back("BLIPTONE_TRACE=" + trace);
            const ProcessResult result = process_test::run_process(process_test::program_path(one.program),
                                                                   one.arguments, environment, one.input);
            host[index] = {result.out, result.err, std::to_string(result.exit_code)};
            if (one.traced) host_ports[index] = host_port_sequence(trace);

            std::string arguments;
            for (const std::string& argument : one.arguments) arguments += " " + argument;
            for (char prefix : one.traced ? std::string("CT") : std::string("C")) {
                const std::string name = dos_name(index, prefix);
                if (one.keys.empty()) write_file(kWorkDir / (name + ".IN"), one.input);
                else keys = one.keys;
                const std::string memory =
                    one.dos_free_paragraphs != 0 ? " @" + std::to_string(one.dos_free_paragraphs) : "";
                table += name + memory + " " + (prefix == 'T' ? "TRACE\\" : "") + upper(one.program) + ".COM" +
                         arguments + "\r\n";
            }
        }
        write_file(kWorkDir / "CASES.TXT", table);
        dosbox_ran = run_dosbox(keys);
    }

    static void write_fixtures() {
        write_file(kWorkDir / "S1.RAW", sample_bytes(2000, 1));
        write_file(kWorkDir / "LOW.RAW", sample_bytes(400, 2));
        write_file(kWorkDir / "ONE.RAW", sample_bytes(1, 3));
        write_file(kWorkDir / "EMPTY.RAW", "");
        write_file(kWorkDir / "BIG.RAW", sample_bytes(70000, 4));
        write_file(kWorkDir / "B63073.RAW", sample_bytes(63073, 5));
        write_file(kWorkDir / "B65000.RAW", sample_bytes(65000, 6));
        write_file(kWorkDir / "B65534.RAW", sample_bytes(65534, 7));
        write_file(kWorkDir / "B65535.RAW", sample_bytes(65535, 8));
        // More than the virtual PC's 544508 free bytes and than DOSBox's
        // whole 640 KB.
        write_file(kWorkDir / "HUGE.RAW", std::string(655360, '\x80'));
    }

    static bool run_dosbox(const std::string& keys) {
        const std::string config = R"([sdl]
output=surface
usescancodes=false
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=auto
cycles=fixed 50000
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
[autoexec]
mount c ")" + kWorkDir.string() + R"("
c:
HARNESS.COM CASES.TXT
exit
)";
        write_file(kWorkDir / "DOSBOX.CNF", config);
        const ProcessResult result = process_test::run_process(
            "/usr/bin/timeout",
            {"-s", "TERM", "-k", "5", "300", BLIPTONE_DOSBOX, "-conf", (kWorkDir / "DOSBOX.CNF").string()},
            {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + kWorkDir.string(),
             "LD_PRELOAD=" BLIPTONE_DOSBOX_KEYS, "DOSBOX_KEY_TRIGGER=" + (kWorkDir / "KEYS.ON").string(),
             "DOSBOX_KEY_TEXT=" + keys},
            "", std::chrono::seconds(310));
        if (result.exit_code != 0) std::fprintf(stderr, "DOSBox: %s%s\n", result.out.c_str(), result.err.c_str());
        return result.exit_code == 0;
    }
};

class DosProgram : public testing::TestWithParam<size_t> {};

TEST_P(DosProgram, GivesTheHostBuildsOutputAndStatus) {
    DosSession& session = DosSession::get();
    ASSERT_TRUE(session.dosbox_ran);
    const size_t index = GetParam();
    const Outcome& host = session.host[index];
    if (const char* failure = kCases[index].dos_failure) {
        const std::string name = dos_name(index, 'C');
        const std::string out = dos_output(name + ".OUT");
        EXPECT_EQ(host.status, "0");
        EXPECT_EQ(dos_text(host.out).substr(0, out.size()), out);
        EXPECT_EQ(dos_output(name + ".ERR"), dos_text(std::string("\nERROR:  ") + failure + "\n"));
        EXPECT_EQ(dos_output(name + ".RC"), "255\n");  // the harness's own line
        return;
    }
    for (char prefix : kCases[index].traced ? std::string("CT") : std::string("C")) {
        SCOPED_TRACE(prefix == 'T' ? "the trace build" : "the plain build");
        const std::string name = dos_name(index, prefix);
        EXPECT_EQ(dos_output(name + ".OUT"), dos_text(host.out));
        EXPECT_EQ(dos_output(name + ".ERR"), dos_text(host.err));
        EXPECT_EQ(dos_output(name + ".RC"), host.status + "\n");
    }
}

class DosTraceBuild : public testing::TestWithParam<size_t> {};

TEST_P(DosTraceBuild, AccessesThePortsAsTheVirtualPcDoes) {
    const size_t index = GetParam();
    DosSession& session = DosSession::get();
    ASSERT_TRUE(session.dosbox_ran);
    const std::vector<std::string> dos = dos_port_sequence(kWorkDir / (dos_name(index, 'T') + ".PRT"));
    const std::vector<std::string>& host = session.host_ports[index];
    ASSERT_FALSE(host.empty());
    // The first difference, not the whole trace.
    size_t same = 0;
    while (same < dos.size() && same < host.size() && dos[same] == host[same]) ++same;
    EXPECT_EQ(dos.size(), host.size());
    if (same < dos.size() || same < host.size())
        ADD_FAILURE() << "first difference at access " << same << ": DOS " << (same < dos.size() ? dos[same] : "(end)")
                      << ", virtual PC " << (same < host.size() ? host[same] : "(end)");
}

std::vector<size_t> traced_cases() {
    std::vector<size_t> indices;
    for (size_t index = 0; index < kCases.size(); ++index)
        if (kCases[index].traced) indices.push_back(index);
    return indices;
}

std::string case_label(const testing::TestParamInfo<size_t>& info) { return kCases[info.param].label; }

INSTANTIATE_TEST_SUITE_P(Cases, DosProgram, testing::Range(size_t(0), kCases.size()), case_label);
INSTANTIATE_TEST_SUITE_P(Cases, DosTraceBuild, testing::ValuesIn(traced_cases()), case_label);

// ---- DOSBox's sound -----------------------------------------------------------

// DOSBox renders a one-shot count on channel 2 as a level, not as a pulse:
// (min(count, 80) - 40) * 125 at its output. Held long enough, each width
// shows as a plateau of that level, and the count can be read back.
constexpr int kLevelPerCount = 125;
constexpr int kCountAtZeroLevel = 40;
constexpr int kLargestCountShown = 80;

// The counts that the plateaus of at least min_frames frames show, one for
// each change, without the silence (level 0) before and after.
std::vector<int> counts_of_plateaus(const std::vector<int16_t>& frames, size_t min_frames) {
    std::vector<int> counts;
    for (size_t start = 0; start < frames.size();) {
        size_t end = start;
        // The rendering slews, so a plateau wanders by a step or two.
        while (end < frames.size() && std::abs(frames[end] - frames[start]) <= 2) ++end;
        if (end - start >= min_frames) {
            const int level = frames[start + (end - start) / 2];
            const int count = (level + (level >= 0 ? 1 : -1) * kLevelPerCount / 2) / kLevelPerCount + kCountAtZeroLevel;
            if (counts.empty() || counts.back() != count) counts.push_back(count);
        }
        start = end;
    }
    while (!counts.empty() && counts.back() == kCountAtZeroLevel) counts.pop_back();
    if (!counts.empty() && counts.front() == kCountAtZeroLevel) counts.erase(counts.begin());
    return counts;
}

// A BLIPIRQ playback captured from DOSBox with its WAV capture key (pressed
// by a preloaded library: there is no display), the counts read back from the
// plateaus and set beside the widths of the virtual PC's trace.
TEST(DosboxCapture, BlipirqPlaysTheWidthsOfTheTrace) {
    const fs::path dir = kWorkDir.parent_path() / "capture";
    fs::remove_all(dir);
    fs::create_directories(dir / "WAV");
    fs::copy_file(fs::path(BLIPTONE_DOS_DIR) / "BLIPIRQ.COM", dir / "BLIPIRQ.COM");
    // Twelve levels over the whole byte range, each held for 8 samples, and a
    // tail: DOSBox may end its capture before the last level has been mixed.
    std::string steps;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (int value : {0, 40, 80, 120, 160, 200, 240, 255, 30, 90, 150, 210}) steps += std::string(8, char(value));
    const size_t tail_samples = 64;
    write_file(dir / "STEPS.RAW", steps + std::string(tail_samples, char(128)));
    const std::string arguments = "STEPS.RAW 11025";

    const std::string trace = (dir / "HOST.TRC").string();
    const ProcessResult host =
        process_test::run_process(process_test::program_path("blipirq"), {(dir / "STEPS.RAW").string(), "11025"},
                                  {"BLIPTONE_OUTPUT=none", "BLIPTONE_TRACE=" + trace});
    ASSERT_EQ(host.exit_code, 0) << host.err;
    // The widths: channel 2's counts between the switch to low-byte-only
    // writes and the return to the square wave.
    std::vector<int> expected;
    bool playing = false;
    size_t played = 0;
    for (const TraceEvent& event : process_test::read_trace(trace)) {
        if (event == process_test::port_out(0x43, 0x90)) playing = true;
        if (event == process_test::port_out(0x43, 0xB6)) playing = false;
        if (!playing || event.kind != TraceEvent::Kind::out || event.port != 0x42) continue;
        if (played++ == steps.size()) break;  // the tail
        const int shown = std::min<int>(event.value, kLargestCountShown);
        if (expected.empty() || expected.back() != shown) expected.push_back(shown);
    }
    ASSERT_EQ(played, steps.size() + 1);

    const std::string config = R"([sdl]
output=surface
usescancodes=false
[dosbox]
captures=)" + (dir / "WAV").string() +
                               R"(
[cpu]
core=normal
cputype=auto
cycles=fixed 50000
[mixer]
nosound=false
rate=44100
[speaker]
pcspeaker=true
pcrate=44100
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[autoexec]
mount c ")" + dir.string() + R"("
c:
echo on > CAPTURE.ON
BLIPIRQ.COM )" + arguments + R"( > OUT.TXT
exit
)";
    write_file(dir / "DOSBOX.CNF", config);
    const ProcessResult dosbox = process_test::run_process(
        "/usr/bin/timeout", {"-s", "TERM", "-k", "5", "60", BLIPTONE_DOSBOX, "-conf", (dir / "DOSBOX.CNF").string()},
        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.string(), "LD_PRELOAD=" BLIPTONE_DOSBOX_KEYS,
         "DOSBOX_KEY_TRIGGER=" + (dir / "CAPTURE.ON").string()},
        "", std::chrono::seconds(70));
    ASSERT_EQ(dosbox.exit_code, 0) << dosbox.out << dosbox.err;

    const std::vector<std::string> captures = process_test::names_in(dir / "WAV");
    ASSERT_EQ(captures.size(), 1u) << "DOSBox made no capture";
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "WAV" / captures[0]).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_short(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<int16_t> first_channel;
    for (size_t index = 0; index < interleaved.size(); index += size_t(info.channels))
        first_channel.push_back(interleaved[index]);

    // At 11025 Hz a sample lasts 4 frames of 44100 Hz: 32 to a held level.
    // The tail's level may follow, or be cut short.
    std::vector<int> counts = counts_of_plateaus(first_channel, 16);
    if (counts.size() == expected.size() + 1) counts.pop_back();
    EXPECT_EQ(counts, expected);
}

// The README's DOSBox example, as a user runs it after the demo: the demo
// (scripts/demo.sh in a folder of its own, the build's commands and DOS
// programs beside it) must leave the sample file the example plays, and
// DOSBox, started with the README's own mounts, must play it.
TEST(ReadmeExample, DosboxPlaysTheFileTheDemoMakes) {
    const fs::path tree = kWorkDir.parent_path() / "readme-example";
    fs::remove_all(tree);
    fs::create_directories(tree / "scripts");
    fs::create_directories(tree / "build" / "dos");
    fs::copy_file(fs::path(BLIPTONE_SOURCE_DIR) / "scripts" / "demo.sh", tree / "scripts" / "demo.sh");
    fs::create_directory_symlink(BLIPTONE_BIN_DIR, tree / "build" / "bin");
    for (const char* program : {"BLIPNEAR.COM", "BLIPFAR.COM", "BLIPIRQ.COM"})
        fs::copy_file(fs::path(BLIPTONE_DOS_DIR) / program, tree / "build" / "dos" / program);
    const ProcessResult demo = process_test::run_process(
        "/bin/bash", {(tree / "scripts" / "demo.sh").string()},
        {"PATH=/usr/bin:/bin", "BLIPTONE_OUTPUT=" + (tree / "demo.wav").string()}, "", std::chrono::seconds(120));
    ASSERT_EQ(demo.exit_code, 0) << demo.err;

    // The README: dosbox -c "mount c build/dos" ... and the line typed at C:\>.
    const std::string readme = process_test::file_contents(fs::path(BLIPTONE_SOURCE_DIR) / "README.md");
    std::smatch dosbox_line, typed_line;
    ASSERT_TRUE(std::regex_search(readme, dosbox_line, std::regex(R"re(\n +dosbox((?: -c "[^"]*")+)\n)re")));
    ASSERT_TRUE(std::regex_search(readme, typed_line, std::regex(R"re(\n +C:\\> ([^\n]+)\n)re")));
    std::vector<std::string> arguments = {"-s", "TERM", "-k", "5", "120", BLIPTONE_DOSBOX};
    const std::string commands = dosbox_line[1];
    const std::regex command(R"re(-c "([^"]*)")re");
    // The README's folders are relative to the source tree.
    const std::string folder = std::string(" ").append((tree / "build").string()).append("/");
    for (std::sregex_iterator at(commands.begin(), commands.end(), command), end; at != end; ++at)
        arguments.insert(arguments.end(), {"-c", std::regex_replace((*at)[1].str(), std::regex(" build/"), folder)});
    const std::string typed = typed_line[1];
    arguments.insert(arguments.end(), {"-c", typed + " > C:\\OUT.TXT", "-c", "exit"});
    const ProcessResult dosbox = process_test::run_process(
        "/usr/bin/timeout", arguments, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + tree.string()}, "",
        std::chrono::seconds(130));
    ASSERT_EQ(dosbox.exit_code, 0) << dosbox.out << dosbox.err;

    const std::string out = process_test::file_contents(tree / "build" / "dos" / "OUT.TXT");
    EXPECT_NE(out.find("Playing sample..."), std::string::npos) << typed << "\n" << out;
    const std::string samples = process_test::file_contents(tree / "build" / "demo" / "VOICE.RAW");
    EXPECT_GT(samples.size(), 11025u) << "the demo's sentence, over a second at 11025 Hz";
    EXPECT_NE(out.find("File size = " + std::to_string(samples.size()) + " bytes"), std::string::npos) << out;
}

}  // namespace
