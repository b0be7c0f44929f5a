// Preloaded into DOSBox by the capture test, which has no display and so no
// keyboard: presses Ctrl+F6, DOSBox's key that starts and stops its WAV
// capture, each time the file named by DOSBOX_KEY_TRIGGER appears (the DOS
// session creates it; the press deletes it). The key events go in through
// SDL_PollEvent, where DOSBox's key mapper takes them from.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// SDL 1.2's keyboard event, the start of its SDL_Event.
struct KeySymbol {
    uint8_t scancode;
    int symbol;
    int modifiers;
    uint16_t unicode;
};
struct KeyEvent {
    uint8_t type;
    uint8_t which;
    uint8_t state;
    KeySymbol key;
};

constexpr uint8_t kKeyDown = 2;
constexpr uint8_t kKeyUp = 3;
constexpr int kLeftControl = 306;
constexpr int kF6 = 287;
constexpr int kControlModifier = 0x0040;

struct Step {
    uint8_t type;
    int symbol;
    int modifiers;
};
constexpr Step kPress[] = {{kKeyDown, kLeftControl, kControlModifier},
                           {kKeyDown, kF6, kControlModifier},
                           {kKeyUp, kF6, kControlModifier},
                           {kKeyUp, kLeftControl, 0}};
constexpr int kSteps = sizeof kPress / sizeof kPress[0];

int next_step = -1;  // -1: no press under way

}  // namespace

extern "C" int SDL_PollEvent(KeyEvent* event) {
    using PollEvent = int (*)(KeyEvent*);
    static const PollEvent real_poll = reinterpret_cast<PollEvent>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
    static const char* const trigger = std::getenv("DOSBOX_KEY_TRIGGER");
    if (next_step < 0 && trigger != nullptr && unlink(trigger) == 0) next_step = 0;
    if (event != nullptr && next_step >= 0) {
        std::memset(event, 0, sizeof *event);
        event->type = kPress[next_step].type;
        event->state = kPress[next_step].type == kKeyDown;
        event->key.symbol = kPress[next_step].symbol;
        event->key.modifiers = kPress[next_step].modifiers;
        next_step = next_step + 1 == kSteps ? -1 : next_step + 1;
        return 1;
    }
    return real_poll(event);
}
