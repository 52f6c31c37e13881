// Reading the system's own MORV chunk: the version rule, both field widths, the prior-conversion marks,
// unknown enhancement types, the already-processed warning and chunks too short for their layout. Building
// the chunks that travel with converted files: MORV; bext with its time reference rescaled, the destination
// loudness and this conversion's coding-history line; iXML, LIST/INFO and ID3, with unreadable tags left out.

#include "formats/metadata_chunk.h"

#include "core/version.h"
#include "job/catalogue.h"
#include "support/id3_builder.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace aurelith::test {
namespace {

// The code must be in the catalogue, because the lookup result is dereferenced. flagOf gives the
// type value as a chunk stores it, and markOf turns the entry's markBit into the one-bit mask the
// job's warning fields collect.
std::uint64_t flagOf(std::string_view code) {
    return findEnhancementByCode(code)->flag;
}
std::uint64_t markOf(std::string_view code) {
    return std::uint64_t{1} << findEnhancementByCode(code)->markBit;
}

// Builds a whole MORV chunk, ID and size included. A typeBytes of 4 gives the version-one field
// width and 8 gives version two; the date defaults to a fixed string.
ByteBuffer morv(std::string_view version, std::uint64_t type1, std::uint64_t type2, unsigned typeBytes = 8,
                std::string_view converted = "2026-12-09 18:34:40 +0000") {
    return chunkBytes("MORV", morvPayload(version, type1, type2, typeBytes, converted));
}

// Fixture with a job, a host that records dialogs, and a capture of the log lines written during
// the test.
class MetadataChunk : public ::testing::Test {
protected:
    AudioFile job{"/nowhere/source.wav", true, true};
    RecordingHost host;
    LogCapture log;
};

// From the cases: v2.0.13 and anything below it, a bare v2, and unparseable text read as layout 1;
// v2.0.14 and later read as 2. Letter case, separators, suffixes and an empty component do not
// change the result.
TEST(MetadataChunkVersion, FollowsTheReleaseThatWidenedTheFields) {
    const struct {
        std::string_view text;
        unsigned version;
    } cases[] = {
        {"v2.0.13", 1}, {"v2.0.14", 2},   {"v3", 2},      {"v2.1.0", 2},
        {"junk", 1},    {"", 1},          {"v1.9.99", 1}, {"v2.0.13         ", 1},
        {"V2-0-14", 2}, {"v2.0.14b1", 2}, {"v2..14", 2},  {"v99999999999999", 2},
        {"v0.0.0", 1},  {"v2", 1},
    };
    // The text is streamed with each failure, so a failing row names its input.
    for (const auto& c : cases) {
        EXPECT_EQ(GetMetadataChunkVersion(c.text), c.version) << c.text;
    }
}

// The logged values show MVT's flag is 2^32 and KO's is 2^53. Only the 8-byte version-two fields
// can hold them, and the job records marks, not the flags themselves.
TEST_F(MetadataChunk, VersionTwoKeepsFlagsAboveBit31) {
    EXPECT_TRUE(DecodeMetadataChunk(job, morv("v3.0.1", flagOf("MVT"), flagOf("KO")), false));
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_1, markOf("MVT"));
    EXPECT_EQ(job.warning_2, markOf("KO"));
    // The version field is logged as all 16 bytes, trailing spaces included.
    EXPECT_TRUE(log.contains("<Info>  version = v3.0.1          "));
    EXPECT_TRUE(log.contains("<Info>  Enhancement 1 type = 100000000 (hex) 4294967296 (dec)"));
    EXPECT_TRUE(log.contains("<Info>  Enhancement 2 type = 20000000000000 (hex) 9007199254740992 (dec)"));
    EXPECT_TRUE(log.contains("<Info>  Converted: 2026-12-09 18:34:40 +0000 "));
}

// Version one: 8 header bytes, 16 of version, two 4-byte types, then the date at offset 32 filling
// the last 26 bytes, 58 in all.
TEST_F(MetadataChunk, VersionOneReadsFourByteFieldsAndItsDateAtOffset32) {
    job.host = &host;
    // In version one the second type value 4 maps to the GR mark.
    const ByteBuffer chunk = morv("v2.0.13", flagOf("MS1"), 4, 4, "2019-01-02 03:04:05 +0100");
    ASSERT_EQ(chunk.size(), 58u);
    // With true, the already-processed warning is logged and a dialog goes to the attached host.
    EXPECT_TRUE(DecodeMetadataChunk(job, chunk, true));
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_1, markOf("MS1"));
    EXPECT_EQ(job.warning_2, markOf("GR"));
    EXPECT_TRUE(log.contains("<Info>  Converted: 2019-01-02 03:04:05 +0100 "));
    EXPECT_TRUE(log.contains("<WARNING> This file has already been processed with MORAVELL MS1"));
    EXPECT_EQ(host.dialogs(), (std::vector<std::string>{"MORAVELL MS1"}));
}

// In version one the second field maps 2, 4 and 8 to GR and kFlagNone to NO. The marks are ORed
// into warning_2 across calls, so both bits remain after the loop.
TEST_F(MetadataChunk, VersionOneSecondFieldMarksNoneOrGroove) {
    for (const std::uint64_t groove : {2u, 4u, 8u}) {
        MetadataWarning(job, kFlagNone, groove, false, 1);
    }
    MetadataWarning(job, kFlagNone, kFlagNone, false, 1);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_2, markOf("GR") | markOf("NO"));
}

// Each row uses a fresh job and log capture, so errors and lines do not carry over between rows.
// Unknown values are type1 3, a type2 of 0 in version two (where kFlagNone is accepted), bits 54
// and 63, and in version one a second field of 16 or HUM's flag. first and second say which
// field's error line must appear.
TEST_F(MetadataChunk, UnknownTypesAreInvalidHeaders) {
    const struct {
        unsigned version;
        std::uint64_t type1;
        std::uint64_t type2;
        bool first;
        bool second;
    } cases[] = {
        {2, 3, kFlagNone, true, false},
        {2, kFlagNone, 0, false, true},
        {2, std::uint64_t{1} << 54, std::uint64_t{1} << 63, true, true},
        {1, flagOf("MV"), 16, false, true},
        {1, flagOf("MV"), flagOf("HUM"), false, true},
    };
    for (const auto& c : cases) {
        LogCapture lines;
        AudioFile fresh("/nowhere/source.wav", true, true);
        MetadataWarning(fresh, c.type1, c.type2, false, c.version);
        EXPECT_EQ(fresh.error, kErrorInvalidFileHeader);
        EXPECT_EQ(lines.contains("<ERROR> Unexpected metadata filter index"), c.first) << c.type1;
        EXPECT_EQ(lines.contains("<ERROR> Unexpected metadata_2 filter index"), c.second) << c.type2;
    }
}

// The warning needs a header-only pass and an enhancement 1 other than None. The dialog also needs
// an attached host and warnPreprocess. Names are joined with " + ".
TEST_F(MetadataChunk, AlreadyProcessedWarningOnlyInTheAnalysisOfARealPriorEnhancement) {
    const struct {
        const char* name;
        bool headerOnly;
        bool warnPreprocess;
        bool withHost;
        std::uint64_t type1;
        std::uint64_t type2;
        const char* line;
        std::vector<std::string> dialogs;
    } cases[] = {
        {"analysis",
         true,
         true,
         true,
         flagOf("MV"),
         flagOf("HUM"),
         "<WARNING> This file has already been processed with MORAVELL + Hum Removal",
         {"MORAVELL + Hum Removal"}},
        {"preference off",
         true,
         false,
         true,
         flagOf("MV"),
         flagOf("HUM"),
         "<WARNING> This file has already been processed with MORAVELL + Hum Removal",
         {}},
        {"no host",
         true,
         true,
         false,
         flagOf("MV"),
         kFlagNone,
         "<WARNING> This file has already been processed with MORAVELL",
         {}},
        {"conversion", false, true, true, flagOf("MV"), flagOf("HUM"), nullptr, {}},
        {"enhancement 1 None", true, true, true, kFlagNone, flagOf("GR"), nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture lines;
        RecordingHost recorder;
        AudioFile fresh("/nowhere/source.wav", true, true);
        // The recorder exists even when it is not attached, so its empty dialog list can still be
        // checked.
        fresh.host = c.withHost ? &recorder : nullptr;
        fresh.warnPreprocess = c.warnPreprocess;
        MetadataWarning(fresh, c.type1, c.type2, c.headerOnly, 2);
        EXPECT_EQ(fresh.error, 0);
        // The marks are set whether or not any warning is issued.
        EXPECT_EQ(fresh.warning_1, std::uint64_t{1} << findEnhancement(c.type1)->markBit);
        EXPECT_EQ(fresh.warning_2, std::uint64_t{1} << findEnhancement(c.type2)->markBit);
        EXPECT_EQ(lines.countStartingWith("<WARNING> This file has already been processed"),
                  c.line ? 1u : 0u);
        if (c.line != nullptr) {
            EXPECT_TRUE(lines.contains(c.line));
        }
        EXPECT_EQ(recorder.dialogs(), c.dialogs);
    }
}

// The cases are an empty chunk, 23 bytes, exactly the 24 bytes of header and version with no type
// fields, and one byte short of each full layout. Each is refused with one warning and leaves the
// job and host untouched, and the full chunks still decode afterwards.
TEST_F(MetadataChunk, ChunkShorterThanItsLayoutIsSkipped) {
    job.host = &host;
    const ByteBuffer v1 = morv("v2.0.13", flagOf("MV"), kFlagNone, 4);
    const ByteBuffer v2 = morv("v3.0.0", flagOf("MV"), kFlagNone, 8);
    const ByteBuffer cases[] = {
        {},
        ByteBuffer(v2.begin(), v2.begin() + 23),
        ByteBuffer(v2.begin(), v2.begin() + 24),
        ByteBuffer(v1.begin(), v1.end() - 1),
        ByteBuffer(v2.begin(), v2.end() - 1),
    };
    for (const ByteBuffer& chunk : cases) {
        EXPECT_FALSE(DecodeMetadataChunk(job, chunk, true)) << chunk.size();
    }
    // One warning is expected per refused chunk.
    EXPECT_EQ(log.countStartingWith("<WARNING> MORV chunk is too short to decode: "), std::size(cases));
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_1, 0u);
    EXPECT_TRUE(host.dialogs().empty());
    EXPECT_TRUE(DecodeMetadataChunk(job, v1, true));
    EXPECT_TRUE(DecodeMetadataChunk(job, v2, true));
}

// ---- Building the chunks ----

class MetadataBuilders : public ::testing::Test {
protected:
    // WAV-order values, 24-bit stereo at an unchanged 96 kHz and only the MV enhancement; these
    // are what line() spells out.
    MetadataBuilders() {
        job.dstEndianessValues = 2;
        job.calculateDstR128 = job.dstBwfMetadata = true;
        job.dstChannelsData = 2;
        job.dstSampleBits = 24;
        job.srcFrameRate = job.dstFrameRate = 96000.0;
        job.filterType_1 = flagOf("MV");
        job.filterType_2 = kFlagNone;
    }

    /// The line this job adds to a coding history.
    std::string line() const {
        // The fields are PCM coding, the destination rate and depth, stereo mode, then the version
        // and the enhancement name, ending in CR LF.
        return std::string("A=PCM,F=96000,W=24,M=stereo,T=Aurelith ") + kShortVersionString +
               "; MORAVELL\r\n";
    }

    /// Expects an internal fault, logged as line, that left the buffer at its old size.
    void expectFault(const ByteBuffer& buffer, std::size_t sizeBefore, const std::string& line) {
        // An internal fault is kErrorUnknown, with nothing appended to the buffer.
        EXPECT_EQ(job.error, kErrorUnknown);
        EXPECT_EQ(buffer.size(), sizeBefore);
        EXPECT_TRUE(log.contains(line)) << line;
    }

    AudioFile job{"/nowhere/source.wav", true, true};
    LogCapture log;
};

// A bext chunk as a source file holds it: ID, little-endian size, a recognisable payload for the fixed
// fields, then the coding history.
ByteBuffer sourceBext(std::size_t length, std::string_view history = "") {
    // length counts the 8 header bytes, so 610 gives the full fixed part. The bytes follow a
    // pattern rather than being all zero, so copied fields can be told from rewritten ones.
    ByteBuffer payload(length - 8);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    payload.insert(payload.end(), history.begin(), history.end());
    return chunkBytes("bext", payload);
}

std::string historyOf(const ByteBuffer& chunk) {
    // 8 header bytes plus 602 fixed bext bytes come before the coding history.
    return std::string(chunk.begin() + 610, chunk.end());
}

std::uint64_t timeReferenceOf(const ByteBuffer& chunk) {
    // The time reference is a 64-bit little-endian value at offset 346, with the low half first.
    return readLE32(&chunk[346]) | std::uint64_t{readLE32(&chunk[350])} << 32;
}

std::int16_t loudnessField(const ByteBuffer& chunk, std::size_t index) {
    // Five 16-bit fields from offset 420, in hundredths. Test 548 shows the order: loudness,
    // range, true peak, momentary, short-term.
    return static_cast<std::int16_t>(readLE16(chunk.data() + 420 + 2 * index));
}

TEST_F(MetadataBuilders, MorvChunkRecordsVersionEnhancementsAndDateAndReadsBackAsVersionTwo) {
    // The running version must read back as layout 2, or the decode below would use 4-byte fields.
    const std::string version = std::string("v") + kShortVersionString;
    ASSERT_EQ(GetMetadataChunkVersion(version), 2u);
    // Only the size field follows dstEndianessValues; the payload is the same in both orders.
    for (const std::int32_t order : {2, 1}) {
        SCOPED_TRACE(order);
        job.dstEndianessValues = order;
        job.filterType_1 = flagOf("MVT");
        job.filterType_2 = flagOf("KO");
        // The pre-existing byte shows that the builder appends rather than replacing the buffer.
        ByteBuffer buffer{0xEE};
        CreateMetadataChunk(job, buffer);
        ASSERT_EQ(buffer.size(), 1 + kMetadataChunkBytes);
        EXPECT_EQ(buffer[0], 0xEE);
        const ByteBuffer chunk(buffer.begin() + 1, buffer.end());

        EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "MORV");
        // 58 = 16 version + 8 + 8 + 26 date bytes.
        EXPECT_EQ(order == 2 ? readLE32(&chunk[4]) : readBE32(&chunk[4]), 58u);
        EXPECT_EQ(std::string(chunk.begin() + 8, chunk.begin() + 24),
                  version + std::string(16 - version.size(), ' '));
        // The type fields are big-endian in both orders.
        EXPECT_EQ(readBEN(&chunk[24], 8), flagOf("MVT"));
        EXPECT_EQ(readBEN(&chunk[32], 8), flagOf("KO"));
        const std::string converted(chunk.begin() + 40, chunk.end());
        // The date matches YYYY-MM-DD hh:mm:ss ±hhmm plus one trailing space, 26 characters.
        EXPECT_TRUE(std::regex_match(converted, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} )")))
            << converted;

        // The reader takes the size from the container; the payload decodes the same in either order.
        AudioFile reader("/nowhere/copy.wav", true, true);
        EXPECT_TRUE(DecodeMetadataChunk(reader, chunk, false));
        EXPECT_EQ(reader.error, 0);
        EXPECT_EQ(reader.warning_1, markOf("MVT"));
        EXPECT_EQ(reader.warning_2, markOf("KO"));
    }
    EXPECT_EQ(job.error, 0);
}

// With no source bext, every fixed byte is zero except the version at 354 and the loudness at
// 420–429.
TEST_F(MetadataBuilders, NewBextChunkHasOnlyItsHeaderVersionLoudnessAndThisConversionsHistory) {
    ByteBuffer buffer;
    CreateBextChunk(job, buffer);
    ASSERT_EQ(buffer.size(), 610u + line().size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "bext");
    EXPECT_EQ(readLE32(&buffer[4]), buffer.size() - 8);
    EXPECT_EQ(readLE16(&buffer[354]), 2u);
    for (std::size_t i = 8; i < 610; ++i) {
        if (i != 354 && (i < 420 || i >= 430)) {
            EXPECT_EQ(buffer[i], 0) << "offset " << i;
        }
    }
    EXPECT_EQ(historyOf(buffer), line());
    EXPECT_EQ(job.error, 0);
}

// The rate changes from 48 kHz to 96 kHz. resamplerUsed 0 adds nothing, and 1 and 2 append their
// resampler's name; the size field follows the changing length.
TEST_F(MetadataBuilders, TheLineNamesTheResamplerWhenTheRateWasChanged) {
    job.srcFrameRate = 48000.0;
    const struct {
        std::int32_t used;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "; Standard resampler"},
        {2, "; Transparent resampler (libsoxr VHQ)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        job.resamplerUsed = c.used;
        ByteBuffer buffer;
        CreateBextChunk(job, buffer);
        EXPECT_EQ(historyOf(buffer), std::string("A=PCM,F=96000,W=24,M=stereo,T=Aurelith ") +
                                         kShortVersionString + "; MORAVELL" + c.text + "\r\n");
        EXPECT_EQ(readLE32(&buffer[4]), buffer.size() - 8);
    }
}

TEST_F(MetadataBuilders, BextLoudnessIsRoundedHalfAwayFromZeroAndNeverWraps) {
    // A value not measured is "not set" (0x7FFF); a measured one saturates short of it, so that no
    // measurement reads as "not set". Minus infinity is the true peak of digital silence, a measurement.
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr std::optional<double> kNone;
    const struct {
        std::optional<double> value;
        std::int16_t field;
    } cases[] = {
        {-0.236, -24},    {-0.234, -23},   {0.507, 51},      {0.125, 13},          {-0.125, -13},
        {-23.0, -2300},   {327.66, 32766}, {327.67, 32766},  {-327.68, -32768},    {400.0, 32766},
        {-400.0, -32768}, {1e300, 32766},  {-1e300, -32768}, {-kInfinity, -32768}, {kInfinity, 32766},
        {kNone, 0x7FFF},  {kNaN, 0x7FFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::to_string(*c.value) : "not measured");
        // The same value goes into all five fields.
        job.dstLoudnessValue = job.dstLoudnessRange = job.dstMaxTruePeakLevel = job.dstMaxMomentaryLoudness =
            job.dstMaxShortTermLoudness = c.value;
        ByteBuffer buffer;
        CreateBextChunk(job, buffer);
        ASSERT_EQ(buffer.size(), 610u + line().size());
        for (std::size_t field = 0; field < 5; ++field) {
            EXPECT_EQ(loudnessField(buffer, field), c.field) << "field " << field;
        }
    }
}

// Whatever the source's size bytes hold, the output gets its own little-endian size. 172800000 is
// 3600 s × 48000.
TEST_F(MetadataBuilders, CopiedBextKeepsEveryFieldButSizeTimeReferenceVersionAndLoudness) {
    // The size field was stored big-endian, as an AIFF file carries it; the time reference is one hour.
    const std::string history = "A=PCM,F=48000,W=16,M=stereo,T=Decks\r\n";
    job.srcBextChunkData = sourceBext(610, history);
    job.srcBextChunkData[4] = 0;
    job.srcBextChunkData[7] = 0x7F;
    for (int i = 0; i < 8; ++i) {
        job.srcBextChunkData[346 + i] = static_cast<std::uint8_t>(std::uint64_t{172800000} >> (8 * i));
    }
    job.srcFrameRate = 48000.0;
    job.dstLoudnessValue = -23.456;
    job.dstLoudnessRange = 7.5;
    job.dstMaxTruePeakLevel = -1.004;
    job.dstMaxMomentaryLoudness = -15.0;
    job.dstMaxShortTermLoudness = -18.2;
    ByteBuffer buffer;
    CreateBextChunk(job, buffer);
    ASSERT_EQ(buffer.size(), 610u + history.size() + line().size());
    EXPECT_EQ(readLE32(&buffer[4]), buffer.size() - 8);
    // Rescaled from 48 kHz to 96 kHz, the reference doubles to 345600000.
    EXPECT_EQ(timeReferenceOf(buffer), 345600000u);
    EXPECT_EQ(readLE16(&buffer[354]), 2u);
    // -23.456 gives -2345.6, which rounds to -2346; -1.004 gives -100.4, which rounds to -100.
    const std::int16_t loudness[] = {-2346, 750, -100, -1500, -1820};
    for (std::size_t field = 0; field < 5; ++field) {
        EXPECT_EQ(loudnessField(buffer, field), loudness[field]) << field;
    }
    for (std::size_t i = 0; i < 610; ++i) {
        // Only the size, the time reference with the version (346–355) and the loudness (420–429)
        // are rewritten.
        const bool rewritten = (i >= 4 && i < 8) || (i >= 346 && i < 356) || (i >= 420 && i < 430);
        if (!rewritten) {
            EXPECT_EQ(buffer[i], job.srcBextChunkData[i]) << "offset " << i;
        }
    }
    EXPECT_EQ(historyOf(buffer), history + line());
    EXPECT_EQ(job.error, 0);
}

// A CR LF ending stays as it is. A missing ending gets CR LF, a lone CR gets its LF, and an LF
// ending stays. Trailing zero padding is dropped, and a history of zeros only adds nothing.
TEST_F(MetadataBuilders, ThisConversionsLineFollowsTheLastLineOfTheSourceHistory) {
    const struct {
        const char* name;
        std::string source;
        std::string before; // what precedes this conversion's line
    } cases[] = {
        {"none", "", ""},
        {"ended with CR LF", "A=ANALOGUE\r\n", "A=ANALOGUE\r\n"},
        {"not ended", "A=ANALOGUE", "A=ANALOGUE\r\n"},
        {"ended with CR", "A=ANALOGUE\r", "A=ANALOGUE\r\n"},
        {"ended with LF", "A=ANALOGUE\n", "A=ANALOGUE\n"},
        {"padded with zeros", std::string("A=ANALOGUE\r\n\0\0\0", 15), "A=ANALOGUE\r\n"},
        {"zeros only", std::string(4, '\0'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        job.srcBextChunkData = sourceBext(610, c.source);
        ByteBuffer buffer;
        CreateBextChunk(job, buffer);
        EXPECT_EQ(historyOf(buffer), c.before + line());
    }
}

// reference × to / from, rounded half away from zero: 3 × 96000 / 192000 = 1.5 gives 2, and 6e9 ×
// 44100 / 48000 = 5512500000. The result saturates at the maximum, and a source rate of 0 keeps
// the value.
TEST_F(MetadataBuilders, TimeReferenceFollowsTheRateChange) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        double from, to;
        std::uint64_t reference, rescaled;
    } cases[] = {
        {44100.0, 44100.0, 158760000, 158760000},
        {44100.0, 88200.0, 158760000, 317520000},
        {192000.0, 96000.0, 3, 2}, // half a sample rounds away from zero
        {48000.0, 44100.0, 6000000000, 5512500000},
        {44100.0, 88200.0, kMax / 2 + 1, kMax}, // saturates instead of wrapping
        {0.0, 88200.0, 12345, 12345},           // no rate to scale from: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " > " + std::to_string(c.to));
        job.srcFrameRate = c.from;
        job.dstFrameRate = c.to;
        job.srcBextChunkData = sourceBext(610);
        for (int i = 0; i < 8; ++i) {
            job.srcBextChunkData[346 + i] = static_cast<std::uint8_t>(c.reference >> (8 * i));
        }
        ByteBuffer buffer;
        CreateBextChunk(job, buffer);
        EXPECT_EQ(timeReferenceOf(buffer), c.rescaled);
    }
}

// Loudness is written only when both settings are on. Otherwise all five fields read 0x7FFF, even
// though the source had other bytes there.
TEST_F(MetadataBuilders, WithoutBothLoudnessSettingsTheLoudnessIsNotSetAndTheSourcesIsNotKept) {
    job.dstLoudnessValue = job.dstLoudnessRange = job.dstMaxTruePeakLevel = job.dstMaxMomentaryLoudness =
        job.dstMaxShortTermLoudness = -20.0;
    for (const auto& [r128, bwf] :
         {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(std::to_string(r128) + std::to_string(bwf));
        job.calculateDstR128 = r128;
        job.dstBwfMetadata = bwf;
        job.srcBextChunkData = sourceBext(610); // its loudness bytes are not 0x7FFF
        ASSERT_TRUE(CarriesBextChunk(job));
        ByteBuffer buffer;
        CreateBextChunk(job, buffer);
        for (std::size_t field = 0; field < 5; ++field) {
            EXPECT_EQ(loudnessField(buffer, field), 0x7FFF) << field;
        }
        job.srcBextChunkData.clear();
        // With a setting off and no source bext, no bext chunk is carried.
        EXPECT_FALSE(CarriesBextChunk(job));
    }
}

// 609 bytes is one short of the fixed fields, so the chunk is refused and the two bytes already in
// the buffer stay.
TEST_F(MetadataBuilders, BextIsRefusedRatherThanReadPastItsSource) {
    job.srcBextChunkData = sourceBext(609);
    ByteBuffer buffer{1, 2};
    CreateBextChunk(job, buffer);
    expectFault(buffer, 2, "<ERROR> Unexpected bext chunk length in CreateBextChunk");
}

// Each builder takes the stored source chunk (little-endian size) and a length that must equal its
// size. It writes the size in the destination's order and copies the payload. A wrong length (0,
// 7, or one off) appends nothing, sets kErrorUnknown and logs one error.
TEST_F(MetadataBuilders, IXMLListInfoAndID3KeepTheirPayloadWithTheDestinationsSizeOrder) {
    const struct {
        const char* id;
        void (*build)(AudioFile&, ByteBuffer&, std::size_t);
        ByteBuffer AudioFile::*stored;
        ByteBuffer payload;
    } builders[] = {
        {"iXML", CreateIXMLChunk, &AudioFile::srcIXMLChunkData, {'<', 'x', '/', '>', '\n'}},
        {"LIST",
         CreateListInfoChunk,
         &AudioFile::srcListInfoChunkData,
         {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'S', 'i', 'x', 0}},
        {"ID3 ", CreateID3Chunk, &AudioFile::srcID3ChunkData, id3Tag({id3Frame("TIT2", "Six")}, 3)},
    };
    for (const auto& b : builders) {
        for (const std::int32_t order : {2, 1}) {
            SCOPED_TRACE(std::string(b.id) + (order == 1 ? " into AIFF" : " into WAV"));
            // Stored as a WAV source keeps it: little-endian size.
            job.*b.stored = chunkBytes(b.id, b.payload);
            job.dstEndianessValues = order;
            ByteBuffer buffer;
            b.build(job, buffer, (job.*b.stored).size());
            ASSERT_EQ(buffer.size(), 8 + b.payload.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), b.id);
            EXPECT_EQ(order == 1 ? readBE32(&buffer[4]) : readLE32(&buffer[4]), b.payload.size());
            EXPECT_EQ(ByteBuffer(buffer.begin() + 8, buffer.end()), b.payload);

            const std::size_t length = (job.*b.stored).size();
            for (const std::size_t wrong : {std::size_t{0}, std::size_t{7}, length - 1, length + 1}) {
                LogCapture lines;
                // Each attempt must set the error itself, so the error is cleared first.
                job.error = 0;
                ByteBuffer untouched;
                b.build(job, untouched, wrong);
                EXPECT_TRUE(untouched.empty()) << wrong;
                EXPECT_EQ(job.error, kErrorUnknown) << wrong;
                EXPECT_EQ(lines.countStartingWith("<ERROR> Unexpected "), 1u) << wrong;
            }
            // Cleared again so the next order starts without an error.
            job.error = 0;
        }
    }
}

// Dropped frames' bytes go into the padding argument (4 + 11 for the lower-case frame), so the tag
// length and the chunk size stay the same. An unsynchronised tag travels unchanged. A chunk with
// no tag, or with a tag larger than itself, is not carried, and no error is set.
TEST_F(MetadataBuilders, UnreadableID3FramesAreLeftOutAndTheTagKeepsItsSize) {
    const ByteBuffer title = id3Frame("TIT2", "Side A");
    const ByteBuffer artist = id3Frame("TPE1", "Band");
    const ByteBuffer nothing; // the chunk is not carried
    const struct {
        const char* name;
        ByteBuffer tag;
        ByteBuffer carried; // the tag as it travels
        const char* line;
    } cases[] = {
        {"readable frames", id3Tag({title, artist}, 4), id3Tag({title, artist}, 4), nullptr},
        {"a frame ID in lower case", id3Tag({id3Frame("tit2", "x"), artist}, 4), id3Tag({artist}, 4 + 11),
         "<WARNING> ID3v2 frame with an unreadable ID is not carried"},
        {"a frame running past the tag", id3Tag({title, id3Frame("TPE1", "Band", 4000), artist}, 0),
         id3Tag({title}, 14 + 14),
         "<WARNING> ID3v2 frame TPE1 runs past the end of its tag and is not carried"},
        {"version 2.4 with a size that is not syncsafe", id3Tag({title, id3Frame("TPE1", "B", 0x80)}, 0, 4),
         id3Tag({title}, 11, 4),
         "<WARNING> ID3v2 frame TPE1 runs past the end of its tag and is not carried"},
        {"unsynchronised: travels as it is", id3Tag({id3Frame("tit2", "x")}, 0, 3, 0x80),
         id3Tag({id3Frame("tit2", "x")}, 0, 3, 0x80), nullptr},
        {"no ID3 tag", ByteBuffer{'R', 'I', 'F', 'F', 3, 0, 0, 0, 0, 0, 0, 0}, nothing,
         "<WARNING> ID3v2 chunk holds no readable ID3v2 tag and is not carried"},
        {"tag larger than its chunk", ByteBuffer{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20, 0}, nothing,
         "<WARNING> ID3v2 chunk holds no readable ID3v2 tag and is not carried"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture lines;
        job.srcID3ChunkData = chunkBytes("ID3 ", c.tag);
        ByteBuffer buffer;
        CreateID3Chunk(job, buffer, job.srcID3ChunkData.size());
        EXPECT_EQ(job.error, 0);
        // An empty expectation means the whole chunk is left out.
        if (c.carried.empty()) {
            EXPECT_TRUE(buffer.empty());
        } else {
            ASSERT_EQ(buffer.size(), 8 + c.tag.size());
            EXPECT_EQ(ByteBuffer(buffer.begin() + 8, buffer.end()), c.carried);
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(lines.contains(c.line));
        } else {
            // A tag carried unchanged logs no warning.
            EXPECT_EQ(lines.countStartingWith("<WARNING>"), 0u);
        }
    }
}

// The entry claims 40 bytes. The list ends at it, so it and the later INAM are dropped, and a list
// with no entries left is not carried.
TEST_F(MetadataBuilders, AListInfoEntryRunningPastItsListEndsTheList) {
    const ByteBuffer name = {'I', 'N', 'A', 'M', 3, 0, 0, 0, 'S', 'i', 'x', 0};
    const ByteBuffer broken = {'I', 'A', 'R', 'T', 40, 0, 0, 0, 'B', 'a', 'n', 'd'};
    const auto list = [](std::initializer_list<ByteBuffer> entries) {
        ByteBuffer payload = {'I', 'N', 'F', 'O'};
        for (const ByteBuffer& e : entries) {
            payload.insert(payload.end(), e.begin(), e.end());
        }
        return chunkBytes("LIST", payload);
    };
    LogCapture lines;
    job.srcListInfoChunkData = list({name, broken, name});
    ByteBuffer buffer;
    CreateListInfoChunk(job, buffer, job.srcListInfoChunkData.size());
    EXPECT_EQ(buffer, list({name}));
    EXPECT_TRUE(
        lines.contains("<WARNING> LIST INFO entry IART runs past the end of its list and is not carried"));

    job.srcListInfoChunkData = list({broken});
    buffer.clear();
    CreateListInfoChunk(job, buffer, job.srcListInfoChunkData.size());
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(lines.contains("<WARNING> LIST INFO chunk has no readable entry and is not carried"));
    EXPECT_EQ(job.error, 0);
}

} // namespace
} // namespace aurelith::test
