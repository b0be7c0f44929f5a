// The bytes of the WAV files written: the plain 44-byte PCM header that
// every reader takes, with sizes that count the file, marked unknown where
// the descriptor cannot seek, and a failed final write reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/wav_sink.h"
#include "audio/wav_writer.h"

namespace audio {
namespace {

uint32_t read_32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}
uint16_t read_16(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
std::string text_at(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

std::vector<uint8_t> read_all(int descriptor) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

class WavFileTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }
    int create() { return ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
    std::vector<uint8_t> contents() const {
        const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> bytes = read_all(descriptor);
        close(descriptor);
        return bytes;
    }

    const std::string path_ = ::testing::TempDir() + "wav_format_" + std::to_string(getpid()) + "_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
};

// The header as sox writes it, whatever the number of samples: an odd count
// of 8-bit samples is followed by the pad byte RIFF asks for, which the
// RIFF size counts and the data size does not.
TEST_F(WavFileTest, HeaderIsPlainPcmAndItsSizesCountTheFile) {
    struct Case {
        uint16_t bits;
        uint32_t rate_hz;
        size_t data_bytes;
    };
    for (const Case& c : {Case{16, 48000, 0}, Case{16, 44100, 2}, Case{16, 8000, 100000}, Case{8, 11025, 0},
                          Case{8, 22050, 1}, Case{8, 11025, 3001}, Case{8, 1000, 60000}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.data_bytes) + " bytes");
        std::vector<uint8_t> data(c.data_bytes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
        const int descriptor = create();
        WavWriter writer(descriptor, c.rate_hz, c.bits);
        ASSERT_TRUE(writer.start());
        // In uneven pieces, as the conversion hands them on.
        for (size_t at = 0; at < data.size();) {
            const size_t count = std::min(data.size() - at, size_t(777));
            ASSERT_TRUE(writer.append(data.data() + at, count));
            at += count;
        }
        ASSERT_TRUE(writer.finish());
        close(descriptor);

        const std::vector<uint8_t> file = contents();
        const size_t pad = c.data_bytes % 2;
        ASSERT_EQ(file.size(), 44 + c.data_bytes + pad);
        EXPECT_EQ(text_at(file, 0), "RIFF");
        EXPECT_EQ(read_32(file, 4), file.size() - 8);
        EXPECT_EQ(text_at(file, 8), "WAVE");
        EXPECT_EQ(text_at(file, 12), "fmt ");
        EXPECT_EQ(read_32(file, 16), 16u);
        EXPECT_EQ(read_16(file, 20), 1);  // PCM
        EXPECT_EQ(read_16(file, 22), 1);  // one channel
        EXPECT_EQ(read_32(file, 24), c.rate_hz);
        EXPECT_EQ(read_32(file, 28), c.rate_hz * c.bits / 8);
        EXPECT_EQ(read_16(file, 32), c.bits / 8);
        EXPECT_EQ(read_16(file, 34), c.bits);
        EXPECT_EQ(text_at(file, 36), "data");
        EXPECT_EQ(read_32(file, 40), c.data_bytes);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 44));
    }
}

// The samples go into the file little-endian, whatever the host.
TEST_F(WavFileTest, SinkWritesSamplesLittleEndian) {
    const int descriptor = create();
    std::string error;
    auto sink = WavSink::open(descriptor, 48000, error);
    ASSERT_NE(sink, nullptr) << error;
    const int16_t samples[] = {0x1234, -2, 0, 32767, -32768};
    sink->write(samples, 5);
    sink->finish();
    close(descriptor);
    const std::vector<uint8_t> file = contents();
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()),
              (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0, 0, 0xFF, 0x7F, 0x00, 0x80}));
}

// Where the header cannot be gone back to, its sizes say "unknown" as sox
// and ffmpeg write them into a pipe, and readers read to the end. A file
// opened to append would take the rewrite at its end (Linux), so it is
// treated the same.
TEST_F(WavFileTest, PipeAndAppendGetSizesMarkedUnknown) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int16_t samples[] = {1, 2, 3};
    std::string error;
    {
        auto sink = WavSink::open(ends[1], 22050, error);
        ASSERT_NE(sink, nullptr) << error;
        sink->write(samples, 3);
        sink->finish();
        EXPECT_TRUE(sink->write_error().empty()) << sink->write_error();
    }
    close(ends[1]);
    const std::vector<uint8_t> piped = read_all(ends[0]);
    close(ends[0]);

    const int appending = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    WavSink::open(appending, 22050, error)->write(samples, 3);
    close(appending);

    for (const std::vector<uint8_t>& file : {piped, contents()}) {
        ASSERT_EQ(file.size(), 44u + 6);
        EXPECT_EQ(text_at(file, 0), "RIFF");
        EXPECT_EQ(read_32(file, 4), 0xFFFFFFFFu);
        EXPECT_EQ(read_32(file, 24), 22050u);
        EXPECT_EQ(read_32(file, 40), 0xFFFFFFFFu);
        EXPECT_EQ(read_16(file, 44), 1);
        EXPECT_EQ(read_16(file, 48), 3);
    }
}

// The sizes are written again when the file is finished; when that write
// fails (here: the descriptor is a read-only one of the same file by then),
// the sink says so, so that a WAV with wrong sizes is never taken for
// complete.
TEST_F(WavFileTest, FailedFinalHeaderWriteIsReported) {
    const int descriptor = create();
    std::string error;
    auto sink = WavSink::open(descriptor, 48000, error);
    ASSERT_NE(sink, nullptr) << error;
    const std::vector<int16_t> samples(16384, 100);  // one whole block: written before the end
    sink->write(samples.data(), samples.size());
    const int read_only = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(dup2(read_only, descriptor), descriptor);
    close(read_only);
    sink->finish();
    EXPECT_EQ(sink->write_error(), std::strerror(EBADF));
    close(descriptor);
}

TEST(WavWriterErrors, FullDeviceFailsTheHeaderAndEveryWriteAfter) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    WavWriter writer(full, 48000, 16);
    EXPECT_FALSE(writer.start());
    EXPECT_EQ(writer.error(), std::strerror(ENOSPC));
    const uint8_t byte = 0;
    EXPECT_FALSE(writer.append(&byte, 1));
    EXPECT_FALSE(writer.finish());
    close(full);
}

}  // namespace
}  // namespace audio
