// The sound file side of bliptone: reading any file libsndfile reads, the
// one channel played, resampled with libsoxr, made into the 8-bit samples the
// players take. The file is read on a thread of its own while the resampling
// runs in jobs of about half a million output samples, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>

namespace companion {

enum class ChannelChoice : uint8_t { mix, left, right };

// A headerless file of 8-bit samples, as the players take: unsigned unless
// signed, two channels interleaved byte by byte.
struct RawFormat {
    int32_t rate_hz = 0;
    int32_t channels = 1;
    bool signed_samples = false;
};

// Standard input that is not a file is held whole, since libsndfile must
// seek in it, up to this much.
inline constexpr size_t kMostHeldInputBytes = size_t(512) << 20;

class SoundReader {
public:
    // path "-" reads standard input; raw reads headerless samples. Null,
    // with the reason, for a file that cannot be opened, holds no sound
    // libsndfile knows, or has a rate beyond those bliptone resamples.
    static std::unique_ptr<SoundReader> open(const std::string& path, const std::optional<RawFormat>& raw,
                                             std::string& error);
    // The same for a file already in memory.
    static std::unique_ptr<SoundReader> open_bytes(std::vector<unsigned char> bytes,
                                                   const std::optional<RawFormat>& raw, std::string& error);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    double rate_hz() const { return info_.samplerate; }

    struct Memory;  // standard input, held whole: libsndfile must seek

private:
    SoundReader() = default;
    bool open_held(const std::optional<RawFormat>& raw, std::string& error);
    bool check_rate(std::string& error) const;
    friend class SoundConversion;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    std::unique_ptr<Memory> memory_;
};

struct ConversionSettings {
    ChannelChoice channel = ChannelChoice::mix;
    double rate_hz = 0;
    bool signed_samples = false;
    uint64_t seed = 1;
    bool keep_sound = true;  // hand on the sound before dither too
};

// Takes each block: the sound at the new rate before dither (full scale ±1;
// null unless keep_sound) and its 8-bit samples; false stops the conversion.
using ConvertedBlock = std::function<bool(const float* sound, const uint8_t* samples, size_t count)>;

// The chosen channel (the mean of all channels, or the first or the second;
// a mono file gives its only channel for every choice), resampled by libsoxr
// at very high quality, then 8-bit: full scale ±1 onto 0 to 255 around 128
// with triangular dither of ±1 step from a generator started at seed, so the
// same input and seed always give the same bytes; signed samples are the same
// in two's complement. Samples already 8-bit at the rate asked (one channel
// of an 8-bit file not resampled) are taken as they are, without dither.
// Samples beyond 16 times full scale are taken as 16 times full scale, so no
// sum overflows before the 8-bit samples clip. False, with the reason, when
// the file cannot be read to its end, holds no sound, or holds a sample that
// is not a number (NaN or infinity).
bool convert_sound(SoundReader& reader, const ConversionSettings& settings, const ConvertedBlock& block,
                   std::string& error);

// libsoxr at very high quality, for sounds already in memory.
std::vector<float> resample(const std::vector<float>& sound, double from_hz, double to_hz);

}  // namespace companion
