// Preloaded into a player by a test: every pwrite fails with EIO, as a write
// at an offset fails on a disk that has gone bad. The WAV writer writes its
// sizes into the header with pwrite, and nothing else in a player does, so
// in a run shorter than one of its blocks only the final header write fails.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

extern "C" ssize_t pwrite(int, const void*, size_t, off_t) {
    errno = EIO;
    return -1;
}

extern "C" ssize_t pwrite64(int, const void*, size_t, off_t) {
    errno = EIO;
    return -1;
}
