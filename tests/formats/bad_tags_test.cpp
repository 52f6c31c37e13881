// Sources with one bad tag each, converted by the real analysis and conversion passes: every one converts,
// says in the log what it left out, and carries the tags that can be read.

#include "formats/flac_reader.h"
#include "formats/wav_reader.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/id3_builder.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace aurelith::test {
namespace {

constexpr std::uint8_t kCommentsBlock = 4;
constexpr std::uint8_t kPictureBlock = 6;

struct Block {
    std::uint8_t type;
    ByteBuffer data;
};

void putText(ByteBuffer& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
}

// A short 16-bit stereo FLAC stream as libFLAC encodes it, with the given metadata blocks after its stream
// information.
ByteBuffer flacWith(const std::vector<Block>& blocks) {
    ByteBuffer encoded;
    std::unique_ptr<FLAC__StreamEncoder, void (*)(FLAC__StreamEncoder*)> encoder(FLAC__stream_encoder_new(),
                                                                                 FLAC__stream_encoder_delete);
    FLAC__stream_encoder_set_channels(encoder.get(), 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), 16);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), 44100);
    FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), 4410);
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                          uint32_t, void* data) {
        auto* out = static_cast<ByteBuffer*>(data);
        out->insert(out->end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder.get(), write, nullptr, nullptr, nullptr, &encoded),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<FLAC__int32> samples(2 * 4410);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<FLAC__int32>((i * 40503) % 20000) - 10000;
    }
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder.get(), samples.data(), 4410));
    EXPECT_TRUE(FLAC__stream_encoder_finish(encoder.get()));

    // "fLaC", the stream information block (4 + 34 bytes), then whatever the encoder put before the frames.
    std::size_t at = 4;
    for (bool last = false; !last;) {
        last = (encoded[at] & 0x80) != 0;
        at += 4 +
              ((std::size_t{encoded[at + 1]} << 16) | (std::size_t{encoded[at + 2]} << 8) | encoded[at + 3]);
    }
    ByteBuffer file(encoded.begin(), encoded.begin() + 4 + 4 + 34);
    file[4] = 0; // stream information is no longer the last block
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t length = blocks[i].data.size();
        file.push_back(static_cast<std::uint8_t>((i + 1 == blocks.size() ? 0x80 : 0) | blocks[i].type));
        for (const int shift : {16, 8, 0}) {
            file.push_back(static_cast<std::uint8_t>(length >> shift));
        }
        file.insert(file.end(), blocks[i].data.begin(), blocks[i].data.end());
    }
    file.insert(file.end(), encoded.begin() + static_cast<std::ptrdiff_t>(at), encoded.end());
    return file;
}

// A comment block; count is the number of comments it states, which may be more than it holds.
Block comments(const std::vector<std::string>& entries, std::uint32_t count = 0) {
    ByteBuffer b;
    appendLE32(b, 6);
    putText(b, "tester");
    appendLE32(b, count != 0 ? count : static_cast<std::uint32_t>(entries.size()));
    for (const std::string& e : entries) {
        appendLE32(b, static_cast<std::uint32_t>(e.size()));
        putText(b, e);
    }
    return {kCommentsBlock, b};
}

// A picture block; dataLength is the length it states for its data, which may be more than it holds.
Block picture(std::string_view mime, std::uint32_t dataLength) {
    ByteBuffer b;
    appendBE32(b, 3);
    appendBE32(b, static_cast<std::uint32_t>(mime.size()));
    putText(b, mime);
    appendBE32(b, 0);
    for (const std::uint32_t v : {1u, 1u, 24u, 0u, dataLength}) {
        appendBE32(b, v);
    }
    b.insert(b.end(), {0x89, 'P', 'N', 'G'});
    return {kPictureBlock, b};
}

// A WAV source of 4410 frames with one more chunk after its audio.
ByteBuffer wavWith(std::string_view id, const ByteBuffer& payload) {
    WavBuilder wav;
    wav.fmtPCM(2, 44100, 16).data(4410, 2, 2).chunk(id, payload);
    return wav.bytes();
}

const ByteBuffer kTitle = id3Frame("TIT2", "Side A");

struct Case {
    const char* name;
    ByteBuffer source;
    bool flac;
    const char* line; // logged once for the tag left out
    std::function<void(const AudioFile&)> carried;
};

// Parameters show as their names in test failures.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"comment name with a tilde", flacWith({comments({"TI~TLE=x", "ARTIST=Band=Two"})}), true,
     "<WARNING> Vorbis comment 1 has an illegal field name and is not carried",
     [](const AudioFile& out) {
         EXPECT_EQ(out.srcVorbisComments, (std::vector<std::string>{"ARTIST=Band=Two"}));
     }},
    {"comment name with a control character",
     flacWith({comments({"ARTIST=Band", "\x1F"
                                        "NAME=x"})}),
     true, "<WARNING> Vorbis comment 2 has an illegal field name and is not carried",
     [](const AudioFile& out) {
         EXPECT_EQ(out.srcVorbisComments, (std::vector<std::string>{"ARTIST=Band"}));
     }},
    {"comment with an empty name", flacWith({comments({"=x", "ARTIST=Band"})}), true,
     "<WARNING> Vorbis comment 1 has an illegal field name and is not carried",
     [](const AudioFile& out) {
         EXPECT_EQ(out.srcVorbisComments, (std::vector<std::string>{"ARTIST=Band"}));
     }},
    {"comment block stating more comments than it holds",
     flacWith({comments({"ARTIST=Band"}, 3), picture("image/png", 4)}), true,
     "<WARNING> Vorbis comment metadata is malformed and is not kept",
     [](const AudioFile& out) {
         EXPECT_FALSE(out.srcVorbisComments.has_value());
         EXPECT_TRUE(out.srcPictureChunkDict.has_value()) << "the picture still travels";
     }},
    {"picture with a MIME type outside printable ASCII",
     flacWith({comments({"ARTIST=Band"}), picture("image/\x01png", 4)}), true,
     "<WARNING> Picture metadata is not kept: MIME type string must contain only printable ASCII characters "
     "(0x20-0x7e)",
     [](const AudioFile& out) {
         EXPECT_FALSE(out.srcPictureChunkDict.has_value());
         EXPECT_EQ(out.srcVorbisComments, (std::vector<std::string>{"ARTIST=Band"}));
     }},
    {"picture whose data runs past its block",
     flacWith({comments({"ARTIST=Band"}), picture("image/png", 1000)}), true,
     "<WARNING> Picture metadata is malformed and is not kept",
     [](const AudioFile& out) {
         EXPECT_FALSE(out.srcPictureChunkDict.has_value());
         EXPECT_EQ(out.srcVorbisComments, (std::vector<std::string>{"ARTIST=Band"}));
     }},
    {"ID3 frame running past its tag", wavWith("ID3 ", id3Tag({kTitle, id3Frame("TPE1", "Band", 900)})),
     false, "<WARNING> ID3v2 frame TPE1 runs past the end of its tag and is not carried",
     [](const AudioFile& out) {
         ByteBuffer mended = id3Tag({kTitle});
         mended.insert(mended.end(), 14, 0);
         mended[9] += 14;
         EXPECT_EQ(out.srcID3ChunkData, chunkBytes("ID3 ", mended));
     }},
    {"ID3 chunk holding no tag", wavWith("ID3 ", ByteBuffer{'T', 'A', 'G', 0, 1, 2}), false,
     "<WARNING> ID3v2 chunk holds no readable ID3v2 tag and is not carried",
     [](const AudioFile& out) { EXPECT_TRUE(out.srcID3ChunkData.empty()); }},
    {"LIST INFO entry running past its list",
     wavWith("LIST", ByteBuffer{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0,  0,
                                'A', 0,   'I', 'A', 'R', 'T', 9,   0,   0, 0, 'B'}),
     false, "<WARNING> LIST INFO entry IART runs past the end of its list and is not carried",
     [](const AudioFile& out) {
         EXPECT_EQ(out.srcListInfoChunkData, chunkBytes("LIST", ByteBuffer{'I', 'N', 'F', 'O', 'I', 'N', 'A',
                                                                           'M', 2, 0, 0, 0, 'A', 0}));
     }},
};

class BadTags : public ::testing::TestWithParam<Case> {
protected:
    BadTags() { host.setPreference("WarnPreprocess", "NO"); }

    TempDir dir;
    RecordingHost host;
    LogCapture log;
    std::mutex analyseLock;
    std::mutex processLock;
};

TEST_P(BadTags, AreLeftOutWithALogLineAndTheFileConverts) {
    const Case& c = GetParam();
    const auto source = dir / (c.flac ? "source.flac" : "source.wav");
    writeFile(source, c.source);
    AudioFile job(source.string(), false, false);
    PassSettings pass;
    pass.destinationPath = (dir / "out").string();
    pass.destinationPathFollows = false;
    pass.destinationFileSuffix = "-no";
    pass.outputFormatType = 1; // unchanged
    pass.hiResType = 0;
    pass.host = &host;
    pass.passLock = &analyseLock;
    std::filesystem::create_directories(dir / "out");
    AnalyseFileThread(job, pass);
    ASSERT_EQ(job.error, 0) << job.rowTexts().stateTableText;
    pass.passLock = &processLock;
    job.allowCancel();
    ProcessFileThread(job, pass);
    EXPECT_EQ(job.state, kStateConverted);
    EXPECT_EQ(job.rowTexts().stateTableText, "Complete.");
    EXPECT_EQ(log.countStartingWith(c.line), 1u) << c.line;

    AudioFile out(job.rowTexts().destinationNameTableText, false, false);
    if (c.flac) {
        AnalyseFLAC(out, true);
    } else {
        AnalyseWAV(out, true);
    }
    ASSERT_EQ(out.error, 0);
    c.carried(out);
}

INSTANTIATE_TEST_SUITE_P(Sources, BadTags, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

} // namespace
} // namespace aurelith::test
