// The sound file side of bliptone: reading any file libsndfile reads, one
// channel out of it, resampling with libsoxr, and the 8-bit sample file the
// programs play.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion {

struct SoundFile {
    double rate_hz = 0;
    int channels = 0;
    std::vector<float> frames;  // interleaved, full scale ±1
};

// path "-" reads standard input. Null, with the reason, for a file that
// cannot be opened or holds no sound libsndfile knows.
std::optional<SoundFile> read_sound_file(const std::string& path, std::string& error);

enum class ChannelChoice : uint8_t { mix, left, right };
// The one channel played: the mean of all channels, or the first or second
// (a mono file gives its only channel for every choice).
std::vector<float> one_channel(const SoundFile& file, ChannelChoice choice);

// libsoxr at very high quality, band-limited to the lower rate's band.
std::vector<float> resample(const std::vector<float>& sound, double from_hz, double to_hz);

// 8-bit samples, full scale ±1 onto 0 to 255 (offset 128), with triangular
// dither of ±1 step from a generator started at seed, so the same input and
// seed always give the same bytes. signed_samples: two's complement instead.
std::vector<uint8_t> to_8bit(const std::vector<float>& sound, bool signed_samples, uint64_t seed);

}  // namespace companion
