// The WAV reader: format chunk variants, the error table, the data chunk, the kept metadata chunks, and
// hostile files (truncated at every offset, absurd sizes).

#include "job/catalogue.h"
#include "wav_reader_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace aurelith::test {
namespace {

// A format chunk payload of 16 bytes, plus a cbSize field when one is given.
ByteBuffer formatPayload(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                         std::optional<std::uint16_t> cbSize = std::nullopt) {
    // The block alignment is channels times the bytes per sample, rounded up, so 2 channels of 16
    // bits give 4 and a byte rate of 44100 × 4 = 176400. The cast keeps only the low 16 bits of
    // that product, which matters only for the largest channel and bit counts.
    ByteBuffer p;
    const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    putLE16(p, tag);
    putLE16(p, channels);
    putLE32(p, rate);
    putLE32(p, rate * block);
    putLE16(p, block);
    putLE16(p, bits);
    // Without cbSize the payload is the 16-byte form; with it the payload is 18 bytes.
    if (cbSize) {
        putLE16(p, *cbSize);
    }
    return p;
}

// Starts a file with only the given format chunk; callers chain the data and other chunks after
// it.
WavBuilder withFormat(const ByteBuffer& payload) {
    return WavBuilder().chunk("fmt ", payload);
}

// One malformed file: the test name, the whole file image, the error code the reader must set and
// a text its log must contain.
struct ErrorCase {
    const char* name;
    ByteBuffer bytes;
    std::int32_t error;
    std::string_view line;
};

// Parameters show as their names in test failures.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ErrorCase> errorCases() {
    // A well-formed 4-frame stereo file that the first cases patch or cut: offset 0 holds the RIFF
    // ID, offset 8 the WAVE form type, and eleven bytes is one short of the 12-byte header.
    const ByteBuffer valid = stereoWav(4);
    // Each case breaks one rule. The logged numbers are the fields as read: the plain float tag 3
    // sits in a payload of 0x10 = 16 bytes, and the extensible tag in one of 0x12 = 18 bytes. A
    // cbSize must agree with its payload, so 10 in 40 bytes and 2 in 18 bytes are both refused.
    // Zero channels, zero bits and valid bits of 0 or above the 24-bit container fail the header.
    return {
        {"NotRiff", patched(valid, 0, "RIFX"), kErrorInvalidFileHeader, "<ERROR> Unexpected chunk ID: RIFX"},
        {"NotWave", patched(valid, 8, "AVI "), kErrorInvalidFileHeader, "<ERROR> format = file_unknown"},
        {"EmptyFile", {}, kErrorInvalidFileHeader, "<ERROR> File is shorter than the 12-byte RIFF header"},
        {"ElevenBytes", ByteBuffer(valid.begin(), valid.begin() + 11), kErrorInvalidFileHeader,
         "<ERROR> File is shorter than the 12-byte RIFF header"},
        {"FmtOfTwentyBytes", withFormat(filler(20)).data(1, 2, 2).bytes(), kErrorInvalidFileHeader,
         "<ERROR> Unexpected ckDataSize: 20"},
        {"FloatFormatTag", withFormat(formatPayload(3, 2, 44100, 32)).data(1, 2, 4).bytes(),
         kErrorUnsupportedCompression,
         "<ERROR> Unexpected wFormatTag: 3 (hex) 3 (dec), ckDataSize: 10 (hex) 16 (dec)"},
        {"ExtensibleInEighteenBytes",
         withFormat(formatPayload(0xFFFE, 2, 44100, 16, 0)).data(1, 2, 2).bytes(),
         kErrorUnsupportedCompression,
         "<ERROR> Unexpected wFormatTag: fffe (hex) 65534 (dec), ckDataSize: 12 (hex) 18 (dec)"},
        {"CbSizeTenInFortyBytes",
         WavBuilder().fmtExtensible(2, 44100, 16, 16, 3, 1, 0xFFFE, 10).data(1, 2, 2).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected cbSize: 10"},
        {"CbSizeTwoInEighteenBytes", withFormat(formatPayload(1, 2, 44100, 16, 2)).data(1, 2, 2).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected cbSize: 2"},
        {"NonPcmSubFormat", WavBuilder().fmtExtensible(2, 44100, 32, 32, 3, 3).data(1, 2, 4).bytes(),
         kErrorUnsupportedCompression, "<ERROR> Extensible file format (3) is non-PCM"},
        {"MissingData", WavBuilder().fmtPCM(2, 44100, 16).bytes(), kErrorInvalidFileHeader,
         "<ERROR> This file is missing a data chunk"},
        {"DataWithoutFmt", WavBuilder().data(4, 2, 2).bytes(), kErrorInvalidFileHeader,
         "<ERROR> This file is missing a fmt chunk"},
        {"ZeroChannels", withFormat(formatPayload(1, 0, 44100, 16)).data(4, 2, 2).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected nChannels: 0"},
        {"ZeroBits", withFormat(formatPayload(1, 2, 44100, 0)).data(4, 2, 2).bytes(), kErrorInvalidFileHeader,
         "<ERROR> Unexpected wBitsPerSample: 0"},
        {"ZeroValidBits", WavBuilder().fmtExtensible(2, 44100, 24, 0).data(4, 2, 3).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected valid sample bits: 0"},
        {"ValidBitsAboveContainer", WavBuilder().fmtExtensible(2, 44100, 24, 25).data(4, 2, 3).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected valid sample bits: 25"},
    };
}

// Parameterised over the error table; the fixture supplies read() and the log_ capture.
class WavReaderErrors : public ::testing::TestWithParam<ErrorCase>, protected WavReaderFixture {};

TEST_P(WavReaderErrors, SetsItsBitAndLogsItsLine) {
    const ErrorCase& c = GetParam();
    // Each case is read both header-only and in full, so a defect noticed in only one mode fails
    // the test.
    for (const bool headerOnly : {true, false}) {
        auto job = read(c.bytes, headerOnly);
        EXPECT_EQ(job->error, c.error);
        EXPECT_TRUE(log_.contains(c.line)) << c.line;
        // A failed read must leave no samples behind, even when the defect lies beyond the header.
        EXPECT_TRUE(job->srcAudioData.empty());
    }
}

// Test names come from the case names, so each name must stay a valid test identifier.
INSTANTIATE_TEST_SUITE_P(Cases, WavReaderErrors, ::testing::ValuesIn(errorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected decoding of one good file, plus log lines that must all appear.
struct FormatCase {
    const char* name;
    ByteBuffer bytes;
    std::uint32_t channels;
    double rate;
    std::uint32_t bits;
    std::uint32_t sampleBytes;
    std::uint32_t frames;
    std::vector<std::string_view> lines;
};

// Parameters show as their names in test failures.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Covers the plain 16-byte PCM header, the 18-byte one with a cbSize of zero, and the 40-byte
// extensible one with its valid-bit, mask and sub-format fields.
std::vector<FormatCase> formatCases() {
    // With tag 1 in 40 bytes, 16 valid bits in a 24-bit container are read as 16-bit, 2-byte
    // samples. With the extensible tag, 20 valid bits are read as 24-bit. The last case gives
    // (65535 + 7) / 8 = 8192 sample bytes, so a frame far exceeds the 10 data bytes: 0 frames and
    // a length warning.
    return {
        {"Pcm16", stereoWav(3), 2, 44100.0, 16, 2, 3, {"<Info>  wFormatTag is 1 (WAVE_FORMAT_PCM)"}},
        {"Pcm24At96k",
         stereoWav(5, 96000, 24),
         2,
         96000.0,
         24,
         3,
         5,
         {"<Info>  Sample bytes = 3 (hex) 3 (dec)"}},
        {"PcmEighteenBytesCbSizeZero",
         withFormat(formatPayload(1, 2, 48000, 16, 0)).data(2, 2, 2).bytes(),
         2,
         48000.0,
         16,
         2,
         2,
         {"<Info>  cbSize = 0 (hex) 0 (dec)"}},
        {"ExtensibleCbSizeZeroIgnoresMaskAndSubFormat",
         WavBuilder().fmtExtensible(2, 48000, 24, 20, 0x3F, 3, 0xFFFE, 0).data(2, 2, 3).bytes(),
         2,
         48000.0,
         24,
         3,
         2,
         {"<Info>  wFormatTag is 65534 (WAVE_FORMAT_EXTENSIBLE)"}},
        {"PcmFortyBytesTakesValidBits",
         WavBuilder().fmtExtensible(2, 44100, 24, 16, 3, 1, 1).data(2, 2, 3).bytes(),
         2,
         44100.0,
         16,
         2,
         2,
         {"<Info>  Valid sample bits = 10 (hex) 16 (dec)", "<Info>  Extensible file format (1) is PCM"}},
        {"TwentyValidBitsInTwentyFourBitContainerAreRead24Bit",
         WavBuilder().fmtExtensible(2, 88200, 24, 20).data(2, 2, 3).bytes(),
         2,
         88200.0,
         24,
         3,
         2,
         {"<Info>  Channel mask = 3 (hex) 3 (dec)",
          "<Info>  Samples of 20 valid bits in 3-byte containers are read as 24-bit samples"}},
        {"SixChannelMaskOnlyLogs",
         WavBuilder().fmtExtensible(6, 48000, 24, 24, 0x3F).data(2, 6, 3).bytes(),
         6,
         48000.0,
         24,
         3,
         2,
         {"<ERROR> Channel mask should be 3"}},
        {"LargestChannelsAndBitsDoNotOverflow",
         withFormat(formatPayload(1, 65535, 192000, 65535)).chunk("data", filler(10)).bytes(),
         65535,
         192000.0,
         65535,
         8192,
         0,
         {"<WARNING> Discrepancy in audio data length between fmt and data"}},
    };
}

class WavReaderFormats : public ::testing::TestWithParam<FormatCase>, protected WavReaderFixture {};

TEST_P(WavReaderFormats, DecodesTheFormat) {
    const FormatCase& c = GetParam();
    auto job = read(c.bytes);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcFileType, kFileTypeWAV);
    // 2 is the little-endian code, for both the header values and the samples.
    EXPECT_EQ(job->srcEndianessValues, 2);
    EXPECT_EQ(job->srcEndianessData, 2);
    EXPECT_EQ(job->srcChannels, c.channels);
    // An exact comparison of doubles holds because the rate comes from an integer field.
    EXPECT_EQ(job->srcFrameRate, c.rate);
    EXPECT_EQ(job->srcSampleBits, c.bits);
    EXPECT_EQ(job->srcSampleBytes, c.sampleBytes);
    EXPECT_EQ(job->srcFrames, c.frames);
    for (std::string_view line : c.lines) {
        EXPECT_TRUE(log_.contains(line)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WavReaderFormats, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WavReader : public ::testing::Test, protected WavReaderFixture {};

TEST_F(WavReader, LoadsWholeFramesAndDropsATrailingPartialFrame) {
    // Ten bytes hold two whole 4-byte stereo 16-bit frames; the last two bytes are a partial
    // frame.
    const ByteBuffer samples = filler(10, 0x40);
    auto job = read(WavBuilder().fmtPCM(2, 44100, 16).chunk("data", samples).bytes(), false);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcFrames, 2u);
    EXPECT_TRUE(log_.contains("<WARNING> Discrepancy in audio data length between fmt and data"));
    EXPECT_TRUE(log_.contains("<Info>  Audio data is 10 bytes"));
    // Only the 8 bytes of whole frames are loaded; the partial frame is dropped, though the log
    // still reports all 10.
    EXPECT_EQ(job->srcAudioData, ByteBuffer(samples.begin(), samples.begin() + 8));
}

TEST_F(WavReader, HeaderOnlyLeavesTheSampleBytesAlone) {
    // The job is built and analysed directly, rather than through read(), so its sample buffer can
    // be preset before the header-only pass.
    auto job = makeJob(stereoWav(16));
    job->srcAudioData = {9, 9, 9};
    AnalyseWAV(*job, true);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcFrames, 16u);
    // A header-only pass must not touch samples already held.
    EXPECT_EQ(job->srcAudioData, (ByteBuffer{9, 9, 9}));
    EXPECT_FALSE(logged("<Info>  Reading audio data"));
}

TEST_F(WavReader, EmptyDataChunkHasNoSamplesToRead) {
    const ByteBuffer empty = WavBuilder().fmtPCM(2, 44100, 16).chunk("data", {}).bytes();
    // An empty data chunk is a valid header with 0 frames, but a full read has nothing to load and
    // fails as invalid audio data.
    auto header = read(empty, true);
    EXPECT_EQ(header->error, 0);
    EXPECT_EQ(header->srcFrames, 0u);
    auto full = read(empty, false);
    EXPECT_EQ(full->error, kErrorInvalidAudioData);
    EXPECT_TRUE(full->srcAudioData.empty());
}

TEST_F(WavReader, KeepsMetadataChunksWithTheirHeadersAndWithoutPadBytes) {
    const ByteBuffer bext = filler(21, 1);
    const ByteBuffer ixml = filler(5, 2);
    const ByteBuffer id3 = filler(12, 3);
    // Metadata before the format chunk and after the data chunk are both kept.
    auto job = read(WavBuilder()
                        .chunk("bext", bext)
                        .chunk("iXML", ixml)
                        .fmtPCM(2, 44100, 16)
                        .data(2, 2, 2)
                        .chunk("ID3 ", id3)
                        .bytes());
    EXPECT_EQ(job->error, 0);
    // Each kept chunk includes its 8-byte header. The odd 21-byte bext takes a pad byte in the
    // file, but that byte is not kept, giving 29 bytes.
    EXPECT_EQ(job->srcBextChunkData, chunkBytes("bext", bext));
    EXPECT_EQ(job->srcBextChunkData.size(), 8u + 21u);
    EXPECT_EQ(job->srcIXMLChunkData, chunkBytes("iXML", ixml));
    EXPECT_EQ(job->srcID3ChunkData, chunkBytes("ID3 ", id3));
}

TEST_F(WavReader, KeepsTheFirstReadsMetadataOnALaterRead) {
    auto job = makeJob(WavBuilder().fmtPCM(2, 44100, 16).data(1, 2, 2).chunk("bext", filler(4)).bytes());
    // Stands for metadata kept by an earlier read of the same job.
    job->srcBextChunkData = {1, 2, 3};
    AnalyseWAV(*job, false);
    EXPECT_EQ(job->error, 0);
    // The file's own 4-byte bext does not replace metadata already held.
    EXPECT_EQ(job->srcBextChunkData, (ByteBuffer{1, 2, 3}));
}

TEST_F(WavReader, EmptyBextEndingTheFileIsKeptAsItsHeader) {
    auto job = read(WavBuilder().fmtPCM(2, 44100, 16).data(1, 2, 2).chunk("bext", {}).bytes());
    EXPECT_EQ(job->error, 0);
    // An empty bext that ends the file is kept as its 8-byte header alone.
    EXPECT_EQ(job->srcBextChunkData, chunkBytes("bext", {}));
}

TEST_F(WavReader, PriorConversionAboveBit31IsReadBackAndShownOnce) {
    RecordingHost host;
    // The two enhancement flags written into the MORV chunk, looked up by code so the test follows
    // the catalogue.
    const std::uint64_t tSym = findEnhancementByCode("MVT")->flag;
    const std::uint64_t hiRes = findEnhancementByCode("HR")->flag;
    auto job = makeJob(WavBuilder()
                           .chunk("MORV", morvPayload("v3.0.0", tSym, hiRes))
                           .fmtPCM(2, 44100, 16)
                           .data(1, 2, 2)
                           .bytes());
    // The recording host collects any dialog the reader raises, so the test can count them.
    job->host = &host;
    job->warnPreprocess = true;
    AnalyseWAV(*job, true);
    // Two reads of the same job, header first and then full, as a conversion does.
    AnalyseWAV(*job, false);
    EXPECT_EQ(job->error, 0);
    // Both expected marks lie above bit 31, so they need the full 64-bit fields.
    EXPECT_EQ(job->warning_1, std::uint64_t{1} << 49);
    EXPECT_EQ(job->warning_2, std::uint64_t{1} << 52);
    // The prior-conversion dialog appears once across both reads, though the chunk is checked on
    // each read.
    EXPECT_EQ(host.dialogs(), (std::vector<std::string>{"MORAVELL T-Sym + Hi-Res"}));
    EXPECT_EQ(log_.countStartingWith("<Info>  MORV chunk is good"), 2u);
}

TEST_F(WavReader, ShortMorvChunkIsSkippedAndTheRestIsRead) {
    // A MORV payload of 40 bytes, 48 with its header, is too short to decode; it sits between the
    // format and data chunks so that skipping it must leave the later chunks readable.
    auto job = read(WavBuilder()
                        .fmtPCM(2, 44100, 16)
                        .chunk("MORV", filler(40))
                        .data(1, 2, 2)
                        .chunk("bext", filler(4))
                        .bytes(),
                    false);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->warning_1, 0u);
    EXPECT_TRUE(log_.contains("<WARNING> MORV chunk is too short to decode: 48 bytes"));
    // One stereo 16-bit frame is 4 bytes, and the kept bext is its 4-byte payload plus its 8-byte
    // header.
    EXPECT_EQ(job->srcAudioData.size(), 4u);
    EXPECT_EQ(job->srcBextChunkData.size(), 12u);
}

TEST_F(WavReader, UnknownEnhancementInMorvFailsTheRead) {
    auto job = read(
        WavBuilder().fmtPCM(2, 44100, 16).data(1, 2, 2).chunk("MORV", morvPayload("v3.0.0", 3, 1)).bytes());
    EXPECT_EQ(job->error, kErrorInvalidFileHeader);
    EXPECT_TRUE(log_.contains("<ERROR> Unexpected metadata filter index"));
    EXPECT_FALSE(logged("<Info>  MORV chunk is good"));
}

TEST_F(WavReader, MissingOrIrregularFileCannotBeOpened) {
    // A path that does not exist and a directory both fail to open, and neither logs an error
    // line.
    for (const std::filesystem::path& path : {dir_ / "absent.wav", dir_.path()}) {
        AudioFile job(path.string(), true, true);
        AnalyseWAV(job, true);
        EXPECT_EQ(job.error, kErrorCannotOpenFile) << path;
    }
    EXPECT_FALSE(logged("<ERROR>"));
}

TEST_F(WavReader, DataChunkNearFourGigabytesDerivesFramesWithoutOverflow) {
    // A sparse file: the header says 0xFFFFFFFF data bytes and the file really is that long.
    const ByteBuffer header = WavBuilder().fmtPCM(3, 48000, 24).rawHeader("data", 0xFFFFFFFF).bytes();
    auto job = makeJob(header);
    // Extending the file sparsely makes it as long as the header says without writing gigabytes.
    std::filesystem::resize_file(job->inputFile, header.size() + 0xFFFFFFFFull);
    AnalyseWAV(*job, true);
    EXPECT_EQ(job->error, 0);
    // Three channels of 24 bits make 9-byte frames: 4294967295 / 9 = 477218588 frames with 3 bytes
    // left over, hence the length warning.
    EXPECT_EQ(job->srcFrames, 0xFFFFFFFFu / 9);
    EXPECT_TRUE(log_.contains("<WARNING> Discrepancy in audio data length between fmt and data"));
    // The odd size field here must not raise the odd-byte warning.
    EXPECT_FALSE(logged("<WARNING> Chunk has an odd number of bytes"));
}

// Every prefix of a file with format, Broadcast Wave, system and data chunks either fails as an invalid
// header (cut before its audio), or reads the whole frames it holds with the metadata before them, saying
// when frames are missing; a cut after the audio loses only the chunk it falls in.
TEST_F(WavReader, EveryTruncationFailsCleanlyOrReadsTheWholeFramesItHolds) {
    // The bext payload is odd at 21 bytes; the 20 sample bytes are five 4-byte stereo 16-bit
    // frames.
    const ByteBuffer bext = filler(21, 1);
    const ByteBuffer samples = filler(20, 0x80);
    const ByteBuffer whole = WavBuilder()
                                 .fmtPCM(2, 44100, 16)
                                 .chunk("bext", bext)
                                 .chunk("MORV", morvPayload("v3.0.0", 1, 1))
                                 .chunk("data", samples)
                                 .chunk("LIST", filler(3))
                                 .bytes();
    // The audio starts where the sample bytes are first found in the image.
    const std::size_t audioStart = static_cast<std::size_t>(
        std::search(whole.begin(), whole.end(), samples.begin(), samples.end()) - whole.begin());
    // Every length from empty to the whole file is tried, the whole file included.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const ByteBuffer prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        for (const bool headerOnly : {true, false}) {
            auto job = read(prefix, headerOnly);
            // Any cut before the first sample byte, even one inside bext or MORV, must fail as an
            // invalid header.
            if (length < audioStart) {
                EXPECT_EQ(job->error, kErrorInvalidFileHeader);
                continue;
            }
            // Whole frames held by the prefix, capped at 5: a prefix ending 9 bytes into the audio
            // holds 2 frames.
            const std::uint32_t frames =
                static_cast<std::uint32_t>(std::min<std::size_t>(5, (length - audioStart) / 4));
            // With no whole frame, a header-only read still succeeds but a full read has no audio.
            if (frames == 0 && !headerOnly) {
                EXPECT_EQ(job->error, kErrorInvalidAudioData);
                continue;
            }
            EXPECT_EQ(job->error, 0);
            EXPECT_EQ(job->srcFrames, frames);
            // A cut inside the audio warns that audio ends early; a cut inside the trailing LIST
            // chunk loses only that chunk.
            EXPECT_EQ(job->warning, frames < 5 ? kWarningAudioEndsEarly : 0);
            // The bext lies wholly before the audio, so every successful prefix still has it.
            EXPECT_EQ(job->srcBextChunkData, chunkBytes("bext", bext));
            if (!headerOnly) {
                EXPECT_EQ(job->srcAudioData, ByteBuffer(samples.begin(), samples.begin() + 4 * frames));
            }
        }
    }
}

} // namespace
} // namespace aurelith::test
