/*
 * Tests the stages that carry an audio job's samples between integer bytes and doubles:
 * CreateSrcAudioData then ConvertSrcAudioData decode, ChangeSamplePrecision rescales, AddDither
 * adds noise, ClippingManagement repairs out-of-range samples and CreateDstAudioData encodes back
 * to bytes. Each test builds an AudioFile, sets its source or destination fields directly, runs
 * one stage and checks buffers, log lines, row texts and what the recording host saw. The helpers
 * below give each stage an independent model to match: a reference byte encoder, a rounding model
 * and generators of awkward inputs. The long-buffer tests use kLongFrames so that split stages and
 * their partial last blocks are run.
 */
#include "dsp/sample_conversion.h"
#include "job/catalogue.h"
#include "support/sample_buffers.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <type_traits>
#include <vector>

namespace aurelith {
namespace {

// Values of srcEndianessData and dstEndianessData as the tests use them; the fault cases show that
// 0 is rejected by CreateDstAudioData.
constexpr std::int32_t kBigEndian = 1;
constexpr std::int32_t kLittleEndian = 2;

// Reference encoder: writes the low `bytes` bytes of each value's two's-complement form, most
// significant first when bigEndian. For example -2 in 2 little-endian bytes gives u = 0xFFFFFFFE
// and the bytes FE FF. Higher bits are dropped without notice, so callers pass values that fit the
// width.
ByteBuffer encodeSamples(const std::vector<std::int32_t>& values, unsigned bytes, bool bigEndian) {
    ByteBuffer out;
    for (const std::int32_t v : values) {
        // The unsigned copy makes the shifts below well defined and free of sign extension for
        // negative values.
        const auto u = static_cast<std::uint32_t>(v);
        for (unsigned b = 0; b < bytes; ++b) {
            // In big-endian order byte b takes shift 8*(bytes-1-b), so with 3 bytes the first byte
            // written holds bits 16 to 23.
            out.push_back(static_cast<std::uint8_t>(u >> (8 * (bigEndian ? bytes - 1 - b : b))));
        }
    }
    return out;
}

// A stereo job whose destination buffer holds samples, ready for the stages that end a conversion.
void prepareDestination(AudioFile& job, std::vector<double> samples, std::uint32_t channels,
                        std::uint32_t bits, std::uint32_t bytes, std::int32_t endianess) {
    // dstChannels_2 is the interleaved channel count of audioBuf_2, while dstChannelsStart and
    // dstChannelsData pick the window of channels that is written out; by default that is every
    // channel from 0.
    job.dstChannels_2 = channels;
    job.dstChannelsData = channels;
    job.dstChannelsStart = 0;
    // Integer division: a sample count that is not a multiple of channels leaves the partial frame
    // out of dstFrames, though audioBuf_2 still holds it.
    job.dstFrames = static_cast<std::uint32_t>(samples.size() / channels);
    job.dstSampleBits = bits;
    job.dstSampleBytes = bytes;
    job.dstEndianessData = endianess;
    job.audioBuf_2.assign(samples.begin(), samples.end());
}

// More frames than one part of a split stage takes, and no multiple of a block or chunk: the stages split
// these between the processors and end on a partial block.
constexpr std::uint32_t kLongFrames = 3 * 65536 + 1237;

// Largest size_t, which can never be a valid index, so it marks equal buffers.
constexpr std::size_t kSame = static_cast<std::size_t>(-1);

// The first index at which two buffers differ bit for bit (so NaN matches NaN), or kSame.
template <class A, class B> std::size_t firstDifference(const A& a, const B& b) {
    using T = std::ranges::range_value_t<A>;
    // Both element types must match so that memcmp compares objects of the same size.
    static_assert(std::is_same_v<T, std::ranges::range_value_t<B>>);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bit patterns are compared, so unlike operator== this also tells -0.0 from 0.0, and a NaN
        // matches only a NaN with identical bits.
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
            return i;
        }
    }
    // When one buffer is a prefix of the other, the first index past the shorter one is the
    // difference.
    return a.size() == b.size() ? kSame : n;
}

// Samples for a range of +/-range: ordinary values, halves, integers, and a share of the awkward ones (range
// edges, values beyond it, infinities, NaN), spread over the buffer and at its very end.
std::vector<double> awkwardSamples(std::size_t n, double range, unsigned seed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Ties at +/-0.5 and +/-1.5 test the rounding direction, -0.0 tests the sign, values near
    // +/-range test the edges, and 2*range, 1e300 and the infinities lie beyond it. With range
    // 32768 (16 bits), range - 0.5 = 32767.5 rounds up to 32768 and is then held at 32767.
    const double awkward[] = {0.5,         -0.5,         1.5,          -1.5,         -0.0,
                              range - 0.5, range - 0.51, -range - 0.5, -range - 0.6, 2 * range,
                              -2 * range,  1e300,        inf,          -inf,         nan};
    // A fixed seed makes each call with the same arguments produce the same buffer, so failures
    // repeat.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> ordinary(-range, range);
    // Whole numbers across the range; case 1 adds 0.5 to them to make exact ties.
    std::uniform_int_distribution<std::int64_t> integer(-static_cast<std::int64_t>(range),
                                                        static_cast<std::int64_t>(range));
    std::vector<double> samples(n);
    for (double& sample : samples) {
        // Each sample draws one of four kinds, each taking about a quarter of the buffer.
        switch (generator() % 4) {
        case 0:
            sample = ordinary(generator);
            break;
        case 1:
            sample = static_cast<double>(integer(generator)) + 0.5;
            break;
        case 2:
            sample = static_cast<double>(integer(generator));
            break;
        default:
            sample = awkward[generator() % std::size(awkward)];
            break;
        }
    }
    // Requires n of at least 1, since back() of an empty vector is undefined.
    samples.back() = nan;
    return samples;
}

// floor(sample + 0.5) held within the range of bits, NaN as 0.
std::int32_t roundedInRange(double sample, unsigned bits) {
    // NaN is handled first: std::clamp passes a NaN through, and converting floor(NaN) to an
    // integer is undefined.
    if (std::isnan(sample)) {
        return 0;
    }
    // high = 2^(bits-1) - 1, e.g. 32767 for 16 bits, with -high - 1 = -32768 as the low end; for
    // 32 bits both ends are still exact doubles.
    const double high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    // Clamping before floor keeps the cast in range. Traces: -0.5 gives floor(0) = 0, 32767.6
    // gives 32768.1 held at 32767, and -inf stays -inf and is held at -32768.
    return static_cast<std::int32_t>(std::floor(std::clamp(sample + 0.5, -high - 1.0, high)));
}

// Decoding and re-encoding 16- and 24-bit samples in both byte orders must give back the source
// bytes exactly.
TEST(SampleConversion, SourceBytesRoundTripInEveryDepthAndByteOrder) {
    struct Case {
        unsigned bits;
        std::int32_t endianess;
    };
    const Case cases[] = {{16, kBigEndian}, {16, kLittleEndian}, {24, kBigEndian}, {24, kLittleEndian}};
    for (const Case& c : cases) {
        const unsigned bytes = c.bits / 8;
        // top is 32767 or 8388607; the values include both extremes and a few uneven patterns in
        // each sign.
        const std::int32_t top = (1 << (c.bits - 1)) - 1;
        const std::vector<std::int32_t> values{0,      1,       -1,      top,        -top - 1,
                                               0x1234, -0x4321, top / 3, -(top / 5), 2};
        const ByteBuffer source = encodeSamples(values, bytes, c.endianess == kBigEndian);
        test::LogCapture log;
        test::RecordingHost host;
        AudioFile job("/music/a.wav", false, false);
        job.host = &host;
        // Five frames of two channels match the ten values.
        job.srcFrames = 5;
        job.srcChannels = 2;
        job.srcSampleBits = c.bits;
        job.srcSampleBytes = bytes;
        job.srcEndianessData = c.endianess;
        // A copy of source is handed over because source is compared against the re-encoded bytes
        // later.
        CreateSrcAudioData(job, ByteBuffer(source));
        ConvertSrcAudioData(job);

        ASSERT_EQ(job.error, 0) << c.bits << "/" << c.endianess;
        ASSERT_EQ(job.audioIn.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(job.audioIn[i], values[i]) << c.bits << "/" << c.endianess << " sample " << i;
        }
        EXPECT_TRUE(job.srcAudioData.empty());
        // A capacity of zero shows the memory was given back, not merely cleared.
        EXPECT_EQ(job.srcAudioData.capacity(), 0u) << "the source bytes are released";
        EXPECT_EQ(job.rowTexts().stateTableText, "Converting to double precision...");
        EXPECT_TRUE(log.contains("<Info> Processing stereo"));
        EXPECT_TRUE(log.contains("<Info>  Convert audio from " + std::to_string(c.bits) +
                                 "-bit integer into double precision"));

        // The decoded doubles go back out at the same depth and byte order; equal bytes prove that
        // whole numbers pass through the rounding unchanged.
        prepareDestination(job, test::toVector(job.audioIn), 2, c.bits, bytes, c.endianess);
        CreateDstAudioData(job);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(job.dstAudioData, source) << c.bits << "/" << c.endianess;
        EXPECT_EQ(job.rowTexts().stateTableText, "Converting to " + std::to_string(c.bits) + "-bit...");
    }
}

// Rescaling must happen only when source and destination depths differ.
TEST(SampleConversion, PrecisionChangeScalesOnlyWhenTheDepthChanges) {
    test::RecordingHost host;
    AudioFile job("/music/a.wav", false, false);
    job.host = &host;
    job.srcChannels = 2;
    job.dstFrames = 2;
    job.srcSampleBits = 24;
    job.dstSampleBits = 24;
    job.audioBuf_0 = {1, -2, 32767, -32768};
    // Equal depths leave the buffer alone and show "--" as the size text.
    ChangeSamplePrecision(job);
    EXPECT_EQ(job.audioBuf_0, (SampleBuffer{1, -2, 32767, -32768}));
    EXPECT_EQ(job.rowTexts().sampleSizeBitsTableText, "--");

    test::LogCapture log;
    job.srcSampleBits = 16;
    // 16 to 24 bits multiplies by 2^8: 32767 * 256 = 8388352 and -32768 * 256 = -8388608.
    ChangeSamplePrecision(job);
    EXPECT_EQ(job.audioBuf_0, (SampleBuffer{256, -512, 8388352, -8388608}));
    EXPECT_EQ(job.rowTexts().sampleSizeBitsTableText, "16 > 24");
    EXPECT_EQ(job.rowTexts().stateTableText, "Converting to 24-bit precision...");
    EXPECT_TRUE(log.contains("<Info>  Convert audio to 24-bit precision"));
    EXPECT_GT(host.refreshes, 0);
}

TEST(SampleConversion, IntegerConversionRoundsToNearestAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double sample;
        std::int32_t written;
    };
    // Rounding is floor(x + 0.5): 0.5 gives 1 and -0.5 gives 0, -1.7 gives -2; values beyond the
    // range, including 1e300 and -inf, saturate and NaN writes 0.
    const Case cases16[] = {{-1.2, -1},     {-1.7, -2},       {1.2, 1},           {32767.4, 32767},
                            {0.5, 1},       {-0.5, 0},        {-32768.4, -32768}, {32767.6, 32767},
                            {40000, 32767}, {-40000, -32768}, {1e300, 32767},     {-inf, -32768},
                            {nan, 0}};
    for (const Case& c : cases16) {
        AudioFile job("/music/a.wav", false, false);
        prepareDestination(job, {c.sample}, 1, 16, 2, kLittleEndian);
        CreateDstAudioData(job);
        EXPECT_EQ(job.dstAudioData, encodeSamples({c.written}, 2, false)) << c.sample;
    }
    // 24-bit samples stored in 4 bytes (the FLAC encoder's input) saturate at the 24-bit range.
    const Case cases24[] = {{8388607.4, 8388607}, {9e6, 8388607}, {-9e6, -8388608}, {-2.5, -2}};
    for (const Case& c : cases24) {
        AudioFile job("/music/a.flac", false, false);
        // In 4 bytes the written value is the full 32-bit form, so a negative 24-bit sample fills
        // the top byte with sign bits, as the reference encoder does.
        prepareDestination(job, {c.sample}, 1, 24, 4, kBigEndian);
        CreateDstAudioData(job);
        EXPECT_EQ(job.dstAudioData, encodeSamples({c.written}, 4, true)) << c.sample;
    }
}

TEST(SampleConversion, IntegerConversionWritesTheChannelWindow) {
    // Each value is 100 * frame + channel, so every written sample names the place it came from.
    std::vector<double> six;
    for (int f = 0; f < 3; ++f) {
        for (int c = 0; c < 6; ++c) {
            six.push_back(100 * f + c);
        }
    }
    AudioFile job("/music/a.wav", false, false);
    prepareDestination(job, six, 6, 24, 3, kLittleEndian);
    // A window of channels 4 and 5 out of 6 must give 4, 5, 104, 105, 204, 205.
    job.dstChannelsData = 2;
    job.dstChannelsStart = 4;
    CreateDstAudioData(job);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.dstAudioData, encodeSamples({4, 5, 104, 105, 204, 205}, 3, false));

    struct Fault {
        std::uint32_t start;
        std::uint32_t data;
        std::int32_t endianess;
        std::uint32_t bytes;
        const char* line;
    };
    // A window running past the six channels (5 + 2), an endianness of 0 and a 5-byte sample must
    // each fail with kErrorUnknown, log the line and write nothing.
    const Fault faults[] = {
        {5, 2, kLittleEndian, 3, "<ERROR> Unexpected channel window in CreateDstAudioData"},
        {0, 2, 0, 3, "<ERROR> Unknown endianess value 0 in CreateDstAudioData"},
        {0, 2, kBigEndian, 5, "<ERROR> Unexpected sample size 5 in CreateDstAudioData"},
    };
    for (const Fault& f : faults) {
        test::LogCapture log;
        AudioFile bad("/music/a.wav", false, false);
        prepareDestination(bad, six, 6, 24, f.bytes, f.endianess);
        bad.dstChannelsStart = f.start;
        bad.dstChannelsData = f.data;
        CreateDstAudioData(bad);
        EXPECT_EQ(bad.error, kErrorUnknown) << f.line;
        EXPECT_TRUE(log.contains(f.line)) << f.line;
        EXPECT_TRUE(bad.dstAudioData.empty()) << f.line;
    }
}

TEST(SampleConversion, LongBuffersDecodeAndScaleEverySample) {
    struct Case {
        unsigned bits;
        std::int32_t endianess;
        std::uint32_t channels;
    };
    const Case cases[] = {
        {16, kBigEndian, 2}, {16, kLittleEndian, 6}, {24, kBigEndian, 2}, {24, kLittleEndian, 1}};
    for (const Case& c : cases) {
        const std::uint32_t bytes = c.bits / 8;
        const std::int32_t top = (1 << (c.bits - 1)) - 1;
        // The seed depends on the case, so each case gets its own but repeatable values.
        std::mt19937 generator(c.bits + c.channels);
        std::uniform_int_distribution<std::int32_t> value(-top - 1, top);
        std::vector<std::int32_t> values(static_cast<std::size_t>(kLongFrames) * c.channels);
        for (std::int32_t& v : values) {
            v = value(generator);
        }
        // The range extremes sit at the very start and end, where the first and last parts of a
        // split stage work.
        values.front() = -top - 1;
        values.back() = top;
        AudioFile job("/music/a.wav", false, false);
        job.srcFrames = kLongFrames;
        job.srcChannels = c.channels;
        job.srcSampleBits = c.bits;
        job.srcSampleBytes = bytes;
        job.srcEndianessData = c.endianess;
        CreateSrcAudioData(job, encodeSamples(values, bytes, c.endianess == kBigEndian));
        ConvertSrcAudioData(job);
        ASSERT_EQ(job.error, 0) << c.bits << "/" << c.endianess;
        // Every decoded double must equal its integer bit for bit.
        EXPECT_EQ(firstDifference(job.audioIn, std::vector<double>(values.begin(), values.end())), kSame)
            << c.bits << "/" << c.endianess;
        EXPECT_EQ(job.rowTexts().progressTableText, "100%");

        // 16 bits become 24 and 24 become 16: a power of two, exact either way.
        job.dstFrames = kLongFrames;
        // 40 - bits turns 16 into 24 and 24 into 16.
        job.dstSampleBits = 40 - c.bits;
        job.audioBuf_0 = job.audioIn;
        // Resetting the progress text makes the later "100%" check reflect ChangeSamplePrecision
        // rather than the decode.
        job.updateProgressTableText(0);
        ChangeSamplePrecision(job);
        std::vector<double> scaled;
        for (const std::int32_t v : values) {
            // ldexp scales by 2^8 or 2^-8, exact in double; going from 24 to 16 bits leaves
            // fractions, e.g. 1 becomes 1/256.
            scaled.push_back(std::ldexp(v, static_cast<int>(job.dstSampleBits) - static_cast<int>(c.bits)));
        }
        EXPECT_EQ(firstDifference(job.audioBuf_0, scaled), kSame) << c.bits << "/" << c.endianess;
        EXPECT_EQ(job.rowTexts().progressTableText, "100%");
    }
}

TEST(SampleConversion, LongBuffersRoundEverySampleIntoTheSameBytes) {
    struct Case {
        unsigned bits;
        std::uint32_t bytes;
        std::int32_t endianess;
        std::uint32_t channels;
        std::uint32_t start;
        std::uint32_t data;
    };
    // The cases cover 16, 24 and 32 bits, 24 bits held in 4 bytes, both byte orders, and windows
    // of channels 4 to 5 of 6 and 2 of 6.
    const Case cases[] = {
        {16, 2, kLittleEndian, 2, 0, 2}, {16, 2, kBigEndian, 2, 0, 2}, {24, 3, kLittleEndian, 6, 0, 6},
        {24, 3, kBigEndian, 2, 0, 2},    {24, 4, kBigEndian, 2, 0, 2}, {32, 4, kLittleEndian, 1, 0, 1},
        {24, 3, kLittleEndian, 6, 4, 2}, {16, 2, kBigEndian, 6, 2, 1},
    };
    for (const Case& c : cases) {
        // The range is 2^(bits-1); the seed is built from the case fields so each case differs.
        const std::vector<double> samples = awkwardSamples(static_cast<std::size_t>(kLongFrames) * c.channels,
                                                           std::ldexp(1.0, static_cast<int>(c.bits) - 1),
                                                           c.bits + c.bytes + c.channels + c.start);
        std::vector<std::int32_t> expected;
        for (std::size_t f = 0; f < kLongFrames; ++f) {
            // Only the window's channels are expected, frame by frame in channel order.
            for (std::uint32_t channel = c.start; channel < c.start + c.data; ++channel) {
                expected.push_back(roundedInRange(samples[f * c.channels + channel], c.bits));
            }
        }
        AudioFile job("/music/a.wav", false, false);
        prepareDestination(job, samples, c.channels, c.bits, c.bytes, c.endianess);
        job.dstChannelsStart = c.start;
        job.dstChannelsData = c.data;
        CreateDstAudioData(job);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(
            firstDifference(job.dstAudioData, encodeSamples(expected, c.bytes, c.endianess == kBigEndian)),
            kSame)
            << c.bits << " bits in " << c.bytes << " bytes, " << c.endianess << ", channels " << c.start
            << "+" << c.data << " of " << c.channels;
        EXPECT_EQ(job.rowTexts().progressTableText, "100%");
    }
}

TEST(SampleConversion, DitherOnlyWhenTheSettingsAllowIt) {
    // Flag values placed in filterType_1 and filterType_2. The table shows dither only with
    // ditherType 1 and a flag set, and when kGroove is in either field, only with grooveNoise at
    // or below -70.
    constexpr std::uint64_t kMoravell = 0x2;
    constexpr std::uint64_t kGroove = 0x10000000;
    struct Case {
        std::int32_t ditherType;
        std::uint64_t filterType_1;
        std::uint64_t filterType_2;
        double grooveNoise;
        bool dithered;
    };
    const Case cases[] = {
        {1, kMoravell, kFlagNone, -50.0, true},  {2, kMoravell, kFlagNone, -50.0, false},
        {1, kFlagNone, kFlagNone, -50.0, false}, {1, kGroove, kFlagNone, -50.0, false},
        {1, kGroove, kFlagNone, -70.0, true},    {1, kMoravell, kGroove, -69.9, false},
        {1, kMoravell, kGroove, -70.0, true},
    };
    // r = u / 2^32 - 0.5 is -0.5, 0, 0.5 - 2^-32, -0.25; each sample gets r_i - r_(i-1), also across
    // channels.
    const double top = 0.5 - std::ldexp(1.0, -32);
    // Traces: 100 + (-0.5 - 0) = 99.5; -100 + (0 - (-0.5)) = -99.5; 7 + (top - 0); 0 + (-0.25 -
    // top).
    const SampleBuffer withDither{100 - 0.5, -100 + 0.5, 7 + top, -0.25 - top};
    for (const Case& c : cases) {
        test::LogCapture log;
        AudioFile job("/music/a.wav", false, false);
        job.ditherType = c.ditherType;
        job.filterType_1 = c.filterType_1;
        job.filterType_2 = c.filterType_2;
        job.grooveNoise = c.grooveNoise;
        prepareDestination(job, {100, -100, 7, 0}, 2, 24, 3, kLittleEndian);
        // The expected values assume the four draws are used in this order, one per sample.
        SequenceRandomSource random({0x00000000u, 0x80000000u, 0xFFFFFFFFu, 0x40000000u});
        AddDither(job, random);
        const SampleBuffer expected = c.dithered ? withDither : SampleBuffer{100, -100, 7, 0};
        EXPECT_EQ(job.audioBuf_2, expected)
            << c.ditherType << " " << c.filterType_1 << " " << c.filterType_2 << " " << c.grooveNoise;
        EXPECT_EQ(log.contains("<Info> Adding dither noise"), c.dithered);
    }
}

TEST(SampleConversion, LongBuffersDitherEverySample) {
    constexpr std::uint64_t kMoravell = 0x2;
    // The input is silent 16-bit stereo, so the result is the dither noise alone.
    const auto ditheredSilence = [](RandomSource& random) {
        AudioFile job("/music/a.wav", false, false);
        job.ditherType = 1;
        job.filterType_1 = kMoravell;
        prepareDestination(job, std::vector<double>(2 * static_cast<std::size_t>(kLongFrames)), 2, 16, 2,
                           kLittleEndian);
        AddDither(job, random);
        EXPECT_EQ(job.rowTexts().progressTableText, "100%");
        return job.audioBuf_2;
    };

    // A source of known values keeps the one chain in its order, however long the buffer.
    const std::vector<std::uint32_t> draws{0x00000000u, 0x80000000u, 0xFFFFFFFFu, 0x40000000u, 0x12345678u};
    SequenceRandomSource known(draws);
    std::vector<double> chain;
    double previous = 0.0;
    // The model: r_i comes from draw i modulo five, the output is r_i - r_(i-1), and r before the
    // first draw is 0.
    for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(kLongFrames); ++i) {
        const double r = std::ldexp(static_cast<double>(draws[i % draws.size()]), -32) - 0.5;
        chain.push_back(r - previous);
        previous = r;
    }
    EXPECT_EQ(firstDifference(ditheredSilence(known), chain), kSame);

    // The system's source may begin each part's chain with a draw of its own; the noise is still the first
    // difference of uniform noise everywhere: within +/-1 LSB, variance 1/6, correlation -1/2 with the next.
    const SampleBuffer noise = ditheredSilence(systemRandomSource());
    double sum = 0.0;
    double squares = 0.0;
    double products = 0.0;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // Each value is the difference of two numbers in [-0.5, 0.5), so it stays below 1 in size.
        ASSERT_LT(std::fabs(noise[i]), 1.0) << i;
        sum += noise[i];
        squares += noise[i] * noise[i];
        products += i > 0 ? noise[i] * noise[i - 1] : 0.0;
    }
    const auto n = static_cast<double>(noise.size());
    EXPECT_NEAR(sum / n, 0.0, 0.001);
    // Each r has variance 1/12; the difference of two independent ones has 1/6.
    EXPECT_NEAR(squares / n, 1.0 / 6.0, 0.005);
    // Neighbouring differences share one r with opposite signs, giving covariance -1/12, which
    // against the variance 1/6 is -1/2.
    EXPECT_NEAR(products / squares, -0.5, 0.01);
}

struct ClipCase {
    const char* name;
    std::optional<std::string> clipManagement; // nullopt: no host
    std::vector<double> samples;
    std::optional<ClipAnswer> answer; // what the dialog answers, if it is shown
    std::vector<double> expected;
    // The expected job.warning; permanent is the value the stored ClipManagement preference must
    // become, with 0 meaning it stays as it was.
    std::int32_t warning;
    std::uint32_t permanent;
    const char* line;
};

TEST(ClippingManagement, ActsAsTheStoredChoiceSays) {
    // 16 bits: highClamp 32767, lowClamp -32768; the threshold is 2 dB (a peak of about 41251).
    const std::vector<double> over{65534, -100, 35000, -33000}; // +6.02 dB
    // over divided by its clip factor 65534 / 32767 = 2.
    const std::vector<double> halved{32767, -50, 17500, -16500};
    const std::vector<double> clamped{32767, -100, 32767, -32768};
    // 33000 / 32767 is about +0.06 dB, below the 2 dB threshold, so even the asking setting clamps
    // without a dialog.
    const std::vector<double> slightly{33000, -33000, 5, 0}; // +0.06 dB, below the threshold
    const std::vector<double> slightlyClamped{32767, -32768, 5, 0};
    // An infinite sample (a fault upstream) is out of range but does not set the peak, so the attenuation
    // follows the music and the integer conversion saturates the infinity.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<double> overWithInfinity{65534, -100, kInf, -33000};
    const std::vector<double> halvedWithInfinity{32767, -50, kInf, -16500};
    // Here only the infinity is out of range; the expected output equals the input.
    const std::vector<double> onlyInfinity{100, -kInf, 5, 0};
    const ClipAnswer clampAlways{ClipChoice::Clamp, true};
    const ClipAnswer attenuateOnce{ClipChoice::Attenuate, false};
    // By these cases "4" attenuates, "2" clamps, "1" asks above the threshold, and any other
    // stored value clamps with a warning.
    const ClipCase cases[] = {
        {"attenuate", "4", over, std::nullopt, halved, kWarningAttenuated, 0,
         "<WARNING>  Attenuating entire audio file to prevent any clipping"},
        {"attenuate past an infinity", "4", overWithInfinity, std::nullopt, halvedWithInfinity,
         kWarningAttenuated, 0, "<WARNING>  Attenuating entire audio file to prevent any clipping"},
        {"attenuate when only an infinity clips", "4", onlyInfinity, std::nullopt, onlyInfinity,
         kWarningAttenuated, 0, "<WARNING>  Attenuating entire audio file to prevent any clipping"},
        {"clamp above threshold", "2", over, std::nullopt, clamped, kWarningExcessiveClipping, 0,
         "<WARNING>  Automatically clamping processed samples which clip"},
        {"clamp below threshold", "2", slightly, std::nullopt, slightlyClamped, 0, 0,
         "<WARNING>  Automatically clamping processed samples which clip"},
        {"ask below threshold", "1", slightly, std::nullopt, slightlyClamped, 0, 0,
         "<WARNING>  Automatically clamping processed samples which clip"},
        {"ask, clamp always", "1", over, clampAlways, clamped, kWarningExcessiveClipping, 2,
         "<WARNING>  <Clamp> Clamping processed samples which clip"},
        {"ask, attenuate once", "1", over, attenuateOnce, halved, kWarningAttenuated, 0,
         "<WARNING>  <Attenuate> Attenuating entire audio file to prevent any clipping"},
        {"without a host the default button answers", std::nullopt, over, attenuateOnce, halved,
         kWarningAttenuated, 0, "<WARNING>  Showing clip warning dialog"},
        {"unknown value clamps", "3", over, std::nullopt, clamped, kWarningExcessiveClipping, 0,
         "<WARNING>  Unexpected clip management value \"3\", clamping processed samples which clip"},
        {"unreadable value clamps", "", slightly, std::nullopt, slightlyClamped, 0, 0,
         "<WARNING>  Unexpected clip management value \"\", clamping processed samples which clip"},
        {"nothing out of range",
         "4",
         {32767, -32768, 0, 1},
         std::nullopt,
         {32767, -32768, 0, 1},
         0,
         0,
         "<Info>  Maximum absolute value = 32768.0 (0.000265 dB)"},
    };
    for (const ClipCase& c : cases) {
        test::LogCapture log;
        test::RecordingHost host;
        AudioFile job("/music/a.wav", false, false);
        // Without a preference no host is attached, so no dialog can be shown.
        if (c.clipManagement) {
            host.setPreference("ClipManagement", *c.clipManagement);
            job.host = &host;
        }
        job.clipThreshold = 2.0;
        prepareDestination(job, c.samples, 2, 16, 2, kLittleEndian);
        // An answer is set even when the host is detached; then no question is recorded, yet
        // clipOption must still equal the answer's choice.
        if (c.answer) {
            host.setClipAnswer(*c.answer);
        }
        // 4 is the only type these tests accept; type 2 is rejected in the next test.
        ClippingManagement(job, 4);
        EXPECT_EQ(job.error, 0) << c.name;
        EXPECT_EQ(test::toVector(job.audioBuf_2), c.expected) << c.name;
        EXPECT_EQ(job.warning, c.warning) << c.name;
        const auto questions = host.clipQuestions();
        // A dialog appears only for cases that both store a preference and give an answer.
        ASSERT_EQ(questions.size(), c.answer && c.clipManagement ? 1u : 0u) << c.name;
        if (!questions.empty()) {
            EXPECT_DOUBLE_EQ(questions[0].clipPercent, job.clipPercent);
            EXPECT_DOUBLE_EQ(questions[0].clipdB, job.clipdB);
            EXPECT_EQ(questions[0].clipThreshold, 2.0);
        }
        if (c.answer) {
            EXPECT_EQ(job.clipOption, static_cast<std::int64_t>(c.answer->choice)) << c.name;
        }
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        EXPECT_EQ(job.rowTexts().progressTableText, "100%") << c.name;
        if (c.clipManagement) {
            // Only an answer whose box is ticked rewrites the stored preference.
            EXPECT_EQ(host.readPreference("ClipManagement"),
                      c.permanent != 0 ? std::to_string(c.permanent) : *c.clipManagement)
                << c.name << ": only a ticked answer changes the stored value";
        }
    }
}

TEST(ClippingManagement, ReportsWhatTheWarningTextsShow) {
    test::LogCapture log;
    test::RecordingHost host;
    host.setPreference("ClipManagement", "4");
    AudioFile job("/music/a.wav", false, false);
    job.host = &host;
    // Only 65534 exceeds 32767: one of four samples gives 25%, factor 2 and 20 log10(2) = 6.02 dB.
    prepareDestination(job, {65534, 1, 2, 3}, 2, 16, 2, kLittleEndian);
    ClippingManagement(job, 4);
    EXPECT_DOUBLE_EQ(job.clipPercent, 25.0);
    EXPECT_DOUBLE_EQ(job.clipFactor, 2.0);
    EXPECT_EQ(job.warningTexts(true), "Attenuated by 6.02dB to avoid excessive clipping. ");
    EXPECT_TRUE(log.contains("<Info> Perform clip management"));
    EXPECT_TRUE(log.contains("<Info>  highClamp = 32767.0, lowClamp = -32768.0"));
    EXPECT_TRUE(log.contains("<Info>  Clipping threshold is 2.000 dB"));
    EXPECT_TRUE(log.contains(
        "<WARNING> 25.00% of audio samples are out of range. Worst case clipping is 6.021 dBFS."));
    EXPECT_EQ(job.rowTexts().stateTableText, "Clipping management...");

    // A job without a host is enough to reach the type check, which rejects 2.
    AudioFile wrongType("/music/a.wav", false, false);
    ClippingManagement(wrongType, 2);
    EXPECT_EQ(wrongType.error, kErrorUnknown);
    EXPECT_TRUE(log.contains("<ERROR> Unexpected type 2 in ClippingManagement"));
}

TEST(ClippingManagement, LongBuffersMeasureAndRepairEverySample) {
    // 16 bits. The worst sample lies late, where a later part scans it; a NaN neither counts nor becomes the
    // peak; the last sample is just below the range.
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> ordinary(-30000.0, 30000.0);
    std::vector<double> samples(2 * static_cast<std::size_t>(kLongFrames));
    for (double& sample : samples) {
        sample = ordinary(generator);
    }
    // 40000, -70000 and -32768.5 are the three samples out of range; the NaN counts for neither
    // the total nor the peak.
    samples[1000] = 40000.0;
    samples[samples.size() - 3] = -70000.0;
    samples[kLongFrames] = std::numeric_limits<double>::quiet_NaN();
    samples.back() = -32768.5;
    std::uint64_t outOfRange = 0;
    double largest = 0.0;
    for (const double sample : samples) {
        outOfRange += sample > 32767.0 || sample < -32768.0 ? 1 : 0;
        // largest ends as 70000, so clipFactor must be 70000 / 32767.
        largest = std::isnan(sample) ? largest : std::max(largest, std::fabs(sample));
    }
    ASSERT_EQ(outOfRange, 3u);
    for (const char* management : {"4", "2"}) {
        test::RecordingHost host;
        host.setPreference("ClipManagement", management);
        AudioFile job("/music/a.wav", false, false);
        job.host = &host;
        job.clipThreshold = 2.0;
        prepareDestination(job, samples, 2, 16, 2, kLittleEndian);
        ClippingManagement(job, 4);
        // clipPercent is 100 * 3 / n, computed in the same order as here so the doubles match
        // exactly.
        EXPECT_EQ(job.clipPercent, 300.0 / static_cast<double>(samples.size())) << management;
        EXPECT_EQ(job.clipFactor, largest / 32767.0) << management;
        std::vector<double> repaired;
        for (const double sample : samples) {
            // A NaN stays NaN in both models: the division keeps it, and std::max and std::min
            // return their first argument when it is NaN.
            repaired.push_back(management == std::string("4")
                                   ? sample / job.clipFactor
                                   : std::min(std::max(sample, -32768.0), 32767.0));
        }
        EXPECT_EQ(firstDifference(job.audioBuf_2, repaired), kSame) << management;
        EXPECT_EQ(job.rowTexts().progressTableText, "100%") << management;
    }
}

// The first file asks and the ticked clamp answer stores "2", so the second file clamps without
// asking, leaving one question in all.
TEST(ClippingManagement, AlwaysClampAnswerStopsTheNextFileAsking) {
    test::RecordingHost host;
    host.setPreference("ClipManagement", "1");
    host.setClipAnswer({ClipChoice::Clamp, true});
    for (int file = 0; file < 2; ++file) {
        AudioFile job("/music/a.wav", false, false);
        job.host = &host;
        prepareDestination(job, {65534, -65536}, 2, 16, 2, kLittleEndian);
        ClippingManagement(job, 4);
        EXPECT_EQ(job.audioBuf_2, (SampleBuffer{32767, -32768}));
    }
    EXPECT_EQ(host.clipQuestions().size(), 1u);
    EXPECT_EQ(host.readPreference("ClipManagement"), "2");
}

} // namespace
} // namespace aurelith
