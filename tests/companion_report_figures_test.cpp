// The quality report's figures as a user gets them from `bliptone play`,
// against measures taken here on its WAV output: a tone's SINAD by a sine
// fit, the speaker models on a speech-like sound, digital silence.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "companion/core/setting_comparison.h"
#include "machine/cpu_profiles.h"
#include "tests/support/bliptone_runner.h"

namespace {

using namespace bliptone_test;

ProcessResult run(const std::string& path, const std::vector<std::string>& arguments) {
    return run_process(path, arguments, bliptone_environment({}));
}

// A sound made by sox with no dither (-D): digital silence stays silent.
std::string sox_sound(const TempDir& dir, const std::string& name, const std::vector<std::string>& effects,
                      int rate_hz = 44100) {
    std::vector<std::string> arguments{"-D", "-n", "-r", std::to_string(rate_hz), "-c",
                                       "1",  "-b", "16", dir.file(name)};
    arguments.insert(arguments.end(), effects.begin(), effects.end());
    EXPECT_EQ(run("/usr/bin/sox", arguments).exit_code, 0);
    return dir.file(name);
}

// The SINAD of a tone of tone_hz in one second of sound from `start`: the
// least-squares sine of that frequency taken away, what is left counted up
// to band_hz by the DFT of that second (whole cycles of the tone, so its
// bin is exact and no window is needed).
double sinad_by_sine_fit(const std::vector<int16_t>& sound, int rate_hz, size_t start, double tone_hz, double band_hz) {
    const size_t n = size_t(rate_hz);
    std::vector<double> residual(n);
    double a = 0, b = 0;
    for (size_t k = 0; k < n; ++k) {
        double phase = 2 * std::numbers::pi * tone_hz * double(k) / rate_hz;
        a += sound[start + k] * std::sin(phase);
        b += sound[start + k] * std::cos(phase);
    }
    a *= 2.0 / double(n);
    b *= 2.0 / double(n);
    double tone_energy = 0;
    for (size_t k = 0; k < n; ++k) {
        double phase = 2 * std::numbers::pi * tone_hz * double(k) / rate_hz;
        double tone = a * std::sin(phase) + b * std::cos(phase);
        tone_energy += tone * tone;
        residual[k] = sound[start + k] - tone;
    }
    std::vector<double> cosine(n), sine(n);
    for (size_t k = 0; k < n; ++k) {
        cosine[k] = std::cos(2 * std::numbers::pi * double(k) / double(n));
        sine[k] = std::sin(2 * std::numbers::pi * double(k) / double(n));
    }
    double band_energy = 0;
    for (size_t bin = 0; bin <= size_t(band_hz); ++bin) {
        double re = 0, im = 0;
        for (size_t k = 0, at = 0; k < n; ++k, at = at + bin >= n ? at + bin - n : at + bin) {
            re += residual[k] * cosine[at];
            im += residual[k] * sine[at];
        }
        band_energy += (bin == 0 ? 1 : 2) * (re * re + im * im) / double(n);
    }
    return 10 * std::log10(tone_energy / band_energy);
}

// On a pure tone the SNR is the tone's SINAD in the band played: what is
// left once the one gain and phase a filter gives the tone are taken away.
TEST(ReportFigures, ToneSnrIsItsSinadByASineFit) {
    struct Case {
        const char* name;
        std::vector<std::string> tone;
        double tone_hz;
        const char* speaker;
    };
    for (const Case& c :
         {Case{"full-scale 441 Hz, line", {"synth", "3", "sine", "441", "gain", "-n", "-0.01"}, 441, "line"},
          Case{"full-scale 441 Hz, cone", {"synth", "3", "sine", "441", "gain", "-n", "-0.01"}, 441, "cone"},
          Case{"half-scale 2500 Hz, line", {"synth", "3", "sine", "2500", "gain", "-n", "-6"}, 2500, "line"},
          Case{"half-scale 2500 Hz, cone", {"synth", "3", "sine", "2500", "gain", "-n", "-6"}, 2500, "cone"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Report played = play(dir, sox_sound(dir, "tone.wav", c.tone), {"--rate", "16000", "--speaker", c.speaker});
        ASSERT_EQ(played.result.exit_code, 0) << played.result.err;
        WavContents wav = read_wav(dir.file("out.wav"));
        ASSERT_EQ(wav.channels, 1);
        ASSERT_GE(wav.samples.size(), size_t(2 * wav.rate_hz));
        double band_hz = json_number(played.json, "snr_band_hz");
        EXPECT_NEAR(band_hz, 15909.09 / 2, 0.01);
        double sinad = sinad_by_sine_fit(wav.samples, wav.rate_hz, size_t(wav.rate_hz / 2), c.tone_hz, band_hz);
        EXPECT_NEAR(json_number(played.json, "snr_db"), sinad, 1.0) << played.result.err;
        EXPECT_NE(played.result.err.find("dB up to 7955 Hz: the playback's noise and distortion"), std::string::npos)
            << played.result.err;
    }
}

// A speech-like sound (a buzz of harmonics of 140 Hz up to 3 kHz in
// syllables with pauses): both speaker models filter it, which the SNR
// leaves out, so their figures differ only by the noise the cone's band
// takes away. The hiss is measured in the pauses.
TEST(ReportFigures, SpeakerModelsDifferOnlyByTheConesBand) {
    TempDir dir;
    std::string speech = sox_sound(dir, "speech.wav",
                                   {"synth", "0.3", "sawtooth", "140", "vol", "0.5", "lowpass", "3000", "gain", "-n",
                                    "-3", "pad", "0", "0.15", "repeat", "9"},
                                   22050);
    double snr[2];
    for (int model = 0; model < 2; ++model) {
        Report played = play(dir, speech, {"--rate", "11025", "--speaker", model ? "line" : "cone"});
        ASSERT_EQ(played.result.exit_code, 0) << played.result.err;
        snr[model] = json_number(played.json, "snr_db");
        EXPECT_GT(snr[model], 12) << played.json;
        EXPECT_LT(json_number(played.json, "hiss_db"), -10) << played.json;
    }
    EXPECT_NEAR(snr[0], snr[1], 4.0);
}

// Digital silence: the report says the source is silent, every figure that
// does not exist is null, and nothing is read outside the correlations (the
// sanitizer build stops at such a read).
TEST(ReportFigures, SilentSourceIsSaidSoAndTheJsonHasNoNan) {
    TempDir dir;
    std::string silence = sox_sound(dir, "s.wav", {"trim", "0", "1"}, 22050);
    for (const char* program : {"blipirq", "blipfar"}) {
        SCOPED_TRACE(program);
        Report played = play(dir, silence, {"--program", program});
        ASSERT_EQ(played.result.exit_code, 0) << played.result.err;
        EXPECT_NE(played.result.err.find("  SNR       not measured: the source is silent\n"), std::string::npos)
            << played.result.err;
        EXPECT_NE(played.json.find("\"source_silent\": true, \"snr_db\": null"), std::string::npos) << played.json;
        EXPECT_NE(played.json.find("\"gain\": null, \"delay_samples\": null}"), std::string::npos) << played.json;
        for (const char* word : {"nan", "inf"}) EXPECT_EQ(played.json.find(word), std::string::npos) << played.json;
    }
}

// The settings compared: the usual rates a program reaches on the
// processor and the fastest at which the widest pulse fits, slowest first;
// the default rate is 16000 Hz, the file's if lower, the fastest fitting if
// the processor is too slow.
TEST(SettingComparison, RatesComparedAndTheDefault) {
    using companion::Program;
    struct Case {
        Program program;
        const char* cpu;
        std::vector<int32_t> settings;
        double default_for_44100_hz;
    };
    for (const Case& c : {Case{Program::blipirq, "286-12", {8000, 11025, 16000, 22050, 23999}, 16000},
                          Case{Program::blipfar, "286-12", {86, 60, 39, 34, 26}, 16000},
                          Case{Program::blipfar, "8088-4.77", {6, 2, 1}, 12494.0}}) {
        SCOPED_TRACE(c.cpu);
        const machine::CpuProfile& cpu = *machine::find_cpu_profile(c.cpu);
        std::vector<int32_t> settings;
        for (const companion::PlayRate& rate : companion::compared_rates(c.program, cpu))
            settings.push_back(rate.setting);
        EXPECT_EQ(settings, c.settings);
        EXPECT_NEAR(companion::default_rate_hz(c.program, cpu, 44100), c.default_for_44100_hz, 0.1);
        EXPECT_EQ(companion::default_rate_hz(c.program, cpu, 11025), 11025);
    }
}

// The best is the highest SNR, unless it clips where another setting plays
// clean; settings with no SNR are passed over.
TEST(SettingComparison, BestIsTheHighestSnrThatDoesNotClip) {
    auto report = [](std::optional<double> snr_db, double clipped_share) {
        companion::QualityReport r;
        r.fit.snr_db = snr_db;
        r.pulses.clipped_share = clipped_share;
        return r;
    };
    EXPECT_EQ(companion::best_setting({report(18, 0), report(21, 0), report(20, 0)}), 1u);
    EXPECT_EQ(companion::best_setting({report(18, 0), report(25, 0.05), report(20, 0.001)}), 2u);
    EXPECT_EQ(companion::best_setting({report(18, 0.2), report(25, 0.05)}), 1u);
    EXPECT_EQ(companion::best_setting({report(std::nullopt, 0), report(12, 0)}), 1u);
    EXPECT_EQ(companion::best_setting({report(std::nullopt, 0), report(std::nullopt, 0)}), std::nullopt);
}

// `bliptone delay --compare` plays the file at each setting and prints the
// figures side by side, one marked best.
TEST(ReportFigures, CompareShowsEverySettingAndMarksTheBest) {
    TempDir dir;
    std::string speech = sox_sound(
        dir, "speech.wav",
        {"synth", "0.3", "sawtooth", "140", "vol", "0.5", "lowpass", "3000", "pad", "0", "0.15", "repeat", "3"}, 22050);
    auto result = run(kBliptone, {"delay", "--program", "blipirq", "--compare", speech});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("blipirq on 286-12, " + speech + " at each setting:\n", 0), 0u) << result.out;
    size_t marked = 0;
    for (const char* row : {"8000 Hz          7954.5 Hz", "11025 Hz        10946.6 Hz", "16000 Hz        15909.1 Hz",
                            "22050 Hz        21694.2 Hz", "23999 Hz        23863.6 Hz"}) {
        size_t at = result.out.find(row);
        ASSERT_NE(at, std::string::npos) << row << " in\n" << result.out;
        marked += result.out[at - 2] == '*';
        EXPECT_NE(result.out.find(" dB", at), std::string::npos);
    }
    EXPECT_EQ(marked, 1u) << result.out;
    EXPECT_EQ(run(kBliptone, {"delay", "--program", "blipirq", "--compare", "-"}).exit_code, 2);
    auto refused = run(kBliptone, {"play", speech, "--compare", speech});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "bliptone: --compare: not an option of play\n");
}

}  // namespace
