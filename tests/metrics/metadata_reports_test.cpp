// The metadata blocks of the source report: every bext field, whatever byte order the container gives its
// header, the length checks that protect the bext writer, text that is not UTF-8, the iXML text, Vorbis
// comments, and their place in the report that the analysis pass builds.

#include "metrics/metadata_reports.h"
#include "pipeline/analysis_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aurelith {
namespace {

// Bytes of a bext chunk before any coding history: the 8-byte id and size header plus 602 bytes of
// fixed fields. The fields set below end at offset 430 and the rest stays zero. One byte fewer is
// the too-short case the tests expect to be rejected.
constexpr std::size_t kFixedBextBytes = 610;

// Copies the bytes of text into chunk from offset on, with no terminator and no resizing. The
// caller must make sure offset plus text.size() fits, and the bytes after the text keep what they
// held.
void put(ByteBuffer& chunk, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), chunk.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A number of width bytes at offset, big- or little-endian.
void putNumber(ByteBuffer& chunk, std::size_t offset, std::uint64_t value, std::size_t width,
               bool bigEndian) {
    for (std::size_t i = 0; i < width; ++i) {
        // Byte i carries bits 8i to 8i+7 of value. Little-endian puts it at offset+i and
        // big-endian mirrors it to the far end, so 0x0102 with width 2 gives 02 01 little-endian
        // and 01 02 big-endian.
        const std::size_t at = bigEndian ? offset + width - 1 - i : offset + i;
        chunk[at] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A stored bext chunk (header included) with every field set and codingHistory after the fixed part. Its
// fields are little-endian in every container; only the size in its header follows the container.
ByteBuffer bextChunk(bool bigEndianSize, std::string_view codingHistory = "") {
    // Zero-filled, so text shorter than its slot ends in zero padding and any unset field reads as
    // zero.
    ByteBuffer chunk(kFixedBextBytes + codingHistory.size(), 0);
    put(chunk, 0, "bext");
    // The size counts only the bytes after the 8-byte header: 602 without coding history, or 639
    // with the 37-byte history the tests use.
    putNumber(chunk, 4, chunk.size() - 8, 4, bigEndianSize);
    // The offsets fix the slots: Description from 8 to 264, Originator 32 bytes,
    // OriginatorReference 32, OriginationDate 10 and OriginationTime 8.
    put(chunk, 8, "Side A, take 2");
    put(chunk, 264, "Aurelith Studio");
    put(chunk, 296, "REF-0042");
    put(chunk, 328, "2026-12-09");
    put(chunk, 338, "18:34:40");
    // 158760000 samples at the job's 44100 Hz are 3600 seconds; the report prints the raw count
    // together with that rate.
    putNumber(chunk, 346, 158760000, 8, false);
    putNumber(chunk, 354, 2, 2, false);
    // The 64 UMID bytes at 356 to 419 hold 0, 4, 8 up to 252, which the report must show as hex in
    // the same order.
    for (std::size_t i = 0; i < 64; ++i) {
        chunk[356 + i] = static_cast<std::uint8_t>(i * 4);
    }
    // The five loudness fields at 420 to 429 are signed 16-bit values stored as their
    // two's-complement bit patterns; -32768 is the smallest such value.
    putNumber(chunk, 420, static_cast<std::uint16_t>(-2242), 2, false);
    putNumber(chunk, 422, 512, 2, false);
    putNumber(chunk, 424, static_cast<std::uint16_t>(-100), 2, false);
    putNumber(chunk, 426, static_cast<std::uint16_t>(-1500), 2, false);
    putNumber(chunk, 428, static_cast<std::uint16_t>(-32768), 2, false);
    // Coding history starts straight after the fixed part and has no terminator of its own.
    put(chunk, kFixedBextBytes, codingHistory);
    return chunk;
}

// The heading and fourteen field lines the bext analysis must append, in this order, for the chunk
// bextChunk builds. The history line shows the history byte for byte, its line ending included.
std::vector<std::string> bextBlock(std::string_view codingHistory) {
    return {
        "---- Broadcast Wave Information (bext chunk) ----",
        "[Description]: Side A, take 2",
        "[Originator]: Aurelith Studio",
        "[OriginatorReference]: REF-0042",
        "[OriginationDate]: 2026-12-09",
        "[OriginationTime]: 18:34:40",
        "[TimeReference]: 158760000 (samples @ 44100Hz)",
        "[Version]: 2",
        "[SMPTE_UMID]: 0004080c1014181c2024282c3034383c4044484c5054585c6064686c7074787c8084888c9094989ca0a4"
        "a8acb0b4b8bcc0c4c8ccd0d4d8dce0e4e8ecf0f4f8fc",
        "[LoudnessValue]: -2242 (LUFS x 100)",
        "[LoudnessRange]: 512 (LU x 100)",
        "[MaxTruePeakLevel]: -100 (dBTP x 100)",
        "[MaxMomentaryLoudness]: -1500 (LUFS x 100)",
        "[MaxShortTermLoudness]: -32768 (LUFS x 100)",
        "[CodingHistory]: " + std::string(codingHistory)};
}

// The job starts with one report line so that tests can check analysis appends rather than
// replaces. The TimeReference line quotes the 44100 Hz rate, and valuesOrder goes into
// srcEndianessValues unchanged.
std::unique_ptr<AudioFile> makeJob(std::int32_t valuesOrder = 2) {
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", true, true);
    job->srcFrameRate = 44100.0;
    job->srcEndianessValues = valuesOrder;
    job->srcMetrics = {"Time = 01:00"};
    return job;
}

// Only valuesOrder 1 is paired with a big-endian header size, yet every case must give the same
// field lines, because the fields themselves are little-endian in all of them.
TEST(MetadataReports, BextFieldsFromEitherContainerAndWithOrWithoutCodingHistory) {
    // 37 bytes of coding history make the 647-byte chunk the writer carries over.
    const std::string history = "A=PCM,F=44100,W=16,M=stereo,T=Decks\r\n";
    // Ties the 647 in the cases to 610 fixed bytes plus this history.
    ASSERT_EQ(history.size(), 37u);
    struct Case {
        std::int32_t valuesOrder;
        std::string codingHistory;
        std::size_t chunkBytes;
    };
    const Case cases[] = {
        {2, "", 610},
        {2, history, 647},
        {1, "", 610},
        {0, history, 647},
    };
    for (const Case& c : cases) {
        // The two traces tag any failure with the case's chunk size and order value.
        SCOPED_TRACE(c.chunkBytes);
        SCOPED_TRACE(c.valuesOrder);
        auto job = makeJob(c.valuesOrder);
        job->srcBextChunkData = bextChunk(c.valuesOrder == 1, c.codingHistory);
        ASSERT_EQ(job->srcBextChunkData.size(), c.chunkBytes);
        test::LogCapture log;
        AnalyseAudioMetricsBEXT(*job, 1);
        EXPECT_EQ(job->error, 0);
        std::vector<std::string> expected = {"Time = 01:00"};
        for (std::string& line : bextBlock(c.codingHistory)) {
            expected.push_back(std::move(line));
        }
        EXPECT_EQ(job->srcMetrics, expected);
        EXPECT_TRUE(log.contains("<Info> Analysing the source audio BEXT metrics"));
        EXPECT_TRUE(log.contains("<Info>  TimeReference: 158760000 (samples @ 44100Hz)"));
        EXPECT_TRUE(log.contains("<Info>  LoudnessValue: -2242 (LUFS x 100)"));
        // The chunk id line is logged once per analysis, not once per field.
        EXPECT_EQ(log.countStartingWith("<Info>  Broadcast Audio Extension (bext): 62657874"), 1u);
    }
}

TEST(MetadataReports, LoudnessFieldsNotSetOrFromBeforeVersionTwoShowAsNotMeasured) {
    auto job = makeJob();
    job->srcBextChunkData = bextChunk(false);
    // 0x7FFF in LoudnessRange marks it as not set, so only that line becomes "--" while
    // LoudnessValue still prints.
    putNumber(job->srcBextChunkData, 422, 0x7FFF, 2, false);
    AnalyseAudioMetricsBEXT(*job, 1);
    EXPECT_EQ(job->srcMetrics[10], "[LoudnessValue]: -2242 (LUFS x 100)");
    EXPECT_EQ(job->srcMetrics[11], "[LoudnessRange]: --");

    // Version 1 reserves these bytes: whatever they hold is no measurement.
    job = makeJob();
    job->srcBextChunkData = bextChunk(false);
    putNumber(job->srcBextChunkData, 354, 1, 2, false);
    AnalyseAudioMetricsBEXT(*job, 1);
    // Indexes 10 to 14 are the five loudness lines: index 0 is the seeded line and 1 is the
    // heading.
    for (std::size_t line = 10; line <= 14; ++line) {
        EXPECT_TRUE(job->srcMetrics[line].ends_with("]: --")) << job->srcMetrics[line];
    }
}

TEST(MetadataReports, ShortOrMissingChunksAddNothing) {
    struct Case {
        const char* name;
        std::size_t bextBytes;
        std::size_t ixmlBytes;
        std::int32_t error;
        const char* line;
    };
    // 609 is one byte under the fixed size and 8 is the header alone. An iXML chunk of 7 bytes is
    // shorter than any chunk header. Each short chunk sets kErrorInvalidFileHeader and logs an
    // error, and with neither chunk present the error stays 0.
    const Case cases[] = {
        {"bext of 609 bytes", 609, 0, kErrorInvalidFileHeader,
         "<ERROR> Broadcast Wave chunk (bext) is too short"},
        {"bext header only", 8, 0, kErrorInvalidFileHeader,
         "<ERROR> Broadcast Wave chunk (bext) is too short"},
        {"iXML of 7 bytes", 0, 7, kErrorInvalidFileHeader, "<ERROR> iXML chunk is too short"},
        {"neither", 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob();
        // A zero count leaves the chunk empty, which is the missing-chunk case; the fill byte only
        // sets the length.
        job->srcBextChunkData.assign(c.bextBytes, 'b');
        job->srcIXMLChunkData.assign(c.ixmlBytes, 'i');
        test::LogCapture log;
        AnalyseAudioMetricsBEXT(*job, 1);
        AnalyseAudioMetricsIXML(*job, 1);
        AnalyseAudioMetricsVorbis(*job, 1);
        EXPECT_EQ(job->error, c.error);
        // In every case the report keeps only its seeded line, so a rejected chunk adds no
        // heading. srcVorbisComments is unset here, so the Vorbis call adds nothing either.
        EXPECT_EQ(job->srcMetrics, std::vector<std::string>{"Time = 01:00"});
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
}

TEST(MetadataReports, TextFieldsEndAtTheirPaddingAndInvalidUtf8IsMissing) {
    struct Case {
        std::string_view description;
        const char* line;
    };
    // A valid multi-byte UTF-8 description passes through unchanged, and an embedded NUL ends the
    // text at "left". A bad continuation byte, an overlong form, an encoded surrogate or a
    // sequence cut short each turn the whole field into "(null)".
    const Case cases[] = {
        {"Caf\xC3\xA9 \xE2\x99\xAA", "[Description]: Caf\xC3\xA9 \xE2\x99\xAA"},
        {std::string_view("left\0right", 10), "[Description]: left"},
        {"bad \xC3\x28", "[Description]: (null)"},
        {"overlong \xC0\xAF", "[Description]: (null)"},
        {"surrogate \xED\xA0\x80", "[Description]: (null)"},
        {"cut \xE2\x99", "[Description]: (null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto job = makeJob();
        job->srcBextChunkData = bextChunk(false);
        // The whole 256-byte Description slot is cleared first, so only the case's bytes sit
        // before the padding.
        std::fill_n(job->srcBextChunkData.begin() + 8, 256, 0);
        put(job->srcBextChunkData, 8, c.description);
        AnalyseAudioMetricsBEXT(*job, 1);
        // 16 lines: the seeded one, the heading and fourteen fields; a field that fails must still
        // keep its line.
        ASSERT_EQ(job->srcMetrics.size(), 16u);
        EXPECT_EQ(job->srcMetrics[2], c.line);
    }
}

TEST(MetadataReports, IxmlTextIsOneLineAfterItsHeading) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<BWFXML><PROJECT>Side A</PROJECT></BWFXML>";
    ByteBuffer payload(xml.begin(), xml.end());
    // The trailing NUL is not part of the expected line, and the newline inside the XML stays
    // within one report entry.
    payload.push_back(0);
    auto job = makeJob();
    job->srcIXMLChunkData = test::chunkBytes("iXML", payload);
    test::LogCapture log;
    AnalyseAudioMetricsIXML(*job, 1);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcMetrics, (std::vector<std::string>{
                                   "Time = 01:00", "---- Location Sound Metadata (iXML chunk) ----", xml}));
    EXPECT_TRUE(log.contains("<Info> Analysing the source audio iXML metrics"));
    EXPECT_TRUE(log.contains("<Info>  Location Sound Metadata (iXML): " + xml));
}

TEST(MetadataReports, VorbisCommentsAreListedAsTheyAre) {
    // Entries with several '=', an empty value or no '=' at all are listed exactly as given.
    const std::vector<std::string> comments = {"TITLE=a=b", "COMMENT==x", "ARTIST=", "no separator"};
    struct Case {
        std::optional<std::vector<std::string>> comments;
        std::vector<std::string> report;
    };
    // Unset comments add nothing, while an empty list still adds the heading.
    const Case cases[] = {
        {std::nullopt, {"Time = 01:00"}},
        {std::vector<std::string>{}, {"Time = 01:00", "---- FLAC Vorbis Comments ----"}},
        {comments,
         {"Time = 01:00", "---- FLAC Vorbis Comments ----", "TITLE=a=b", "COMMENT==x",
          "ARTIST=", "no separator"}},
    };
    for (const Case& c : cases) {
        auto job = makeJob();
        job->srcVorbisComments = c.comments;
        test::LogCapture log;
        AnalyseAudioMetricsVorbis(*job, 4);
        EXPECT_EQ(job->srcMetrics, c.report);
        // The comments reach the log only when there is at least one.
        EXPECT_EQ(log.contains("<Info>  COMMENT==x"), c.comments && !c.comments->empty());
    }
}

class MetadataReportsInAnalysis : public ::testing::Test {
protected:
    // Writes bytes to source.wav in the fixture's temporary directory and runs the whole analysis
    // pass on it. The settings point at the fixture's lock and host, which last until the test
    // ends.
    std::unique_ptr<AudioFile> analyse(const ByteBuffer& bytes) {
        const std::filesystem::path path = dir / "source.wav";
        test::writeFile(path, bytes);
        auto job = std::make_unique<AudioFile>(path.string(), true, true);
        PassSettings settings;
        settings.passLock = &lock;
        settings.host = &host;
        AnalyseFileThread(*job, settings);
        return job;
    }

    test::TempDir dir;
    test::RecordingHost host;
    std::mutex lock;
};

TEST_F(MetadataReportsInAnalysis, BextThenIxmlFollowTheBasicBlock) {
    // bextChunk carries its own 8-byte header, so only the 602 bytes after it go to the builder.
    const ByteBuffer bext = bextChunk(false);
    // iXML comes before fmt and bext after data, so the order checked below comes from the
    // analysis and not from the file's chunk order.
    auto job = analyse(test::WavBuilder()
                           .chunk("iXML", {'<', 'x', '/', '>'})
                           .fmtPCM(2, 44100, 16)
                           .data(10, 2, 2)
                           .chunk("bext", ByteBuffer(bext.begin() + 8, bext.end()))
                           .bytes());
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->rowTexts().stateTableText, "Ready to convert. ");
    const std::vector<std::string>& report = job->srcMetrics;
    // Gives the index of a line in report, or report.size() when it is absent. The ASSERT_LT below
    // turns a missing iXML heading into a failure instead of a meaningless comparison.
    const auto at = [&](std::string_view line) {
        return std::find(report.begin(), report.end(), line) - report.begin();
    };
    const auto basic = at("Bit Depth = 16");
    const auto bextHeading = at("---- Broadcast Wave Information (bext chunk) ----");
    const auto ixmlHeading = at("---- Location Sound Metadata (iXML chunk) ----");
    ASSERT_LT(ixmlHeading, static_cast<std::ptrdiff_t>(report.size()));
    EXPECT_LT(basic, bextHeading);
    // The bext block is a heading plus fourteen field lines, so the iXML heading follows it
    // directly.
    EXPECT_EQ(bextHeading + 15, ixmlHeading);
    // The iXML payload is the last report line.
    EXPECT_EQ(report.back(), "<x/>");
}

TEST_F(MetadataReportsInAnalysis, ShortBextFailsTheAnalysis) {
    // 601 body bytes plus the 8-byte header make 609, one short of the fixed part.
    auto job = analyse(
        test::WavBuilder().fmtPCM(2, 44100, 16).data(10, 2, 2).chunk("bext", ByteBuffer(601, 0)).bytes());
    EXPECT_EQ(job->error, kErrorInvalidFileHeader);
    // The failed check still leaves the job analysed, with the error shown in its row.
    EXPECT_EQ(job->state, kStateAnalysed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Invalid file header. ");
}

} // namespace
} // namespace aurelith
