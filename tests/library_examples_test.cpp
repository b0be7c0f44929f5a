// The examples of examples/, built from an installed prefix through
// pkg-config as a user builds them, against the players run as processes:
// the speaker fed a run's recorded port writes gives the run's sound; BLIPIRQ
// run in-process, from C (the shared and the static library) and from
// Python, gives the player's text, status and sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

using process_test::ProcessResult;
using process_test::TempDir;

const std::string kSource = BLIPTONE_SOURCE_DIR;
const std::vector<std::string> kPath{"PATH=/usr/local/bin:/usr/bin:/bin"};
// A library built with the sanitizers needs their runtime first: the C
// examples are compiled with them, and Python is given it preloaded.
#ifdef BLIPTONE_SANITIZED
const std::string kSanitizerFlags = "-fsanitize=address,undefined ";
#else
const std::string kSanitizerFlags;
#endif

ProcessResult shell(const std::string& command, const std::vector<std::string>& environment = kPath) {
    return process_test::run_process("/bin/sh", {"-c", command}, environment);
}

class LibraryExamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir;
        const ProcessResult install =
            shell("cmake --install '" + std::string(BLIPTONE_BUILD_DIR) + "' --prefix '" + prefix_->path() + "'");
        ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    }
    static void TearDownTestSuite() { delete prefix_; }

    // The example compiled as its comment says, with the pkg-config of the
    // installed prefix; linking is what pkg-config gives (shared, unless
    // the static flags ask for the archive).
    std::string build(const std::string& example, const std::string& linking = "$(pkg-config --libs bliptone)") {
        const std::string program = dir_.file(example + std::to_string(++builds_));
        const ProcessResult compiled =
            shell("cc " + kSanitizerFlags + "-std=c99 -Wall -Wextra -Werror '" + kSource + "/examples/" + example +
                      ".c' -o '" + program + "' $(pkg-config --cflags bliptone) " + linking,
                  pkg_config_environment());
        EXPECT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;
        return program;
    }
    static std::vector<std::string> pkg_config_environment() {
        std::vector<std::string> environment(kPath);
        environment.push_back("PKG_CONFIG_PATH=" + prefix_->path() + "/" + BLIPTONE_INSTALL_LIBDIR + "/pkgconfig");
        return environment;
    }
    static std::string library_dir() { return prefix_->path() + "/" + BLIPTONE_INSTALL_LIBDIR; }

    // The player's own run of the sample: its WAV and its trace.
    ProcessResult play(const std::string& sample, const std::string& rate, const std::string& wav,
                       const std::string& trace) {
        return process_test::run_process(process_test::program_path("blipirq"), {sample, rate},
                                         {"BLIPTONE_OUTPUT=" + wav, "BLIPTONE_TRACE=" + trace});
    }

    std::vector<uint8_t> sweep() const {
        std::vector<uint8_t> bytes(4000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * i / 40) % 200 + 20);
        return bytes;
    }

    static TempDir* prefix_;
    TempDir dir_;
    int builds_ = 0;
};

TempDir* LibraryExamples::prefix_ = nullptr;

TEST_F(LibraryExamples, TheSpeakerFedARunsRecordedWritesGivesItsSound) {
    const std::string sample = dir_.write("sweep.raw", sweep());
    const std::string program =
        build("speaker_from_writes", "$(pkg-config --libs bliptone) -Wl,-rpath," + library_dir());
    for (const std::string rate : {"22050", "8000"}) {
        SCOPED_TRACE(rate);
        const ProcessResult player = play(sample, rate, dir_.file("player.wav"), dir_.file("player.trace"));
        ASSERT_EQ(player.exit_code, 0) << player.err;
        const ProcessResult example =
            process_test::run_process(program, {dir_.file("player.trace"), dir_.file("example.wav")}, {});
        EXPECT_EQ(example.exit_code, 0) << example.err;
        EXPECT_GT(process_test::read_wav(dir_.file("player.wav")).samples.size(), 8000u);
        // The same file: both write the plain 44-byte header.
        EXPECT_TRUE(process_test::file_contents(dir_.file("example.wav")) ==
                    process_test::file_contents(dir_.file("player.wav")));
    }
}

TEST_F(LibraryExamples, BlipirqInProcessGivesThePlayersRun) {
    const std::string sample = dir_.write("sweep.raw", sweep());
    const ProcessResult player = play(sample, "11025", dir_.file("player.wav"), dir_.file("player.trace"));
    const auto wav = process_test::read_wav(dir_.file("player.wav")).samples;
    // The static library needs no library path when it runs.
    for (const std::string& linking :
         std::vector<std::string>{"$(pkg-config --libs bliptone) -Wl,-rpath," + library_dir(),
                                  "-L$(pkg-config --variable=libdir bliptone) -Wl,-Bstatic -lbliptone -Wl,-Bdynamic "
                                  "$(pkg-config --static --libs-only-l bliptone | sed 's/-lbliptone//')"}) {
        SCOPED_TRACE(linking);
        const ProcessResult example =
            process_test::run_process(build("play_raw", linking), {sample, "11025", dir_.file("example.wav")}, {});
        EXPECT_EQ(example.out, player.out);
        EXPECT_EQ(example.err, player.err);
        EXPECT_EQ(example.exit_code, player.exit_code);
        EXPECT_GT(wav.size(), 8000u);
        EXPECT_TRUE(process_test::file_contents(dir_.file("example.wav")) ==
                    process_test::file_contents(dir_.file("player.wav")));
    }
    // A failing run ends itself, not the process: its status is the player's.
    const ProcessResult missing =
        process_test::run_process(build("play_raw", "$(pkg-config --libs bliptone) -Wl,-rpath," + library_dir()),
                                  {dir_.file("missing.raw"), "11025", dir_.file("missing.wav")}, {});
    const ProcessResult player_missing =
        play(dir_.file("missing.raw"), "11025", dir_.file("m.wav"), dir_.file("m.trace"));
    EXPECT_EQ(missing.exit_code, 255);
    EXPECT_EQ(missing.err, player_missing.err);
}

TEST_F(LibraryExamples, BlipirqFromPythonGivesThePlayersSound) {
    const std::string sample = dir_.write("sweep.raw", sweep());
    const ProcessResult player = play(sample, "11025", dir_.file("player.wav"), dir_.file("player.trace"));
    std::vector<std::string> environment(kPath);
    if (!kSanitizerFlags.empty()) {
        std::string runtime = shell("cc -print-file-name=libasan.so").out;
        runtime.erase(runtime.find_last_not_of('\n') + 1);
        environment.insert(environment.end(), {"LD_PRELOAD=" + runtime, "ASAN_OPTIONS=detect_leaks=0"});
    }
    const ProcessResult example =
        process_test::run_process("/usr/bin/python3",
                                  {kSource + "/examples/play_raw.py", sample, "11025", dir_.file("python.wav"),
                                   library_dir() + "/libbliptone.so.0"},
                                  environment);
    EXPECT_EQ(example.exit_code, 0) << example.err;
    EXPECT_EQ(example.out.substr(0, player.out.size()), player.out);
    EXPECT_TRUE(process_test::read_wav(dir_.file("python.wav")).samples ==
                process_test::read_wav(dir_.file("player.wav")).samples);
}

}  // namespace
