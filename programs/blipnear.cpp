// BLIPNEAR: a file below 65535 bytes in the data segment, played by the
// delay loop.
#include "basics/player_facts.h"
#include "front/front.h"
#include "sample/sample.h"
#include "speaker/speaker.h"

namespace {

struct Blipnear {
    using State = blipnear::PlayerState;
    static constexpr const char* title = "Bliptone  Version 1.52";
    static constexpr const char* help_hint = "BLIPNEAR /h for help.\n";
    static constexpr const char* usage = "Usage:  BLIPNEAR [filename delay [/c] [/s] [/v]]\n";
    static constexpr int16_t most_arguments = 6;
    static constexpr Timing timing = Timing::delay_loop;
    static constexpr Storage storage = Storage::near_stream;
    static constexpr uint8_t range_multiplier = kBlipnearRangeMultiplier;
    static constexpr uint8_t connect_count = 0x01;
};

}  // namespace

void program_entry(int16_t argument_count, char** arguments) {
    show_banner<Blipnear>();
    choose_settings<Blipnear>(argument_count, arguments);
    // Connected before the load, so a load that fails leaves it connected.
    speaker_connect<Blipnear>();
    // Loads, converts and plays.
    load_samples<Blipnear>();
    // Also closes the stream.
    speaker_release<Blipnear>();
}
