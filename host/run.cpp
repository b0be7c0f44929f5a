#include "host/run.h"

#include <csignal>
#include <cstdlib>

#include "host/console.h"
#include "host/signals.h"
#include "host/sound_output.h"
#include "machine/pc.h"
#include "machine/platform_pc.h"
#include "platform/platform.h"

namespace host {
namespace {

class Run : public machine::StopHandler {
public:
    bool start(const Settings& settings, std::string& error) {
        if (!pc_.power_on(settings.machine, error) || !sound_.open(settings, error)) return false;
        if (sound_.active()) pc_.connect_speaker_line(&sound_);
        pc_.watch_stop(&stop_signal, this);
        machine::bind_platform(pc_);
        return true;
    }

    void complete() {
        restore_terminal();
        pc_.shut_down();
        sound_.finish(pc_.now_units());
    }

    void stop(int signal_number) override {
        complete();
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }

private:
    machine::Pc pc_;
    SoundOutput sound_;
};

Run the_run;

}  // namespace

bool start_run(const Settings& settings, std::string& error) { return the_run.start(settings, error); }

void end_run(int status) {
    the_run.complete();
    std::_Exit(status);
}

void end_run_if_stopped() {
    if (stop_signal != 0) the_run.stop(stop_signal);
}

}  // namespace host

void process_exit(int16_t status) { host::end_run(uint8_t(status)); }
