// The chunk walk: discarded-byte accounting, pad bytes, overruns, duplicates and chunks that end exactly at
// the end of the file, seen through the WAV reader and, for the big-endian FORM layout, directly.

#include "formats/chunk_walk.h"

#include "wav_reader_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>

namespace aurelith::test {
namespace {

constexpr std::string_view kOddWarning = "<WARNING> Chunk has an odd number of bytes";
constexpr std::string_view kOverrun = "<ERROR> Chunk length overruns the file length";

struct WalkCase {
    const char* name;
    ByteBuffer bytes;
    std::int32_t error;
    std::uint32_t discardBytes;
    std::vector<std::string_view> present;
    std::vector<std::string_view> absent;
};

// Parameters show as their names in test failures.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

WavBuilder stereo16() {
    return WavBuilder().fmtPCM(2, 44100, 16);
}

std::vector<WalkCase> walkCases() {
    return {
        {"UnknownChunkCountsItsHeader",
         stereo16().chunk("LIST", filler(26)).data(2, 2, 2).bytes(),
         0,
         34,
         {},
         {kOddWarning}},
        {"OddUnknownChunkSkipsItsPadByte",
         stereo16().chunk("junk", filler(27)).data(2, 2, 2).bytes(),
         0,
         35,
         {kOddWarning},
         {}},
        {"OddChunkEndingTheFileHasNoPad",
         stereo16().data(2, 2, 2).chunk("junk", filler(27), false).bytes(),
         0,
         35,
         {},
         {kOddWarning, kOverrun}},
        {"ChunkAfterTheAudioOverrunningByOneByteIsIgnored",
         stereo16().data(2, 2, 2).rawHeader("junk", 5).raw(filler(4)).bytes(),
         0,
         0,
         {"<WARNING> The file ends inside the junk chunk, which is ignored", "<Info>  data chunk is good"},
         {kOverrun}},
        {"ChunkBeforeTheAudioOverrunningByOneByte",
         stereo16().rawHeader("junk", 5).raw(filler(4)).bytes(),
         kErrorInvalidFileHeader,
         0,
         {kOverrun},
         {}},
        {"SecondDataAfterAnEmptyOne",
         stereo16().chunk("data", {}).data(2, 2, 2).bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<ERROR> There can only be one DATA chunk"},
         {}},
        {"SecondFmt",
         stereo16().data(2, 2, 2).fmtPCM(2, 44100, 16).bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<ERROR> There can only be one FMT chunk"},
         {}},
        {"SecondMorv",
         stereo16()
             .chunk("MORV", morvPayload("v3.0.0", 1, 1))
             .chunk("MORV", morvPayload("v3.0.0", 1, 1))
             .bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<ERROR> There can only be one MORV chunk"},
         {}},
        {"SecondBext",
         stereo16().chunk("bext", filler(4)).chunk("bext", filler(4)).bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<ERROR> There can only be one BEXT chunk"},
         {}},
        {"SecondIXML",
         stereo16().chunk("iXML", filler(4)).chunk("iXML", filler(4)).bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<ERROR> There can only be one iXML chunk"},
         {}},
        {"SecondID3",
         stereo16().chunk("ID3 ", filler(4)).chunk("ID3 ", filler(4)).bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<ERROR> There can only be one ID3v2 chunk"},
         {}},
        {"LowerCaseId3IsUnknown",
         stereo16().data(2, 2, 2).chunk("id3 ", filler(10)).bytes(),
         0,
         18,
         {"<Info>  Discarding chunk"},
         {"<Info> Analysing ID3v2 chunk"}},
        {"FmtAfterData",
         WavBuilder().data(2, 2, 2).fmtPCM(2, 44100, 16).bytes(),
         0,
         0,
         {"<Info>  fmt chunk is good"},
         {}},
        {"EmptyDataChunkEndingTheFile",
         stereo16().chunk("data", {}).bytes(),
         0,
         0,
         {"<Info>  data chunk is good"},
         {"<ERROR>"}},
        {"EmptyBextEndingTheFile",
         stereo16().data(1, 2, 2).chunk("bext", {}).bytes(),
         0,
         0,
         {"<Info>  BEXT chunk is good"},
         {"<ERROR>"}},
        {"PartialHeaderAfterTheLastChunkIsIgnored",
         stereo16().data(1, 2, 2).raw(filler(7)).bytes(),
         0,
         0,
         {"<Info>  7 bytes remaining"},
         {"<ERROR>"}},
        {"NoChunksAtAll",
         WavBuilder().bytes(),
         kErrorInvalidFileHeader,
         0,
         {"<Info>  Bytes from unknown chunks = 0 (hex) 0 (dec)", "<ERROR> This file is missing a data chunk"},
         {}},
    };
}

class ChunkWalkThroughReader : public ::testing::TestWithParam<WalkCase>, protected WavReaderFixture {};

TEST_P(ChunkWalkThroughReader, ClassifiesEveryChunk) {
    const WalkCase& c = GetParam();
    auto job = read(c.bytes);
    EXPECT_EQ(job->error, c.error);
    EXPECT_EQ(job->discardBytes, c.discardBytes);
    for (std::string_view line : c.present) {
        EXPECT_TRUE(logged(line)) << line;
    }
    for (std::string_view line : c.absent) {
        EXPECT_FALSE(logged(line)) << line;
    }
    if (c.error == 0) {
        EXPECT_EQ(job->srcChannels, 2u);
        EXPECT_EQ(job->srcSampleBits, 16u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkWalkThroughReader, ::testing::ValuesIn(walkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

void putBE32(ByteBuffer& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void appendBEChunk(ByteBuffer& b, std::string_view id, std::uint32_t size, bool pad) {
    b.insert(b.end(), id.begin(), id.end());
    putBE32(b, size);
    const ByteBuffer payload = filler(size);
    b.insert(b.end(), payload.begin(), payload.end());
    if (pad && size % 2 == 1) {
        b.push_back(0);
    }
}

constexpr std::array<KnownChunk, 2> kFormChunks = {{
    {"COMM", "<ERROR> There can only be one COMM chunk"},
    {"SSND", "<ERROR> There can only be one SSND chunk"},
}};

class ChunkWalkBigEndian : public ::testing::Test, protected WavReaderFixture {
protected:
    bool walk(const ByteBuffer& form, std::array<ChunkLocation, 2>& found) {
        job_ = makeJob(form);
        EXPECT_TRUE(file_.open(job_->inputFile));
        return WalkChunks(*job_, file_, ChunkSizeOrder::bigEndian, kFormChunks, found,
                          static_cast<std::uint32_t>(form.size() - 8));
    }
    std::unique_ptr<AudioFile> job_;
    SourceFile file_;
};

TEST_F(ChunkWalkBigEndian, LocatesKnownChunksWithBigEndianSizes) {
    ByteBuffer form = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C'};
    appendBEChunk(form, "COMM", 18, true);
    appendBEChunk(form, "SSND", 3, true);
    appendBEChunk(form, "ANNO", 5, false);
    std::array<ChunkLocation, 2> found;
    ASSERT_TRUE(walk(form, found));
    EXPECT_TRUE(found[0].seen);
    EXPECT_EQ(found[0].position, 12u);
    EXPECT_EQ(found[0].size, 18u);
    EXPECT_TRUE(found[1].seen);
    EXPECT_EQ(found[1].position, 38u);
    EXPECT_EQ(found[1].size, 3u);
    EXPECT_EQ(job_->discardBytes, 13u);
    EXPECT_EQ(log_.countStartingWith(kOddWarning), 1u);
    EXPECT_EQ(job_->error, 0);
}

TEST_F(ChunkWalkBigEndian, ReportsTheCallersDuplicateLine) {
    ByteBuffer form = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
    appendBEChunk(form, "COMM", 18, true);
    appendBEChunk(form, "COMM", 18, true);
    std::array<ChunkLocation, 2> found;
    EXPECT_FALSE(walk(form, found));
    EXPECT_TRUE(log_.contains("<ERROR> There can only be one COMM chunk"));
    EXPECT_EQ(job_->error, kErrorInvalidFileHeader);
}

// A file of countless empty chunks is walked without a log line for each: the first are listed, the rest
// summed up in one line, and the known chunks among them are still found.
TEST_F(ChunkWalkBigEndian, ManyEmptyChunksAreSummedUpInOneLine) {
    constexpr std::uint32_t kEmpty = 200000;
    ByteBuffer form = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
    for (std::uint32_t i = 0; i < kEmpty; ++i) {
        appendBEChunk(form, "ANNO", 0, false);
    }
    appendBEChunk(form, "COMM", 18, true);
    std::array<ChunkLocation, 2> found;
    ASSERT_TRUE(walk(form, found));
    EXPECT_TRUE(found[0].seen);
    EXPECT_EQ(found[0].position, 12u + 8u * kEmpty);
    EXPECT_EQ(job_->discardBytes, 8u * kEmpty);
    EXPECT_EQ(log_.countStartingWith("<Info>  Discarding chunk"), 64u);
    EXPECT_TRUE(log_.contains("<Info>  199936 more chunks walked without listing them"));
    EXPECT_LT(log_.lines().size(), 400u);
}

// The audio chunk is located as far as the file holds it, and nothing after it is looked for.
TEST_F(ChunkWalkBigEndian, LocatesAnAudioChunkCutShortAsFarAsItGoes) {
    constexpr std::array<KnownChunk, 2> kWithAudio = {{
        {"COMM", "<ERROR> There can only be one COMM chunk"},
        {"SSND", "<ERROR> There can only be one SSND chunk", true},
    }};
    ByteBuffer form = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
    appendBEChunk(form, "COMM", 18, true);
    appendBEChunk(form, "SSND", 40, true);
    form.resize(form.size() - 15);
    job_ = makeJob(form);
    ASSERT_TRUE(file_.open(job_->inputFile));
    std::array<ChunkLocation, 2> found;
    ASSERT_TRUE(WalkChunks(*job_, file_, ChunkSizeOrder::bigEndian, kWithAudio, found, 500));
    EXPECT_TRUE(found[1].seen);
    EXPECT_EQ(found[1].size, 25u);
    EXPECT_EQ(found[1].statedSize, 40u);
    EXPECT_EQ(found[1].end, ChunkEnd::cutShort);
    EXPECT_EQ(job_->error, 0);
}

} // namespace
} // namespace aurelith::test
