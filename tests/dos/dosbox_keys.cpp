// Preloaded into DOSBox by the DOS tests, which have no display and so no
// keyboard: each time the file named by DOSBOX_KEY_TRIGGER appears (the DOS
// session creates it; the keys delete it), types the text DOSBOX_KEY_TEXT
// ("\n" as Enter; letters, digits and "." only), or presses Ctrl+F6,
// DOSBox's key that starts and stops its WAV capture, when there is no text.
// The key events go in through SDL_PollEvent, where DOSBox's key mapper takes
// them from (with usescancodes=false, by their SDL 1.2 key symbols).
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
constexpr int kEnter = 13;
constexpr int kLeftControl = 306;
constexpr int kF6 = 287;
constexpr int kControlModifier = 0x0040;
// Typed keys go in a few polls apart, as a typist's would, so that the
// BIOS's key buffer (15 keys) never overflows.
constexpr int kPollsPerTypedEvent = 20;

struct Step {
    uint8_t type;
    int symbol;
    int modifiers;
};
constexpr Step kCapturePress[] = {{kKeyDown, kLeftControl, kControlModifier},
                                  {kKeyDown, kF6, kControlModifier},
                                  {kKeyUp, kF6, kControlModifier},
                                  {kKeyUp, kLeftControl, 0}};
constexpr int kCaptureSteps = sizeof kCapturePress / sizeof kCapturePress[0];

int next_step = -1;  // -1: no keys under way
int polls = 0;

// Step number of the keys under way, or false when they are all given.
bool key_step(const char* text, Step& step) {
    if (text == nullptr) {
        if (next_step == kCaptureSteps) return false;
        step = kCapturePress[next_step];
        return true;
    }
    const char typed = text[next_step / 2];
    if (typed == '\0') return false;
    step = {next_step % 2 == 0 ? kKeyDown : kKeyUp, typed == '\n' ? kEnter : int(uint8_t(typed)), 0};
    return true;
}

}  // namespace

extern "C" int SDL_PollEvent(KeyEvent* event) {
    using PollEvent = int (*)(KeyEvent*);
    static const PollEvent real_poll = reinterpret_cast<PollEvent>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
    static const char* const trigger = std::getenv("DOSBOX_KEY_TRIGGER");
    static const char* const text = std::getenv("DOSBOX_KEY_TEXT");
    if (next_step < 0 && trigger != nullptr && unlink(trigger) == 0) next_step = 0;
    if (event == nullptr || next_step < 0) return real_poll(event);
    if (text != nullptr && ++polls % kPollsPerTypedEvent != 0) return real_poll(event);
    Step step;
    if (!key_step(text, step)) {
        next_step = -1;
        return real_poll(event);
    }
    std::memset(event, 0, sizeof *event);
    event->type = step.type;
    event->state = step.type == kKeyDown;
    event->key.symbol = step.symbol;
    event->key.modifiers = step.modifiers;
    ++next_step;
    return 1;
}
