// The FLAC reader and writer. Source streams are assembled here from the stream information and frames that
// libFLAC encodes for a known signal, with metadata blocks given byte by byte, so a test can put any block,
// valid or hostile, into a stream; written files are taken apart block by block.

#include "formats/flac_reader.h"
#include "formats/flac_writer.h"
#include "formats/metadata_chunk.h"
#include "job/catalogue.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace aurelith::test {
namespace {

// Metadata block type codes as they appear in the low seven bits of a FLAC block header.
enum BlockType : std::uint8_t {
    kStreamInfo = 0,
    kPadding = 1,
    kApplication = 2,
    kComments = 4,
    kPicture = 6
};

// type excludes the last-block flag; data is the block body without its 4-byte header.
struct Block {
    std::uint8_t type;
    ByteBuffer data;
};

// Returns an empty buffer if the file cannot be opened.
ByteBuffer readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

void putBE32(ByteBuffer& b, std::uint32_t v) {
    appendBE32(b, v);
}

void putText(ByteBuffer& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Sample c of frame i of the test signal: spread over the whole signed range of bits, negatives included.
std::int32_t signal(std::size_t i, std::uint32_t c, std::uint32_t bits) {
    const std::int64_t range = std::int64_t{1} << bits;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(i * 40503 + c * 9973 + 12345) % range -
                                     range / 2);
}

// The signal as interleaved little-endian samples of width bytes.
ByteBuffer signalBytes(std::uint32_t frames, std::uint32_t channels, std::uint32_t bits,
                       std::uint32_t width) {
    ByteBuffer out;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto v = static_cast<std::uint32_t>(signal(i, c, bits));
            for (std::uint32_t b = 0; b < width; ++b) {
                out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
            }
        }
    }
    return out;
}

// The metadata blocks of a FLAC file, STREAMINFO included, in file order.
std::vector<Block> blocksOf(const ByteBuffer& file) {
    std::vector<Block> blocks;
    std::size_t at = 4;
    bool last = false;
    while (!last && at + 4 <= file.size()) {
        last = (file[at] & 0x80) != 0;
        const std::uint8_t type = file[at] & 0x7F;
        const std::size_t length =
            (std::size_t{file[at + 1]} << 16) | (std::size_t{file[at + 2]} << 8) | file[at + 3];
        blocks.push_back({type, ByteBuffer(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                           file.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
        at += 4 + length;
    }
    return blocks;
}

// Where the frames start: after the last metadata block.
std::size_t audioOffset(const ByteBuffer& file) {
    std::size_t at = 4;
    for (const Block& block : blocksOf(file)) {
        at += 4 + block.data.size();
    }
    return at;
}

// A FLAC file: the stream information and frames that libFLAC makes of the signal, with any metadata blocks.
class FlacFile {
public:
    // libFLAC encodes the signal at 44100 Hz in fixed blocks of 1024 frames. The estimate makes
    // its stream information state the length. Everything the encoder writes lands in `encoded`,
    // passed as client data. Only its stream information and its frames are kept, so any other
    // block libFLAC wrote is dropped and the test's own blocks follow the stream information.
    FlacFile(std::uint32_t frames, std::uint32_t bits, std::uint32_t channels = 2) {
        ByteBuffer encoded;
        // The deleter frees the encoder on every path out of the constructor, including after
        // failed expectations.
        std::unique_ptr<FLAC__StreamEncoder, void (*)(FLAC__StreamEncoder*)> encoder(
            FLAC__stream_encoder_new(), FLAC__stream_encoder_delete);
        FLAC__stream_encoder_set_channels(encoder.get(), channels);
        FLAC__stream_encoder_set_bits_per_sample(encoder.get(), bits);
        FLAC__stream_encoder_set_sample_rate(encoder.get(), 44100);
        FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), frames);
        FLAC__stream_encoder_set_blocksize(encoder.get(), 1024);
        const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                              uint32_t, void* data) {
            static_cast<ByteBuffer*>(data)->insert(static_cast<ByteBuffer*>(data)->end(), buffer,
                                                   buffer + bytes);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        };
        EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder.get(), write, nullptr, nullptr, nullptr, &encoded),
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        std::vector<FLAC__int32> samples;
        // Interleaved frame by frame, the same layout signalBytes produces, so decoded output can
        // be compared byte for byte.
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                samples.push_back(signal(i, c, bits));
            }
        }
        // The count given is frames per channel, not total samples.
        EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder.get(), samples.data(), frames));
        EXPECT_TRUE(FLAC__stream_encoder_finish(encoder.get()));
        // The 34-byte body of the first block; totalSamples and statedFormat later patch it in
        // place.
        streamInfo_ = blocksOf(encoded).front().data;
        frames_ =
            ByteBuffer(encoded.begin() + static_cast<std::ptrdiff_t>(audioOffset(encoded)), encoded.end());
    }

    // Blocks follow the stream information in call order, which lets tests place duplicates and
    // ordering cases exactly. Returns *this so calls chain.
    FlacFile& block(std::uint8_t type, ByteBuffer data) {
        blocks_.push_back({type, std::move(data)});
        return *this;
    }

    // A FLAC application block starts with a four-byte ID, so callers pass four characters, e.g.
    // "riff" followed by a whole chunk.
    FlacFile& application(std::string_view applicationId, const ByteBuffer& data) {
        ByteBuffer b;
        putText(b, applicationId);
        b.insert(b.end(), data.begin(), data.end());
        return block(kApplication, b);
    }

    // Vorbis comment layout with little-endian lengths: vendor length 6 and "tester", entry count,
    // then each entry's length and bytes. Entries are copied raw, so malformed bytes and embedded
    // NULs reach the reader unchanged.
    FlacFile& comments(const std::vector<std::string>& entries) {
        ByteBuffer b;
        appendLE32(b, 6);
        putText(b, "tester");
        appendLE32(b, static_cast<std::uint32_t>(entries.size()));
        for (const std::string& e : entries) {
            appendLE32(b, static_cast<std::uint32_t>(e.size()));
            putText(b, e);
        }
        return block(kComments, b);
    }

    // Fields are big-endian: type, MIME length and text, description length and text, width 640,
    // height 480, depth 24, colour count 0, data length, then the data.
    FlacFile& picture(std::uint32_t type, std::string_view mime, std::string_view description,
                      const ByteBuffer& data) {
        ByteBuffer b;
        putBE32(b, type);
        putBE32(b, static_cast<std::uint32_t>(mime.size()));
        putText(b, mime);
        putBE32(b, static_cast<std::uint32_t>(description.size()));
        putText(b, description);
        for (const std::uint32_t v : {640u, 480u, 24u, 0u, static_cast<std::uint32_t>(data.size())}) {
            putBE32(b, v);
        }
        b.insert(b.end(), data.begin(), data.end());
        return block(kPicture, b);
    }

    // Rewrites the stated length (36 bits) of the stream information.
    FlacFile& totalSamples(std::uint64_t total) {
        // Bits 35 to 32 of the total go into the low nibble of byte 13, and the high nibble, part
        // of the bits-per-sample field, is kept. Bytes 14 to 17 take bits 31 to 0. For 0xFFFFFFFFF
        // the nibble becomes F and all four bytes FF; a total of 0 states no length.
        streamInfo_[13] = static_cast<std::uint8_t>((streamInfo_[13] & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) {
            streamInfo_[14 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
        }
        return *this;
    }

    // Rewrites the channels and bits that the stream information states, not those of the frames.
    FlacFile& statedFormat(std::uint32_t channels, std::uint32_t bits) {
        // Byte 12's low nibble takes channels - 1 in three bits and the top bit of bits - 1,
        // keeping the sample rate's last bits above. Byte 13's high nibble takes the low four bits
        // of bits - 1. Example: 2 channels and 16 bits give nibbles 2 and F. The nibbles differ
        // from those totalSamples writes, so the two calls may come in either order.
        streamInfo_[12] =
            static_cast<std::uint8_t>((streamInfo_[12] & 0xF0) | ((channels - 1) << 1) | ((bits - 1) >> 4));
        streamInfo_[13] = static_cast<std::uint8_t>((streamInfo_[13] & 0x0F) | (((bits - 1) & 0x0F) << 4));
        return *this;
    }

    ByteBuffer bytes() const {
        ByteBuffer b;
        putText(b, "fLaC");
        std::vector<Block> all{{kStreamInfo, streamInfo_}};
        all.insert(all.end(), blocks_.begin(), blocks_.end());
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::size_t length = all[i].data.size();
            // Only the final block gets the 0x80 last-block flag, so a reader stops before the
            // frames.
            b.push_back(static_cast<std::uint8_t>((i + 1 == all.size() ? 0x80 : 0) | all[i].type));
            b.push_back(static_cast<std::uint8_t>(length >> 16));
            b.push_back(static_cast<std::uint8_t>(length >> 8));
            b.push_back(static_cast<std::uint8_t>(length));
            b.insert(b.end(), all[i].data.begin(), all[i].data.end());
        }
        // The frames follow the metadata unchanged, so a test's extra blocks never affect the
        // audio.
        b.insert(b.end(), frames_.begin(), frames_.end());
        return b;
    }

private:
    ByteBuffer streamInfo_;
    std::vector<Block> blocks_;
    ByteBuffer frames_;
};

class FlacReader : public ::testing::Test {
protected:
    // The preference is set before any test body runs, so every read sees it.
    FlacReader() { host.setPreference("WarnPreprocess", "YES"); }

    // Each call writes the bytes to the same dir / "source.flac", so a read always sees the latest
    // file. The host and warnPreprocess are set so the reader can raise dialogs that
    // host.dialogs() records.
    std::unique_ptr<AudioFile> read(const ByteBuffer& file, bool headerOnly) {
        writeFile(dir / "source.flac", file);
        auto job = std::make_unique<AudioFile>((dir / "source.flac").string(), true, true);
        job->host = &host;
        job->warnPreprocess = true;
        AnalyseFLAC(*job, headerOnly);
        return job;
    }

    TempDir dir;
    RecordingHost host;
    LogCapture capture;
};

TEST_F(FlacReader, DecodesSixteenAndTwentyFourBitStreamsAndReadsOnlyTheHeaderWhenAsked) {
    // 2500 = 1024 + 1024 + 452.
    constexpr std::uint32_t kFrames = 2500; // two whole frames of 1024 and a short one
    for (const std::uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        const ByteBuffer file = FlacFile(kFrames, bits).bytes();
        auto header = read(file, true);
        EXPECT_EQ(header->error, 0);
        EXPECT_EQ(header->srcChannels, 2u);
        EXPECT_EQ(header->srcSampleBits, bits);
        EXPECT_EQ(header->srcSampleBytes, bits / 8);
        EXPECT_EQ(header->srcFrames, kFrames);
        EXPECT_EQ(header->srcFrameRate, 44100.0);
        EXPECT_EQ(header->srcEndianessData, 2);
        // A header-only read fills the format and frame count but decodes no samples.
        EXPECT_TRUE(header->srcAudioData.empty());

        auto full = read(file, false);
        EXPECT_EQ(full->error, 0);
        EXPECT_EQ(full->srcFrames, kFrames);
        // Full reads return samples packed in bits / 8 bytes.
        EXPECT_EQ(full->srcAudioData, signalBytes(kFrames, 2, bits, bits / 8));
    }
}

TEST_F(FlacReader, KeepsTheChunksOfApplicationBlocksOnceEach) {
    const std::uint64_t hiRes = findEnhancementByCode("HR")->flag;
    const std::uint64_t kestrin = findEnhancementByCode("KO")->flag;
    const ByteBuffer morv = chunkBytes("MORV", morvPayload("v3.0.0", hiRes, kestrin));
    const ByteBuffer bext = chunkBytes("bext", ByteBuffer(602, 7));
    const ByteBuffer ixml = chunkBytes("iXML", ByteBuffer{'<', 'x', '/', '>'});
    const ByteBuffer id3 = chunkBytes("ID3 ", ByteBuffer{'I', 'D', '3', 4, 0});
    const ByteBuffer info =
        chunkBytes("LIST", ByteBuffer{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 1, 0, 0, 0, 'x', 0});
    // Duplicates test the keep-first rules. The second bext is an error; the adtl LIST is
    // discarded as not holding tags; the second LIST INFO only warns. The ID3 chunk sits under the
    // "aiff" ID to check the big-endian size rule.
    const ByteBuffer file = FlacFile(100, 16)
                                .application("riff", morv)
                                .application("riff", bext)
                                .application("riff", chunkBytes("bext", ByteBuffer(602, 9)))
                                .application("riff", chunkBytes("LIST", ByteBuffer{'a', 'd', 't', 'l'}))
                                .application("riff", info)
                                .application("riff", chunkBytes("LIST", ByteBuffer{'I', 'N', 'F', 'O'}))
                                .application("riff", ixml)
                                .application("aiff", id3)
                                .bytes();
    auto job = read(file, true);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcBextChunkData, bext);
    EXPECT_EQ(job->srcIXMLChunkData, ixml);
    EXPECT_EQ(job->srcID3ChunkData, id3);
    // Only the first list of tags is kept; lists of other types are no tags.
    EXPECT_EQ(job->srcListInfoChunkData, info);
    EXPECT_TRUE(capture.contains("<WARNING> Only the first LIST INFO chunk is kept"));
    EXPECT_TRUE(capture.contains("<ERROR> There can only be one BEXT chunk"));
    EXPECT_TRUE(capture.contains("<Info>  Discarding application chunk: LIST"));
    // 0x3A = 58 is the MORV chunk's stated size; the writer test checks the same bytes.
    EXPECT_TRUE(capture.contains("<Info>  metaLength = 3a (hex) 58 (dec)"));
    EXPECT_TRUE(capture.contains("<Info>  MORV chunk is good"));
    // Each enhancement flag found in MORV sets the bit at that enhancement's markBit, HR in the
    // first word and KO in the second.
    EXPECT_EQ(job->warning_1, std::uint64_t{1} << findEnhancementByCode("HR")->markBit);
    EXPECT_EQ(job->warning_2, std::uint64_t{1} << findEnhancementByCode("KO")->markBit);
    // A single dialog names both enhancements rather than one dialog each.
    EXPECT_EQ(host.dialogs(), std::vector<std::string>{"Hi-Res + Kestrin ONE"});
    // The size of a chunk under any application ID but "riff" is read big-endian.
    EXPECT_TRUE(capture.contains("<Info>  ckDataSize = 5000000 (hex) 83886080 (dec)"));

    // The conversion reads samples only; the metadata was taken by the analysis.
    auto full = read(file, false);
    EXPECT_EQ(full->error, 0);
    EXPECT_TRUE(full->srcBextChunkData.empty());
    // No warning bits are set, as the full read does not take the MORV chunk again.
    EXPECT_EQ(full->warning_1, 0u);
}

TEST_F(FlacReader, ApplicationBlocksTooShortForAChunkHeaderAreDiscardedUnread) {
    const ByteBuffer bextHeader = chunkBytes("bext", {});
    // Tries every length shorter than a bext chunk header, from an empty block up to one byte
    // short.
    for (std::size_t length = 0; length < bextHeader.size(); ++length) {
        SCOPED_TRACE(length);
        const ByteBuffer data(bextHeader.begin(), bextHeader.begin() + static_cast<std::ptrdiff_t>(length));
        // The capture keeps lines from earlier iterations, so the count is taken before each read
        // and must grow by exactly one.
        const std::size_t discardedBefore =
            capture.countStartingWith("<Info>  Discarding application chunk:");
        auto job = read(FlacFile(10, 16).application("riff", data).bytes(), true);
        EXPECT_EQ(job->error, 0);
        EXPECT_TRUE(job->srcBextChunkData.empty());
        EXPECT_EQ(capture.countStartingWith("<Info>  Discarding application chunk:"), discardedBefore + 1);
    }
}

TEST_F(FlacReader, KeepsTheFirstVorbisCommentsWithTextAndTheFirstPicture) {
    const ByteBuffer png{0x89, 'P', 'N', 'G'};
    // The first comments block is empty and is passed over. The second is kept, but only its two
    // valid entries survive: the empty entry, the one holding a NUL and the three labelled as
    // malformed byte sequences are dropped. The third comments block is refused with one error,
    // and so is the second picture.
    const ByteBuffer file = FlacFile(10, 24)
                                .comments({})
                                .comments({"TITLE=Ünïcödé ♪", "BROKEN=\xC3\x28", "", "OVERLONG=\xC0\xAF",
                                           "SURROGATE=\xED\xA0\x80", std::string("NUL=a\0b", 7), "NOTE=a=b"})
                                .comments({"LATER=1"})
                                .picture(3, "image/png", "front", png)
                                .picture(4, "image/jpeg", "back", ByteBuffer{1, 2})
                                .bytes();
    auto job = read(file, true);
    EXPECT_EQ(job->error, 0);
    ASSERT_TRUE(job->srcVorbisComments.has_value());
    EXPECT_EQ(*job->srcVorbisComments, (std::vector<std::string>{"TITLE=Ünïcödé ♪", "NOTE=a=b"}));
    EXPECT_EQ(
        capture.countStartingWith("<ERROR> There can only be one Vorbis Comment with multiple comments'"),
        1u);
    ASSERT_TRUE(job->srcPictureChunkDict.has_value());
    EXPECT_EQ(job->srcPictureChunkDict->type, 3u);
    EXPECT_EQ(job->srcPictureChunkDict->mime, "image/png");
    EXPECT_EQ(job->srcPictureChunkDict->description, "front");
    // 640 is the width the picture helper always writes.
    EXPECT_EQ(job->srcPictureChunkDict->width, 640u);
    EXPECT_EQ(job->srcPictureChunkDict->data, png);
    EXPECT_EQ(capture.countStartingWith("<ERROR> Only one FLAC picture is supported'"), 1u);
}

// Stream information that disagrees with the frames never yields sample bytes of the wrong size.
struct StatedCase {
    const char* name;
    std::uint64_t total;    // the stated length; 0 states none
    std::uint32_t channels; // stated channels and bits
    std::uint32_t bits;
    std::int32_t fullError; // error of the conversion's read
    const char* line;       // logged by it, or empty
    std::uint32_t frames;   // the frames both reads take
};

TEST_F(FlacReader, StatedLengthAndFormatMustMatchTheFrames) {
    constexpr std::uint32_t kFrames = 3000;
    // A stated length is found from the tail at analysis, and only the full read checks it against
    // the frames. A shorter length makes the full read fail, while a longer one or 0xFFFFFFFF only
    // warns. A stated format that differs from the frames fails the full read, never the header
    // read.
    const StatedCase cases[] = {
        {"no stated length", 0, 2, 16, 0, "<WARNING> Length unknown: 3000 frames read to the end of the file",
         kFrames},
        {"longer than the frames", kFrames + 1, 2, 16, 0,
         "<WARNING> Audio ends early: 3000 of 3001 frames are in the file", kFrames},
        {"shorter than the frames", kFrames - 1, 2, 16, kErrorInvalidAudioData,
         "<ERROR> FLAC stream holds more than its 2999 sample frames", kFrames - 1},
        {"largest 32-bit length", 0xFFFFFFFF, 2, 16, 0,
         "<WARNING> Audio ends early: 3000 of 4294967295 frames are in the file", kFrames},
        {"stated 24 bits", kFrames, 2, 24, kErrorInvalidAudioData,
         "<ERROR> FLAC frame of 2 channels and 16 bits differs from the stream information", kFrames},
        {"stated mono", kFrames, 1, 16, kErrorInvalidAudioData,
         "<ERROR> FLAC frame of 2 channels and 16 bits differs from the stream information", kFrames},
    };
    for (const StatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer file =
            FlacFile(kFrames, 16).totalSamples(c.total).statedFormat(c.channels, c.bits).bytes();
        auto header = read(file, true);
        EXPECT_EQ(header->error, 0);
        // The header read accepts every case; only the frame count it reports differs.
        EXPECT_EQ(header->srcFrames, c.frames) << "counted when not stated, found from the tail when stated";
        EXPECT_TRUE(header->srcAudioData.empty());

        auto full = read(file, false);
        EXPECT_EQ(full->error, c.fullError);
        // An empty line means the case checks no log text.
        if (*c.line != '\0') {
            EXPECT_TRUE(capture.contains(c.line));
        }
        // On success the samples must be the real 2-channel 16-bit frames, whatever the stream
        // information stated.
        if (c.fullError == 0) {
            EXPECT_EQ(full->srcFrames, kFrames);
            EXPECT_EQ(full->srcAudioData, signalBytes(kFrames, 2, 16, 2));
        }
    }
}

TEST_F(FlacReader, ALengthBeyondThirtyTwoBitsReadsTheFramesThereWithoutReservingIt) {
    // 0xFFFFFFFFF sets all 36 bits of the length field, more than fits in 32 bits.
    const ByteBuffer file = FlacFile(100, 24).totalSamples(0xFFFFFFFFFull).bytes();
    for (const bool headerOnly : {true, false}) {
        auto job = read(file, headerOnly);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(job->srcFrames, 100u);
        EXPECT_EQ(job->srcFramesStated, 0xFFFFFFFFFull);
        // 100 frames × 2 channels × 3 bytes = 600; the stated length is kept in srcFramesStated
        // but is not used to size the buffer.
        EXPECT_EQ(job->srcAudioData.size(), headerOnly ? 0u : 600u);
    }
}

TEST_F(FlacReader, AStreamCutAnywhereReadsItsWholeFramesOrIsRefused) {
    const ByteBuffer file = FlacFile(100, 16)
                                .application("riff", chunkBytes("MORV", morvPayload("v3.0.0", 1, 1)))
                                .comments({"TITLE=t"})
                                .picture(3, "image/png", "", ByteBuffer{1, 2, 3})
                                .bytes();
    const std::size_t audioStart = audioOffset(file);
    // Cuts at every length from an empty file up to one byte short of the whole.
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(length);
        const ByteBuffer cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        auto full = read(cut, false);
        // 100 frames make one frame of the stream: a cut anywhere leaves no whole frame.
        EXPECT_NE(full->error, 0) << "a cut stream is never taken as whole";
        EXPECT_TRUE(full->srcAudioData.empty());
        // Once the metadata is whole, the full read fails for its audio, and a header read still
        // succeeds, reporting no frames and the early-end warning.
        if (length >= audioStart) {
            EXPECT_EQ(full->error, kErrorInvalidAudioData);
            auto header = read(cut, true);
            EXPECT_EQ(header->error, 0);
            EXPECT_EQ(header->srcFrames, 0u);
            EXPECT_EQ(header->warning, kWarningAudioEndsEarly);
        }
    }
}

TEST_F(FlacReader, UnreadableAndUnsupportedSourcesSetTheReadersErrors) {
    auto missing = std::make_unique<AudioFile>((dir / "missing.flac").string(), true, true);
    AnalyseFLAC(*missing, true);
    EXPECT_EQ(missing->error, kErrorCannotOpenFile);
    EXPECT_TRUE(capture.contains("<ERROR> Failed to open " + (dir / "missing.flac").string()));

    // stereoWav bytes under a .flac name must be refused by the reader.
    EXPECT_NE(read(stereoWav(100), true)->error, 0) << "a WAV file under a FLAC name";

    // Eight bits are reported by the analysis pass; the reader states them and decodes no samples of them.
    const ByteBuffer eight = FlacFile(100, 8).bytes();
    auto header = read(eight, true);
    EXPECT_EQ(header->error, 0);
    EXPECT_EQ(header->srcSampleBits, 8u);
    EXPECT_EQ(header->srcSampleBytes, 1u);
    // The full read of an 8-bit stream reports kErrorCannotOpenFile.
    EXPECT_EQ(read(eight, false)->error, kErrorCannotOpenFile);
}

// The writer: a converted job's destination fields and 4-byte samples, with the source metadata it carries.
class FlacWriter : public FlacReader {
protected:
    // Builds a job as a conversion leaves it, with samples in 4-byte containers. MVT and KO are
    // set as its enhancements; they end up in the MORV chunk and come back as warning bits.
    std::unique_ptr<AudioFile> destination(std::uint32_t bits, std::uint32_t frames = 1000) {
        auto job = std::make_unique<AudioFile>("/nowhere/source.wav", true, true);
        job->dstFileType = kFileTypeFLAC;
        job->dstEndianessValues = 2;
        job->dstEndianessData = 2;
        job->dstChannelsData = 2;
        job->dstSampleBits = bits;
        job->dstSampleBytes = 4;
        job->dstFrames = frames;
        job->dstFrameRate = 48000.0;
        job->dstAudioData = signalBytes(frames, 2, bits, 4);
        job->filterType_1 = findEnhancementByCode("MVT")->flag;
        job->filterType_2 = findEnhancementByCode("KO")->flag;
        return job;
    }

    std::vector<std::uint8_t> typesIn(const std::filesystem::path& path) {
        std::vector<std::uint8_t> types;
        for (const Block& block : blocksOf(readAll(path))) {
            types.push_back(block.type);
        }
        return types;
    }

    // Counts every entry in folder, so leftover partial or temporary files are caught too.
    std::size_t filesIn(const std::filesystem::path& folder) {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }
};

TEST_F(FlacWriter, WritesTheMetadataBlocksInTheirOrder) {
    struct Case {
        const char* name;
        bool id3;
        bool comments;
        bool broadcastWave;
        bool picture;
        bool ixmlAndList;
        std::vector<std::uint8_t> types;
        std::vector<std::string> chunkIds;
    };
    // The library adds an empty comment block of its own when it is given none.
    const Case cases[] = {
        {"nothing to carry",
         false,
         false,
         false,
         false,
         false,
         {kStreamInfo, kComments, kApplication},
         {"riffMORV"}},
        {"ID3 and comments",
         true,
         true,
         false,
         false,
         false,
         {kStreamInfo, kApplication, kApplication, kPadding, kComments, kPadding},
         {"riffMORV", "riffID3 "}},
        {"iXML and LIST whatever the loudness settings",
         false,
         false,
         false,
         false,
         true,
         {kStreamInfo, kComments, kApplication, kApplication, kApplication},
         {"riffMORV", "riffiXML", "riffLIST"}},
        {"everything",
         true,
         true,
         true,
         true,
         true,
         {kStreamInfo, kApplication, kApplication, kApplication, kApplication, kApplication, kPadding,
          kComments, kPadding, kPicture},
         {"riffMORV", "riffbext", "riffiXML", "riffLIST", "riffID3 "}},
    };
    // Every case writes the MORV application block before any other application block. The
    // 8192-byte padding blocks appear only in the two cases that carry ID3 and comments. With no
    // comments given, the library's own comment block comes before MORV.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = destination(16);
        if (c.id3) {
            job->srcID3ChunkData = chunkBytes("ID3 ", ByteBuffer{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0});
        }
        if (c.comments) {
            job->srcVorbisComments = std::vector<std::string>{"TITLE=t", "no equals sign"};
        }
        // One flag sets both fields; the cases with it set gain the bext application block.
        job->calculateDstR128 = c.broadcastWave;
        job->dstBwfMetadata = c.broadcastWave;
        if (c.ixmlAndList) {
            job->srcIXMLChunkData = chunkBytes("iXML", ByteBuffer{'<', 'x', '/', '>'});
            job->srcListInfoChunkData =
                chunkBytes("LIST", ByteBuffer{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 1, 0, 0, 0, 'x', 0});
        }
        if (c.picture) {
            job->srcPictureChunkDict =
                PictureBlock{3, "image/png", "front", 1, 1, 24, 0, ByteBuffer{1, 2, 3}};
        }
        const std::filesystem::path out = dir / (std::string(c.name) + ".flac");
        CreateDestBufferFLAC(*job, out);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(typesIn(out), c.types);
        std::vector<std::string> chunkIds;
        for (const Block& block : blocksOf(readAll(out))) {
            if (block.type == kApplication) {
                // The first eight bytes are the application ID followed by the chunk ID, e.g.
                // "riffMORV".
                chunkIds.emplace_back(block.data.begin(), block.data.begin() + 8);
            }
            if (block.type == kPadding) {
                EXPECT_EQ(block.data.size(), 8192u);
            }
        }
        EXPECT_EQ(chunkIds, c.chunkIds);
        // The capture keeps lines from earlier cases, so this holds once any encode in the loop
        // has logged it.
        EXPECT_TRUE(capture.contains("<Info> FLAC encoding complete"));
    }
}

TEST_F(FlacWriter, WhatItWritesReadsBackUnchanged) {
    for (const std::uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        auto job = destination(bits);
        job->srcVorbisComments = std::vector<std::string>{"TITLE=Ünïcödé", "NOTE=a=b"};
        job->srcPictureChunkDict = PictureBlock{3, "image/png", "front", 1, 1, 24, 0, ByteBuffer{1, 2, 3}};
        const std::filesystem::path out = dir / ("back" + std::to_string(bits) + ".flac");
        CreateDestBufferFLAC(*job, out);
        ASSERT_EQ(job->error, 0);

        // A fresh job reads the header only, so the metadata found comes from the file alone.
        auto header = std::make_unique<AudioFile>(out.string(), true, true);
        AnalyseFLAC(*header, true);
        EXPECT_EQ(header->error, 0);
        EXPECT_EQ(header->srcFrameRate, 48000.0);
        EXPECT_EQ(header->srcSampleBits, bits);
        EXPECT_EQ(header->srcVorbisComments, job->srcVorbisComments);
        ASSERT_TRUE(header->srcPictureChunkDict.has_value());
        EXPECT_EQ(header->srcPictureChunkDict->data, job->srcPictureChunkDict->data);
        EXPECT_EQ(header->srcPictureChunkDict->description, "front");
        EXPECT_EQ(header->warning_1, std::uint64_t{1} << findEnhancementByCode("MVT")->markBit);
        EXPECT_EQ(header->warning_2, std::uint64_t{1} << findEnhancementByCode("KO")->markBit);

        auto full = std::make_unique<AudioFile>(out.string(), true, true);
        AnalyseFLAC(*full, false);
        EXPECT_EQ(full->error, 0);
        // The 4-byte containers come back packed in bits / 8 bytes: 2 for 16 bits, 3 for 24.
        EXPECT_EQ(full->srcAudioData, signalBytes(1000, 2, bits, bits / 8));
    }
    // The MORV chunk's size is little-endian; its enhancement fields are 64-bit big-endian.
    const ByteBuffer morv = blocksOf(readAll(dir / "back16.flac"))[1].data;
    // 4 counts the application ID that precedes the chunk.
    ASSERT_EQ(morv.size(), 4 + kMetadataChunkBytes);
    // Bytes 8 to 11 follow "riff" and "MORV": the size 0x3A = 58, little-endian.
    EXPECT_EQ(ByteBuffer(morv.begin() + 8, morv.begin() + 12), (ByteBuffer{0x3A, 0, 0, 0}));
    // The offsets skip the application ID to reach bytes 24 and 32 of the chunk.
    EXPECT_EQ(readBEN(morv.data() + 4 + 24, 8), findEnhancementByCode("MVT")->flag);
    EXPECT_EQ(readBEN(morv.data() + 4 + 32, 8), findEnhancementByCode("KO")->flag);
}

TEST_F(FlacWriter, EncodingInPartsWritesTheSameFileAsOneEncoder) {
    // Long enough for three parts; the later parts' frame numbers need a longer code than their own encoder
    // gave them, and the last frame is short. The frames and the stream information come out the same byte
    // for byte, which also checks the MD5 of all samples and the frame sizes.
    constexpr std::uint32_t kFrames = 1'200'001;
    for (const std::uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        // The same job is reused for 1, 2 and 3 parts; error is reset before each encode so an
        // earlier result cannot mask a later one.
        auto job = destination(bits, kFrames);
        job->srcVorbisComments = std::vector<std::string>{"TITLE=t"};
        ByteBuffer whole;
        for (const unsigned parts : {1u, 2u, 3u}) {
            SCOPED_TRACE(parts);
            const std::filesystem::path out = dir / ("parts" + std::to_string(bits) + std::to_string(parts));
            job->error = 0;
            CreateDestBufferFLACInParts(*job, out, parts);
            ASSERT_EQ(job->error, 0);
            const ByteBuffer file = readAll(out);
            // The single-part file comes first in the loop and is the reference for the others.
            if (parts == 1) {
                whole = file;
                continue;
            }
            // The metadata blocks are the same but for the conversion time in the MORV chunk.
            EXPECT_EQ(blocksOf(file)[0].data, blocksOf(whole)[0].data) << "stream information";
            // Equal offsets and sizes are asserted first, so the byte comparison below starts at
            // the same point in both files and cannot run past either end.
            ASSERT_EQ(audioOffset(file), audioOffset(whole));
            ASSERT_EQ(file.size(), whole.size());
            const auto differ = std::mismatch(file.begin() + audioOffset(file), file.end(),
                                              whole.begin() + audioOffset(whole));
            EXPECT_EQ(differ.first, file.end()) << "first difference at byte " << differ.first - file.begin();
        }
    }
}

TEST_F(FlacWriter, AFailedEncodeLeavesNoFileAndNeverReplacesOne) {
    struct Case {
        const char* name;
        void (*spoil)(AudioFile&);
        const char* line;
        // Long enough for two encoders at once when parts is 2.
        std::uint32_t frames = 1000;
        unsigned parts = 1;
    };
    const Case cases[] = {
        {"rate the encoder refuses", [](AudioFile& job) { job.dstFrameRate = 0.0; },
         "<ERROR> FLAC encoder initialisation: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE"},
        {"samples beyond the bits", [](AudioFile& job) { job.dstAudioData[2] = 0x01; },
         "<Info> FLAC encoding failed"},
        {"rate refused by encoders in parts", [](AudioFile& job) { job.dstFrameRate = 0.0; },
         "<ERROR> FLAC encoder initialisation: FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE", 600'000,
         2},
        {"samples beyond the bits in a later part",
         [](AudioFile& job) { job.dstAudioData[job.dstAudioData.size() - 2] = 0x01; },
         "<Info> FLAC encoding failed", 600'000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so a count of zero shows that nothing, not even a partial file,
        // was left behind.
        TempDir folder;
        auto job = destination(16, c.frames);
        c.spoil(*job);
        CreateDestBufferFLACInParts(*job, folder / "out.flac", c.parts);
        EXPECT_EQ(job->error, kErrorCannotSaveFile);
        EXPECT_TRUE(capture.contains(c.line));
        EXPECT_EQ(filesIn(folder.path()), 0u);
    }

    TempDir folder;
    // A file already at the destination must make the writer fail without touching it.
    writeFile(folder / "out.flac", ByteBuffer{1, 2, 3});
    auto job = destination(16);
    CreateDestBufferFLAC(*job, folder / "out.flac");
    EXPECT_EQ(job->error, kErrorCannotSaveFile);
    EXPECT_TRUE(capture.contains("<ERROR> File exists"));
    EXPECT_EQ(readAll(folder / "out.flac"), (ByteBuffer{1, 2, 3}));
    // Only the original file remains, so no temporary file was left beside it.
    EXPECT_EQ(filesIn(folder.path()), 1u);
}

} // namespace
} // namespace aurelith::test
