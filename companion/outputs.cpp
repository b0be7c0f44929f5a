#include "companion/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/wav_sink.h"
#include "companion/failure.h"

namespace companion {

void check_not_input(const std::string& output, const std::string& input) {
    struct stat out{}, in{};
    if (input == "-" || stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return;
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        throw Failure(output + ": is the input file; it is never written over");
}

void create_output(host::OutputFile& file, const std::optional<std::string>& path) {
    std::string error;
    if (path && !file.create(*path, error)) throw Failure(*path + ": cannot write: " + error);
}

void commit_output(host::OutputFile& file) {
    std::string error;
    if (!file.commit(error)) throw Failure(file.path() + ": cannot write: " + error);
}

void write_wav(const Played& played, host::OutputFile& file) {
    std::string error;
    auto sink = audio::WavSink::open(file.descriptor(), played.sound_rate_hz, error);
    if (!sink) throw Failure(file.path() + ": cannot write: " + error);
    sink->write(played.sound.data(), played.sound.size());
    sink->finish();
    if (!sink->write_error().empty()) throw Failure(file.path() + ": cannot write: " + sink->write_error());
    commit_output(file);
}

void write_text(const std::string& text, host::OutputFile& file) {
    for (size_t at = 0; at < text.size();) {
        ssize_t wrote = write(file.descriptor(), text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw Failure(file.path() + ": cannot write: " + std::strerror(wrote < 0 ? errno : ENOSPC));
        at += size_t(wrote);
    }
    commit_output(file);
}

}  // namespace companion
