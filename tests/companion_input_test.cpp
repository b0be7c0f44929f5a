// What bliptone takes in: headerless 8-bit files as the players take them
// (--raw), float samples that are not numbers or far beyond full scale,
// files whose own rate no player plays, standard input that never ends, and
// damaged MP3 files, whose decoder's own notes must not reach the user.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/bliptone_runner.h"

namespace {

using namespace bliptone_test;

// bliptone through the shell, for redirections and limits.
ProcessResult shell(const std::string& command) {
    return run_process("/bin/sh", {"-c", command}, bliptone_environment({}));
}

// A file's bytes as unsigned samples.
std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string bytes = file_contents(path);
    return {bytes.begin(), bytes.end()};
}

std::string write_float_wav(const TempDir& dir, const std::string& name, int rate_hz, const std::vector<float>& sound,
                            int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = format;
    std::string path = dir.file(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, sound.data(), sf_count_t(sound.size()));
    sf_close(file);
    return path;
}

std::vector<float> sine(size_t count, int rate_hz, double hz = 440, double level = 0.5) {
    std::vector<float> sound(count);
    for (size_t i = 0; i < count; ++i) sound[i] = float(level * std::sin(2 * M_PI * hz * double(i) / rate_hz));
    return sound;
}

// Bytes of a swept tone, as a player's sample file holds them.
std::vector<uint8_t> raw_sweep(size_t count, bool signed_samples) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(std::lround(127.5 + 100 * std::sin(0.001 * double(i) * double(i) / 400)) ^
                           (signed_samples ? 0x80 : 0));
    return bytes;
}

// Asked for 14600 Hz, blipirq plays 14551 Hz exactly (divisor 82): a raw
// file of that rate is played as it is, byte for byte, without dither.
TEST(BliptoneRaw, AtThePlayersOwnRateTheBytesAreTheFilesOwn) {
    TempDir dir;
    struct Case {
        bool signed_samples;
        int channels;
    };
    for (Case c : {Case{false, 1}, Case{true, 1}, Case{false, 2}}) {
        SCOPED_TRACE(std::to_string(c.channels) + (c.signed_samples ? " signed" : " unsigned"));
        std::vector<uint8_t> bytes = raw_sweep(4000 * size_t(c.channels), c.signed_samples);
        std::string input = dir.write("in.raw", bytes);
        std::vector<std::string> arguments{
            "convert", input,        dir.file("out.raw"),       "--raw", "14551", "--rate", "14600", "--channel",
            "left",    "--channels", std::to_string(c.channels)};
        if (c.signed_samples) arguments.push_back("--signed");
        auto result = bliptone(arguments);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::vector<uint8_t> first;  // the players play the first of each pair
        for (size_t i = 0; i < bytes.size(); i += size_t(c.channels)) first.push_back(bytes[i]);
        EXPECT_EQ(read_bytes(dir.file("out.raw")), first);
    }
    // The same sample file from standard input.
    std::vector<uint8_t> bytes = raw_sweep(4000, false);
    auto piped = bliptone({"convert", "-", "-", "--raw", "14551", "--rate", "14600", "-q"}, {},
                          std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, std::string(bytes.begin(), bytes.end()));
}

// Played through bliptone, the raw file sounds as the player run on it
// directly: bliptone's sound, from the first width on, is a stretch of the
// player's own rendering, sample for sample.
TEST(BliptoneRaw, PlayedAsThePlayerPlaysIt) {
    TempDir dir;
    for (bool signed_samples : {false, true}) {
        SCOPED_TRACE(signed_samples ? "signed" : "unsigned");
        std::string input = dir.write("in.raw", raw_sweep(6000, signed_samples));
        std::vector<std::string> arguments{
            "play", input, "--raw", "14551", "--rate", "14600", "-q", "-o", dir.file("ours.wav")};
        std::vector<std::string> player{input, "14600"};
        if (signed_samples) {
            arguments.push_back("--signed");
            player.push_back("/S");
        }
        auto ours = bliptone(arguments);
        ASSERT_EQ(ours.exit_code, 0) << ours.err;
        auto theirs = run_process(program_path("blipirq"), player, {"BLIPTONE_OUTPUT=" + dir.file("theirs.wav")});
        ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
        std::vector<int16_t> a = read_wav(dir.file("ours.wav")).samples, b = read_wav(dir.file("theirs.wav")).samples;
        ASSERT_GT(a.size(), 15000u);  // 6000 samples at 14551 Hz, rendered at 48 kHz
        EXPECT_NE(std::search(b.begin(), b.end(), a.begin(), a.end()), b.end());
    }
}

TEST(BliptoneRaw, ARawFileWithoutItsRateGetsAHint) {
    TempDir dir;
    std::string input = dir.write("voice.RAW", raw_sweep(100, false));
    for (std::vector<std::string> arguments : {std::vector<std::string>{"play", input, "-o", dir.file("out.wav")},
                                               std::vector<std::string>{"convert", input, dir.file("out.raw")}}) {
        auto result = bliptone(arguments);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "bliptone: " + input +
                      ": a raw file: give its rate with --raw RATE (and --signed, --channels 2 as it holds)\n");
    }
}

// NaN and infinity have no level: refused, naming the file and where; finite
// samples however large clip to full scale.
TEST(BliptoneSamples, NotANumberIsRefusedAndHugeOnesClip) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* said;
    };
    for (Case c : {Case{nan, "NaN"}, Case{inf, "infinity"}, Case{-inf, "infinity"}}) {
        std::vector<float> sound = sine(22050, 11025);
        sound[11025 + 5512] = c.value;
        std::string input = write_float_wav(dir, "nan.wav", 11025, sound);
        for (std::vector<std::string> arguments : {std::vector<std::string>{"play", input, "-o", dir.file("out.wav")},
                                                   std::vector<std::string>{"convert", input, dir.file("out.raw")}}) {
            auto result = bliptone(arguments);
            EXPECT_EQ(result.exit_code, 1) << arguments[0];
            EXPECT_EQ(result.err, "bliptone: " + input + ": holds a sample that is not a number (" + c.said +
                                      ") at 1.500 s; bliptone plays finite samples only\n");
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.raw")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    }
    // A square wave of ±1e12 at the rate played: full scale, every byte.
    std::vector<float> square(2000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 1e12f : -1e12f;
    std::string input = write_float_wav(dir, "square.wav", 14551, square);
    auto result = bliptone({"convert", input, dir.file("square.raw"), "--rate", "14600", "-q"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<uint8_t> bytes = read_bytes(dir.file("square.raw"));
    ASSERT_EQ(bytes.size(), square.size());
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], square[i] > 0 ? 255 : 0) << i;
}

// A file's own rate is the file's: one no resampler takes is the input's
// fault (status 1), named as the file's; one below a player's rates is
// played at the slowest rate the player plays.
TEST(BliptoneSamples, AFilesOwnRate) {
    TempDir dir;
    std::string fast = write_float_wav(dir, "fast.wav", 1000000000, sine(1000, 1000000000, 1e6));
    auto refused = bliptone({"convert", fast, dir.file("x.raw")});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "bliptone: " + fast +
                               ": its own rate of 1000000000 Hz is not one bliptone resamples (1 to 1000000 Hz)\n");
    std::string slow = write_float_wav(dir, "slow.wav", 1, sine(4, 1, 0.25));
    auto played = bliptone({"play", slow, "-o", dir.file("slow-out.wav"), "-q"});
    EXPECT_EQ(played.exit_code, 0) << played.err;
    auto converted = bliptone({"convert", slow, dir.file("slow.raw")});
    EXPECT_EQ(converted.exit_code, 0);
    EXPECT_EQ(converted.err, "bliptone: " + dir.file("slow.raw") + ": samples for 999.3 Hz; play it with: blipirq " +
                                 dir.file("slow.raw") + " 1000\n");
    EXPECT_NEAR(double(read_bytes(dir.file("slow.raw")).size()), 4 * 999.3, 2);
}

// A header may claim any length: a FLAC file of one second whose stream
// info says 2^36 - 1 samples converts its second. (The conversion's jobs are
// planned as they are taken: planning the header's 65536 of them at the
// start took 23 s here, against 0.02 s; no test asserts on time.)
TEST(BliptoneSamples, AHeaderClaimingFarMoreThanTheFileHolds) {
    TempDir dir;
    std::string honest =
        write_float_wav(dir, "honest.flac", 44100, sine(44100, 44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::vector<uint8_t> bytes = read_bytes(honest);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
    // STREAMINFO's 36-bit count of samples: the low half of byte 21, 22 to 25.
    bytes[21] |= 0x0F;
    std::fill(bytes.begin() + 22, bytes.begin() + 26, 0xFF);
    std::string claiming = dir.write("claiming.flac", bytes);
    auto result = bliptone({"convert", claiming, dir.file("out.raw"), "-q"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NEAR(double(read_bytes(dir.file("out.raw")).size()), 15909, 2);
}

// Standard input that is a file is read in place; one that is not is held
// up to a bound, and running out of memory is one line and status 1.
TEST(BliptoneStandardInput, BoundedWhateverComes) {
    TempDir dir;
    std::string input = write_float_wav(dir, "in.wav", 11025, sine(11025, 11025), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    auto from_file = shell(kBliptone + " convert - " + dir.file("a.raw") + " -q < " + input);
    EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
    ASSERT_EQ(bliptone({"convert", input, dir.file("b.raw"), "-q"}).exit_code, 0);
    EXPECT_EQ(read_bytes(dir.file("a.raw")), read_bytes(dir.file("b.raw")));

    auto endless = shell(kBliptone + " convert - " + dir.file("z.raw") + " < /dev/zero");
    EXPECT_EQ(endless.exit_code, 1);
    EXPECT_EQ(endless.err, "bliptone: standard input: more than the 512 MiB held of standard input that is not a "
                           "file; give the file's name, or < FILE\n");
    // The sanitizers' shadow memory does not start under a limit.
    if (std::getenv("ASAN_OPTIONS") != nullptr) GTEST_SKIP() << "no address-space limit under the sanitizers";
    for (const char* command : {" convert - ", " play - -o "}) {
        std::string output = dir.file(command[1] == 'p' ? "z.wav" : "z.raw");
        auto limited = shell("ulimit -v 300000; exec " + kBliptone + command + output + " < /dev/zero");
        EXPECT_EQ(limited.exit_code, 1) << command;
        EXPECT_EQ(limited.err, "bliptone: out of memory\n") << command;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.raw")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.wav")));
}

// libmpg123 notes damaged frames on standard error itself; bliptone says
// nothing of a frame it can decode past.
TEST(BliptoneSamples, DamagedMp3SaysNothingOfItsFrames) {
    TempDir dir;
    std::string input =
        write_float_wav(dir, "in.mp3", 44100, sine(44100 * 3, 44100), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    std::vector<uint8_t> bytes = read_bytes(input);
    ASSERT_GT(bytes.size(), 10000u);
    // Frames' sync words broken in the middle of the file.
    for (size_t at = bytes.size() / 3; at < 2 * bytes.size() / 3; at += 1500)
        std::fill(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 40), 0xFF);
    std::string damaged = dir.write("damaged.mp3", bytes);
    auto result = bliptone({"convert", damaged, dir.file("out.raw")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "bliptone: " + dir.file("out.raw") + ": samples for 15909.1 Hz; play it with: blipirq " +
                              dir.file("out.raw") + " 16000\n");
}

}  // namespace
