// The tests' support for bliptone: runs of the built command as a user
// makes them, sound files written for them, the report's JSON read back.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace bliptone_test {

using namespace process_test;

inline const std::string kBliptone = process_test::program_path("bliptone");

// A sound file of frames × channels written by libsndfile; sample(i, c) in ±1.
template <class Sample>
std::string write_sound(const TempDir& dir, const std::string& name, int format, int rate_hz, int channels,
                        size_t frames, Sample sample) {
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = channels;
    info.format = format;
    std::string path = dir.file(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> data(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) data[i * size_t(channels) + size_t(c)] = float(sample(i, c));
    sf_writef_float(file, data.data(), sf_count_t(frames));
    sf_close(file);
    return path;
}

inline std::string write_wav(const TempDir& dir, const std::string& name, int rate_hz, int channels, size_t frames,
                             auto sample) {
    return write_sound(dir, name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate_hz, channels, frames, sample);
}

// The environment of a run: its settings, and the tests' defaults (no sound
// device but SDL's dummy one) where the settings give none; each name once,
// since a shell keeps the last of two and getenv finds the first.
inline std::vector<std::string> bliptone_environment(std::vector<std::string> settings) {
    for (const char* fallback : {"PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy"}) {
        const std::string name = std::string(fallback).substr(0, std::string(fallback).find('=') + 1);
        if (std::none_of(settings.begin(), settings.end(),
                         [&](const std::string& setting) { return setting.rfind(name, 0) == 0; }))
            settings.push_back(fallback);
    }
    // The sanitizers' settings of the test run, for a sanitized build.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
    return settings;
}

inline ProcessResult bliptone(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {}, const std::string& input = "") {
    return run_process(kBliptone, arguments, bliptone_environment(environment), input);
}

// A number from the report's JSON object.
inline double json_number(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    if (at == std::string::npos) return NAN;
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

inline double sweep(size_t i, int rate_hz) {
    double t = double(i) / rate_hz;
    return 0.8 * std::sin(2 * M_PI * (200 * t + 900 * t * t));
}

struct Report {
    ProcessResult result;
    std::string json;
};

// play of input with -o out.wav and --report-json r.json in dir, and options.
inline Report play(const TempDir& dir, const std::string& input, std::vector<std::string> options,
                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments{"play", input, "-o", dir.file("out.wav"), "--report-json", dir.file("r.json")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return {bliptone(arguments, environment), file_contents(dir.file("r.json"))};
}

}  // namespace bliptone_test
