// The speaker alone behind the C interface: the renderer fed the line, or
// the 8254 and port 0x61 (machine/speaker_ports.h) fed the PC's accesses and
// feeding the renderer; the samples wait in a queue until they are read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/speaker_renderer.h"
#include "include/bliptone.h"
#include "lib/status.h"
#include "machine/speaker_ports.h"
#include "machine/time.h"

namespace {

// Both limits are themselves accepted: create refuses 7999 and 192001, but takes 8000 and 192000.
constexpr uint32_t kLowestRateHz = 8000;
constexpr uint32_t kHighestRateHz = 192000;

}  // namespace

// The state behind one handle. It is also the sink of its own renderer, which is given *this, so
// the object stays at one address from create to destroy. renderer is null until the first feeding
// call or the end; ports stays null unless the feed is the ports.
struct bliptone_speaker : audio::PcmSink {
    enum class Feed { none, line, ports };

    uint32_t rate_hz = 0;
    audio::SpeakerModel model = audio::SpeakerModel::cone;
    uint64_t clock_hz = 1;
    Feed feed = Feed::none;
    std::unique_ptr<audio::SpeakerRenderer> renderer;
    // Built on the renderer's line input, so it is declared after renderer: members are destroyed
    // in reverse order, and ports goes first.
    std::unique_ptr<machine::SpeakerPorts> ports;
    // In ticks of clock_hz for either feed. An equal time is accepted, so several changes can
    // share one tick.
    uint64_t last_time = 0;
    bool ended = false;
    std::vector<int16_t> ready;
    size_t read_from = 0;  // samples of ready already read
    // The message of the last failure; a call that succeeds does not clear it.
    std::string error;

    // The first feeding call chooses the feed; false when it is the other.
    bool fed_by(Feed wanted) {
        if (feed == wanted) return true;
        if (feed != Feed::none) return false;
        feed = wanted;
        // The ports' line comes in the machine's units; the line straight in
        // the caller's clock.
        const uint64_t units = wanted == Feed::ports ? machine::kUnitsPerSecond : clock_hz;
        // Made only now because the time units depend on the feed, and the feed is settled for the
        // speaker's whole life.
        renderer = std::make_unique<audio::SpeakerRenderer>(audio::RendererSettings{units, rate_hz, model}, *this);
        if (wanted == Feed::ports) ports = std::make_unique<machine::SpeakerPorts>(clock_hz, renderer->line_input());
        return true;
    }

    bliptone_status refuse(bliptone_status status, std::string message) {
        error = std::move(message);
        return status;
    }

    // Checks a call with a time: its feed (none: either), its time, the end.
    bliptone_status accept(Feed wanted, uint64_t time) {
        if (ended) return refuse(BLIPTONE_ERROR_ORDER, "the speaker has ended");
        if (wanted != Feed::none && !fed_by(wanted))
            return refuse(BLIPTONE_ERROR_ORDER, "the speaker is fed either the line or the ports, not both");
        if (time < last_time)
            return refuse(BLIPTONE_ERROR_ORDER, "time " + std::to_string(time) + " is before the last time given, " +
                                                    std::to_string(last_time));
        // Moved only once every check has passed, so a refused call leaves the time where it was.
        last_time = time;
        return BLIPTONE_OK;
    }

    void write(const int16_t* samples, size_t count) override {
        // Samples already read are dropped only when they are at least half the queue, so an erase
        // never moves more samples than it removes. With 1000 queued and 600 read, the 400 left
        // move to the front; with 400 read, nothing moves and the new samples are appended.
        if (read_from > 0 && read_from >= ready.size() / 2) {
            ready.erase(ready.begin(), ready.begin() + ptrdiff_t(read_from));
            read_from = 0;
        }
        ready.insert(ready.end(), samples, samples + count);
    }
    void finish() override {}
};

extern "C" {

bliptone_status bliptone_speaker_create(uint32_t output_rate_hz, bliptone_speaker_model model, uint64_t clock_hz,
                                        bliptone_speaker** speaker) {
    // Without a speaker there is nowhere to keep a message, so create reports by status alone;
    // past this check, a failure leaves the caller's pointer null.
    if (speaker == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    *speaker = nullptr;
    if (output_rate_hz < kLowestRateHz || output_rate_hz > kHighestRateHz || clock_hz == 0 ||
        clock_hz > machine::SpeakerPorts::kHighestClockHz ||
        (model != BLIPTONE_SPEAKER_CONE && model != BLIPTONE_SPEAKER_LINE))
        return BLIPTONE_ERROR_ARGUMENT;
    auto* made = new (std::nothrow) bliptone_speaker;
    if (made == nullptr) return BLIPTONE_ERROR_MEMORY;
    made->rate_hz = output_rate_hz;
    made->model = model == BLIPTONE_SPEAKER_LINE ? audio::SpeakerModel::line : audio::SpeakerModel::cone;
    made->clock_hz = clock_hz;
    *speaker = made;
    return BLIPTONE_OK;
}

void bliptone_speaker_destroy(bliptone_speaker* speaker) { delete speaker; }

bliptone_status bliptone_speaker_line(bliptone_speaker* speaker, uint64_t time, int high) {
    if (speaker == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    // Rendering can call write, which grows the queue and may throw when memory is short; guarded
    // turns that into a status.
    return library::guarded(speaker->error, [&] {
        const bliptone_status status = speaker->accept(bliptone_speaker::Feed::line, time);
        // Only after accept succeeds, since the first accepted call is what creates the renderer.
        if (status == BLIPTONE_OK) speaker->renderer->set_level(time, high != 0);
        return status;
    });
}

bliptone_status bliptone_speaker_port_write(bliptone_speaker* speaker, uint64_t time, uint16_t port, uint8_t value) {
    if (speaker == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    // Checked before accept, so a wrong port neither chooses the feed nor moves the time.
    if (!machine::SpeakerPorts::answers_at(port))
        return speaker->refuse(BLIPTONE_ERROR_ARGUMENT,
                               "port " + std::to_string(port) + " is not the 8254's (0x40 to 0x43) nor 0x61");
    return library::guarded(speaker->error, [&] {
        const bliptone_status status = speaker->accept(bliptone_speaker::Feed::ports, time);
        if (status == BLIPTONE_OK) speaker->ports->write(time, port, value);
        return status;
    });
}

// A read counts as feeding: as the first call it chooses the ports, and it moves the time as a
// write does. The caller's value is written only on success.
bliptone_status bliptone_speaker_port_read(bliptone_speaker* speaker, uint64_t time, uint16_t port, uint8_t* value) {
    if (speaker == nullptr || value == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    if (!machine::SpeakerPorts::answers_at(port))
        return speaker->refuse(BLIPTONE_ERROR_ARGUMENT,
                               "port " + std::to_string(port) + " is not the 8254's (0x40 to 0x43) nor 0x61");
    return library::guarded(speaker->error, [&] {
        const bliptone_status status = speaker->accept(bliptone_speaker::Feed::ports, time);
        if (status == BLIPTONE_OK) *value = speaker->ports->read(time, port);
        return status;
    });
}

bliptone_status bliptone_speaker_advance(bliptone_speaker* speaker, uint64_t time) {
    if (speaker == nullptr) return BLIPTONE_ERROR_ARGUMENT;
    return library::guarded(speaker->error, [&] {
        // Feed::none leaves the choice open, so a caller may advance first and still feed either
        // way.
        const bliptone_status status = speaker->accept(bliptone_speaker::Feed::none, time);
        // Before the first change nothing is rendered yet: the silence
        // since time 0 is, once the feed is known.
        if (status != BLIPTONE_OK || !speaker->renderer) return status;
        if (speaker->ports) {
            // The ports go first: now_units gives their time in the renderer's units, and is asked
            // for once they have reached the new time.
            speaker->ports->advance(time);
            speaker->renderer->render_until(speaker->ports->now_units());
        } else {
            speaker->renderer->render_until(time);
        }
        return status;
    });
}

bliptone_status bliptone_speaker_end(bliptone_speaker* speaker, uint64_t time) {
    // Does the checks for a null speaker, an earlier time and a second end, and brings the ports
    // up to the time that finish uses below.
    const bliptone_status status = bliptone_speaker_advance(speaker, time);
    if (status != BLIPTONE_OK) return status;
    return library::guarded(speaker->error, [&] {
        // Never fed: silence, to the end.
        speaker->fed_by(bliptone_speaker::Feed::line);
        speaker->renderer->finish(speaker->ports ? speaker->ports->now_units() : time);
        // Later timed calls are refused, but the samples still queued can be read.
        speaker->ended = true;
        return BLIPTONE_OK;
    });
}

size_t bliptone_speaker_samples_ready(const bliptone_speaker* speaker) {
    return speaker == nullptr ? 0 : speaker->ready.size() - speaker->read_from;
}

size_t bliptone_speaker_read(bliptone_speaker* speaker, int16_t* samples, size_t count) {
    if (speaker == nullptr || samples == nullptr) return 0;
    // Asking for 500 with 400 left gives 400, and the next call gives 0 until more is rendered.
    const size_t taken = std::min(count, speaker->ready.size() - speaker->read_from);
    // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
    if (taken == 0) return 0;
    std::memcpy(samples, speaker->ready.data() + speaker->read_from, taken * sizeof(int16_t));
    speaker->read_from += taken;
    return taken;
}

// The text belongs to the speaker: it holds until a later failure replaces it or the speaker is
// destroyed.
const char* bliptone_speaker_error(const bliptone_speaker* speaker) {
    return speaker == nullptr ? "no speaker" : speaker->error.c_str();
}

}  // extern "C"
