// The machine settings a player refuses: each bad value of each BLIPTONE_*
// variable ends the run before the program starts, with status 2, one line
// naming the variable and what it takes, and nothing written.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process_runner.h"

namespace {

using namespace process_test;

struct Refusal {
    std::string setting;   // NAME=value
    std::string expected;  // after "NAME=value: "
};

const std::string kMemoryRange = "expected a whole number from 0 to 544508";
const std::string kRateRange = "expected a whole number from 8000 to 192000";
const std::string kOutputKinds = "expected none, live, a file name ending in .wav, or a pipe or device";

const std::vector<Refusal> kRefusals{
    {"BLIPTONE_CPU=z80", "expected one of 8088-4.77, 286-12, 386dx-33, 486dx2-66"},
    {"BLIPTONE_CPU=", "expected one of 8088-4.77, 286-12, 386dx-33, 486dx2-66"},
    {"BLIPTONE_CPU=286-12 ", "expected one of 8088-4.77, 286-12, 386dx-33, 486dx2-66"},
    {"BLIPTONE_MEMORY=544509", kMemoryRange},
    {"BLIPTONE_MEMORY=-1", kMemoryRange},
    {"BLIPTONE_MEMORY=64k", kMemoryRange},
    {"BLIPTONE_MEMORY=", kMemoryRange},
    {"BLIPTONE_MEMORY=18446744073709551616", kMemoryRange},  // past 64 bits
    {"BLIPTONE_OUTPUT=out.mp3", kOutputKinds},
    {"BLIPTONE_OUTPUT=.wav", kOutputKinds},  // an extension and no name
    {"BLIPTONE_OUTPUT=.WAV", kOutputKinds},
    {"BLIPTONE_OUTPUT=no-such-folder/.wav", kOutputKinds},  // a hidden file's name alone
    {"BLIPTONE_OUTPUT=wav", kOutputKinds},
    {"BLIPTONE_OUTPUT=out.wav.txt", kOutputKinds},
    {"BLIPTONE_OUTPUT=LIVE", kOutputKinds},
    {"BLIPTONE_OUTPUT=", kOutputKinds},
    {"BLIPTONE_RATE=7999", kRateRange},
    {"BLIPTONE_RATE=192001", kRateRange},
    {"BLIPTONE_RATE=48000Hz", kRateRange},  // a number with text after it
    {"BLIPTONE_RATE=48000 ", kRateRange},
    {"BLIPTONE_RATE= 48000", kRateRange},
    {"BLIPTONE_RATE=+48000", kRateRange},
    {"BLIPTONE_RATE=48e3", kRateRange},
    {"BLIPTONE_RATE=", kRateRange},
    {"BLIPTONE_SPEAKER=Cone", "expected line or cone"},
    {"BLIPTONE_SPEAKER=", "expected line or cone"},
    {"BLIPTONE_READ_LIMIT=0", "expected a whole number from 1 to 65534"},
    {"BLIPTONE_READ_LIMIT=65535", "expected a whole number from 1 to 65534"},
    {"BLIPTONE_READ_FAIL_AFTER=4294967296", "expected a whole number from 0 to 4294967295"},
    {"BLIPTONE_READ_FAIL_AFTER=10 bytes", "expected a whole number from 0 to 4294967295"},
};

TEST(Settings, EachBadSettingIsRefusedBeforeTheProgramStarts) {
    TempDir folder;
    const std::string file = folder.write("tone.raw", std::vector<uint8_t>(2000, 200));
    const std::string trace = folder.file("trace.txt");
    for (const Player* player : kAllPlayers) {
        for (const Refusal& refusal : kRefusals) {
            SCOPED_TRACE(std::string(player->program) + " " + refusal.setting);
            // The refused setting first: of two same names the first counts.
            const ProcessResult result =
                run_process(program_path(player->program), {file, "40"},
                            {refusal.setting, "BLIPTONE_OUTPUT=none", "BLIPTONE_TRACE=" + trace});
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      std::string(player->program) + ": " + refusal.setting + ": " + refusal.expected + "\n");
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_FALSE(std::filesystem::exists(trace));
            std::filesystem::remove(trace);  // so that one fault shows in one case
        }
    }
}

// The edges of each range, and the names that are taken, start the program.
TEST(Settings, TheValuesAtTheEdgesAreTaken) {
    TempDir folder;
    const std::string file = folder.write("tone.raw", std::vector<uint8_t>(2000, 200));
    const std::vector<std::vector<std::string>> accepted{
        {"BLIPTONE_MEMORY=0"},  // too little for the file: the program's own error
        {"BLIPTONE_MEMORY=544508"},
        {"BLIPTONE_RATE=8000", "BLIPTONE_OUTPUT=" + folder.file("a.wav")},
        {"BLIPTONE_RATE=192000", "BLIPTONE_OUTPUT=" + folder.file("b.WAV")},
        {"BLIPTONE_OUTPUT=" + folder.file("x.wav")},
        {"BLIPTONE_OUTPUT=/dev/null"},  // a device needs no extension
        {"BLIPTONE_SPEAKER=line"},
        {"BLIPTONE_READ_LIMIT=1"},
        {"BLIPTONE_READ_LIMIT=65534"},
        {"BLIPTONE_READ_FAIL_AFTER=4294967295"},
        {"BLIPTONE_CPU=8088-4.77"},
    };
    for (const std::vector<std::string>& settings : accepted) {
        SCOPED_TRACE(settings.front());
        std::vector<std::string> environment(settings);
        environment.push_back("BLIPTONE_OUTPUT=none");
        const ProcessResult result = run_process(program_path("blipfar"), {file, "40"}, environment);
        EXPECT_EQ(result.out.rfind(banner(kBlipfar), 0), 0u) << result.out;
        EXPECT_NE(result.exit_code, 2) << result.err;
    }
}

}  // namespace
