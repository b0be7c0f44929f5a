// bliptone as a user runs it: the conversion against sox's own, the formats
// libsndfile reads, --split joins, the quality report on signals whose
// figures are known, the progress line on a terminal, and every error.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bliptone_runner.h"
#include "tests/support/process_runner.h"
#include "tests/support/terminal_runner.h"

namespace {

using namespace process_test;
using namespace bliptone_test;

// A file's bytes as unsigned samples.
std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string bytes = file_contents(path);
    return {bytes.begin(), bytes.end()};
}

// ---- The conversion ---------------------------------------------------------

// The resampling runs in jobs joined on the output grid, and the channel is
// held in pieces dropped once no job needs them. 50 s at the rate blipirq
// plays when asked for 14600 Hz: two jobs, the second started where an input
// falls on the output grid. 200 s of mono at about twice its rate (blipirq's
// for 22050 Hz): nine jobs, and far
// more of the channel than is held at once, its sweep repeated every 2 s to
// stay below 3800 Hz, clear of the filters' transition band, where the two
// resamplers differ.
TEST(BliptoneConvert, MatchesSoxWithinTheDither) {
    struct Case {
        int rate_hz, channels, seconds, sweep_seconds;
        const char* asked_rate;
        const char* output_rate;  // what blipirq plays when asked for it
    };
    // 14551 Hz, blipirq's rate asked for 14600 Hz, is a whole number: the
    // same rate given to sox (which reads no more than a few decimals, while
    // both resamplers turn the ratio into steps of their own).
    for (Case c : {Case{44100, 2, 50, 5, "14600", "14551"}, Case{11025, 1, 200, 2, "22050", "21694.2181818"}}) {
        SCOPED_TRACE(c.output_rate);
        TempDir dir;
        size_t period = size_t(c.rate_hz) * c.sweep_seconds;
        std::string input =
            write_wav(dir, "in.wav", c.rate_hz, c.channels, size_t(c.rate_hz) * c.seconds,
                      [&](size_t i, int channel) { return sweep(i % period, c.rate_hz) * (channel == 0 ? 1.0 : 0.5); });
        std::string ours = dir.file("ours.raw"), theirs = dir.file("sox.raw");
        auto result = bliptone({"convert", input, ours, "--rate", c.asked_rate});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        ASSERT_EQ(run_process("/usr/bin/sox",
                              {"-D", input, "-r", c.output_rate, "-c", "1", "-b", "8", "-e", "unsigned-integer", theirs,
                               "rate", "-v"},
                              {"PATH=/usr/bin:/bin"})
                      .exit_code,
                  0);
        auto a = read_bytes(ours), b = read_bytes(theirs);
        ASSERT_NEAR(double(a.size()), double(b.size()), 2);
        ASSERT_GT(a.size(), size_t(1) << 19);
        // Apart from the ends, where the resamplers' filters differ: our
        // dither of ±1 step against sox's rounding (-D: its own dither is
        // random), so 1 step apart, 2 where the resamplers differ by half a
        // step, and about 0.6 on average.
        double energy = 0;
        int most = 0;
        size_t count = std::min(a.size(), b.size());
        for (size_t i = 100; i + 100 < count; ++i) {
            int difference = int(a[i]) - int(b[i]);
            most = std::max(most, std::abs(difference));
            energy += difference * difference;
        }
        EXPECT_LE(most, 2);
        EXPECT_LT(std::sqrt(energy / double(count - 200)), 0.9);
    }
}

// A sound that ends just after one job's outputs, within the input the job
// before reads beyond its own for warm-up: the last job's outputs are kept.
// At 124 times the rate the job before reaches the end of the input before
// the resampler has given all of its own outputs. Asked for 14600 Hz,
// blipirq plays 14551 Hz exactly (divisor 82): the same rate.
TEST(BliptoneConvert, KeepsTheEndOfASoundEndingJustAfterAJob) {
    TempDir dir;
    struct Case {
        size_t frames;
        int file_rate_hz;
        const char* asked_rate;
        double played_rate_hz;
    };
    for (Case c : {Case{(size_t(1) << 19) + 1000, 14551, "14600", 14551},
                   Case{(size_t(1) << 19) + 1000, 8000, "16000", 15909.0933}, Case{43000, 80, "10000", 9943.1833}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " samples asked for " + c.asked_rate + " Hz");
        std::string input = write_wav(dir, "in.wav", c.file_rate_hz, 1, c.frames,
                                      [&](size_t i, int) { return sweep(i % 80, c.file_rate_hz); });
        std::string out = dir.file("out.raw");
        auto result = bliptone({"convert", input, out, "--rate", c.asked_rate});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NEAR(double(read_bytes(out).size()), double(c.frames) * c.played_rate_hz / c.file_rate_hz, 2);
    }
}

// A stop signal during a conversion, here while it waits for the rest of a
// piped sound, ends it as that signal and leaves no sample file, finished or
// not.
TEST(BliptoneConvert, StopSignalLeavesNoFile) {
    TempDir dir;
    auto sound =
        read_bytes(write_wav(dir, "sound.wav", 11025, 1, 11025 * 2, [](size_t i, int) { return sweep(i, 11025); }));
    std::string input = dir.file("in.wav");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    Child child(kBliptone, {"convert", input, dir.file("out.raw")}, {"PATH=/usr/bin:/bin"});
    // The pipe's write end, once bliptone has opened it to read.
    int pipe_end = -1;
    for (int tries = 0; pipe_end < 0 && tries < 1000; ++tries) {
        pipe_end = open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe_end < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(pipe_end, 0);
    fcntl(pipe_end, F_SETFL, 0);
    auto write_all = [&](const uint8_t* bytes, size_t count) {
        for (ssize_t wrote; count > 0; bytes += wrote, count -= size_t(wrote))
            if ((wrote = write(pipe_end, bytes, count)) <= 0) return;
    };
    size_t half = sound.size() / 2;
    write_all(sound.data(), half);
    // The output's temporary file, made once the header is read.
    for (int tries = 0; names_in(dir.path()).size() < 3 && tries < 1000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child.pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(sound.data() + half, sound.size() - half);
    close(pipe_end);
    const Child::Result& result = child.finish();
    EXPECT_EQ(result.stop_signal, SIGINT) << result.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "sound.wav"}));
}

TEST(BliptoneConvert, DitherRepeatsForASeedAndSignedIsTheSameSamples) {
    TempDir dir;
    std::string input = write_wav(dir, "in.wav", 22050, 1, 22050, [](size_t i, int) { return sweep(i, 22050); });
    ASSERT_EQ(bliptone({"convert", input, dir.file("a.raw")}).exit_code, 0);
    ASSERT_EQ(bliptone({"convert", input, dir.file("b.raw")}).exit_code, 0);
    ASSERT_EQ(bliptone({"convert", input, dir.file("c.raw"), "--seed", "7"}).exit_code, 0);
    ASSERT_EQ(bliptone({"convert", input, dir.file("s.raw"), "--signed"}).exit_code, 0);
    auto a = read_bytes(dir.file("a.raw")), s = read_bytes(dir.file("s.raw"));
    EXPECT_EQ(a.size(), 15909u);  // blipirq's rate when asked for 16000 Hz, the default
    EXPECT_EQ(a, read_bytes(dir.file("b.raw")));
    EXPECT_NE(a, read_bytes(dir.file("c.raw")));
    for (uint8_t& byte : s) byte ^= 0x80;
    EXPECT_EQ(a, s);
}

TEST(BliptoneConvert, ChannelChoiceAndStandardInputAndOutput) {
    TempDir dir;
    // Left full positive, right full negative: mix is silence. At 14551 Hz,
    // which blipirq plays exactly when asked for 14600 Hz: not resampled.
    std::string input = write_wav(dir, "in.wav", 14551, 2, 800, [](size_t, int c) { return c == 0 ? 0.5 : -0.5; });
    struct Case {
        const char* channel;
        int centre;
    };
    for (Case c : {Case{"left", 192}, Case{"right", 64}, Case{"mix", 128}}) {
        std::string out = dir.file(std::string(c.channel) + ".raw");
        ASSERT_EQ(bliptone({"convert", input, out, "--channel", c.channel, "--rate", "14600"}).exit_code, 0);
        auto bytes = read_bytes(out);
        ASSERT_EQ(bytes.size(), 800u);
        for (uint8_t byte : bytes) EXPECT_NEAR(byte, c.centre, 1) << c.channel;
    }
    const std::string wav = file_contents(input);
    ASSERT_EQ(
        bliptone({"convert", "-", dir.file("stdin.raw"), "--channel", "left", "--rate", "14600"}, {}, wav).exit_code,
        0);
    EXPECT_EQ(read_bytes(dir.file("stdin.raw")), read_bytes(dir.file("left.raw")));
    auto piped = bliptone({"convert", input, "-", "--channel", "left", "--rate", "14600"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    auto left = read_bytes(dir.file("left.raw"));
    EXPECT_EQ(piped.out, std::string(left.begin(), left.end()));
}

// Debian 12's libsndfile (1.2) reads MP3 and Opus itself, through mpg123 and
// libopus, beside WAV, FLAC and Ogg Vorbis.
TEST(BliptoneConvert, ReadsEveryFormatLibsndfileDoes) {
    TempDir dir;
    struct Format {
        const char* name;
        int format;
        int rate_hz;
    };
    const Format formats[] = {{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
                              {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
                              {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
                              {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100}};
    for (const Format& format : formats) {
        std::string input =
            write_sound(dir, format.name, format.format, format.rate_hz, 2, size_t(format.rate_hz),
                        [&](size_t i, int) { return 0.5 * std::sin(2 * M_PI * 440 * double(i) / format.rate_hz); });
        std::string out = dir.file(std::string(format.name) + ".raw");
        auto result = bliptone({"convert", input, out, "--rate", "11025"});
        ASSERT_EQ(result.exit_code, 0) << format.name << ": " << result.err;
        auto bytes = read_bytes(out);
        EXPECT_NEAR(double(bytes.size()), 11025, 600) << format.name;
        EXPECT_GT(*std::max_element(bytes.begin(), bytes.end()), 180) << format.name;
    }
}

// ---- Playing and the report ---------------------------------------------------

TEST(BliptonePlay, FullScaleSineUsesTheWholeSpanWithoutClipping) {
    TempDir dir;
    std::string input = write_wav(dir, "sine.wav", 44100, 1, 44100,
                                  [](size_t i, int) { return 0.999 * std::sin(2 * M_PI * 441 * double(i) / 44100); });
    Report report = play(dir, input, {"--speaker", "line"});
    ASSERT_EQ(report.result.exit_code, 0) << report.result.err;
    EXPECT_EQ(report.result.out, "");
    EXPECT_NE(report.result.err.find("Quality of the run\n  program   blipirq on 286-12, 16000 Hz asked\n"),
              std::string::npos)
        << report.result.err;
    // The default 16000 Hz asked ticks with divisor 75; automatic volume
    // spans 1 to 73.
    EXPECT_NEAR(json_number(report.json, "played_rate_hz"), 1193182.0 / 75, 0.01);
    EXPECT_NEAR(json_number(report.json, "rate_error"), 0, 1e-6);
    EXPECT_EQ(json_number(report.json, "clipped_share"), 0);
    EXPECT_NE(report.json.find("\"widths_used\": [1, 73], \"widths_span\": [1, 73]"), std::string::npos);
    EXPECT_NEAR(json_number(report.json, "widths_written"), 15909, 2);
    // The line swings over 0.7 of full scale, the carrier's edges beyond it.
    EXPECT_LT(json_number(report.json, "peak_dbfs"), 0);
    EXPECT_GT(json_number(report.json, "peak_dbfs"), -4);
    EXPECT_LT(json_number(report.json, "rms_dbfs"), json_number(report.json, "peak_dbfs") - 3);
    EXPECT_GT(json_number(report.json, "snr_db"), 15);
    EXPECT_LT(json_number(report.json, "gain"), 0);  // a wider pulse is a lower line
    WavContents wav = read_wav(dir.file("out.wav"));
    EXPECT_NEAR(double(wav.frames), 48000, 10);
}

// At delay 10 a 286 period is 28 clocks, and every sample wider than 26 of
// the 1 to 65 of automatic volume fills it: a full-scale sine is above that
// level 0.5 + asin(0.19) / pi of the time.
TEST(BliptonePlay, AFileThatMustClipReportsItsShare) {
    TempDir dir;
    std::string input = write_wav(dir, "sine.wav", 44100, 1, 44100,
                                  [](size_t i, int) { return 0.999 * std::sin(2 * M_PI * 441 * double(i) / 44100); });
    Report report = play(dir, input, {"--program", "blipfar", "--delay", "10"});
    ASSERT_EQ(report.result.exit_code, 0) << report.result.err;
    EXPECT_NEAR(json_number(report.json, "clipped_share"), 0.5 + std::asin(0.19) / M_PI, 0.02);
    EXPECT_EQ(json_number(report.json, "period_widest"), 27);
    EXPECT_EQ(json_number(report.json, "delay"), 10);
}

// A file too long for the memory given plays in parts, said in one line, as
// one run does, with nothing lost or doubled at the joins; --no-split refuses
// it with what fits.
TEST(BliptonePlay, SplitPartsJoinAsOneRun) {
    TempDir dir;
    std::string input = write_wav(dir, "in.wav", 11025, 1, 22050, [](size_t i, int) { return sweep(i, 11025); });
    for (const char* program : {"blipfar", "blipirq"}) {
        SCOPED_TRACE(program);
        std::vector<std::string> options{"--program", program, "--rate",
                                         program == std::string("blipirq") ? "8000" : "11025"};
        // The speaker line itself, for the analysis of the joins.
        Report whole = play(dir, input, options, {"BLIPTONE_SPEAKER=line"});
        ASSERT_EQ(whole.result.exit_code, 0) << whole.result.err;
        WavContents one = read_wav(dir.file("out.wav"));

        std::vector<std::string> no_split(options);
        no_split.push_back("--no-split");
        Report refused = play(dir, input, no_split, {"BLIPTONE_MEMORY=6000"});
        EXPECT_EQ(refused.result.exit_code, 1);
        EXPECT_NE(refused.result.err.find(input + ": 2.0 s is too long for " + program + ": "), std::string::npos)
            << refused.result.err;
        EXPECT_NE(refused.result.err.find("(without --no-split it plays in parts)"), std::string::npos);
        // Too little memory for parts: what fits, rounded down, and what a
        // part needs.
        Report tiny = play(dir, input, options, {"BLIPTONE_MEMORY=64"});
        EXPECT_EQ(tiny.result.exit_code, 1);
        EXPECT_NE(tiny.result.err.find(": 0.0 s fit at "), std::string::npos) << tiny.result.err;
        EXPECT_NE(tiny.result.err.find(", too few to play it in parts (a part needs "), std::string::npos)
            << tiny.result.err;

        // --split, the default, is still taken.
        options.push_back("--split");
        Report parts = play(dir, input, options, {"BLIPTONE_MEMORY=6000", "BLIPTONE_SPEAKER=line"});
        ASSERT_EQ(parts.result.exit_code, 0) << parts.result.err;
        EXPECT_EQ(parts.result.err.rfind("bliptone: " + input + ": 2.0 s is longer than " + program + " holds (", 0),
                  0u)
            << parts.result.err;
        EXPECT_GE(json_number(parts.json, "parts"), 4);
        EXPECT_NE(parts.result.err.find("): played in " + std::to_string(int(json_number(parts.json, "parts"))) +
                                        " parts\nQuality of the run\n"),
                  std::string::npos)
            << parts.result.err;
        EXPECT_EQ(json_number(parts.json, "widths_written"), json_number(whole.json, "widths_written"));
        EXPECT_NEAR(json_number(parts.json, "played_rate_hz"), json_number(whole.json, "played_rate_hz"), 0.1);
        WavContents joined = read_wav(dir.file("out.wav"));
        EXPECT_NEAR(double(joined.frames), double(one.frames), 1);
        // One delay fits the whole joined sound as well as the single run: a
        // gap or a doubled sample at a join would shift all that follows it.
        EXPECT_NEAR(json_number(parts.json, "snr_db"), json_number(whole.json, "snr_db"), 0.5);
        EXPECT_GT(json_number(whole.json, "snr_db"), 10);
    }
}

TEST(BliptonePlay, DelayProgramsWithAFixedVolumeAndSignedSamples) {
    TempDir dir;
    std::string input = write_wav(dir, "in.wav", 11025, 1, 5000, [](size_t i, int) { return sweep(i, 11025); });
    Report report = play(dir, input, {"--program", "blipnear", "--volume", "-4", "--signed", "--cpu", "386dx-33"});
    ASSERT_EQ(report.result.exit_code, 0) << report.result.err;
    EXPECT_NE(report.json.find("\"profile\": \"386dx-33\""), std::string::npos);
    EXPECT_EQ(json_number(report.json, "delay"), 164);
    // Divisor 4: the signed samples' 0 to 255 become widths 1 to 64.
    EXPECT_NE(report.json.find("\"widths_span\": [0, 255]"), std::string::npos);
    EXPECT_LE(json_number(report.json, "peak_dbfs"), 0);
    size_t at = report.json.find("\"widths_used\": [");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(std::atoi(report.json.c_str() + report.json.find(", ", at) + 2), 64);
}

// ---- The delay calculator ---------------------------------------------------

TEST(BliptoneDelay, PrintsTheDelayAndTheTable) {
    auto result = bliptone({"delay", "--program", "blipfar", "--cpu", "286-12", "--rate", "11025"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "blipfar on 286-12: delay 60 plays 11059.91 Hz (+0.317 % from 11025 Hz)\n");
    result = bliptone({"delay", "--program", "blipnear", "--cpu", "286-12", "--rate", "22050"});
    EXPECT_NE(result.out.find("loud samples clip"), std::string::npos) << result.out;
    result = bliptone({"delay", "--table"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("286-12     11025 Hz   60 (11059.9 Hz)      65 (11080.3 Hz)      10946.6 Hz"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("286-12     17937.2 Hz (delay 34)"), std::string::npos) << result.out;
}

// ---- The progress line ---------------------------------------------------------

TEST(BliptoneProgress, DrawnOnATerminalAndClearedAtTheEnd) {
    TempDir dir;
    std::string input = write_wav(dir, "in.wav", 11025, 1, 27563, [](size_t i, int) { return sweep(i, 11025); });
    terminal_test::TerminalRun run(kBliptone, {"play", input}, dir.path(), {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.wait_for_output("\rbliptone: playing 0:00 / 0:02"));
    EXPECT_TRUE(run.wait_for_output("\rbliptone: playing 0:01 / 0:02"));
    auto ending = run.wait_for_end();
    EXPECT_EQ(ending.exit_code, 0);
    EXPECT_NE(run.output().find("\r\x1b[KQuality of the run"), std::string::npos);
    auto lines = run.screen().lines();
    EXPECT_EQ(lines.front(), "Quality of the run");

    terminal_test::TerminalRun quiet(kBliptone, {"play", input, "--quiet"}, dir.path(), {"SDL_AUDIODRIVER=dummy"});
    quiet.wait_for_end();
    EXPECT_EQ(quiet.output().find("playing"), std::string::npos);
    // Not a terminal: nothing drawn.
    auto piped = bliptone({"play", input});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err.find("playing"), std::string::npos);
}

// A stop signal during playback ends bliptone as that signal, its work
// directory removed.
TEST(BliptoneProgress, StopSignalEndsThePlaybackAndLeavesNothing) {
    TempDir dir;
    std::string input = write_wav(dir, "in.wav", 11025, 1, 11025 * 5, [](size_t i, int) { return sweep(i, 11025); });
    std::string work = dir.file("work");
    mkdir(work.c_str(), 0700);
    terminal_test::TerminalRun run(kBliptone, {"play", input}, dir.path(), {"SDL_AUDIODRIVER=dummy", "TMPDIR=" + work});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("bliptone: playing 0:00 / "));
    kill(run.pid(), SIGTERM);
    auto ending = run.wait_for_end();
    EXPECT_EQ(ending.signal_number, SIGTERM);
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

// ---- Errors -----------------------------------------------------------------

TEST(BliptoneErrors, OneLineNamingTheFileAndTheReason) {
    TempDir dir;
    std::string text = dir.file("notes.txt");
    std::ofstream(text) << "not a sound\n";
    std::string sound = write_wav(dir, "in.wav", 11025, 1, 1000, [](size_t i, int) { return sweep(i, 11025); });
    mkdir(dir.file("folder").c_str(), 0700);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"play", text}, 1, text + ": not a sound file libsndfile reads (Format not recognised.)"},
        {{"play", dir.file("missing.wav")}, 1, dir.file("missing.wav") + ": cannot open: No such file or directory"},
        {{"play", dir.file("folder")}, 1, dir.file("folder") + ": is a directory, not a sound file"},
        {{"play", sound, "--rate", "24000"}, 2, "--rate: blipirq plays 1000 to 23999 Hz, not 24000 Hz"},
        {{"play", sound, "--rate", "999"}, 2, "--rate: blipirq plays 1000 to 23999 Hz, not 999 Hz"},
        {{"play", sound, "--program", "blipfar", "--cpu", "8088-4.77", "--rate", "22050"},
         2,
         "--rate: blipfar on 8088-4.77 plays at most 12494.0 Hz (delay 1), not 22050 Hz"},
        {{"play", sound, "--cpu", "8088-4.77"}, 2, "blipirq needs an 80286 or later, and 8088-4.77 is not one"},
        {{"play", sound, "--delay", "40"}, 2, "--delay: blipirq takes a rate (--rate), not a delay"},
        {{"play", sound, "--volume", "3"}, 2, "--volume: blipirq always scales automatically"},
        {{"play", sound, "--program", "blipbox"}, 2, "--program blipbox: expected blipirq, blipfar or blipnear"},
        {{"play", sound, "--channel", "centre"}, 2, "--channel centre: expected left, right or mix"},
        {{"play", sound, "--rate", "fast"}, 2, "--rate fast: expected a rate from 1 to 1000000 Hz"},
        {{"play", sound, "--loud"}, 2, "--loud: unknown option"},
        {{"play", sound, "-o", sound}, 1, sound + ": is the input file; it is never written over"},
        // Outputs are made before the run: nothing is played or reported.
        // An output that cannot be made has the players' status for it.
        {{"play", sound, "-o", dir.file("none/x.wav")},
         3,
         dir.file("none/x.wav") + ": cannot write: No such file or directory"},
        {{"play", sound, "-o", dir.file("x.wav"), "--report-json", dir.file("none/r.json")},
         3,
         dir.file("none/r.json") + ": cannot write: No such file or directory"},
        {{"play", sound, "-o", dir.file("x.wav"), "--report-json", dir.file("./x.wav")},
         2,
         "-o and --report-json name the same file"},
        {{"convert", sound, sound}, 1, sound + ": is the input file; it is never written over"},
        {{"play"}, 2, "play takes one sound file (or - for standard input)"},
        {{"convert", sound, dir.file("x.raw"), "--split"}, 2, "--split: not an option of convert"},
        {{"delay", "--rate", "11025", "-o", "x.wav"}, 2, "-o: not an option of delay"},
    };
    for (const Case& c : cases) {
        auto result = bliptone(c.arguments);
        EXPECT_EQ(result.exit_code, c.status) << c.message;
        EXPECT_EQ(result.err, "bliptone: " + c.message + "\n");
    }
    auto piped = bliptone({"convert", "-", dir.file("x.raw")}, {}, "not a sound\n");
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.err.rfind("bliptone: standard input: not a sound file libsndfile reads (", 0), 0u) << piped.err;
    // The input is as it was.
    EXPECT_EQ(read_wav(sound).frames, 1000);
}

// As the players: without a sound device one notice, and the run goes on.
TEST(BliptoneErrors, NoSoundDeviceIsANoticeAndTheRunGoesOn) {
    TempDir dir;
    std::string sound = write_wav(dir, "in.wav", 11025, 1, 1000, [](size_t i, int) { return sweep(i, 11025); });
    auto result = bliptone({"play", sound, "-o", dir.file("out.wav"), "--live"}, {"SDL_AUDIODRIVER=nosuch"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.rfind("bliptone: no sound device (", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("): the sound is not played\nQuality of the run\n"), std::string::npos);
    EXPECT_GT(read_wav(dir.file("out.wav")).frames, 0);
}

}  // namespace
