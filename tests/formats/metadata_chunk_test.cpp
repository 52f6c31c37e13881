// Reading the system's own MORV chunk: the version rule, both field widths, the prior-conversion marks,
// unknown enhancement types, the already-processed warning and chunks too short for their layout.

#include "formats/metadata_chunk.h"

#include "job/catalogue.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

namespace aurelith::test {
namespace {

std::uint64_t flagOf(std::string_view code) {
    return findEnhancementByCode(code)->flag;
}
std::uint64_t markOf(std::string_view code) {
    return std::uint64_t{1} << findEnhancementByCode(code)->markBit;
}

ByteBuffer morv(std::string_view version, std::uint64_t type1, std::uint64_t type2, unsigned typeBytes = 8,
                std::string_view converted = "2026-12-09 18:34:40 +0000") {
    return chunkBytes("MORV", morvPayload(version, type1, type2, typeBytes, converted));
}

class MetadataChunk : public ::testing::Test {
protected:
    AudioFile job{"/nowhere/source.wav", true, true};
    RecordingHost host;
    LogCapture log;
};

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
    for (const auto& c : cases) {
        EXPECT_EQ(GetMetadataChunkVersion(c.text), c.version) << c.text;
    }
}

TEST_F(MetadataChunk, VersionTwoKeepsFlagsAboveBit31) {
    EXPECT_TRUE(DecodeMetadataChunk(job, morv("v3.0.1", flagOf("MVT"), flagOf("KO")), false));
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_1, markOf("MVT"));
    EXPECT_EQ(job.warning_2, markOf("KO"));
    EXPECT_TRUE(log.contains("<Info>  version = v3.0.1          "));
    EXPECT_TRUE(log.contains("<Info>  Enhancement 1 type = 100000000 (hex) 4294967296 (dec)"));
    EXPECT_TRUE(log.contains("<Info>  Enhancement 2 type = 20000000000000 (hex) 9007199254740992 (dec)"));
    EXPECT_TRUE(log.contains("<Info>  Converted: 2026-12-09 18:34:40 +0000 "));
}

TEST_F(MetadataChunk, VersionOneReadsFourByteFieldsAndItsDateAtOffset32) {
    job.host = &host;
    const ByteBuffer chunk = morv("v2.0.13", flagOf("MS1"), 4, 4, "2019-01-02 03:04:05 +0100");
    ASSERT_EQ(chunk.size(), 58u);
    EXPECT_TRUE(DecodeMetadataChunk(job, chunk, true));
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_1, markOf("MS1"));
    EXPECT_EQ(job.warning_2, markOf("GR"));
    EXPECT_TRUE(log.contains("<Info>  Converted: 2019-01-02 03:04:05 +0100 "));
    EXPECT_TRUE(log.contains("<WARNING> This file has already been processed with MORAVELL MS1"));
    EXPECT_EQ(host.dialogs(), (std::vector<std::string>{"MORAVELL MS1"}));
}

TEST_F(MetadataChunk, VersionOneSecondFieldMarksNoneOrGroove) {
    for (const std::uint64_t groove : {2u, 4u, 8u}) {
        MetadataWarning(job, kFlagNone, groove, false, 1);
    }
    MetadataWarning(job, kFlagNone, kFlagNone, false, 1);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_2, markOf("GR") | markOf("NO"));
}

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
        fresh.host = c.withHost ? &recorder : nullptr;
        fresh.warnPreprocess = c.warnPreprocess;
        MetadataWarning(fresh, c.type1, c.type2, c.headerOnly, 2);
        EXPECT_EQ(fresh.error, 0);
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
    EXPECT_EQ(log.countStartingWith("<WARNING> MORV chunk is too short to decode: "), std::size(cases));
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.warning_1, 0u);
    EXPECT_TRUE(host.dialogs().empty());
    EXPECT_TRUE(DecodeMetadataChunk(job, v1, true));
    EXPECT_TRUE(DecodeMetadataChunk(job, v2, true));
}

} // namespace
} // namespace aurelith::test
