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

bool is_regular_file(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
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
}

std::optional<uint32_t> Dos::allowance(uint32_t wanted) const {
    uint32_t allowed = read_limit_bytes_ != 0 ? std::min(wanted, read_limit_bytes_) : wanted;
    if (read_fail_after_bytes_) {
        if (delivered_bytes_ >= *read_fail_after_bytes_) return std::nullopt;
        allowed = uint32_t(std::min<uint64_t>(allowed, *read_fail_after_bytes_ - delivered_bytes_));
    }
    return allowed;
}

int16_t Dos::open_read(const char* path) {
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    if (!is_regular_file(descriptor)) {
        ::close(descriptor);
        return -1;
    }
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
    FILE* file = std::fopen(path, "rbe");
    if (file == nullptr) return nullptr;
    if (!is_regular_file(fileno(file))) {
        std::fclose(file);
        return nullptr;
    }
    return new Stream{file};
}

void Dos::stream_rewind(Stream* stream) { std::fseek(stream->file, 0, SEEK_SET); }

uint32_t Dos::stream_length(Stream* stream) { return descriptor_length(fileno(stream->file)); }

uint16_t Dos::stream_read(uint8_t* destination, uint16_t item_bytes, uint16_t count, Stream* stream) {
    if (item_bytes == 0 || count == 0) return 0;
    auto allowed = allowance(uint32_t(item_bytes) * count);
    if (!allowed) return 0;
    size_t got = std::fread(destination, 1, *allowed, stream->file);
    delivered_bytes_ += got;
    return uint16_t(got / item_bytes);
}

void Dos::stream_close(Stream* stream) {
    std::fclose(stream->file);
    delete stream;
}

}  // namespace machine
