// BLIPFAR: the whole file in far memory, played by the delay loop.
#include "basics/player_facts.h"
#include "front/front.h"
#include "sample/convert.h"
#include "sample/sample.h"
#include "speaker/speaker.h"

namespace {

// Handed to each stage below as its template argument, so choices such as storage and timing are
// settled at compile time.
struct Blipfar {
    using State = blipfar::PlayerState;
    static constexpr const char* title = "Bliptone  Version 2.42";
    static constexpr const char* help_hint = "BLIPFAR /h for help.\n";
    static constexpr const char* usage = "Usage:  BLIPFAR [filename delay [/c] [/s] [/v]]\n";
    static constexpr int16_t most_arguments = 6;
    static constexpr Timing timing = Timing::delay_loop;
    static constexpr Storage storage = Storage::far_handle;
    // Makes open_sample refuse a file longer than free far memory, ahead of the same test in
    // load_samples.
    static constexpr bool checks_free_memory_at_open = true;
    static constexpr uint8_t range_multiplier = kBlipfarRangeMultiplier;
    static constexpr uint8_t connect_count = 0x01;
};

}  // namespace

void program_entry(int16_t argument_count, char** arguments) {
    show_banner<Blipfar>();
    choose_settings<Blipfar>(argument_count, arguments);
    load_samples<Blipfar>();
    // Needs the buffer and length the load leaves in the state, and overwrites samples with pulse
    // widths, so a second pass would scale them twice.
    convert_samples<Blipfar>();
    speaker_connect<Blipfar>();
    play_by_delay<Blipfar>();
    speaker_release<Blipfar>();
}
