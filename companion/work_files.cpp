/*
 * Stores converted sound in files inside a temporary directory that goes away with its
 * WorkDirectory. Each append adds a block to the end of a sample file and of a float file, so one
 * index names the same moment in both, and ranges are read back by index. A file that cannot be
 * created, written or read throws Failure.
 */
#include "companion/work_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace companion {

WorkDirectory::WorkDirectory() : removal_([this] { remove(); }) {
    const char* base = std::getenv("TMPDIR");
    const bool from_tmpdir = base != nullptr && *base != '\0';
    const std::string parent = from_tmpdir ? base : "/tmp";
    std::string pattern = parent + "/bliptone.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw Failure("cannot make a work directory in " + parent + (from_tmpdir ? " (TMPDIR)" : "") + ": " +
                          std::strerror(errno),
                      kOutputFailedStatus);
    // mkdtemp has filled in the name in place, so pattern now names the directory. Until this
    // assignment path_ is empty, which makes remove do nothing.
    path_ = pattern;
}

WorkDirectory::~WorkDirectory() { remove(); }

// Runs from the destructor and from the callback given to removal_, so it may find the directory
// already gone. File errors go into ignored, since a destructor must not throw them.
void WorkDirectory::remove() const {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ConvertedSound::ConvertedSound(const WorkDirectory& work, bool signed_samples)
    : samples_(create(work.file("samples.raw"))), source_(create(work.file("source.f32"))),
      flip_(signed_samples ? 0x80 : 0x00) {}

ConvertedSound::~ConvertedSound() {
    for (const File* file : {&samples_, &source_})
        if (file->descriptor >= 0) close(file->descriptor);
}

ConvertedSound::File ConvertedSound::create(const std::string& path) {
    File file{path, open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.descriptor < 0) throw Failure(path + ": cannot write: " + std::strerror(errno), kOutputFailedStatus);
    return file;
}

void ConvertedSound::write(const File& file, const void* data, size_t bytes) {
    const auto* at = static_cast<const char*>(data);
    for (size_t done = 0; done < bytes;) {
        const ssize_t wrote = ::write(file.descriptor, at + done, bytes - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write may take only part of the block, so the loop goes on from done. A result of zero
        // sets no errno and is reported as a full disk.
        if (wrote <= 0)
            throw Failure(file.path + ": cannot write: " + std::strerror(wrote < 0 ? errno : ENOSPC),
                          kOutputFailedStatus);
        done += size_t(wrote);
    }
}

void ConvertedSound::read(const File& file, void* data, size_t bytes, uint64_t offset) {
    auto* at = static_cast<char*>(data);
    for (size_t done = 0; done < bytes;) {
        // pread leaves the file position alone, so reading a range does not shift where the next
        // append writes.
        const ssize_t got = pread(file.descriptor, at + done, bytes - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw Failure(file.path + ": cannot read: " + std::strerror(got < 0 ? errno : EIO));
        done += size_t(got);
    }
}

void ConvertedSound::append(const float* source, const uint8_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // With flip_ at 0x80, two's complement samples compare correctly as unsigned: -128 (0x80)
        // becomes 0 and 127 (0x7F) becomes 255.
        lowest_ = std::min<uint8_t>(lowest_, samples[i] ^ flip_);
        highest_ = std::max<uint8_t>(highest_, samples[i] ^ flip_);
    }
    write(samples_, samples, count);
    write(source_, source, count * sizeof(float));
    count_ += count;
}

std::vector<uint8_t> ConvertedSound::samples(uint64_t begin, uint64_t end) const {
    std::vector<uint8_t> bytes(end - begin);
    read(samples_, bytes.data(), bytes.size(), begin);
    return bytes;
}

std::vector<float> ConvertedSound::source(uint64_t begin, uint64_t end) const {
    std::vector<float> values(end - begin);
    read(source_, values.data(), values.size() * sizeof(float), begin * sizeof(float));
    return values;
}

}  // namespace companion
