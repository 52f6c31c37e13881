// Files made by the WAV and AIFF/AIFF-C writers, read back by sox: the format it reports and the samples
// it decodes must be the ones the job held. Every AIFF-C depth is also read sample-exact by ffmpeg and by
// Python's aifc module.

#include "formats/aiff_writer.h"
#include "formats/wav_writer.h"

#include "support/shell.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace aurelith::test {
namespace {

struct Case {
    const char* name;
    std::int32_t fileType;
    // Holds one writer configuration to round-trip. name is also the test name and the file stem.
    // fileType selects the writer, and the test expects the container sox reports to carry
    // channels, bits and rate.
    std::int32_t dataOrder; // 1 big-endian samples, 2 little-endian
    std::uint32_t channels;
    std::uint32_t bits;
    double rate;
    const char* extension;
};

// Parameters show as their names in test failures.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Frames per channel in every case. The job gets this many frames, the sample buffer holds kFrames
// * channels samples, and sox -s must report kFrames.
constexpr std::uint32_t kFrames = 1001;

// WAV cases give the job little-endian samples (2) and plain AIFF gives big-endian (1). The AIFF-C
// cases named none use big-endian samples and those named sowt use little-endian, so both sample
// orders are tested. The extension only names the temporary file.
const Case kCases[] = {
    {"wav_16_stereo", kFileTypeWAV, 2, 2, 16, 44100.0, "wav"},
    {"wav_24_stereo", kFileTypeWAV, 2, 2, 24, 96000.0, "wav"},
    {"wav_16_six", kFileTypeWAV, 2, 6, 16, 48000.0, "wav"},
    {"wav_24_six", kFileTypeWAV, 2, 6, 24, 48000.0, "wav"},
    {"aiff_16_stereo", kFileTypeAIFF, 1, 2, 16, 44100.0, "aif"},
    {"aiff_24_stereo", kFileTypeAIFF, 1, 2, 24, 88200.0, "aif"},
    {"aifc_none_16_stereo", kFileTypeAIFC, 1, 2, 16, 48000.0, "aiff"},
    {"aifc_none_24_stereo", kFileTypeAIFC, 1, 2, 24, 192000.0, "aiff"},
    {"aifc_sowt_16_stereo", kFileTypeAIFC, 2, 2, 16, 176400.0, "aiff"},
    {"aifc_sowt_24_stereo", kFileTypeAIFC, 2, 2, 24, 96000.0, "aiff"},
};

// Sample i of the interleaved ramp: steps through the whole signed range of bits, negative values included.
std::int32_t rampSample(std::size_t i, std::uint32_t bits) {
    // The count of values at this depth, e.g. 65536 for 16 bits.
    const std::int64_t range = std::int64_t{1} << bits;
    // The result lies in [-range/2, range/2). For 16 bits, i = 0 gives 12345 - 32768 = -20423 and
    // i = 1 gives 52848 - 32768 = 20080. The product is taken in size_t, and for the largest case
    // (6006 samples) it stays far below overflow.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(i * 40503 + 12345) % range - range / 2);
}

// Every sample of the ramp as bytes/sample two's complement, in either byte order.
ByteBuffer rampBytes(std::size_t samples, std::uint32_t bits, bool bigEndian) {
    // 16 bits gives 2 bytes per sample and 24 bits gives 3.
    const std::uint32_t bytes = bits / 8;
    ByteBuffer out;
    for (std::size_t i = 0; i < samples; ++i) {
        // Casting to unsigned keeps the two's complement bit pattern, so shifts extract bytes. For
        // 16 bits, -20423 is 0xFFFFB039 and its low two bytes are 0x39, 0xB0.
        const auto v = static_cast<std::uint32_t>(rampSample(i, bits));
        for (std::uint32_t b = 0; b < bytes; ++b) {
            // In big-endian order the most significant byte comes first: for 3 bytes, b = 0 takes
            // shift 16. Little-endian order takes shift 0 first.
            const std::uint32_t shift = 8 * (bigEndian ? bytes - 1 - b : b);
            // The uint8_t cast drops the sign-extension bits above the sample's width.
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    return out;
}

// Fills a job the way the writers read it and returns the complete file image the chosen writer
// produced.
ByteBuffer writeImage(const Case& c) {
    AudioFile job("/nowhere/source.wav", true, true);
    job.dstFileType = c.fileType;
    // Header values are little-endian (2) for WAV and big-endian (1) for AIFF and AIFF-C, whatever
    // order the samples use.
    job.dstEndianessValues = c.fileType == kFileTypeWAV ? 2 : 1;
    job.dstEndianessData = c.dataOrder;
    job.dstChannelsData = c.channels;
    job.dstSampleBits = c.bits;
    job.dstSampleBytes = c.bits / 8;
    job.dstFrames = kFrames;
    job.dstFrameRate = c.rate;
    job.filterType_1 = 2;
    job.filterType_2 = 1;
    // The job's samples are in the case's own byte order, and dataOrder 1 selects big-endian.
    job.dstAudioData = rampBytes(std::size_t{kFrames} * c.channels, c.bits, c.dataOrder == 1);
    ByteBuffer image;
    if (c.fileType == kFileTypeWAV) {
        CreateDestBufferWAV(job, image);
    } else {
        CreateDestBufferAIFC(job, image);
    }
    // This is EXPECT rather than ASSERT because the helper returns a value. A writer error is
    // still recorded, and the image is returned for the checks that follow.
    EXPECT_EQ(job.error, 0);
    return image;
}

using test::shellOutput;

using test::soxInfo;

// Each test gets its own TempDir, so the written files do not collide across parameters.
class SoxReadsWrittenFiles : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The shell's command -v returns nonzero when sox is not on PATH, and then the test is
        // skipped rather than failed.
        if (std::system("command -v sox >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
        }
    }
    TempDir dir;
};

TEST_P(SoxReadsWrittenFiles, FormatAndSamplesMatch) {
    const Case& c = GetParam();
    const std::string path = (dir / (std::string(c.name) + "." + c.extension)).string();
    writeFile(path, writeImage(c));

    // sox prints an integer rate, so the double is truncated before comparing; for example,
    // 44100.0 becomes "44100".
    EXPECT_EQ(soxInfo("-r", path), std::to_string(static_cast<unsigned>(c.rate)));
    EXPECT_EQ(soxInfo("-b", path), std::to_string(c.bits));
    EXPECT_EQ(soxInfo("-c", path), std::to_string(c.channels));
    // sox -s counts samples per channel, so the expected value is kFrames and not kFrames *
    // channels.
    EXPECT_EQ(soxInfo("-s", path), std::to_string(kFrames));

    // sox decodes to signed little-endian at the case's depth whatever the container order was, so
    // a single expectation serves every case.
    const std::string raw =
        shellOutput("sox '" + path + "' -t raw -e signed -b " + std::to_string(c.bits) + " -L -");
    const ByteBuffer expected = rampBytes(std::size_t{kFrames} * c.channels, c.bits, false);
    // This is ASSERT so that std::equal never reads past the end of a shorter output.
    ASSERT_EQ(raw.size(), expected.size());
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(raw.data())));
}

INSTANTIATE_TEST_SUITE_P(Containers, SoxReadsWrittenFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The AIFF-C cases; the job's samples are given in either byte order.
std::vector<Case> aifcCases() {
    std::vector<Case> cases;
    for (const Case& c : kCases) {
        if (c.fileType == kFileTypeAIFC) {
            cases.push_back(c);
        }
    }
    return cases;
}

class PeersReadEveryAifcDepth : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // ffmpeg and Python's aifc are both needed, and the test is skipped when either is
        // missing.
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
        }
        // Debian's own Python, which install-deps.sh installs; aifc left the standard library in 3.13.
        if (std::system("/usr/bin/python3 -W ignore -c 'import aifc' >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "/usr/bin/python3 with the aifc module is not installed";
        }
    }
    TempDir dir;
};

TEST_P(PeersReadEveryAifcDepth, SampleExact) {
    const Case& c = GetParam();
    const std::string path = (dir / (std::string(c.name) + ".aiff")).string();
    writeFile(path, writeImage(c));
    // This is the number of interleaved samples, so both expectation buffers match the job's
    // samples exactly.
    const std::size_t samples = std::size_t{kFrames} * c.channels;
    const ByteBuffer little = rampBytes(samples, c.bits, false);
    const ByteBuffer big = rampBytes(samples, c.bits, true);
    // Checking the size first keeps std::equal inside got.
    const auto same = [](const std::string& got, const ByteBuffer& expected) {
        return got.size() == expected.size() && std::equal(expected.begin(), expected.end(),
                                                           reinterpret_cast<const std::uint8_t*>(got.data()));
    };

    // ffmpeg outputs signed little-endian samples, s16le or s24le, at the case's depth, so the
    // little-endian ramp is the expectation.
    const std::string format = c.bits == 16 ? "s16le" : "s24le";
    EXPECT_TRUE(same(shellOutput("ffmpeg -v error -i '" + path + "' -f " + format + " -"), little))
        << "ffmpeg";

    // aifc gives big-endian samples, after a line with channels, sample bytes, rate and frames.
    const std::string script = "import aifc, sys; f = aifc.open(sys.argv[1]); "
                               "sys.stdout.write('%d %d %d %d\\n' % (f.getnchannels(), f.getsampwidth(), "
                               "f.getframerate(), f.getnframes())); sys.stdout.flush(); "
                               "sys.stdout.buffer.write(f.readframes(f.getnframes()))";
    // The script goes inside double quotes and the path inside single quotes, and the path reaches
    // the script as sys.argv[1].
    const std::string out = shellOutput("/usr/bin/python3 -W ignore -c \"" + script + "\" '" + path + "'");
    // The header line is flushed before the samples, so the first newline ends it even when the
    // binary samples contain 0x0A bytes.
    const std::size_t end = out.find('\n');
    // Without a newline there is no header to split off, so the test stops and prints what came
    // back.
    ASSERT_NE(end, std::string::npos) << out;
    // getsampwidth reports bytes, hence bits / 8; the rate is truncated as for sox.
    EXPECT_EQ(out.substr(0, end), std::to_string(c.channels) + " " + std::to_string(c.bits / 8) + " " +
                                      std::to_string(static_cast<unsigned>(c.rate)) + " " +
                                      std::to_string(kFrames));
    // aifc returns samples big-endian, so they are compared with the big-endian ramp.
    EXPECT_TRUE(same(out.substr(end + 1), big)) << "aifc";
}

INSTANTIATE_TEST_SUITE_P(Depths, PeersReadEveryAifcDepth, ::testing::ValuesIn(aifcCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace aurelith::test
