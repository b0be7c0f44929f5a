/*
 * Checks output names, opens outputs and writes sound, text or samples into them, turning a
 * failure into a Failure that names the output. An output goes through create_output, then a
 * writer or write_text, then commit_output; SampleFileWriter::finish commits by itself, while
 * SoundFileWriter::finish leaves that to its caller. SoundFileWriter throws as soon as a write
 * fails, whereas SampleFileWriter keeps the error, returns false from write and throws in finish.
 */
#include "companion/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/wav_sink.h"
#include "companion/failure.h"
#include "output/output_name.h"

namespace companion {
namespace {

// The file at path, "-" the standard stream given; false when there is none.
bool file_at(const std::string& path, int standard_stream, struct stat& status) {
    // fstat looks at the stream already open, so a "-" redirected to a file yields that file's own
    // identity.
    return path == "-" ? fstat(standard_stream, &status) == 0 : stat(path.c_str(), &status) == 0;
}

std::string output_name(const std::string& path) { return path == "-" ? "standard output" : path; }

// Writes all of count bytes; false with errno set.
bool write_all(int descriptor, const uint8_t* bytes, size_t count) {
    // write may take fewer bytes than it was given, so each turn goes on from where the last one
    // ended. A signal that comes before any byte is written gives EINTR, and the same bytes are
    // tried again.
    for (size_t at = 0; at < count;) {
        const ssize_t wrote = ::write(descriptor, bytes + at, count - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write of 0 bytes sets no errno, and the callers make their message from it.
            if (wrote == 0) errno = ENOSPC;
            return false;
        }
        at += size_t(wrote);
    }
    return true;
}

}  // namespace

void check_not_input(const std::string& output, const std::string& input) {
    struct stat out {
    }, in{};
    // An output that does not exist yet cannot be the input, so a failed lookup passes. Device and
    // inode together identify a file, so a link to the input is caught as well as its own name.
    if (!file_at(output, STDOUT_FILENO, out) || !file_at(input, STDIN_FILENO, in)) return;
    // Only a file can be written over: a terminal or a pipe may be both.
    if (S_ISREG(out.st_mode) && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        throw Failure(output_name(output) + ": is the input file; it is never written over");
}

void check_sound_output_name(const std::string& option, const std::string& path) {
    if (path != "-" && !output::names_wav(path))
        throw Failure(
            option + " " + path + ": expected a name ending in .wav, a pipe or device, or - for standard output", 2);
}

SampleFileFormat sample_file_format(const std::string& path, bool signed_samples) {
    const std::string extension = output::name_extension(path);
    if (path == "-" || extension.empty() || extension == ".raw") return SampleFileFormat::raw;
    if (extension != ".wav")
        throw Failure(path + ": expected a name ending in .raw or .wav, or one with no extension (raw samples); "
                             "- is standard output",
                      2);
    if (signed_samples)
        throw Failure("--signed: an 8-bit WAV holds unsigned samples; signed ones go into a .raw file", 2);
    return SampleFileFormat::wav;
}

void create_output(output::OutputFile& file, const std::optional<std::string>& path) {
    if (!path) return;
    std::string error;
    const bool created =
        *path == "-" ? file.open_in_place(STDOUT_FILENO, output_name(*path), error) : file.create(*path, error);
    if (!created) throw Failure(output_name(*path) + ": cannot write: " + error, kOutputFailedStatus);
}

void commit_output(output::OutputFile& file) {
    std::string error;
    if (!file.commit(error)) throw Failure(file.path() + ": cannot write: " + error, kOutputFailedStatus);
}

SoundFileWriter::SoundFileWriter(output::OutputFile& file, uint32_t rate_hz) : file_(file) {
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

// The sink keeps its error instead of returning it, so it has to be asked after each call that may
// write.
void SoundFileWriter::check() const {
    if (!sink_->write_error().empty())
        throw Failure(file_.path() + ": cannot write: " + sink_->write_error(), kOutputFailedStatus);
}

void write_text(const std::string& text, output::OutputFile& file) {
    if (!write_all(file.descriptor(), reinterpret_cast<const uint8_t*>(text.data()), text.size()))
        throw Failure(file.path() + ": cannot write: " + std::strerror(errno), kOutputFailedStatus);
}

SampleFileWriter::SampleFileWriter(output::OutputFile& file, SampleFileFormat format, double rate_hz) : file_(file) {
    // Raw samples need no header: wav_ stays empty, and write sends the bytes straight to the
    // descriptor.
    if (format != SampleFileFormat::wav) return;
    // The WAV writer takes a whole rate, so 11025.6 Hz becomes 11026.
    wav_.emplace(file.descriptor(), uint32_t(std::lround(rate_hz)), 8);
    if (!wav_->start()) error_ = wav_->error();
}

bool SampleFileWriter::write(const uint8_t* samples, size_t count) {
    // After a failure nothing more is written, so the first error is the one reported.
    if (!error_.empty()) return false;
    if (wav_) {
        if (!wav_->append(samples, count)) error_ = wav_->error();
    } else if (!write_all(file_.descriptor(), samples, count)) {
        error_ = std::strerror(errno);
    }
    return error_.empty();
}

void SampleFileWriter::finish() {
    if (error_.empty() && wav_ && !wav_->finish()) error_ = wav_->error();
    // Thrown before the commit, so a file with a failed write is not put in place.
    if (!error_.empty()) throw Failure(file_.path() + ": cannot write: " + error_, kOutputFailedStatus);
    commit_output(file_);
}

}  // namespace companion
