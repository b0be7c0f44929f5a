// bliptone's outputs as a user meets them: standard output and pipes, the
// format a name's extension says, outputs through chains of links, and the
// standard streams never written over the input.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

// A shell command line run in folder, as a user types it there.
ProcessResult shell(const std::string& folder, const std::string& command) {
    std::vector<std::string> environment{"PATH=" + std::string(BLIPTONE_BIN_DIR) + ":/usr/bin:/bin",
                                         "SDL_AUDIODRIVER=dummy"};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    return run_process("/bin/sh", {"-c", "cd '" + folder + "' && " + command}, environment);
}

// What Python's standard wave module reads from a WAV ("-" standard input):
// "CHANNELS WIDTH RATE" and the sample bytes in hexadecimal.
const char* const kPythonWave =
    "import sys, wave\n"
    "w = wave.open(sys.stdin.buffer if sys.argv[1] == '-' else sys.argv[1])\n"
    "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.readframes(1 << 40).hex())\n";

std::string hex(const std::string& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

class CompanionOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SF_INFO info{};
        info.samplerate = 11025;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(input_.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<float> sound(2000);
        for (size_t i = 0; i < sound.size(); ++i) sound[i] = float(0.7 * std::sin(2 * M_PI * 441 * double(i) / 11025));
        sf_writef_float(file, sound.data(), sf_count_t(sound.size()));
        sf_close(file);
    }

    TempDir dir_;
    const std::string input_ = dir_.file("in.wav");
};

// -o - writes the WAV to standard output and nothing else, the report
// still on standard error; into a pipe its sizes are marked unknown, and
// sox and Python read it there. The same sound as into a file.
TEST_F(CompanionOutputsTest, WavGoesToStandardOutputAndPipes) {
    ASSERT_EQ(shell(dir_.path(), "bliptone play in.wav -o file.wav 2>/dev/null").exit_code, 0);
    const std::string file = file_contents(dir_.file("file.wav"));
    ASSERT_GT(file.size(), 44u);
    const std::string data = file.substr(44);

    const ProcessResult piped = shell(dir_.path(), "bliptone play in.wav -o - | cat");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 8), std::string("RIFF\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(piped.out.substr(44), data);
    EXPECT_NE(piped.err.find("Quality of the run"), std::string::npos) << piped.err;
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"file.wav", "in.wav"}));

    const ProcessResult json = shell(dir_.path(), "bliptone play in.wav -o report.wav --report-json - 2>/dev/null");
    EXPECT_EQ(json.out.substr(0, 1), "{") << json.out;
    std::filesystem::remove(dir_.file("report.wav"));

    // Into a file by redirection, the sizes are written in.
    ASSERT_EQ(shell(dir_.path(), "bliptone play in.wav -o - >redirected.wav 2>/dev/null").exit_code, 0);
    EXPECT_EQ(file_contents(dir_.file("redirected.wav")), file);

    const ProcessResult sox =
        shell(dir_.path(), "bliptone play in.wav -o /dev/stdout 2>/dev/null | sox -t wav - -t raw sox.raw; echo $?");
    EXPECT_EQ(sox.out, "0\n") << sox.err;
    EXPECT_EQ(file_contents(dir_.file("sox.raw")), data);

    const ProcessResult python = run_process("/usr/bin/python3", {"-c", kPythonWave, "-"}, {}, piped.out);
    EXPECT_EQ(python.out, "1 2 48000 " + hex(data) + "\n") << python.err;
    const ProcessResult from_file = run_process("/usr/bin/python3", {"-c", kPythonWave, dir_.file("file.wav")}, {});
    EXPECT_EQ(from_file.out, python.out) << from_file.err;
}

// convert writes what the name says: raw bytes for .raw, no extension or
// "-"; the same bytes as an 8-bit WAV at the rate for .wav, which Python
// reads.
TEST_F(CompanionOutputsTest, ConvertWritesTheFormatItsNameSays) {
    ASSERT_EQ(shell(dir_.path(), "bliptone convert in.wav out.raw --rate 8000").exit_code, 0);
    const std::string raw = file_contents(dir_.file("out.raw"));
    ASSERT_EQ(raw.size(), 1443u);  // 2000 samples at 11025 Hz, at 7954.5 Hz (blipirq's for 8000 Hz)
    ASSERT_EQ(shell(dir_.path(), "bliptone convert in.wav bare --rate 8000").exit_code, 0);
    EXPECT_EQ(file_contents(dir_.file("bare")), raw);
    EXPECT_EQ(shell(dir_.path(), "bliptone convert in.wav - --rate 8000").out, raw);

    ASSERT_EQ(shell(dir_.path(), "bliptone convert in.wav out.WAV --rate 8000").exit_code, 0);
    const std::string wav = file_contents(dir_.file("out.WAV"));
    // An odd count of 8-bit samples: a pad byte ends the data chunk.
    ASSERT_EQ(wav.size(), 44 + raw.size() + 1);
    EXPECT_EQ(wav.substr(44, raw.size()), raw);
    const ProcessResult python = run_process("/usr/bin/python3", {"-c", kPythonWave, dir_.file("out.WAV")}, {});
    EXPECT_EQ(python.out, "1 1 7955 " + hex(raw) + "\n") << python.err;
    const ProcessResult piped = shell(dir_.path(), "bliptone convert in.wav /dev/stdout --rate 8000 | cat");
    EXPECT_EQ(piped.out, raw);
}

// Refused before any work, and everything left as it was: a name that says
// a format bliptone does not write (never a WAV under an .mp3 name), with
// what is written, status 2; standard output or input over the input file,
// as the input named as an output is, status 1.
TEST_F(CompanionOutputsTest, OutputsRefusedBeforeAnyWork) {
    const std::string before = file_contents(input_);
    const std::string play_list = ": expected a name ending in .wav, a pipe or device, or - for standard output";
    const std::string convert_list =
        ": expected a name ending in .raw or .wav, or one with no extension (raw samples); - is standard output";
    const std::string over_input = ": is the input file; it is never written over";
    struct Case {
        std::string command;
        std::string message;
        int status;
    };
    const Case cases[] = {
        {"bliptone play in.wav -o o.mp3", "-o o.mp3" + play_list, 2},
        {"bliptone play in.wav -o out", "-o out" + play_list, 2},
        {"bliptone play in.wav -o .wav", "-o .wav" + play_list, 2},
        {"bliptone play missing.flac -o o.flac", "-o o.flac" + play_list, 2},
        {"bliptone convert in.wav o.mp3", "o.mp3" + convert_list, 2},
        {"bliptone convert in.wav o.snd", "o.snd" + convert_list, 2},
        {"bliptone convert missing.wav o.flac", "o.flac" + convert_list, 2},
        {"bliptone convert in.wav o.wav --signed",
         "--signed: an 8-bit WAV holds unsigned samples; signed ones go into a .raw file", 2},
        {"bliptone convert in.wav - 1<>in.wav", "standard output" + over_input, 1},
        {"bliptone convert - - <in.wav 1<>in.wav", "standard output" + over_input, 1},
        {"bliptone convert - in.wav <in.wav", "in.wav" + over_input, 1},
        {"bliptone play - -o in.wav <in.wav", "in.wav" + over_input, 1},
        {"bliptone play in.wav -o - 1<>in.wav", "standard output" + over_input, 1},
        {"bliptone play - -o - <in.wav 1<>in.wav", "standard output" + over_input, 1},
        {"ln -s in.wav link.wav && bliptone play - -o link.wav <in.wav; s=$?; rm link.wav; exit $s",
         "link.wav" + over_input, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProcessResult result = shell(dir_.path(), c.command);
        EXPECT_EQ(result.err, "bliptone: " + c.message + "\n");
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_TRUE(file_contents(input_) == before);
        EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in.wav"}));
    }
}

// An output through a chain of links to a file not there yet makes the
// file at its end and keeps the links; a loop is refused, naming the file.
TEST_F(CompanionOutputsTest, OutputsThroughChainsOfLinks) {
    for (const char* command : {"bliptone play in.wav -o a.wav 2>/dev/null", "bliptone convert in.wav a.wav",
                                "bliptone play in.wav --report-json a.wav -o out.wav 2>/dev/null"}) {
        SCOPED_TRACE(command);
        std::filesystem::remove(dir_.file("c.wav"));
        std::filesystem::remove(dir_.file("out.wav"));
        ASSERT_EQ(shell(dir_.path(), std::string("ln -sf b.wav a.wav && ln -sf c.wav b.wav && ") + command).exit_code,
                  0);
        EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("a.wav")));
        EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("b.wav")));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir_.file("c.wav"))));
        EXPECT_GT(file_contents(dir_.file("c.wav")).size(), 44u);
    }
    const ProcessResult loop =
        shell(dir_.path(), "ln -s l2.wav l1.wav && ln -s l1.wav l2.wav && bliptone play in.wav -o l1.wav");
    EXPECT_EQ(loop.err, "bliptone: l1.wav: cannot write: Too many levels of symbolic links\n");
    EXPECT_EQ(loop.exit_code, 3);  // an output that cannot be made, as the players
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("l1.wav")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("l2.wav")));
}

}  // namespace
