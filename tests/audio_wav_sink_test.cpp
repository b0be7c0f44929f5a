// The WAV sink: what it writes is what libsndfile reads back, whichever way
// the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio/wav_sink.h"
#include "tests/support/process_runner.h"

namespace audio {
namespace {

using process_test::read_wav;
using process_test::WavContents;

// The count is also the seed, so the same length gives the same samples on every run and a failure
// can be repeated, while different lengths give different noise.
std::vector<int16_t> noise(size_t count) {
    std::mt19937 random{uint32_t(count)};
    std::vector<int16_t> samples(count);
    for (int16_t& sample : samples) sample = int16_t(random());
    return samples;
}

// Writes the samples in chunks of uneven sizes, as the renderer does.
void write_in_chunks(WavSink& sink, const std::vector<int16_t>& samples) {
    // The fixed seed keeps the chunk sizes the same from run to run. A size can come out as 0: the
    // sink then gets an empty write and the loop draws again.
    std::mt19937 random(7);
    for (size_t at = 0; at < samples.size();) {
        const size_t count = std::min<size_t>(samples.size() - at, random() % 5000);
        sink.write(samples.data() + at, count);
        at += count;
    }
}

// The fixture owns the descriptor and closes it after the test body, when sinks local to that body
// have been destroyed and no longer need it. The process id and test name in the path keep
// parallel runs apart.
class WavSinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (descriptor_ >= 0) close(descriptor_);
        std::remove(path_.c_str());
    }

    // Closes the descriptor of the previous call and truncates the file, so a sink from an earlier
    // call must be gone before the next one.
    std::unique_ptr<WavSink> open(uint32_t rate_hz) {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string error;
        std::unique_ptr<WavSink> sink = WavSink::open(descriptor_, rate_hz, error);
        EXPECT_NE(sink, nullptr) << error;
        return sink;
    }

    const std::string path_ = ::testing::TempDir() + "wav_sink_" + std::to_string(getpid()) + "_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
    // -1 until the first open(), so that nothing is closed before then.
    int descriptor_ = -1;
};

TEST_F(WavSinkTest, FinishedFileReadsBackWithTheSameSamplesAndRate) {
    for (const uint32_t rate_hz : {8000u, 44100u, 48000u, 192000u}) {
        // The rate changes the length, and with it the seed: 8000 Hz gives 50008 samples, 192000
        // Hz gives 50192.
        const std::vector<int16_t> samples = noise(50000 + rate_hz / 1000);
        std::unique_ptr<WavSink> sink = open(rate_hz);
        write_in_chunks(*sink, samples);
        sink->finish();
        // Read while the sink still exists, so finish() alone must have completed the file.
        const WavContents wav = read_wav(path_);
        EXPECT_EQ(wav.rate_hz, int(rate_hz));
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_TRUE(wav.samples == samples) << rate_hz << " Hz";
        EXPECT_TRUE(sink->write_error().empty());
    }
}

TEST_F(WavSinkTest, EmptyRunGivesAnEmptyWav) {
    open(48000)->finish();
    const WavContents wav = read_wav(path_);
    EXPECT_EQ(wav.rate_hz, 48000);
    EXPECT_TRUE(wav.samples.empty());
}

TEST_F(WavSinkTest, DestructorCompletesAnUnfinishedFile) {
    const std::vector<int16_t> samples = noise(30000);
    // The temporary sink lives to the end of this statement: its destructor runs after the last
    // chunk and before the file is read.
    write_in_chunks(*open(22050), samples);
    EXPECT_TRUE(read_wav(path_).samples == samples);
}

// The process ends with no destructors and no exit handlers, as after a
// fatal signal.
TEST_F(WavSinkTest, FileIsCompleteWhenTheProcessEndsRightAfterFinish) {
    const std::vector<int16_t> samples = noise(40000);
    // The block runs in a child process; the parent then reads the file the child left at the same
    // path.
    EXPECT_EXIT(
        {
            std::unique_ptr<WavSink> sink = open(48000);
            write_in_chunks(*sink, samples);
            sink->finish();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(read_wav(path_).samples == samples);
}

TEST_F(WavSinkTest, ProcessKilledBeforeFinishLeavesAReadablePrefix) {
    const std::vector<int16_t> samples = noise(100000);
    EXPECT_EXIT(
        {
            write_in_chunks(*open(48000).release(), samples);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const WavContents wav = read_wav(path_);
    EXPECT_EQ(wav.rate_hz, 48000);
    // Some samples may be lost in a buffer, but over 50000 of the 100000 must have reached the
    // file before the end.
    ASSERT_GT(wav.samples.size(), samples.size() / 2);
    // Also keeps the comparison below within the original samples.
    ASSERT_LE(wav.samples.size(), samples.size());
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), samples.begin()));
}

// A RIFF file counts its data in 32 bits: past 4 GiB the sink must switch to
// RF64 or readers see only what the wrapped size says. Small files stay
// plain WAV, which every reader knows. The samples differ from one to the
// next, so that data moved to the wrong place shows.
TEST_F(WavSinkTest, DataBeyond4GiBIsWrittenAsRf64) {
    // That is 4294969296 bytes, 2000 more than 32 bits can count: a wrapped size would show only
    // 1000 frames.
    constexpr int64_t kFrames = (int64_t(1) << 31) + 1000;  // 2 bytes each: just past 4 GiB
    std::vector<int16_t> block(1 << 20);
    // As 7 is odd, the values wrapped to 16 bits repeat only after 65536 samples.
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(i * 7);
    {
        std::unique_ptr<WavSink> sink = open(8000);
        for (int64_t done = 0; done < kFrames;) {
            // After 2048 whole blocks, 1000 frames remain for the last write.
            const int64_t count = std::min<int64_t>(int64_t(block.size()), kFrames - done);
            sink->write(block.data(), size_t(count));
            done += count;
        }
        sink->finish();
        EXPECT_TRUE(sink->write_error().empty()) << sink->write_error();
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path_.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    int16_t first[1000], last[1000];
    EXPECT_EQ(sf_read_short(file, first, 1000), 1000);
    EXPECT_EQ(sf_seek(file, kFrames - 1000, SEEK_SET), kFrames - 1000);
    EXPECT_EQ(sf_read_short(file, last, 1000), 1000);
    for (int64_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(first[i], block[size_t(i)]) << i;
        // The file repeats the block, so a frame's position modulo the block length gives its
        // sample; the last 1000 frames match the block's first 1000.
        ASSERT_EQ(last[i], block[size_t(kFrames - 1000 + i) % block.size()]) << i;
    }
    sf_close(file);
}

TEST(WavSinkOpen, FailureReturnsNullAndSaysWhy) {
    std::string error;
    const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The descriptor cannot be written to, and open() itself must report that, before any samples
    // are handed over.
    EXPECT_EQ(WavSink::open(read_only, 48000, error), nullptr);
    EXPECT_FALSE(error.empty());
    close(read_only);
}

}  // namespace
}  // namespace audio
