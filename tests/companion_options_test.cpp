// bliptone's command line as a user meets it: --help, --version and
// --opt=value; every bad option line refused with one line naming the option
// and what it takes; -q; the machine's settings through bliptone; and
// convert making the file a player takes at the rate it prints.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/bliptone_runner.h"

namespace {

using namespace bliptone_test;

// A second of a 440 Hz tone at rate_hz, mono 16-bit.
std::string tone_wav(const TempDir& dir, const std::string& name, int rate_hz) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::string path = dir.file(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<float> sound(static_cast<size_t>(rate_hz));
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate_hz));
    sf_writef_float(file, sound.data(), sf_count_t(sound.size()));
    sf_close(file);
    return path;
}

size_t file_size(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? size_t(file.tellg()) : 0;
}

TEST(BliptoneCommand, HelpVersionAndValuesAfterEquals) {
    auto version = bliptone({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "bliptone 0.1\n");
    for (const char* command : {"play", "convert", "delay"}) {
        for (const char* help : {"--help", "-h"}) {
            // Help wins over the rest of the line, as with getopt's tools.
            auto result = bliptone({command, "in.wav", help, "--loud"});
            EXPECT_EQ(result.exit_code, 0) << command << " " << help;
            EXPECT_EQ(result.out.rfind(std::string("Usage: bliptone ") + command, 0), 0u) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    auto spaced = bliptone({"delay", "--program", "blipfar", "--cpu", "386dx-33", "--rate", "11025"});
    auto joined = bliptone({"delay", "--program=blipfar", "--cpu=386dx-33", "--rate=11025"});
    EXPECT_EQ(spaced.exit_code, 0) << spaced.err;
    EXPECT_EQ(joined.out, spaced.out);
    EXPECT_EQ(joined.exit_code, 0);
}

// Each bad line ends with status 2 and one line naming the option as given
// and what it takes; a number is checked in its own type and range before
// anything narrows it.
TEST(BliptoneCommand, BadOptionLinesNameTheOptionAndTheRange) {
    TempDir dir;
    std::string sound = tone_wav(dir, "in.wav", 11025);
    const std::string rates = "expected a rate from 1 to 1000000 Hz";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"play", sound, "--rate", "nan"}, "--rate nan: " + rates},
        {{"play", sound, "--rate=inf"}, "--rate inf: " + rates},
        {{"play", sound, "--program", "blipfar", "--rate", "-inf"}, "--rate -inf: " + rates},
        {{"play", sound, "--rate", "4294978321"}, "--rate 4294978321: " + rates},
        {{"play", sound, "--rate", "0"}, "--rate 0: " + rates},
        {{"play", sound, "--rate", "11025x"}, "--rate 11025x: " + rates},
        {{"delay", "--rate", "nan"}, "--rate nan: " + rates},
        {{"delay", "--program", "blipfar", "--rate", "500000"},
         "--rate: blipfar on 286-12 plays at most 85106.4 Hz (delay 1), not 500000 Hz"},
        {{"convert", sound, dir.file("x.raw"), "--rate", "500"}, "--rate: blipirq plays 1000 to 23999 Hz, not 500 Hz"},
        {{"convert", sound, dir.file("x.raw"), "--rate", "100000"},
         "--rate: blipirq plays 1000 to 23999 Hz, not 100000 Hz"},
        {{"play", sound, "--program", "blipfar", "--volume", "65536"},
         "--volume 65536: expected auto or a whole number from -32768 to 32767"},
        {{"play", sound, "--program", "blipfar", "--volume", "-2147483648"},
         "--volume -2147483648: expected auto or a whole number from -32768 to 32767"},
        {{"play", sound, "--program", "blipfar", "--volume", "loud"},
         "--volume loud: expected auto or a whole number from -32768 to 32767"},
        {{"play", sound, "--program", "blipfar", "--delay", "0"}, "--delay 0: expected a delay from 1 to 32767"},
        {{"play", sound, "--program", "blipnear", "--delay=40000"}, "--delay 40000: expected a delay from 1 to 32767"},
        {{"play", sound, "--program", "blipnear", "--delay", "4294967336"},
         "--delay 4294967336: expected a delay from 1 to 32767"},
        {{"play", sound, "--seed", "-1"}, "--seed -1: expected a whole number from 0 to 18446744073709551615"},
        {{"play", sound, "--seed", "18446744073709551616"},
         "--seed 18446744073709551616: expected a whole number from 0 to 18446744073709551615"},
        {{"play", sound, "--raw", "0"}, "--raw 0: expected a rate from 1 to 1000000 Hz"},
        {{"play", sound, "--raw", "8000", "--channels", "3"}, "--channels 3: expected 1 or 2"},
        {{"play", sound, "--channels", "2"}, "--channels: only with --raw (a sound file says its own channels)"},
        {{"play", sound, "--cpu", "486"}, "--cpu 486: expected one of 8088-4.77, 286-12, 386dx-33, 486dx2-66"},
        {{"convert", sound, dir.file("x.raw"), "--cpu=486"},
         "--cpu 486: expected one of 8088-4.77, 286-12, 386dx-33, 486dx2-66"},
        {{"play", sound, "--speaker", "horn"}, "--speaker horn: expected line or cone"},
        {{"play", sound, "--channel=centre"}, "--channel centre: expected left, right or mix"},
        {{"play", sound, "--signed=yes"}, "--signed: takes no value"},
        {{"play", sound, "--rate"}, "--rate: a value must follow"},
        {{"play", sound, "--loud=3"}, "--loud: unknown option"},
        {{"delay", "--rate", "11025", "--raw", "8000"}, "--raw: not an option of delay"},
    };
    for (const Case& c : cases) {
        auto result = bliptone(c.arguments);
        EXPECT_EQ(result.exit_code, 2) << c.message;
        EXPECT_EQ(result.err, "bliptone: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
    }
    // A setting of the environment is still named as the variable.
    auto variable = bliptone({"play", sound}, {"BLIPTONE_CPU=z80"});
    EXPECT_EQ(variable.exit_code, 2);
    EXPECT_EQ(variable.err, "bliptone: BLIPTONE_CPU=z80: expected one of 8088-4.77, 286-12, 386dx-33, 486dx2-66\n");
}

TEST(BliptoneCommand, QuietIsSilentButForErrors) {
    TempDir dir;
    std::string sound = tone_wav(dir, "in.wav", 11025);
    // No device, a misspelt setting, the report: none of them said.
    auto played = bliptone({"play", sound, "-q", "--live", "-o", dir.file("out.wav")},
                           {"SDL_AUDIODRIVER=nosuch", "BLIPTONE_SPEKER=line"});
    EXPECT_EQ(played.exit_code, 0);
    EXPECT_EQ(played.err, "");
    EXPECT_GT(read_wav(dir.file("out.wav")).frames, 0);
    auto converted = bliptone({"convert", sound, dir.file("x.raw"), "--quiet"});
    EXPECT_EQ(converted.exit_code, 0);
    EXPECT_EQ(converted.err, "");
    auto failed = bliptone({"play", dir.file("missing.wav"), "-q"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "bliptone: " + dir.file("missing.wav") + ": cannot open: No such file or directory\n");
}

// The players' settings reach them through bliptone; a misspelt one is
// warned of once, as the players warn, and BLIPTONE_OUTPUT's WAV is -o.
TEST(BliptoneCommand, MachineSettingsThroughBliptone) {
    TempDir dir;
    std::string sound = tone_wav(dir, "in.wav", 11025);
    auto misspelt = bliptone({"play", sound, "-o", dir.file("a.wav")}, {"BLIPTONE_SPEKER=line"});
    EXPECT_EQ(misspelt.exit_code, 0) << misspelt.err;
    const std::string warning = "bliptone: unknown setting BLIPTONE_SPEKER ignored; the settings are ";
    EXPECT_EQ(misspelt.err.rfind(warning, 0), 0u) << misspelt.err;
    EXPECT_EQ(misspelt.err.find("BLIPTONE_SPEKER", warning.size()), std::string::npos) << misspelt.err;
    // Errors come before notices: a line that is refused says only why.
    auto refused = bliptone({"play", sound, "--rate", "500"}, {"BLIPTONE_SPEKER=line"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "bliptone: --rate: blipirq plays 1000 to 23999 Hz, not 500 Hz\n");

    std::string named = dir.file("named.wav");
    auto output = bliptone({"play", sound, "--report-json", dir.file("r.json")}, {"BLIPTONE_OUTPUT=" + named});
    EXPECT_EQ(output.exit_code, 0) << output.err;
    EXPECT_GT(read_wav(named).frames, 0);
    // none: nothing live, so no device is looked for.
    auto none = bliptone({"play", sound}, {"BLIPTONE_OUTPUT=none", "SDL_AUDIODRIVER=nosuch"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.err.rfind("Quality of the run\n", 0), 0u) << none.err;
    // -o wins over it.
    auto both = bliptone({"play", sound, "-o", dir.file("o.wav")}, {"BLIPTONE_OUTPUT=" + dir.file("other.wav")});
    EXPECT_EQ(both.exit_code, 0);
    EXPECT_GT(read_wav(dir.file("o.wav")).frames, 0);
    EXPECT_EQ(file_size(dir.file("other.wav")), 0u);
    // The speaker model of --speaker and of the variable are one: the same sound.
    bliptone({"play", sound, "-o", dir.file("line1.wav"), "--speaker", "line"});
    bliptone({"play", sound, "-o", dir.file("line2.wav")}, {"BLIPTONE_SPEAKER=line"});
    EXPECT_EQ(read_wav(dir.file("line1.wav")).samples, read_wav(dir.file("line2.wav")).samples);
    EXPECT_NE(read_wav(dir.file("line1.wav")).samples, read_wav(dir.file("a.wav")).samples);
}

// convert makes a sample file for the rate the player really plays, says
// which command plays it, and that player takes it.
TEST(BliptoneCommand, ConvertForAProgramSaysHowToPlayIt) {
    TempDir dir;
    std::string sound = tone_wav(dir, "music.wav", 44100);
    struct Case {
        std::vector<std::string> options;
        const char* program;
        std::vector<std::string> player_arguments;  // after the file's name
        std::vector<std::string> settings;
        const char* said;  // after "OUT: "
        size_t bytes;
    };
    const Case cases[] = {
        // The file's 44100 Hz is no player's: play's default, 16000 asked of blipirq.
        {{}, "blipirq", {"16000"}, {}, "samples for 15909.1 Hz; play it with: blipirq OUT 16000", 15909},
        {{"--rate", "8000", "--signed"},
         "blipirq",
         {"8000", "/S"},
         {},
         "samples for 7954.5 Hz; play it with: blipirq OUT 8000 /S",
         7954},
        {{"--program", "blipfar", "--delay", "40"},
         "blipfar",
         {"40"},
         {},
         "samples for 15686.3 Hz; play it with: blipfar OUT 40",
         15686},
        {{"--program=blipnear", "--cpu", "386dx-33"},
         "blipnear",
         {"112"},
         {"BLIPTONE_CPU=386dx-33"},
         "samples for 15972.9 Hz; play it with: BLIPTONE_CPU=386dx-33 blipnear OUT 112",
         15973},
    };
    for (const Case& c : cases) {
        std::string out = dir.file("mu.raw");
        std::vector<std::string> arguments{"convert", sound, out};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto result = bliptone(arguments);
        std::string said = c.said;
        said.replace(said.find("OUT"), 3, out);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "bliptone: " + out + ": " + said + "\n");
        EXPECT_NEAR(double(file_size(out)), double(c.bytes), 1) << said;
        std::vector<std::string> player{out};
        player.insert(player.end(), c.player_arguments.begin(), c.player_arguments.end());
        std::vector<std::string> settings(c.settings);
        settings.push_back("BLIPTONE_OUTPUT=none");
        auto run = run_process(program_path(c.program), player, settings);
        EXPECT_EQ(run.exit_code, 0) << said << ": " << run.err;
        EXPECT_NE(run.out.find("Playing sample..."), std::string::npos) << run.out;
    }
}

}  // namespace
