// The players' WAV output as other programs take it: Python's wave module
// reads every file, sox and Python read it from a pipe while the program's
// own text stays on its standard output, the names BLIPTONE_OUTPUT takes,
// and outputs named through chains of symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

const std::string kBinDir = BLIPTONE_BIN_DIR;
const std::vector<std::string> kShellPath{"PATH=/usr/bin:/bin"};

std::vector<uint8_t> tone(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t index = 0; index < length; ++index) bytes[index] = uint8_t(index % 40 < 20 ? 40 : 200);
    return bytes;
}

// What Python's standard wave module makes of a WAV, "-" standard input:
// "CHANNELS WIDTH RATE FRAMES" with the frames it read.
const char* const kPythonWave =
    "import sys, wave\n"
    "w = wave.open(sys.stdin.buffer if sys.argv[1] == '-' else sys.argv[1])\n"
    "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), len(w.readframes(1 << 40)) // w.getsampwidth())\n";

ProcessResult python_wave(const std::string& path, const std::string& input = "") {
    return run_process("/usr/bin/python3", {"-c", kPythonWave, path}, {}, input);
}

// A shell command line, as a user types it.
ProcessResult shell(const std::string& command) { return run_process("/bin/sh", {"-c", command}, kShellPath); }

class WavOutputTest : public ::testing::Test {
protected:
    std::string sample(size_t length = 6000) { return folder.write("tone.raw", tone(length)); }
    TempDir folder;
};

TEST_F(WavOutputTest, PythonWaveReadsTheWavOfEveryPlayerAndOfAnEmptyRun) {
    struct Case {
        const char* program;
        const char* setting;
        size_t length;
        const char* rate;
    };
    // An empty sample file: the program fails, and the WAV holds the
    // silence of the run up to then.
    for (const Case& c : {Case{"blipnear", "7", 6000, "48000"}, Case{"blipfar", "40", 6000, "8000"},
                          Case{"blipirq", "11025", 6000, "44100"}, Case{"blipirq", "11025", 0, "22050"}}) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.length));
        const std::string wav = folder.file("out.wav");
        const ProcessResult run = run_process(kBinDir + "/" + c.program, {sample(c.length), c.setting},
                                              {"BLIPTONE_OUTPUT=" + wav, std::string("BLIPTONE_RATE=") + c.rate});
        EXPECT_EQ(run.exit_code, c.length == 0 ? 255 : 0) << run.err;
        const ProcessResult read = python_wave(wav);
        ASSERT_EQ(read.exit_code, 0) << read.err;
        const uint64_t frames = (file_contents(wav).size() - 44) / 2;
        EXPECT_EQ(read.out, "1 2 " + std::string(c.rate) + " " + std::to_string(frames) + "\n");
        EXPECT_EQ(read_wav(wav).frames, int64_t(frames));
    }
}

// BLIPTONE_OUTPUT=/dev/fd/3 with descriptor 3 the pipe: sox and Python read
// the sound from it, the same samples as a run into a file, and the
// program's text stays on its standard output.
TEST_F(WavOutputTest, PipeOutputIsReadBySoxAndPythonAndTheConsoleStaysApart) {
    const std::string file = sample();
    const std::string player = kBinDir + "/blipfar " + file + " 40";
    ASSERT_EQ(run_process(kBinDir + "/blipfar", {file, "40"}, {"BLIPTONE_OUTPUT=" + folder.file("file.wav")}).exit_code,
              0);
    const std::string data = file_contents(folder.file("file.wav")).substr(44);

    const ProcessResult sox = shell("BLIPTONE_OUTPUT=/dev/fd/3 " + player + " 3>&1 >" + folder.file("console.txt") +
                                    " | sox -t wav - -t raw " + folder.file("sox.raw") + "; echo $?");
    EXPECT_EQ(sox.out, "0\n") << sox.err;
    EXPECT_TRUE(file_contents(folder.file("sox.raw")) == data);
    EXPECT_EQ(file_contents(folder.file("console.txt")).rfind("Bliptone  Version 2.42\n", 0), 0u);

    const ProcessResult piped = shell("BLIPTONE_OUTPUT=/dev/fd/3 " + player + " 3>&1 >/dev/null | cat");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    const ProcessResult python = python_wave("-", piped.out);
    EXPECT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "1 2 48000 " + std::to_string(data.size() / 2) + "\n");
}

// What BLIPTONE_OUTPUT takes: a name ending in .wav, or a pipe or device by
// a name with no extension; anything else is refused before the program
// starts, with the machine's status 2.
TEST_F(WavOutputTest, OutputNamesThatSayNoWavAreRefused) {
    const std::string file = sample();
    ASSERT_EQ(mkfifo(folder.file("fifo.mp3").c_str(), 0600), 0);
    for (const std::string& name : {folder.file("out.mp3"), folder.file("out"), folder.file(".wav"),
                                    folder.file("fifo.mp3"), folder.file("out.wav.")}) {
        SCOPED_TRACE(name);
        const ProcessResult run = run_process(kBinDir + "/blipirq", {file, "11025"}, {"BLIPTONE_OUTPUT=" + name});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "blipirq: BLIPTONE_OUTPUT=" + name +
                               ": expected none, live, a file name ending in .wav, or a pipe or device\n");
        EXPECT_EQ(run.exit_code, 2);
    }
    EXPECT_EQ(run_process(kBinDir + "/blipirq", {file, "11025"}, {"BLIPTONE_OUTPUT=/dev/null"}).exit_code, 0);
}

// An output named through a chain of links to a file not there yet
// (a -> b -> c) makes c and keeps a and b as links; a chain that loops is
// refused before the program starts, naming the variable, and the links
// stay as they were. For the WAV and the trace alike.
TEST_F(WavOutputTest, OutputsThroughChainsOfLinksMakeTheLastFileAndLoopsAreRefused) {
    const std::string file = sample();
    for (const std::string variable : {"BLIPTONE_OUTPUT", "BLIPTONE_TRACE"}) {
        SCOPED_TRACE(variable);
        TempDir links;
        // b -> c by a name relative to b's folder, from a link in another.
        ASSERT_EQ(std::filesystem::create_directory(links.file("sub")), true);
        ASSERT_EQ(symlink("../b.wav", links.file("sub/a.wav").c_str()), 0);
        ASSERT_EQ(symlink("c.wav", links.file("b.wav").c_str()), 0);
        std::vector<std::string> environment{variable + "=" + links.file("sub/a.wav")};
        if (variable == "BLIPTONE_TRACE") environment.push_back("BLIPTONE_OUTPUT=none");
        const ProcessResult made = run_process(kBinDir + "/blipfar", {file, "40"}, environment);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        EXPECT_TRUE(std::filesystem::is_symlink(links.file("sub/a.wav")));
        EXPECT_TRUE(std::filesystem::is_symlink(links.file("b.wav")));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(links.file("c.wav"))));
        if (variable == "BLIPTONE_OUTPUT") EXPECT_GT(read_wav(links.file("c.wav")).frames, 0);
        else EXPECT_EQ(played_widths(read_trace(links.file("c.wav"))).size(), 6000u);

        ASSERT_EQ(symlink("loop2.wav", links.file("loop1.wav").c_str()), 0);
        ASSERT_EQ(symlink("loop1.wav", links.file("loop2.wav").c_str()), 0);
        environment[0] = variable + "=" + links.file("loop1.wav");
        const ProcessResult loop = run_process(kBinDir + "/blipfar", {file, "40"}, environment);
        EXPECT_EQ(loop.out, "");
        EXPECT_EQ(loop.err, "blipfar: " + environment[0] + ": cannot create " + links.file("loop1.wav") +
                                ": Too many levels of symbolic links\n");
        EXPECT_EQ(loop.exit_code, 3);
        EXPECT_TRUE(std::filesystem::is_symlink(links.file("loop1.wav")));
        EXPECT_TRUE(std::filesystem::is_symlink(links.file("loop2.wav")));
    }
}

// The sizes are written into the header again when the run ends; when that
// write fails (every pwrite fails here, and a run this short writes the
// header only then), the run ends with the machine's status 3 and one line,
// and no WAV with wrong sizes is left.
TEST_F(WavOutputTest, AFailedFinalHeaderWriteEndsWithStatus3) {
    const std::string file = sample(1000);
    const std::string wav = folder.file("out.wav");
    const ProcessResult run = run_process(kBinDir + "/blipfar", {file, "40"},
                                          {"BLIPTONE_OUTPUT=" + wav, std::string("LD_PRELOAD=") + PWRITE_FAILS_LIBRARY,
                                           // A sanitized player loads its runtime after the preloaded library.
                                           "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(run.err, "bliptone: writing " + wav + " failed: Input/output error\n");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"tone.raw"}));
}

}  // namespace
