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
    if (path && !file.create(*path, error)) throw Failure(*path + ": cannot write: " + error, kOutputFailedStatus);
}

void commit_output(host::OutputFile& file) {
    std::string error;
    if (!file.commit(error)) throw Failure(file.path() + ": cannot write: " + error, kOutputFailedStatus);
}

SoundFileWriter::SoundFileWriter(host::OutputFile& file, uint32_t rate_hz) : file_(file) {
    std::string error;
    sink_ = audio::WavSink::open(file.descriptor(), rate_hz, error);
    if (!sink_) throw Failure(file.path() + ": cannot write: " + error, kOutputFailedStatus);
}

void SoundFileWriter::write(const int16_t* sound, size_t count) {
    sink_->write(sound, count);
    check();
}

void SoundFileWriter::finish() {
    sink_->finish();
    check();
}

void SoundFileWriter::check() const {
    if (!sink_->write_error().empty())
        throw Failure(file_.path() + ": cannot write: " + sink_->write_error(), kOutputFailedStatus);
}

void write_text(const std::string& text, host::OutputFile& file) {
    for (size_t at = 0; at < text.size();) {
        ssize_t wrote = write(file.descriptor(), text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0)
            throw Failure(file.path() + ": cannot write: " + std::strerror(wrote < 0 ? errno : ENOSPC),
                          kOutputFailedStatus);
        at += size_t(wrote);
    }
}

}  // namespace companion
