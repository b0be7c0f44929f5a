// Whole runs of one player on a fresh virtual PC per input, as libFuzzer
// gives them: the input chooses the processor, the number argument, the
// options and the free memory, and the rest of it is the sample file. The
// player's own exit returns here instead of ending the process; the machine,
// its sound (rendered and discarded) and the program's state are new for
// every run. Built once per player: BLIPTONE_FUZZ_PROGRAM names the source
// and BLIPTONE_FUZZ_PROGRAM_TYPE its description.
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include BLIPTONE_FUZZ_PROGRAM

#include "audio/null_sink.h"
#include "audio/speaker_renderer.h"
#include "machine/pc.h"
#include "machine/platform_pc.h"
#include "machine/time.h"

namespace {

jmp_buf exit_point;

class RenderedLine : public machine::SpeakerLineListener {
public:
    RenderedLine() : renderer_({machine::kUnitsPerSecond, 8000, audio::SpeakerModel::line}, sink_) {}
    void line_changed(uint64_t time_units, bool high) override { renderer_.set_level(time_units, high); }
    void time_reached(uint64_t time_units) override { renderer_.render_until(time_units); }
    void finish(uint64_t time_units) { renderer_.finish(time_units); }

private:
    audio::NullSink sink_;
    audio::SpeakerRenderer renderer_;
};

// The one sample file of the process, in TMPDIR, removed when it ends.
std::string sample_name;
void remove_sample_file() { unlink(sample_name.c_str()); }

const std::string& sample_path() {
    if (sample_name.empty()) {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/bliptone-fuzz-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        if (descriptor >= 0) {
            close(descriptor);
            atexit(remove_sample_file);
        }
        sample_name = pattern;
    }
    return sample_name;
}

}  // namespace

// The host's part of the platform, for a run that is discarded: no console
// input, output to nowhere, and an exit that returns to the harness.
void console_clear_screen() {}
void console_out(const char*) {}
void console_error(const char*) {}
ConsoleRead console_read_line(char*, uint16_t) { return ConsoleRead::ended; }
ConsoleRead console_read_number(int16_t&) { return ConsoleRead::ended; }
ConsoleRead console_read_key(char&) { return ConsoleRead::ended; }
void console_show_char(char) {}
void process_exit(int16_t) { longjmp(exit_point, 1); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static const char* const cpus[] = {"8088-4.77", "286-12", "386dx-33", "486dx2-66"};
    machine::PcSettings settings;
    settings.cpu = machine::find_cpu_profile(cpus[data[0] & 3]);
    // Mostly all the memory there is, sometimes little.
    if (data[0] & 0x80) settings.free_far_bytes = uint32_t(data[0] & 0x7C) * 64;
    int16_t number = int16_t(data[1] | data[2] << 8);
    const uint8_t options = data[3];
    // Often a rate blipirq accepts, so that the runs go on to play.
    if (options & 0x80) number = int16_t(4000 + uint16_t(number) % 40000);
    FILE* file = std::fopen(sample_path().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data + 4, 1, size - 4, file);
    std::fclose(file);

    player_state<BLIPTONE_FUZZ_PROGRAM_TYPE> = {};
    std::vector<std::string> texts{"PLAYER", sample_path(), std::to_string(number)};
    if (options & 1) texts.push_back("/C");
    if (options & 2) texts.push_back("/s");
    if (options & 4) texts.push_back("-V");
    if (options & 8) texts.push_back("/H");
    std::vector<char*> arguments;
    for (std::string& text : texts) arguments.push_back(text.data());
    arguments.push_back(nullptr);

    machine::Pc pc;
    pc.power_on(settings);
    RenderedLine line;
    pc.connect_speaker_line(&line);
    machine::bind_platform(pc);
    if (setjmp(exit_point) == 0) {
        program_entry(int16_t(arguments.size() - 1), arguments.data());
        process_exit(0);
    }
    pc.shut_down();
    line.finish(pc.now_units());
    return 0;
}
