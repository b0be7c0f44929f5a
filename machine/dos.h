// DOS services on the host's files: the file handle functions (3Dh open,
// 3Fh read, 42h seek for the length, 3Eh close) and the C runtime's buffered
// stream, reading into the virtual PC's memory.
//
// Opening fails (-1, or no stream) at once for a missing file, a file the
// host will not let us read, and anything that is not a regular file (a
// directory, a FIFO, a device), without waiting for a FIFO's writer. The
// stream's read goes on after a short read, as the C runtime's does. Reads
// deliver what the file holds, 0 at its end, 0xFFFF on an error. Two
// settings let tests shape the reads: a limit on the bytes one read
// delivers, and a total after which every read fails. Files the host holds
// in memory are found before the host's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "machine/host_interface.h"
#include "machine/memory.h"

struct Stream {
    FILE* file;
};

namespace machine {

class Dos {
public:
    Dos(Memory& memory, uint32_t read_limit_bytes, std::optional<uint64_t> read_fail_after_bytes,
        FileOpenListener* open_listener = nullptr, MemoryFiles* memory_files = nullptr)
        : memory_(memory), read_limit_bytes_(read_limit_bytes), read_fail_after_bytes_(read_fail_after_bytes),
          open_listener_(open_listener), memory_files_(memory_files) {}
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    int16_t open_read(const char* path);
    uint16_t read(int16_t handle, FarPtr destination, uint16_t count);
    uint32_t file_length(int16_t handle);
    void close(int16_t handle);

    Stream* stream_open_rb(const char* path);
    void stream_rewind(Stream* stream);
    uint32_t stream_length(Stream* stream);
    uint16_t stream_read(uint8_t* destination, uint16_t item_bytes, uint16_t count, Stream* stream);
    void stream_close(Stream* stream);

private:
    // How many of `wanted` bytes the next read may deliver; nullopt: it fails.
    std::optional<uint32_t> allowance(uint32_t wanted) const;
    // A regular file opened for reading, shown to the listener; -1 if none.
    int open_file(const char* path);

    Memory& memory_;
    uint32_t read_limit_bytes_;
    std::optional<uint64_t> read_fail_after_bytes_;
    FileOpenListener* open_listener_;
    MemoryFiles* memory_files_;
    uint64_t delivered_bytes_ = 0;
    std::map<int16_t, int> descriptors_;  // DOS handle -> host descriptor
    std::set<Stream*> streams_;           // open, closed with the machine
};

}  // namespace machine
