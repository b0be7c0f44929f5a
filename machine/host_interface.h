// What the machine needs from the host that runs it, and nothing more: where
// the speaker line goes, who ends the run when a stop is asked for, who
// looks at the files the program opens, which files the host holds in
// memory, and who hears of every port access. The
// host (a command-line player, a browser page, a test) implements these; the
// machine knows nothing of sound devices, files of sound or terminals.
#pragma once

#include <cstdint>

namespace machine {

// The speaker line, port 0x61 bit 1 AND OUT of timer channel 2, as it
// changes. Times are the machine's time units (machine/time.h) and never go
// backwards; the line is low at time 0.
class SpeakerLineListener {
public:
    // The line is high or low from time_units on; only real changes come.
    virtual void line_changed(uint64_t time_units, bool high) = 0;
    // No change will come before time_units: told about every fiftieth of a
    // second of virtual time, so that what is rendered can be handed on.
    virtual void time_reached(uint64_t time_units) = 0;

protected:
    ~SpeakerLineListener() = default;
};

// A stop asked for from outside (a signal) ends the run at the next point
// where the program charges time: the machine calls this there.
class StopHandler {
public:
    virtual void stop(int signal_number) = 0;

protected:
    ~StopHandler() = default;
};

// Told of every host file that the program's DOS opens, before the program
// reads a byte of it: the host may refuse it (a file it is writing) by
// ending the run, or say something about it.
class FileOpenListener {
public:
    // descriptor is open for reading at position 0; path as the program gave it.
    virtual void file_opened(int descriptor, const char* path) = 0;

protected:
    ~FileOpenListener() = default;
};

// Files the host holds in memory (a sample given as bytes): the program's DOS
// looks for a file here before it looks among the host's files.
class MemoryFiles {
public:
    // A descriptor open for reading at position 0 onto the bytes of the file
    // named path, or -1 when there is none of that name.
    virtual int open(const char* path) = 0;

protected:
    ~MemoryFiles() = default;
};

// One line of the port trace (machine/trace.h), as values.
struct PortEvent {
    enum class Kind : uint8_t {
        port_write,  // port, value
        port_read,   // port, value
        interrupt,   // line: the interrupt request taken
        vector,      // number, segment, offset: the program sets a vector
    };
    uint64_t time_units;
    Kind kind;
    uint16_t port;  // port_write, port_read; the line of an interrupt; the vector's number
    uint8_t value;
    uint16_t segment;
    uint16_t offset;
};

// Told of every port access and interrupt, in the order they happen.
class PortEventListener {
public:
    virtual void port_event(const PortEvent& event) = 0;

protected:
    ~PortEventListener() = default;
};

}  // namespace machine
