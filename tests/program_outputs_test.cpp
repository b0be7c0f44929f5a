// What surrounds a run, as a user meets it: outputs that cannot be written,
// files written whole or not at all, the standard descriptors, signals, an
// output that names the sample file, and the machine's warnings and hints.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

const std::string kBlipfarPath = program_path("blipfar");

// Runs blipfar with its files in a folder of their own, so that what the run
// leaves there can be looked at.
class OutputsTest : public ::testing::Test {
protected:
    std::string sample() { return folder.write("tone.raw", tone(20000)); }

    Child::Result run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      StandardOutput output = StandardOutput::pipe, rlim_t file_size_limit = RLIM_INFINITY) {
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = file_size_limit;
        // Inherited by the child; the test itself writes nothing meanwhile.
        setrlimit(RLIMIT_FSIZE, &limited);
        Child child(kBlipfarPath, arguments, environment, std::nullopt, output);
        setrlimit(RLIMIT_FSIZE, &saved);
        return child.finish();
    }

    TempDir folder;
};

// The same run with its outputs fine, for what a failing run must match.
TEST_F(OutputsTest, AnOutputThatCannotBeWrittenIsReportedRemovedAndEndsWithStatus3) {
    const std::string file = sample();
    const std::string wav = folder.file("out.wav");
    const std::string trace = folder.file("trace.txt");
    const Child::Result fine = run({file, "40"}, {"BLIPTONE_OUTPUT=none"});
    ASSERT_EQ(fine.exit_code, 0);
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string path;
    };
    const Case cases[] = {
        {"WAV", {"BLIPTONE_OUTPUT=" + wav}, wav},
        {"trace", {"BLIPTONE_OUTPUT=none", "BLIPTONE_TRACE=" + trace}, trace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier file of the name stays as it was.
        folder.write(c.path.substr(c.path.rfind('/') + 1), {'o', 'l', 'd'});
        const Child::Result failed = run({file, "40"}, c.environment, StandardOutput::pipe, 30000);
        EXPECT_EQ(failed.out, fine.out);
        EXPECT_EQ(failed.err, "bliptone: writing " +
                                  std::string(c.name == std::string("trace") ? "the trace to " : "") + c.path +
                                  " failed: File too large\n");
        EXPECT_EQ(failed.exit_code, 3);
        EXPECT_EQ(file_contents(c.path), "old");
        std::vector<std::string> left{c.path.substr(c.path.rfind('/') + 1), "tone.raw"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(folder.path()), left);
        std::filesystem::remove(c.path);
    }
}

// An output that cannot even be created ends the run before the program
// starts, with the variable named.
TEST_F(OutputsTest, AnOutputThatCannotBeCreatedNamesItsVariable) {
    const std::string file = sample();
    for (const std::string& setting :
         {std::string("BLIPTONE_TRACE=/nonexistent/dir/x"), std::string("BLIPTONE_OUTPUT=/nonexistent/dir/x.wav")}) {
        SCOPED_TRACE(setting);
        const Child::Result result = run({file, "40"}, {setting, "BLIPTONE_OUTPUT=none"});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("blipfar: " + setting + ": cannot create /nonexistent/dir/x", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("No such file or directory\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.exit_code, 3);
    }
}

// A complete run leaves its two files and nothing else; with standard output
// closed, the program's text goes nowhere rather than into one of them.
TEST_F(OutputsTest, OutputsAreInPlaceAndHoldOnlyTheirOwnContent) {
    const std::string file = sample();
    const std::string wav = folder.file("out.WAV");  // the extension in either case
    const std::string trace = folder.file("trace.txt");
    for (const StandardOutput output : {StandardOutput::pipe, StandardOutput::closed}) {
        SCOPED_TRACE(output == StandardOutput::pipe ? "standard output open" : "standard output closed");
        const Child::Result result = run({file, "40"}, {"BLIPTONE_OUTPUT=" + wav, "BLIPTONE_TRACE=" + trace}, output);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"out.WAV", "tone.raw", "trace.txt"}));
        const std::string text = file_contents(trace);
        EXPECT_EQ(text.find("Bliptone"), std::string::npos);
        EXPECT_EQ(played_widths(read_trace(trace)).size(), 20000u);
        const WavContents sound = read_wav(wav);
        EXPECT_GT(sound.frames, 0);
    }
    // The longest name a file may have: its temporary name is shortened.
    const std::string longest = folder.file(std::string(251, 'n') + ".wav");
    EXPECT_EQ(run({file, "40"}, {"BLIPTONE_OUTPUT=" + longest}).exit_code, 0);
    EXPECT_GT(read_wav(longest).frames, 0);
}

// A run that fails with standard error closed: its error goes nowhere rather
// than into the trace, which the machine opened before the program ran.
TEST_F(OutputsTest, AFailingRunWithStandardErrorClosedKeepsTheTraceFreeOfItsError) {
    const std::string file = sample();
    const std::string trace = folder.file("trace.txt");
    for (const StandardOutput output : {StandardOutput::pipe, StandardOutput::closed}) {
        SCOPED_TRACE(output == StandardOutput::pipe ? "standard output open" : "standard output closed");
        Child child(kBlipfarPath, {file, "40"},
                    {"BLIPTONE_OUTPUT=none", "BLIPTONE_TRACE=" + trace, "BLIPTONE_READ_FAIL_AFTER=100"}, std::nullopt,
                    output, StandardError::closed);
        const Child::Result result = child.finish();
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"tone.raw", "trace.txt"}));
        EXPECT_EQ(file_contents(trace), "");  // the load fails before any port is touched
        std::filesystem::remove(trace);
    }
}

// An output named by a symbolic link is written through it: the file it
// names gets the sound, and the link stays a link.
TEST_F(OutputsTest, AnOutputThroughASymbolicLinkReplacesTheFileItNames) {
    const std::string file = sample();
    const std::string real = folder.file("real.wav");
    const std::string link = folder.file("link.wav");
    folder.write("real.wav", {'o', 'l', 'd'});
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const Child::Result result = run({file, "40"}, {"BLIPTONE_OUTPUT=" + link});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_GT(read_wav(real).frames, 0);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"link.wav", "real.wav", "tone.raw"}));

    // A link to a file not there yet, by a name relative to the link's folder.
    const std::string dangling = folder.file("new-link.wav");
    ASSERT_EQ(symlink("new.wav", dangling.c_str()), 0);
    EXPECT_EQ(run({file, "40"}, {"BLIPTONE_OUTPUT=" + dangling}).exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_GT(read_wav(folder.file("new.wav")).frames, 0);
}

// Everything written into a named pipe while it is open for reading here.
class PipeReader {
public:
    explicit PipeReader(const std::string& path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Open without waiting for a writer; read until the writer is done.
        descriptor_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this] {
            for (bool last = false; !last;) {
                last = writer_done_;
                char block[65536];
                ssize_t got;
                while ((got = read(descriptor_, block, sizeof block)) > 0) text_.append(block, size_t(got));
                if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PipeReader() { finish(); }
    const std::string& finish() {
        writer_done_ = true;
        if (thread_.joinable()) thread_.join();
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
        return text_;
    }

private:
    int descriptor_ = -1;
    std::atomic<bool> writer_done_{false};
    std::string text_;
    std::thread thread_;
};

// An output that is not a file (a named pipe here, as /dev/stdout or
// /dev/null) is written where it is and stays what it is: no file is
// renamed over it.
TEST_F(OutputsTest, AnOutputThatIsNotAFileIsWrittenInPlace) {
    const std::string file = sample();
    const std::string trace = folder.file("trace.pipe");
    PipeReader trace_reader(trace);
    Child::Result result = run({file, "40"}, {"BLIPTONE_TRACE=" + trace});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string& received = trace_reader.finish();
    folder.write("received.txt", std::vector<uint8_t>(received.begin(), received.end()));
    EXPECT_EQ(played_widths(read_trace(folder.file("received.txt"))).size(), 20000u);
    struct stat status {};
    EXPECT_EQ(stat(trace.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));

    // A WAV goes into a pipe with its sizes marked unknown, and the sound
    // is that of a run into a file.
    const std::string wav = folder.file("sound.wav");
    PipeReader wav_reader(wav);
    result = run({file, "40"}, {"BLIPTONE_OUTPUT=" + wav});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string piped = wav_reader.finish();
    ASSERT_GT(piped.size(), 44u);
    EXPECT_EQ(piped.substr(0, 8), std::string("RIFF\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(run({file, "40"}, {"BLIPTONE_OUTPUT=" + folder.file("file.wav")}).exit_code, 0);
    EXPECT_EQ(piped.substr(44), file_contents(folder.file("file.wav")).substr(44));
    EXPECT_EQ(stat(wav.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(names_in(folder.path()),
              (std::vector<std::string>{"file.wav", "received.txt", "sound.wav", "tone.raw", "trace.pipe"}));
}

// A reader that has gone (`| head -1`): the run ends by SIGPIPE at the
// program's first line, and both outputs are complete for what ran.
TEST_F(OutputsTest, BrokenPipeEndsTheRunBySigpipeWithCompleteOutputs) {
    const std::string file = sample();
    const std::string wav = folder.file("out.wav");
    const std::string trace = folder.file("trace.txt");
    const Child::Result result =
        run({file, "40"}, {"BLIPTONE_OUTPUT=" + wav, "BLIPTONE_TRACE=" + trace}, StandardOutput::reader_gone);
    EXPECT_EQ(result.stop_signal, SIGPIPE);
    EXPECT_EQ(read_wav(wav).frames, 0);
    // A finished header: RIFF WAV, not an RF64 one whose sizes are still to
    // come.
    const std::string bytes = file_contents(wav);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"out.wav", "tone.raw", "trace.txt"}));
}

// A stop signal at any moment from the start: the process ends by it, and
// whatever is at an output's name is complete; no temporary file stays.
TEST_F(OutputsTest, StopSignalsFromTheFirstMomentLeaveOnlyCompleteFiles) {
    const std::string file = sample();
    const std::string wav = folder.file("out.wav");
    const std::string trace = folder.file("trace.txt");
    std::string name = "blipfar", delay = "32767", sample_arg = file;
    std::string out_env = "BLIPTONE_OUTPUT=" + wav, trace_env = "BLIPTONE_TRACE=" + trace;
    char* argv[] = {name.data(), sample_arg.data(), delay.data(), nullptr};
    char* envp[] = {out_env.data(), trace_env.data(), nullptr};
    for (int attempt = 0; attempt < 40; ++attempt) {
        SCOPED_TRACE(attempt);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, kBlipfarPath.c_str(), &actions, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        // From at once to a few milliseconds in.
        usleep(useconds_t(attempt % 10) * 300);
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        for (const std::string& left : names_in(folder.path())) {
            EXPECT_TRUE(left == "tone.raw" || left == "out.wav" || left == "trace.txt") << left;
        }
        if (std::filesystem::exists(wav)) {
            EXPECT_GE(read_wav(wav).frames, 0) << "unreadable WAV";
        }
        if (std::filesystem::exists(trace)) {
            const std::string text = file_contents(trace);
            EXPECT_TRUE(text.empty() || text.back() == '\n');
        }
        std::filesystem::remove(wav);
        std::filesystem::remove(trace);
    }
}

// An output naming the file the program opens (by any name: a hard link, a
// symbolic link either way) is refused before the file is read, with the
// machine's status 2, and nothing is written.
TEST_F(OutputsTest, AnOutputNamingTheSampleFileIsRefused) {
    const std::vector<uint8_t> bytes = tone(3000);
    const std::string file = folder.write("same.raw", bytes);
    const std::string hard = folder.file("hard.wav");
    const std::string soft = folder.file("soft.wav");
    const std::string through_link = folder.file("through.raw");
    ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), soft.c_str()), 0);
    struct Case {
        std::string sample;  // as the program is given it
        std::string output;  // where an output goes
    };
    const Case cases[] = {{file, file}, {file, hard}, {file, soft}, {hard, file}};
    for (const char* variable : {"BLIPTONE_OUTPUT", "BLIPTONE_TRACE"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(variable) + " " + c.output + " for " + c.sample);
            std::string output = c.output;
            // The WAV output needs its extension: name the sample file by one.
            if (std::string(variable) == "BLIPTONE_OUTPUT" && output.size() > 4 &&
                output.substr(output.size() - 4) != ".wav") {
                std::filesystem::remove(through_link + ".wav");
                ASSERT_EQ(symlink(output.c_str(), (through_link + ".wav").c_str()), 0);
                output = through_link + ".wav";
            }
            const Child::Result result =
                run({c.sample, "40"}, {std::string(variable) + "=" + output, "BLIPTONE_OUTPUT=none"});
            EXPECT_EQ(result.out, banner(kBlipfar));
            EXPECT_EQ(result.err, "bliptone: " + std::string(variable) + "=" + output + " is the sample file " +
                                      c.sample + ": refused, so that it is not overwritten\n");
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(file_contents(file), std::string(bytes.begin(), bytes.end()));
        }
    }
}

// The trace and the WAV file naming one file, through any name or link,
// would leave only the one renamed last: refused before the program starts.
// A device both may share.
TEST_F(OutputsTest, TheTwoOutputsNamingOneFileAreRefused) {
    const std::string file = sample();
    const std::string wav = folder.file("out.wav");
    const std::string link = folder.file("link.wav");
    ASSERT_EQ(symlink("out.wav", link.c_str()), 0);
    struct Case {
        std::string trace, wav;
        bool existing;  // out.wav there before the run
    };
    const Case cases[] = {{wav, wav, false},  {folder.path() + "/./out.wav", wav, false},
                          {link, wav, false}, {wav, link, false},
                          {wav, wav, true},   {link, wav, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace + " and " + c.wav + (c.existing ? ", there" : ""));
        std::filesystem::remove(wav);
        if (c.existing) folder.write("out.wav", {'o', 'l', 'd'});
        const Child::Result result = run({file, "40"}, {"BLIPTONE_TRACE=" + c.trace, "BLIPTONE_OUTPUT=" + c.wav});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "blipfar: BLIPTONE_TRACE=" + c.trace + " and BLIPTONE_OUTPUT=" + c.wav +
                                  " name the same file: refused, so that neither replaces the other\n");
        EXPECT_EQ(std::filesystem::exists(wav), c.existing);
        if (c.existing) {
            EXPECT_EQ(file_contents(wav), "old");
        }
        EXPECT_EQ(names_in(folder.path()).size(), c.existing ? 3u : 2u);  // tone.raw, link.wav, out.wav
    }
    const std::string null_link = folder.file("null.wav");
    ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
    EXPECT_EQ(run({file, "40"}, {"BLIPTONE_TRACE=/dev/null", "BLIPTONE_OUTPUT=" + null_link}).exit_code, 0);
}

TEST_F(OutputsTest, UnknownSettingIsNamedAndTheRunGoesOn) {
    const std::string file = sample();
    const Child::Result result = run({file, "40"}, {"BLIPTONE_OUPUT=x.wav", "BLIPTONE_OUTPUT=none"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              "blipfar: unknown setting BLIPTONE_OUPUT ignored; the settings are BLIPTONE_CPU, BLIPTONE_MEMORY, "
              "BLIPTONE_OUTPUT, BLIPTONE_RATE, BLIPTONE_SPEAKER, BLIPTONE_TRACE, BLIPTONE_READ_LIMIT, "
              "BLIPTONE_READ_FAIL_AFTER\n");
}

// A sample file that starts like a sound file of a common container gets one
// hint on standard error; the program runs as it would.
TEST_F(OutputsTest, AudioContainerGetsAHintAndPlaysUnchanged) {
    struct Case {
        const char* kind;
        std::string head;
    };
    const Case cases[] = {{"WAV", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
                          {"FLAC", "fLaC\x00\x00\x00\x22"},
                          {"MP3", "ID3\x04\x00\x00"},
                          {nullptr, "raw bytes here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::vector<uint8_t> bytes(c.head.begin(), c.head.end());
        bytes.resize(4000, 128);
        const std::string file = folder.write("sound.raw", bytes);
        const Child::Result result = run({file, "40"}, {"BLIPTONE_OUTPUT=none"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.find("Playing sample...\n") != std::string::npos, true);
        if (c.kind == nullptr) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err, "bliptone: " + file + " looks like a " + c.kind +
                                      " file, not raw 8-bit samples, and its header will sound too: bliptone "
                                      "convert " +
                                      file + " out.raw makes a raw file of it\n");
        }
    }
}

}  // namespace
