#include "machine/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace machine {
namespace {

// Handles 0 to 4 belong to the standard devices.
constexpr int16_t kFirstFileHandle = 5;

// Opens a regular file for reading, or gives -1. The open does not wait (a
// FIFO without a writer would block it for ever); what is not a regular file
// (a FIFO, a device, a directory) is closed again and refused, and reads on
// what remains block as usual.
int open_regular_file(const char* path) {
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

uint32_t descriptor_length(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || status.st_size < 0) return 0;
    // A DOS file length is 32 bits; larger host files read as the largest.
    return uint32_t(std::min<uint64_t>(uint64_t(status.st_size), UINT32_MAX));
}

// Reads up to count bytes, retrying short and interrupted reads; -1 on error.
long read_fully(int descriptor, uint8_t* bytes, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(descriptor, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += uint32_t(got);
    }
    return long(done);
}

}  // namespace

Dos::~Dos() {
    for (auto& [handle, descriptor] : descriptors_) ::close(descriptor);
    for (Stream* stream : streams_) {
        std::fclose(stream->file);
        delete stream;
    }
}

std::optional<uint32_t> Dos::allowance(uint32_t wanted) const {
    uint32_t allowed = read_limit_bytes_ != 0 ? std::min(wanted, read_limit_bytes_) : wanted;
    if (read_fail_after_bytes_) {
        if (delivered_bytes_ >= *read_fail_after_bytes_) return std::nullopt;
        allowed = uint32_t(std::min<uint64_t>(allowed, *read_fail_after_bytes_ - delivered_bytes_));
    }
    return allowed;
}

int Dos::open_file(const char* path) {
    int descriptor = memory_files_ != nullptr ? memory_files_->open(path) : -1;
    if (descriptor < 0) descriptor = open_regular_file(path);
    if (descriptor >= 0 && open_listener_ != nullptr) open_listener_->file_opened(descriptor, path);
    return descriptor;
}

int16_t Dos::open_read(const char* path) {
    const int descriptor = open_file(path);
    if (descriptor < 0) return -1;
    int16_t handle = kFirstFileHandle;
    while (descriptors_.count(handle)) ++handle;
    descriptors_[handle] = descriptor;
    return handle;
}

uint16_t Dos::read(int16_t handle, FarPtr destination, uint16_t count) {
    auto found = descriptors_.find(handle);
    if (found == descriptors_.end()) return 0xFFFF;
    auto allowed = allowance(count);
    if (!allowed) return 0xFFFF;
    uint8_t* bytes = nullptr;
    uint32_t fits = memory_.span(linear_address(destination), *allowed, &bytes);
    long got = read_fully(found->second, bytes, fits);
    if (got < 0) return 0xFFFF;
    delivered_bytes_ += uint64_t(got);
    return uint16_t(got);
}

uint32_t Dos::file_length(int16_t handle) {
    auto found = descriptors_.find(handle);
    return found == descriptors_.end() ? 0 : descriptor_length(found->second);
}

void Dos::close(int16_t handle) {
    auto found = descriptors_.find(handle);
    if (found == descriptors_.end()) return;
    ::close(found->second);
    descriptors_.erase(found);
}

Stream* Dos::stream_open_rb(const char* path) {
    const int descriptor = open_file(path);
    if (descriptor < 0) return nullptr;
    FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    Stream* stream = new Stream{file};
    streams_.insert(stream);
    return stream;
}

void Dos::stream_rewind(Stream* stream) { std::fseek(stream->file, 0, SEEK_SET); }

uint32_t Dos::stream_length(Stream* stream) { return descriptor_length(fileno(stream->file)); }

uint16_t Dos::stream_read(uint8_t* destination, uint16_t item_bytes, uint16_t count, Stream* stream) {
    // As the C runtime's fread: DOS reads one after another until the items
    // are complete, the file ends or a read fails.
    const uint32_t wanted = uint32_t(item_bytes) * count;
    uint32_t done = 0;
    while (done < wanted) {
        const auto allowed = allowance(wanted - done);
        if (!allowed || *allowed == 0) break;
        const size_t got = std::fread(destination + done, 1, *allowed, stream->file);
        delivered_bytes_ += got;
        done += uint32_t(got);
        if (got < *allowed) break;
    }
    return uint16_t(done / item_bytes);
}

void Dos::stream_close(Stream* stream) {
    streams_.erase(stream);
    std::fclose(stream->file);
    delete stream;
}

}  // namespace machine
