// Any bytes as a sound file in memory, decoded and converted as bliptone
// converts them: nothing may crash, and two conversions of one input give
// the same bytes. The first byte chooses the reading (a sound file, or raw
// samples at a rate, signed, with one or two channels), the channel taken
// and the rate converted to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/sound_input.h"

namespace {

std::vector<uint8_t> convert(const std::vector<unsigned char>& file, const std::optional<companion::RawFormat>& raw,
                             const companion::ConversionSettings& settings, bool& opened) {
    std::string error;
    auto reader = companion::SoundReader::open_bytes(file, raw, error);
    opened = reader != nullptr;
    std::vector<uint8_t> bytes;
    if (!reader) return bytes;
    companion::ConversionSettings at_rate = settings;
    if (at_rate.rate_hz == 0) at_rate.rate_hz = reader->rate_hz();
    companion::convert_sound(
        *reader, at_rate,
        [&](const float*, const uint8_t* samples, size_t count) {
            bytes.insert(bytes.end(), samples, samples + count);
            return true;
        },
        error);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    // The rates of the players' usual settings, one far from the file's
    // rate, and the file's own (0).
    static const double rates_hz[] = {0, 10946.6181818, 21694.2181818, 7954.5454545, 14551, 1000, 94488.2, 999.3};
    companion::ConversionSettings settings;
    settings.rate_hz = rates_hz[choice & 7];
    settings.channel = static_cast<companion::ChannelChoice>((choice >> 3) % 3);
    settings.signed_samples = choice & 0x20;
    settings.seed = choice;
    std::optional<companion::RawFormat> raw;
    if (choice & 0x40)
        raw = companion::RawFormat{8000 + (choice & 7) * 1000, choice & 0x80 ? 2 : 1, bool(choice & 0x20)};
    const std::vector<unsigned char> file(data + 1, data + size);
    bool opened_first = false, opened_second = false;
    std::vector<uint8_t> first = convert(file, raw, settings, opened_first);
    std::vector<uint8_t> second = convert(file, raw, settings, opened_second);
    if (opened_first != opened_second || first != second) abort();
    return 0;
}
