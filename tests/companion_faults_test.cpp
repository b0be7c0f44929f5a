// bliptone under faults and signals, as the players are: a file-size limit
// is a failed write (status 3, one line), a reader of standard error that
// has gone costs nothing, closed standard descriptors take no file's place,
// and a stop signal at any point ends it at once as that signal, its runs
// stopped, no output and no work directory left. The players run in
// bliptone's own process: it starts none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bliptone_runner.h"

namespace {

using namespace bliptone_test;

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> environment(const TempDir& dir, std::vector<std::string> settings = {}) {
    settings.push_back("TMPDIR=" + dir.file("work"));
    return bliptone_environment(settings);
}

// bliptone through a shell that first runs prelude (a ulimit, a closed
// descriptor), then becomes bliptone.
std::vector<std::string> through_shell(const std::string& prelude, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", prelude + "; exec \"$0\" \"$@\"", kBliptone});
    return arguments;
}

class Faults : public testing::Test {
protected:
    void SetUp() override {
        mkdir(dir.file("work").c_str(), 0700);
        input = write_wav(dir, "in.wav", 22050, 1, 22050, [](size_t i, int) { return sweep(i, 22050); });
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> found = names_in(dir.path());
        std::erase(found, "in.wav");
        std::erase(found, "work");
        return found;
    }
    TempDir dir;
    std::string input;
};

// Under a file-size limit every write that fails is one line and status 3,
// and no temporary file stays beside the user's file.
TEST_F(Faults, AFileSizeLimitIsAFailedWrite) {
    const std::string out = dir.file("out.raw"), wav = dir.file("out.wav");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // 90 KB: the work directory's samples and source of 1 s fit, its WAV
    // (the players' sound comes to bliptone in memory) does not.
    const Case cases[] = {
        // blipfar's fastest on the 386: 235714 Hz, 230 KB of samples.
        {{"convert", input, out, "--program", "blipfar", "--cpu", "386dx-33", "--delay", "1"},
         out + ": cannot write: File too large"},
        {{"play", input, "-o", wav}, wav + ": cannot write: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        Child child("/bin/bash", through_shell("ulimit -f 90", c.arguments), environment(dir));
        const Child::Result& result = child.finish();
        EXPECT_EQ(result.exit_code, 3) << result.err;
        EXPECT_EQ(result.err.rfind("bliptone: " + c.message, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find("bliptone: blipirq: bliptone:"), std::string::npos) << result.err;
        EXPECT_EQ(outputs(), std::vector<std::string>{});
        EXPECT_EQ(names_in(dir.file("work")), std::vector<std::string>{});
    }
}

// With the reader of standard error gone, the run completes: its outputs in
// place, nothing left behind.
TEST_F(Faults, AReaderOfStandardErrorGoneCostsOnlyTheText) {
    Child child("/bin/bash",
                through_shell("exec 2>&1", {"play", input, "--split", "-o", dir.file("out.wav"), "--report-json",
                                            dir.file("r.json")}),
                environment(dir, {"BLIPTONE_MEMORY=12000"}), std::nullopt, StandardOutput::reader_gone);
    const Child::Result& result = child.finish();
    EXPECT_EQ(result.stop_signal, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(outputs(), (std::vector<std::string>{"out.wav", "r.json"}));
    EXPECT_NEAR(double(read_wav(dir.file("out.wav")).frames), 48000, 10);
    EXPECT_EQ(names_in(dir.file("work")), std::vector<std::string>{});
}

// With standard error closed, the notice of no sound device goes nowhere:
// never into the WAV file made meanwhile.
TEST_F(Faults, ClosedStandardErrorTakesNoFilesPlace) {
    std::ifstream file(input, std::ios::binary);
    const std::string sound{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Child child("/bin/bash", through_shell("exec 2>&-", {"play", "-", "--live", "-o", dir.file("out.wav")}),
                environment(dir, {"SDL_AUDIODRIVER=nosuch"}), sound);
    const Child::Result& result = child.finish();
    EXPECT_EQ(result.exit_code, 0);
    const WavContents wav = read_wav(dir.file("out.wav"));
    EXPECT_NEAR(double(wav.frames), 48000, 10);
    std::ifstream written(dir.file("out.wav"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find("no sound device"), std::string::npos);
}

// The process ids of the children of parent.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        char state = 0;
        long parent_id = 0;
        if (std::sscanf(line.c_str() + name_end + 1, " %c %ld", &state, &parent_id) == 2 && parent_id == parent)
            children.push_back(pid_t(std::stol(entry.path().filename().string())));
    }
    return children;
}

// The threads of process id.
size_t threads_of(pid_t id) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(id) + "/task"))
        ++count;
    return count;
}

// A stop signal while the parts play ends bliptone at once, without waiting
// for the runs to finish their parts; SIGHUP, SIGINT and SIGTERM alike.
TEST_F(Faults, AStopSignalDoesNotWaitForTheRuns) {
    const std::string long_input =
        write_wav(dir, "long.wav", 22050, 1, 22050 * 60, [](size_t i, int) { return sweep(i % 44100, 22050); });
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        Child child(kBliptone,
                    {"play", long_input, "--split", "-o", dir.file("out.wav"), "--report-json", dir.file("r.json")},
                    environment(dir, {"BLIPTONE_RATE=192000"}));
        // Playing once the part runs' threads are there (the main thread,
        // a part's and its run's at least).
        for (int tries = 0; threads_of(child.pid()) < 3 && tries < 20000; ++tries)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        ASSERT_GE(threads_of(child.pid()), 3u);
        kill(child.pid(), signal_number);
        const Child::Result& result = child.finish();
        EXPECT_FALSE(result.killed_at_deadline);
        EXPECT_EQ(result.stop_signal, signal_number) << result.err;
        EXPECT_EQ(result.err.find("Quality of the run"), std::string::npos);
        EXPECT_EQ(outputs(), std::vector<std::string>{"long.wav"});
        EXPECT_EQ(names_in(dir.file("work")), std::vector<std::string>{});
    }
}

// bliptone plays a file in parts with no player beside it and starts no
// process: the players run in it.
TEST_F(Faults, PlaysInPartsWithoutAProcessOrAPlayerBeside) {
    const std::string bin = dir.file("work/bin");
    std::filesystem::create_directory(bin);
    const std::string alone = bin + "/bliptone";
    std::filesystem::copy_file(kBliptone, alone);
    const std::string long_input =
        write_wav(dir, "long.wav", 22050, 1, 22050 * 20, [](size_t i, int) { return sweep(i % 44100, 22050); });
    // A sanitized build's LeakSanitizer checks at exit from a tracer process
    // of its own, which would count as one started: this run is not checked
    // for leaks (every other run of bliptone play is).
    std::vector<std::string> settings = environment(dir, {"BLIPTONE_MEMORY=60000"});
    for (std::string& setting : settings)
        if (setting.rfind("ASAN_OPTIONS=", 0) == 0) setting += ":detect_leaks=0";
    Child child(alone, {"play", long_input, "-o", dir.file("out.wav"), "--report-json", dir.file("r.json")}, settings);
    std::vector<pid_t> started;
    // Watched until it has ended (not reaped: finish() does that).
    for (siginfo_t ended{}; ended.si_pid == 0;) {
        for (pid_t id : children_of(child.pid())) started.push_back(id);
        if (waitid(P_PID, id_t(child.pid()), &ended, WEXITED | WNOWAIT | WNOHANG) != 0) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Child::Result& result = child.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(started, std::vector<pid_t>{});
    EXPECT_NE(result.err.find("played in "), std::string::npos) << result.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"long.wav", "out.wav", "r.json"}));
    std::filesystem::remove_all(bin);
    EXPECT_EQ(names_in(dir.file("work")), std::vector<std::string>{});
}

// Once the parts have run and the WAV has all its sound, while the report
// is made and written, a stop signal still ends bliptone at once with no
// output. bliptone is stopped (SIGSTOP) as soon as its temporary WAV is
// whole, so that the signal finds it there.
TEST_F(Faults, AStopSignalAfterThePartsLeavesNoOutput) {
    constexpr int kSeconds = 180;
    const std::string long_input =
        write_wav(dir, "long.wav", 8000, 1, 8000 * kSeconds, [](size_t i, int) { return sweep(i % 16000, 8000); });
    const uintmax_t whole = uintmax_t(kSeconds) * 48000 * 2;
    // The window between the last part's sound and the outputs put in place
    // is short; on a loaded machine bliptone may pass it between two looks,
    // and the run is then tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const std::string& name : outputs())
            if (name != "long.wav") std::filesystem::remove(dir.file(name));
        Child child(kBliptone,
                    {"play", long_input, "--split", "-o", dir.file("out.wav"), "--report-json", dir.file("r.json")},
                    environment(dir));
        std::string temporary;
        auto running = [&] {
            siginfo_t info{};
            return waitid(P_PID, id_t(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        };
        while (temporary.empty() && running()) {
            for (const std::string& name : names_in(dir.path())) {
                std::error_code ignored;
                if (name.rfind(".out.wav.", 0) == 0 && std::filesystem::file_size(dir.file(name), ignored) >= whole &&
                    !ignored)
                    temporary = dir.file(name);
            }
            if (temporary.empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (temporary.empty()) continue;  // it ended before it was seen between the parts and the outputs
        kill(child.pid(), SIGSTOP);
        if (!std::filesystem::exists(temporary)) {  // stopped only after its outputs were put in place
            kill(child.pid(), SIGCONT);
            continue;
        }
        kill(child.pid(), SIGINT);
        kill(child.pid(), SIGCONT);
        const Child::Result& result = child.finish();
        EXPECT_EQ(result.stop_signal, SIGINT) << result.err;
        EXPECT_EQ(outputs(), std::vector<std::string>{"long.wav"});
        EXPECT_EQ(names_in(dir.file("work")), std::vector<std::string>{});
        return;
    }
    FAIL() << "bliptone was never caught between its last part and its outputs";
}

// A stop signal while bliptone waits to open an output (a FIFO with no
// reader) ends it as the signal, with no message about the open.
TEST_F(Faults, AStopSignalDuringABlockedOpenEndsAsTheSignal) {
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child child(kBliptone, {"play", input, "-o", fifo}, environment(dir));
    // Blocked once its main thread is in the open system call (openat).
    const std::string syscall = "/proc/" + std::to_string(child.pid()) + "/syscall";
    bool blocked = false;
    for (int tries = 0; !blocked && tries < 20000; ++tries) {
        std::ifstream file(syscall);
        std::string number;
        blocked = (file >> number) && number == "257";
        if (!blocked) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(blocked);
    kill(child.pid(), SIGTERM);
    const Child::Result& result = child.finish();
    EXPECT_EQ(result.stop_signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

TEST_F(Faults, AWorkDirectoryThatCannotBeMadeNamesWhere) {
    auto result = bliptone({"play", input}, {"TMPDIR=" + dir.file("none")});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err, "bliptone: cannot make a work directory in " + dir.file("none") +
                              " (TMPDIR): No such file or directory\n");
}

}  // namespace
