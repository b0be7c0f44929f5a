// BLIPIRQ: the whole file in far memory, played from the timer interrupt at
// the rate given in hertz; needs an 80286 or later.
#include "front/front.h"
#include "front/processor.h"
#include "sample/convert.h"
#include "sample/sample.h"
#include "speaker/speaker.h"
#include "speaker/timer_playback.h"

namespace {

struct Blipirq {
    using State = blipirq::PlayerState;
    static constexpr const char* title = "Bliptone  Version TM 1.52";
    static constexpr const char* help_hint = "BLIPIRQ /h for help.\n";
    static constexpr const char* usage = "Usage:  BLIPIRQ [filename frequency [/c] [/s]]\n";
    static constexpr int16_t most_arguments = 5;
    static constexpr Timing timing = Timing::timer_interrupt;
    static constexpr Storage storage = Storage::far_handle;
    static constexpr bool checks_free_memory_at_open = false;  // only the load tests memory
    static constexpr uint8_t connect_count = 0x00;
};

}  // namespace

void program_entry(int16_t argument_count, char** arguments) {
    show_banner<Blipirq>();
    // Before the arguments: even the help screen needs an 80286.
    check_processor();
    choose_settings<Blipirq>(argument_count, arguments);
    load_samples<Blipirq>();
    convert_samples<Blipirq>();
    speaker_connect<Blipirq>();
    play_by_timer<Blipirq>();
    speaker_release<Blipirq>();
}
