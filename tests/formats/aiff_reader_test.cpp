// The AIFF/AIFF-C reader: the 80-bit rate, form and compression types, the error table, the sound data
// and its bounds, the chunks after the sound data, AES emphasis, every truncation of a valid file, and an
// AIFF-C source through both passes.

#include "dsp/sample_conversion.h"
#include "formats/aiff_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/aiff_builder.h"
#include "wav_reader_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <limits>
#include <mutex>
#include <ostream>

namespace aurelith::test {
namespace {

// Reuses the WAV reader fixture for its temporary directory, job factory, filler bytes and
// captured log_, so the AIFF tests only add the AIFF entry point.
class AiffReaderFixture : protected WavReaderFixture {
protected:
    /// Writes bytes to a new file and reads it once as AIFF.
    std::unique_ptr<AudioFile> readAiff(const ByteBuffer& bytes, bool headerOnly = true) {
        auto job = makeJob(bytes);
        // With headerOnly true the reader parses the chunks and sets the format fields but, as
        // HeaderOnlyLeavesTheSampleBytesAlone checks, leaves srcAudioData untouched; false also
        // reads the sample bytes.
        AnalyseAIFC(*job, headerOnly);
        return job;
    }
};

// Builds a 10-byte extended rate from its leading bytes and leaves the rest zero, since
// value-initialisation zeroes the array before the copy. Passing more bytes than ExtendedRate
// holds would write past it. Example: {0x40, 0x0E, 0xBB, 0x80} gives exponent 0x400E - 16383 = 15
// and mantissa 0xBB80 followed by six zero bytes, so the value is 0xBB80 = 48000.
ExtendedRate rateBytes(std::initializer_list<std::uint8_t> bytes) {
    ExtendedRate r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return r;
}

// One rate decoding case: the ten stored bytes, the double the reader must produce, the error bits
// it must set, and log lines that must appear. An empty list checks the value only.
struct RateCase {
    const char* name;
    ExtendedRate bytes;
    double rate;
    std::int32_t error;
    std::vector<std::string_view> lines;
};

// Parameters show as their names in test failures.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

// Expected srcFrameRate when the largest exponent meets a full mantissa.
const double kInfinity = std::numeric_limits<double>::infinity();

// Unnormalised mantissas have a clear top bit but still decode by value: 0x4012 is exponent 19, so
// mantissa 0x1588800000000000 scaled by 2^(19-63) gives 0x15888 = 88200, and 0x1770 in the top
// bytes gives 0x1770 * 16 = 96000. A zero exponent gives -16383, logged as its 32-bit pattern
// ffffc001. Exponent 0 with a set top bit is 2^-16383, below the double range, hence 0.0. A set
// sign bit still yields the magnitude but sets the rate error.
std::vector<RateCase> rateCases() {
    return {
        {"Normalised44100",
         kRate44100,
         44100.0,
         0,
         {"<Info>  frameRateSign = 0 (hex) 0 (dec)",
          "<Info>  frameRateExponent (biased) = 400e (hex) 16398 (dec)",
          "<Info>  frameRateExponent = f (hex) 15 (dec)",
          "<Info>  frameRateFraction = ac 44 00 00 00 00 00 00", "<Info>  Frame rate = 44100.0"}},
        {"Normalised48000", rateBytes({0x40, 0x0E, 0xBB, 0x80}), 48000.0, 0, {}},
        {"Unnormalised88200",
         rateBytes({0x40, 0x12, 0x15, 0x88, 0x80}),
         88200.0,
         0,
         {"<Info>  Frame rate = 88200.0"}},
        {"Unnormalised96000", rateBytes({0x40, 0x12, 0x17, 0x70}), 96000.0, 0, {}},
        {"Normalised176400", rateBytes({0x40, 0x10, 0xAC, 0x44}), 176400.0, 0, {}},
        {"Normalised88200", rateBytes({0x40, 0x0F, 0xAC, 0x44}), 88200.0, 0, {}},
        {"NegativeReadsAsPositive",
         rateBytes({0xC0, 0x0E, 0xAC, 0x44}),
         44100.0,
         kErrorUnsupportedFrameRate,
         {"<Info>  frameRateSign = 1 (hex) 1 (dec)", "<ERROR> frameRateSign cannot be negative"}},
        {"Zero",
         ExtendedRate{},
         0.0,
         0,
         {"<Info>  frameRateExponent = ffffc001 (hex) 4294950913 (dec)", "<Info>  Frame rate = 0.0"}},
        {"SmallestExponentUnderflowsToZero", rateBytes({0x00, 0x00, 0x80}), 0.0, 0, {}},
        {"LargestExponentIsInfinite",
         rateBytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         kInfinity,
         0,
         {"<Info>  Frame rate = inf"}},
        {"LargestExponentWithoutMantissaIsZero", rateBytes({0x7F, 0xFF}), 0.0, 0, {}},
    };
}

// Crosses the rate cases with the AIFF fixture so each case gets its own file and log.
class AiffReaderRates : public ::testing::TestWithParam<RateCase>, protected AiffReaderFixture {};

TEST_P(AiffReaderRates, DecodesTheExtendedRate) {
    const RateCase& c = GetParam();
    // Two channels, one frame and 16 bits: the 4 filler bytes are exactly one frame, read in full.
    auto job = readAiff(AiffBuilder().comm(2, 1, 16, c.bytes).ssnd(filler(4)).bytes(), false);
    EXPECT_EQ(job->srcFrameRate, c.rate);
    EXPECT_EQ(job->error, c.error);
    // Checked for every case, including the negative-rate one, so a rate error does not stop the
    // sound data being read.
    EXPECT_EQ(job->srcAudioData, filler(4));
    for (std::string_view line : c.lines) {
        EXPECT_TRUE(log_.contains(line)) << line;
    }
}

// Names each instance after its case so that failures and test filters use that name.
INSTANTIATE_TEST_SUITE_P(Cases, AiffReaderRates, ::testing::ValuesIn(rateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A byte order no reader sets, to see which types leave it alone.
constexpr std::int32_t kUnset = 7;

// One form case: the file bytes and the file type, type text, sample byte order (1 for big-endian,
// 2 for the little-endian "sowt", kUnset where the reader must leave it), error bits and discarded
// byte count that the reader must report.
struct FormCase {
    const char* name;
    ByteBuffer bytes;
    std::int32_t fileType;
    const char* fileTypeText;
    std::int32_t dataOrder;
    std::int32_t error;
    std::uint32_t discardBytes;
    std::vector<std::string_view> lines;
};

// Parameters show as their names in test failures.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

// Unknown chunks count into discardBytes as their 8-byte header plus their data: COMT gives 8 + 5
// = 13 and ANNO gives 8 + 3 = 11. A 33-bit sample takes 5 bytes, so one stereo frame is the 10
// bytes given, and reading goes on despite the depth error. The compression name's 0x01 byte is
// expected back as '?'.
std::vector<FormCase> formCases() {
    return {
        {"AiffWithEighteenByteComm",
         AiffBuilder().comm(2, 3, 16).ssnd(filler(12)).bytes(),
         kFileTypeAIFF,
         "AIFF audio",
         1,
         0,
         0,
         {"<Info>  formType = AIFF", "<Info>  Audio data is 12 bytes", "<Info>  SSND chunk is good"}},
        {"AifcNone",
         AiffBuilder("AIFC")
             .fver()
             .commCompressed(2, 3, 24, "NONE", "not compressed")
             .ssnd(filler(18))
             .bytes(),
         kFileTypeAIFC,
         "AIFF-C audio",
         1,
         0,
         0,
         {"<Info>  formType = AIFC", "<Info>  timestamp = AIFCVersion1: a2805140 (hex) 2726318400 (dec)",
          "<Info>  compressionType = NONE", "<Info>  compressionName = 'not compressed'"}},
        {"AifcSowtWithEmptyName",
         AiffBuilder("AIFC").fver().commCompressed(2, 3, 16, "sowt").ssnd(filler(12)).bytes(),
         kFileTypeAIFC,
         "AIFF-C audio",
         2,
         0,
         0,
         {"<Info>  compressionName = ''"}},
        {"AifcFloatIsUnsupportedAndLeavesTheOrder",
         AiffBuilder("AIFC").fver().commCompressed(2, 1, 32, "fl32", "32-bit\x01").ssnd(filler(8)).bytes(),
         kFileTypeAIFC,
         "AIFF-C audio",
         kUnset,
         kErrorUnsupportedCompression,
         0,
         {"<ERROR> compressionType is not supported", "<Info>  compressionName = '32-bit?'",
          "<Info>  SSND chunk is good"}},
        {"UnknownOddChunksAreDiscarded",
         AiffBuilder()
             .chunk("COMT", filler(5))
             .comm(2, 1, 16)
             .ssnd(filler(4))
             .chunk("ANNO", filler(3), false)
             .bytes(),
         kFileTypeAIFF,
         "AIFF audio",
         1,
         0,
         13 + 11,
         {"<WARNING> Chunk has an odd number of bytes"}},
        {"SampleSizeAboveThirtyTwoReadsOn",
         AiffBuilder().comm(2, 1, 33).ssnd(filler(10)).bytes(),
         kFileTypeAIFF,
         "AIFF audio",
         1,
         kErrorUnsupportedBitDepth,
         0,
         {"<ERROR> Sample size must be in the range 1-32", "<Info>  Sample bytes = 5 (hex) 5 (dec)",
          "<Info>  SSND chunk is good"}},
        {"ZeroSampleSizeReadsNoBytes",
         AiffBuilder().comm(2, 100, 0).ssnd({}).bytes(),
         kFileTypeAIFF,
         "AIFF audio",
         1,
         kErrorUnsupportedBitDepth | kErrorInvalidAudioData,
         0,
         {"<Info>  Audio data is 0 bytes"}},
    };
}

class AiffReaderForms : public ::testing::TestWithParam<FormCase>, protected AiffReaderFixture {};

TEST_P(AiffReaderForms, SetsTypeTextAndByteOrder) {
    const FormCase& c = GetParam();
    auto job = makeJob(c.bytes);
    // Preset to a value no reader writes, so the check below can tell a type that sets the data
    // order from one that leaves it.
    job->srcEndianessData = kUnset;
    AnalyseAIFC(*job, false);
    EXPECT_EQ(job->error, c.error);
    EXPECT_EQ(job->srcFileType, c.fileType);
    EXPECT_EQ(job->rowTexts().fileTypeTableText, c.fileTypeText);
    // Header fields are big-endian in every form case, whatever order the samples use.
    EXPECT_EQ(job->srcEndianessValues, 1);
    EXPECT_EQ(job->srcEndianessData, c.dataOrder);
    EXPECT_EQ(job->discardBytes, c.discardBytes);
    // The kept sample bytes equal frames × channels × sample bytes in every case here, including 0
    // for a zero-bit sample size and the 10 bytes of one 33-bit stereo frame.
    EXPECT_EQ(job->srcAudioData.size(), std::size_t{job->srcFrames} * job->srcChannels * job->srcSampleBytes);
    for (std::string_view line : c.lines) {
        EXPECT_TRUE(log_.contains(line)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AiffReaderForms, ::testing::ValuesIn(formCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One rejected file: its bytes, the exact error bits it must produce and one log line naming the
// cause.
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
    // A valid two-frame stereo file, patched in place for the header cases.
    const ByteBuffer valid = stereoAiff(2);
    const auto aifc = [] { return AiffBuilder("AIFC").fver(); };
    // An AIFF-C COMM payload whose compression name announces 5 characters but holds 2.
    ByteBuffer nameOverrun = {0, 2, 0, 0, 0, 1, 0, 16};
    // Payload: channels 2, frames 1, 16 bits, the 44100 rate and "NONE", then a name length byte
    // of 5 followed by only 'a' and 'b'. That is 8 + 10 + 4 + 1 + 2 = 25 bytes, the size in the
    // expected message.
    nameOverrun.insert(nameOverrun.end(), kRate44100.begin(), kRate44100.end());
    nameOverrun.insert(nameOverrun.end(), {'N', 'O', 'N', 'E', 5, 'a', 'b'});
    // Each size sits one step below a rule: 11 of the 12 FORM header bytes, 17 of the 18 AIFF COMM
    // bytes, 22 bytes for an AIFF-C COMM that ends before its name length byte, and 7 of SSND's 8
    // field bytes. Offsets 9 and 0xFFFFFFF8 lie past the 8 and 0 bytes that their SSND chunks hold
    // after the fields. The last makes offset plus the 8 field bytes exactly 2^32, which is 0 in
    // 32-bit arithmetic. Empty SSND chunks go with zero frames, so only the duplicate is wrong.
    return {
        {"NotForm", patched(valid, 0, "RIFF"), kErrorInvalidFileHeader, "<ERROR> Unexpected chunk ID: RIFF"},
        {"UnknownFormType", patched(valid, 8, "WAVE"), kErrorInvalidFileHeader,
         "<ERROR> formType = file_unknown"},
        {"ElevenBytes", ByteBuffer(valid.begin(), valid.begin() + 11), kErrorInvalidFileHeader,
         "<ERROR> File is shorter than the 12-byte FORM header"},
        {"AifcWithoutFver", AiffBuilder("AIFC").commCompressed(2, 1, 16, "NONE").ssnd(filler(4)).bytes(),
         kErrorInvalidFileHeader, "<ERROR> This AIFC file is missing an FVER chunk"},
        {"AiffWithFver", AiffBuilder().fver().comm(2, 1, 16).ssnd(filler(4)).bytes(), kErrorInvalidFileHeader,
         "<ERROR> This AIFF file incorrectly has an FVER chunk"},
        {"FverOfEightBytes",
         AiffBuilder("AIFC")
             .chunk("FVER", filler(8))
             .commCompressed(2, 1, 16, "NONE")
             .ssnd(filler(4))
             .bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected ckDataSize"},
        {"FverWrongTimestamp",
         AiffBuilder("AIFC").fver(1).commCompressed(2, 1, 16, "NONE").ssnd(filler(4)).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected timestamp: 1 (hex) 1 (dec)"},
        {"MissingComm", AiffBuilder().ssnd(filler(4)).bytes(), kErrorInvalidFileHeader,
         "<ERROR> This file is missing a COMM chunk"},
        {"MissingSsnd", AiffBuilder().comm(2, 1, 16).bytes(), kErrorInvalidFileHeader,
         "<ERROR> This file is missing a SSND chunk"},
        {"SecondComm", AiffBuilder().comm(2, 1, 16).comm(2, 1, 16).ssnd(filler(4)).bytes(),
         kErrorInvalidFileHeader, "<ERROR> There can only be one COMM chunk"},
        {"SecondEmptySsnd", AiffBuilder().comm(2, 0, 16).ssnd({}).ssnd({}).bytes(), kErrorInvalidFileHeader,
         "<ERROR> There can only be one SSND chunk"},
        {"SecondAesd", AiffBuilder().comm(2, 0, 16).ssnd({}).aesd(0).aesd(0).bytes(), kErrorInvalidFileHeader,
         "<ERROR> There can only be one AESD chunk"},
        {"ChunkBeforeTheAudioOverrunsTheFile",
         AiffBuilder().comm(2, 0, 16).rawHeader("ANNO", 5).raw(filler(4)).bytes(), kErrorInvalidFileHeader,
         "<ERROR> Chunk length overruns the file length"},
        {"AesdOfTwentyThreeBytes",
         AiffBuilder().comm(2, 1, 16).ssnd(filler(4)).chunk("AESD", filler(23)).bytes(),
         kErrorInvalidFileHeader, "<ERROR> Unexpected ckDataSize"},
        {"CommOfSeventeenBytes", AiffBuilder().chunk("COMM", ByteBuffer(17)).ssnd({}).bytes(),
         kErrorInvalidFileHeader, "<ERROR> COMM chunk is too short: 17 bytes"},
        {"AifcCommWithoutCompressionName",
         aifc().chunk("COMM", patched(ByteBuffer(22), 18, "NONE")).ssnd({}).bytes(), kErrorInvalidFileHeader,
         "<ERROR> COMM chunk is too short: 22 bytes"},
        {"CompressionNameOverrunsComm", aifc().chunk("COMM", nameOverrun).ssnd(filler(4)).bytes(),
         kErrorInvalidFileHeader, "<ERROR> compressionName overruns the COMM chunk: 25 bytes"},
        {"SsndTooShortForItsFields", AiffBuilder().comm(2, 0, 16).chunk("SSND", filler(7)).bytes(),
         kErrorInvalidFileHeader, "<ERROR> SSND chunk is too short: 7 bytes"},
        {"SsndOffsetBeyondItsChunk",
         AiffBuilder().comm(2, 1, 16).chunk("SSND", {0, 0, 0, 9, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}).bytes(),
         kErrorInvalidFileHeader, "<ERROR> SSND offset overruns the chunk: 9 bytes"},
        {"SsndOffsetNearFourGigabytes",
         AiffBuilder().comm(2, 0, 16).chunk("SSND", {0xFF, 0xFF, 0xFF, 0xF8, 0, 0, 0, 0}).bytes(),
         kErrorInvalidFileHeader, "<ERROR> SSND offset overruns the chunk: 4294967288 bytes"},
    };
}

class AiffReaderErrors : public ::testing::TestWithParam<ErrorCase>, protected AiffReaderFixture {};

TEST_P(AiffReaderErrors, SetsItsBitAndKeepsNoSamples) {
    const ErrorCase& c = GetParam();
    // Both read modes must fail the same way, so header-only parsing cannot skip a check that a
    // full read makes.
    for (const bool headerOnly : {true, false}) {
        auto job = readAiff(c.bytes, headerOnly);
        EXPECT_EQ(job->error, c.error);
        EXPECT_TRUE(log_.contains(c.line)) << c.line;
        // A rejected file keeps no sample bytes in either mode.
        EXPECT_TRUE(job->srcAudioData.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AiffReaderErrors, ::testing::ValuesIn(errorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class AiffReader : public ::testing::Test, protected AiffReaderFixture {};

TEST_F(AiffReader, SsndOffsetSkipsBytesAndALongerSsndOnlyWarns) {
    const ByteBuffer samples = filler(8, 0x40);
    ByteBuffer stored = samples;
    stored.insert(stored.end(), {0xAA, 0xBB});
    // Two frames of stereo 16-bit audio are 8 bytes. The SSND holds 4 offset bytes, then those 8
    // sample bytes, then 2 more.
    auto job = readAiff(AiffBuilder().comm(2, 2, 16).ssnd(stored, 4).bytes(), false);
    EXPECT_EQ(job->error, 0);
    // ckDataSize 22 = 8 + offset 4 + 10 bytes; the COMM chunk announces 8 of them.
    EXPECT_TRUE(log_.contains("<Info>  offset = 4 (hex) 4 (dec)"));
    EXPECT_TRUE(log_.contains("<Info>  Audio data is 10 bytes"));
    EXPECT_TRUE(log_.contains("<WARNING> Discrepancy in audio data length between COMM and SSND"));
    // The offset bytes are skipped and the 2 trailing bytes beyond the COMM length are dropped,
    // leaving exactly the 8 announced bytes.
    EXPECT_EQ(job->srcAudioData, samples);
}

// A COMM chunk announcing more audio than any memory holds, over a few bytes of sound data: only the
// whole frames that are there count, so nothing is reserved for the rest.
TEST_F(AiffReader, FramesBeyondAnyMemoryAreNeitherReadNorReserved) {
    // A frame here is 65535 × 4 = 262140 bytes, and 0xFFFFFFFF of them would be about 2^50 bytes.
    // The SSND holds 4 bytes, not even one whole frame.
    const ByteBuffer file = AiffBuilder().comm(65535, 0xFFFFFFFF, 32).ssnd(filler(4)).bytes();
    auto header = readAiff(file, true);
    EXPECT_EQ(header->error, 0);
    // srcFrames is cut to the whole frames present, while srcFramesStated keeps the COMM figure.
    EXPECT_EQ(header->srcFrames, 0u);
    EXPECT_EQ(header->srcFramesStated, 0xFFFFFFFFu);
    auto full = readAiff(file, false);
    // With no whole frame, the full read has nothing to read and reports invalid audio data, which
    // the header-only read does not.
    EXPECT_EQ(full->error, kErrorInvalidAudioData);
    EXPECT_TRUE(full->srcAudioData.empty());
}

TEST_F(AiffReader, HeaderOnlyLeavesTheSampleBytesAlone) {
    auto job = makeJob(stereoAiff(16));
    // A sentinel that a header-only read must leave as it is.
    job->srcAudioData = {9, 9, 9};
    AnalyseAIFC(*job, true);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcFrames, 16u);
    EXPECT_EQ(job->srcAudioData, (ByteBuffer{9, 9, 9}));
    EXPECT_FALSE(logged("<Info>  Reading audio data"));
}

// The same sample values stored big-endian ("NONE", plain AIFF) and little-endian ("sowt") convert alike.
TEST_F(AiffReader, SowtAndNoneSamplesConvertToTheSameValues) {
    // Includes both 16-bit extremes and values whose two bytes differ, so a swapped byte order
    // would show.
    const std::vector<std::int16_t> values = {1, -2, 0x1234, -0x8000, 0x7FFF, -300};
    ByteBuffer big;
    ByteBuffer little;
    for (const std::int16_t v : values) {
        appendBE16(big, static_cast<std::uint16_t>(v));
        appendLE16(little, static_cast<std::uint16_t>(v));
    }
    const auto aifc = [](std::string_view type, const ByteBuffer& samples) {
        return AiffBuilder("AIFC").fver().commCompressed(2, 3, 16, type).ssnd(samples).bytes();
    };
    for (const ByteBuffer& file :
         {AiffBuilder().comm(2, 3, 16).ssnd(big).bytes(), aifc("NONE", big), aifc("sowt", little)}) {
        auto job = readAiff(file, false);
        ASSERT_EQ(job->error, 0);
        // Turns the read bytes into audioIn. All three files must give the same values, so the
        // order the reader recorded must match how each file stores its samples.
        ConvertSrcAudioData(*job);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(job->audioIn, SampleBuffer(values.begin(), values.end()));
    }
}

TEST_F(AiffReader, ChunksAfterTheSoundDataAreDecodedAndId3IsKeptFromTheFirstRead) {
    RecordingHost host;
    const ByteBuffer id3 = filler(13, 3);
    // The MORV payload carries this enhancement's flag, so reading it is expected to raise a
    // dialog through host.
    const std::uint64_t phono = findEnhancementByCode("MVT")->flag;
    auto job = makeJob(AiffBuilder("AIFC")
                           .fver()
                           .commCompressed(2, 1, 16, "NONE")
                           .ssnd(filler(4))
                           .chunk("MORV", morvPayload("v3.0.0", phono, 1))
                           .chunk("ID3 ", id3)
                           .bytes());
    job->host = &host;
    job->warnPreprocess = true;
    AnalyseAIFC(*job, true);
    // The first read, header-only, captures the ID3 chunk as chunkBytesBE builds it from the ID
    // and the payload.
    EXPECT_EQ(job->srcID3ChunkData, chunkBytesBE("ID3 ", id3));
    // Replaced with a sentinel so the second read shows whether it overwrites an ID3 chunk already
    // held.
    job->srcID3ChunkData = {1, 2, 3};
    AnalyseAIFC(*job, false);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcID3ChunkData, (ByteBuffer{1, 2, 3}));
    EXPECT_EQ(job->warning_1, std::uint64_t{1} << 49);
    // Each read logs the MORV chunk as good, yet only one dialog is expected across both reads.
    EXPECT_EQ(host.dialogs(), (std::vector<std::string>{"MORAVELL T-Sym"}));
    EXPECT_EQ(log_.countStartingWith("<Info>  MORV chunk is good"), 2u);
    EXPECT_EQ(log_.countStartingWith("<Info>  ID3v2 chunk is good"), 2u);
}

// Each case pairs a first AES channel status byte with the emphasis warning and log line the
// reader must give; only 0x19 and 0x1D set a warning. 0x18 and 0x1C differ from those two only in
// bit 0 and are reported as S/PDIF data instead.
TEST_F(AiffReader, AesChannelStatusSetsTheEmphasisWarnings) {
    struct Case {
        std::uint8_t first;
        std::int32_t warning;
        std::string_view line;
    };
    const Case cases[] = {
        {0x19, kWarningCDEmphasis, "<Info>  CD pre-emphasis (50/15 μs) detected"},
        {0x1D, kWarningJ17Emphasis, "<Info>  CCITT J.17 emphasis detected"},
        {0x18, 0, "<Info>  S/PDIF data detected"},
        {0x1C, 0, "<Info>  S/PDIF data detected"},
        {0x01, 0, "<Info>  Emphasis not indicated"},
        {0x11, 0, "<Info>  No emphasis"},
        {0x05, 0, "<WARNING> Unexpected state in encoded audio signal emphasis flags"},
        {0x15, 0, "<WARNING> Unexpected state in encoded audio signal emphasis flags"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        // A fresh capture for each case, so a line from an earlier case cannot satisfy the check.
        LogCapture log;
        // AESD comes before COMM here, so its place among the chunks does not matter. Zero frames
        // keep the file valid with an empty SSND.
        auto job = readAiff(AiffBuilder().aesd(c.first).comm(2, 0, 16).ssnd({}).bytes());
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(job->warning, c.warning);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_TRUE(log.contains("<Info>  AESD chunk is good"));
    }
}

TEST_F(AiffReader, MissingOrIrregularFileCannotBeOpened) {
    // A missing path and a directory must both fail to open.
    for (const std::filesystem::path& path : {dir_ / "absent.aif", dir_.path()}) {
        AudioFile job(path.string(), true, true);
        AnalyseAIFC(job, true);
        EXPECT_EQ(job.error, kErrorCannotOpenFile) << path;
        // The header byte order is set even when the file cannot be opened.
        EXPECT_EQ(job.srcEndianessValues, 1);
    }
}

// Every prefix of a file with every known chunk either fails as an invalid header (cut before its audio),
// or reads the whole frames it holds, saying when frames are missing; a cut after the audio loses only the
// chunks from there on.
TEST_F(AiffReader, EveryTruncationFailsCleanlyOrReadsTheWholeFramesItHolds) {
    // 12 bytes are 3 stereo 16-bit frames.
    const ByteBuffer samples = filler(12, 0x80);
    const ByteBuffer id3 = filler(7, 1);
    const ByteBuffer whole = AiffBuilder("AIFC")
                                 .fver()
                                 .chunk("COMT", filler(3))
                                 .commCompressed(2, 3, 16, "sowt", "abc")
                                 .ssnd(samples, 2)
                                 .chunk("MORV", morvPayload("v3.0.0", 1, 1))
                                 .chunk("ID3 ", id3)
                                 .aesd(0x19)
                                 .bytes();
    // Offset of the first sample byte, found by searching the built file for the sample bytes.
    const std::size_t audioStart = static_cast<std::size_t>(
        std::search(whole.begin(), whole.end(), samples.begin(), samples.end()) - whole.begin());
    // The SSND fields (offset and blockSize) and the 2 offset bytes precede the samples.
    const std::size_t fieldsStart = audioStart - 10;
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const ByteBuffer prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        for (const bool headerOnly : {true, false}) {
            auto job = readAiff(prefix, headerOnly);
            // Until the SSND offset and blockSize fields are complete, the file is an invalid
            // header in both modes.
            if (length < fieldsStart + 8) {
                EXPECT_EQ(job->error, kErrorInvalidFileHeader);
                EXPECT_TRUE(job->srcAudioData.empty());
                continue;
            }
            // Whole 4-byte frames between the first sample byte and the cut, at most 3; cuts
            // before audioStart count 0. Example: a cut at audioStart + 9 holds 2 frames, reads 8
            // bytes and sets the ends-early warning.
            const std::uint32_t frames = static_cast<std::uint32_t>(
                std::min<std::size_t>(3, (length - std::min(length, audioStart)) / 4));
            // A full read with no whole frame fails as invalid audio data, while a header-only
            // read of the same prefix succeeds with zero frames.
            if (frames == 0 && !headerOnly) {
                EXPECT_EQ(job->error, kErrorInvalidAudioData);
                continue;
            }
            EXPECT_EQ(job->error, 0);
            EXPECT_EQ(job->srcChannels, 2u);
            EXPECT_EQ(job->srcFrames, frames);
            EXPECT_EQ(job->warning & kWarningAudioEndsEarly, frames < 3 ? kWarningAudioEndsEarly : 0);
            EXPECT_EQ(job->srcFrameRate, 44100.0);
            // The "sowt" order holds for every prefix that gets this far, because COMM precedes
            // SSND.
            EXPECT_EQ(job->srcEndianessData, 2);
            if (!headerOnly) {
                EXPECT_EQ(job->srcAudioData, ByteBuffer(samples.begin(), samples.begin() + 4 * frames));
            }
        }
    }
    auto job = readAiff(whole, false);
    EXPECT_EQ(job->error, 0);
    // Only the whole file reaches the AESD chunk, so emphasis is the only warning, and the ID3
    // chunk is kept.
    EXPECT_EQ(job->warning, kWarningCDEmphasis);
    EXPECT_EQ(job->srcID3ChunkData, chunkBytesBE("ID3 ", id3));
}

// An AIFF source goes through both passes: the analysis names its container and shows its emphasis, the
// conversion reads its samples again.
TEST_F(AiffReader, AifcSourceIsAnalysedAndConverted) {
    RecordingHost host;
    std::mutex lock;
    // Output folder for the converted file, named by destinationPath below.
    std::filesystem::create_directory(dir_ / "out");
    const std::filesystem::path path = dir_ / "side-a.aifc";
    writeFile(path, AiffBuilder("AIFC")
                        .fver()
                        .commCompressed(2, 4410, 16, "sowt")
                        .ssnd(filler(4410 * 4))
                        .aesd(0x19)
                        .bytes());
    AudioFile job(path.string(), true, true);
    // Before analysis the row shows no container type.
    EXPECT_EQ(job.rowTexts().fileTypeTableText, "");
    PassSettings settings;
    settings.passLock = &lock;
    settings.host = &host;
    settings.destinationPath = (dir_ / "out").string();
    settings.destinationPathFollows = false;
    settings.destinationFileSuffix = "-out";
    AnalyseFileThread(job, settings);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.rowTexts().fileTypeTableText, "AIFF-C audio");
    // The 0x19 AESD byte shows up as CD emphasis in the state text.
    EXPECT_EQ(job.rowTexts().stateTableText,
              "Ready to convert. 50/15 μs emphasis detected. Requires CD de-emphasis equalisation. ");
    job.allowCancel();
    ProcessFileThread(job, settings);
    // On failure the state text is printed, to show why the conversion stopped.
    EXPECT_EQ(job.state, kStateConverted) << job.rowTexts().stateTableText;
    EXPECT_EQ(job.rowTexts().fileTypeTableText, "AIFF-C audio");
    // The destination name text must be a path that the conversion actually wrote.
    EXPECT_TRUE(std::filesystem::exists(job.rowTexts().destinationNameTableText));
}

// Rates that no extended field of a real file holds end the analysis with the rate error; a negative one is
// already refused by the reader, so its row keeps "--".
TEST_F(AiffReader, AbsurdRatesFailTheAnalysisCleanly) {
    // Each case holds the rate bytes and the rate text that the row must show.
    struct Case {
        ExtendedRate bytes;
        const char* rateText;
    };
    // 0x7FFF with a non-zero mantissa is infinite. 0x0001 with a set top bit is 2^-16382 and
    // becomes 0. The sign-set 44100 is refused while it is being read.
    const Case cases[] = {
        {rateBytes({0x7F, 0xFF, 0xFF}), "inf"},
        {ExtendedRate{}, "0"},
        {rateBytes({0x00, 0x01, 0x80}), "0"},
        {rateBytes({0xC0, 0x0E, 0xAC, 0x44}), "--"},
    };
    RecordingHost host;
    std::mutex lock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateText);
        // One path, rewritten for each case; each job is made anew, so nothing carries over
        // between cases.
        const std::filesystem::path path = dir_ / "absurd.aif";
        // One second of stereo 16-bit audio at a nominal 44100 frames, so only the rate is wrong.
        writeFile(path, AiffBuilder().comm(2, 44100, 16, c.bytes).ssnd(filler(44100 * 4)).bytes());
        auto job = std::make_unique<AudioFile>(path.string(), true, true);
        PassSettings settings;
        settings.passLock = &lock;
        settings.host = &host;
        AnalyseFileThread(*job, settings);
        const RowTexts texts = job->rowTexts();
        EXPECT_EQ(job->error, kErrorUnsupportedFrameRate);
        EXPECT_EQ(texts.stateTableText, "Unsupported frame rate. ");
        EXPECT_EQ(texts.frameRateTableText, c.rateText);
        // The container type is still named when the rate fails.
        EXPECT_EQ(texts.fileTypeTableText, "AIFF audio");
    }
}

} // namespace
} // namespace aurelith::test
