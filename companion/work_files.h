// The files of a play run that are no output: a private work directory, and
// in it the converted samples and the sound they were made from, kept there
// as the conversion hands them on, so that memory stays flat in the length
// of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/failure.h"

namespace companion {

// A directory of its own under TMPDIR (or /tmp), removed with everything in
// it at the end, also when a stop signal ends bliptone.
class WorkDirectory {
public:
    WorkDirectory();
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    void remove() const;
    std::string path_;
    OnStop removal_;
};

// The samples as the players take them and the source at the rate played
// (full scale ±1), one value each per sample; read back by any thread.
class ConvertedSound {
public:
    // signed_samples: the samples are two's complement (the scan of the
    // lowest and highest sample reads them with their offset).
    ConvertedSound(const WorkDirectory& work, bool signed_samples);
    ~ConvertedSound();
    ConvertedSound(const ConvertedSound&) = delete;
    ConvertedSound& operator=(const ConvertedSound&) = delete;

    void append(const float* source, const uint8_t* samples, size_t count);
    uint64_t count() const { return count_; }
    // The lowest and the highest sample, as stored.
    uint8_t lowest() const { return uint8_t(lowest_ ^ flip_); }
    uint8_t highest() const { return uint8_t(highest_ ^ flip_); }

    std::vector<uint8_t> samples(uint64_t begin, uint64_t end) const;
    std::vector<float> source(uint64_t begin, uint64_t end) const;

private:
    struct File {
        std::string path;
        int descriptor = -1;
    };
    static File create(const std::string& path);
    static void write(const File& file, const void* data, size_t bytes);
    static void read(const File& file, void* data, size_t bytes, uint64_t offset);

    File samples_, source_;
    uint8_t flip_;
    uint8_t lowest_ = 255, highest_ = 0;
    uint64_t count_ = 0;
};

}  // namespace companion
