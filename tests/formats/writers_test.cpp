// The WAV and AIFF/AIFF-C writers: header layouts for every channel count and depth, pad bytes, the 80-bit
// rate table, the AIFF-C compression type peers can read, which metadata chunks travel and in what order, the
// container size field, the 4 GB rule, the refusal of inconsistent jobs, and written files read back by the
// readers.

#include "formats/aiff_reader.h"
#include "formats/aiff_writer.h"
#include "formats/container_image.h"
#include "formats/metadata_chunk.h"
#include "formats/wav_reader.h"
#include "formats/wav_writer.h"

#include "job/catalogue.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace aurelith::test {
namespace {

std::uint64_t flagOf(std::string_view code) {
    // The code must be in the catalogue, as the lookup result is used without a check.
    return findEnhancementByCode(code)->flag;
}
std::uint64_t markOf(std::string_view code) {
    // The single mark bit that a read-back reports for an enhancement.
    return std::uint64_t{1} << findEnhancementByCode(code)->markBit;
}

// The shape of the audio a job carries: channels, bits per sample, frames and rate.
struct Layout {
    std::uint32_t channels;
    std::uint32_t bits;
    std::uint32_t frames;
    double rate;
};

// A job ready for a writer: destination fields of the container, and dstAudioData a ramp that no header
// field resembles.
std::unique_ptr<AudioFile> makeJob(std::int32_t fileType, const Layout& layout, std::int32_t dataOrder = 0) {
    auto job = std::make_unique<AudioFile>("/nowhere/source.wav", true, true);
    // WAV takes 2 for its header values and samples; the AIFF types take 1, unless dataOrder
    // chooses the sample order.
    const bool riff = fileType == kFileTypeWAV;
    job->dstFileType = fileType;
    job->dstEndianessValues = riff ? 2 : 1;
    job->dstEndianessData = dataOrder != 0 ? dataOrder : riff ? 2 : 1;
    job->dstChannelsData = layout.channels;
    job->dstSampleBits = layout.bits;
    // Sample bytes round the bits up, so 24 bits take 3.
    job->dstSampleBytes = (layout.bits + 7) / 8;
    job->dstFrames = layout.frames;
    job->dstFrameRate = layout.rate;
    job->filterType_1 = flagOf("MV");
    job->filterType_2 = kFlagNone;
    // frames × channels × sample bytes, so 3 stereo 16-bit frames take 12 bytes.
    job->dstAudioData.resize(std::size_t{layout.frames} * layout.channels * job->dstSampleBytes);
    for (std::size_t i = 0; i < job->dstAudioData.size(); ++i) {
        // Bytes step by 13 from 0x81 modulo 256, so the samples cannot be mistaken for zeroed
        // fields.
        job->dstAudioData[i] = static_cast<std::uint8_t>(0x81 + i * 13);
    }
    return job;
}

// One chunk found by the walk: its ID, its size field and the offset of its header.
struct Chunk {
    std::string id;
    std::uint32_t size;
    std::size_t offset; // of the 8-byte header
};

// The chunk list after the 12-byte container header, stepping over pad bytes; the walk must end exactly at
// the end of the image.
std::vector<Chunk> chunksOf(const ByteBuffer& image, bool bigEndian) {
    std::vector<Chunk> chunks;
    // Starts past the 12-byte container header: ID, size and form type.
    std::size_t at = 12;
    while (at + 8 <= image.size()) {
        const std::uint32_t size = bigEndian ? readBE32(&image[at + 4]) : readLE32(&image[at + 4]);
        chunks.push_back({std::string(image.begin() + at, image.begin() + at + 4), size, at});
        // Each step skips the header, the payload and one pad byte when the size is odd: a 21-byte
        // chunk moves 30 bytes.
        at += 8 + size + size % 2;
    }
    // A size field that is wrong, or a pad byte that is missing, leaves the walk off the end of
    // the image.
    EXPECT_EQ(at, image.size()) << "chunk walk does not end at the end of the image";
    return chunks;
}

std::vector<std::string> idsOf(const std::vector<Chunk>& chunks) {
    std::vector<std::string> ids;
    for (const Chunk& c : chunks) {
        ids.push_back(c.id);
    }
    return ids;
}

ByteBuffer bytesAt(const ByteBuffer& image, std::size_t offset, std::size_t count) {
    return ByteBuffer(image.begin() + offset, image.begin() + offset + count);
}

// Every pad byte between chunks is zero and every chunk starts at an even offset.
void expectEvenChunksAndZeroPads(const ByteBuffer& image, const std::vector<Chunk>& chunks) {
    for (const Chunk& c : chunks) {
        EXPECT_EQ(c.offset % 2, 0u) << c.id;
        if (c.size % 2 == 1) {
            // The pad byte sits right after an odd payload, at offset + 8 + size.
            EXPECT_EQ(image[c.offset + 8 + c.size], 0) << c.id << " pad";
        }
    }
}

// A chunk as a reader keeps it, with a payload of length - 8 recognisable bytes.
ByteBuffer storedChunk(std::string_view id, std::size_t length) {
    // length counts the 8-byte header, so it must be at least 8; storedChunk("iXML", 21) carries a
    // 13-byte payload.
    ByteBuffer payload(length - 8);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(0x30 + i % 40);
    }
    return chunkBytes(id, payload);
}

// An ID3 chunk of length bytes as a reader keeps it: an empty ID3v2.3 tag whose padding fills the chunk.
ByteBuffer id3Chunk(std::size_t length) {
    // length 19 leaves 1 padding byte after the 8-byte chunk header and the 10-byte tag header, an
    // 11-byte payload.
    const std::size_t padding = length - 8 - 10;
    ByteBuffer tag = {'I', 'D', '3', 3, 0, 0};
    // The tag size is written as four 7-bit groups, high group first, as ID3v2 encodes sizes.
    for (const int shift : {21, 14, 7, 0}) {
        tag.push_back(static_cast<std::uint8_t>((padding >> shift) & 0x7F));
    }
    tag.insert(tag.end(), padding, 0);
    return chunkBytes("ID3 ", tag);
}

// A LIST/INFO chunk with one title entry of an odd length.
ByteBuffer listInfoChunk() {
    // "INFO", then an INAM entry whose size says 5 for "Title" plus its terminator. One more zero
    // pads it to 18 bytes.
    return chunkBytes(
        "LIST", ByteBuffer{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0});
}

// A source bext chunk of 610 bytes and a coding history that ends its line.
ByteBuffer bextChunk() {
    // 602 payload bytes, to which a coding-history line of 28 bytes is appended.
    ByteBuffer chunk = storedChunk("bext", 610);
    const std::string history = "A=ANALOGUE,M=stereo,T=Deck\r\n";
    chunk.insert(chunk.end(), history.begin(), history.end());
    // Rewrites the low two bytes of the little-endian size to 630; the upper two bytes are already
    // zero, as 630 fits in 16 bits.
    chunk[4] = static_cast<std::uint8_t>(chunk.size() - 8);
    chunk[5] = static_cast<std::uint8_t>((chunk.size() - 8) >> 8);
    return chunk;
}

// image is the writer's output buffer, cleared before each write.
class Writers : public ::testing::Test {
protected:
    ByteBuffer image;
    LogCapture log;
};

// ---- WAV ----

TEST_F(Writers, WavIsPlainPcmWithPaddedDataAndMorvForEveryLayout) {
    const struct {
        const char* name;
        Layout layout;
        std::uint32_t rateField;
    } cases[] = {
        {"stereo 16-bit", {2, 16, 3, 44100.0}, 44100},
        {"stereo 24-bit", {2, 24, 5, 96000.0}, 96000},
        {"six channels 16-bit", {6, 16, 4, 48000.0}, 48000},
        {"six channels 24-bit", {6, 24, 3, 192000.0}, 192000},
        {"mono 24-bit, odd frames", {1, 24, 5, 88200.0}, 88200},
        {"fractional rate", {2, 16, 2, 44100.7}, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(kFileTypeWAV, c.layout);
        image.clear();
        CreateDestBufferWAV(*job, image);
        ASSERT_EQ(job->error, 0);
        const std::uint32_t bytes = job->dstSampleBytes;
        const std::size_t n = job->dstAudioData.size();

        EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
        EXPECT_EQ(readLE32(&image[4]), image.size() - 8);
        // The 102 bytes are the WAVE form type (4), the fmt chunk (24), the data chunk header (8)
        // and MORV (66). A pad byte follows only odd audio, such as 5 mono 24-bit frames of 15
        // bytes.
        EXPECT_EQ(image.size() - 8, 102 + n + n % 2);
        EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 12), "WAVE");
        const std::vector<Chunk> chunks = chunksOf(image, false);
        // With no metadata to carry, a written WAV has just these three chunks, in this order.
        ASSERT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "data", "MORV"}));
        expectEvenChunksAndZeroPads(image, chunks);

        const std::uint8_t* fmt = &image[chunks[0].offset + 8];
        EXPECT_EQ(chunks[0].size, 16u);
        EXPECT_EQ(readLE16(fmt), 1u);
        EXPECT_EQ(readLE16(fmt + 2), c.layout.channels);
        // The rate field holds the whole part of the rate, so 44100.7 is written as 44100.
        EXPECT_EQ(readLE32(fmt + 4), c.rateField);
        EXPECT_EQ(readLE32(fmt + 8), c.rateField * c.layout.channels * bytes);
        EXPECT_EQ(readLE16(fmt + 12), c.layout.channels * bytes);
        EXPECT_EQ(readLE16(fmt + 14), c.layout.bits);

        EXPECT_EQ(chunks[1].size, n);
        EXPECT_EQ(bytesAt(image, chunks[1].offset + 8, n), job->dstAudioData);
        // The MORV payload is 58 bytes in every layout.
        EXPECT_EQ(chunks[2].size, 58u);
    }
}

TEST_F(Writers, WavCarriesTheSourcesMetadataWhateverTheLoudnessSettingsAndNeverAnEmptyChunk) {
    const struct {
        const char* name;
        bool r128;
        bool bwf;
        bool bext, ixml, list;
        // 0 writes no ID3 chunk, 8 writes one that is only its header, and a larger value writes a
        // padded tag of that stored length.
        std::size_t id3; // stored length, 0 for none
        std::vector<std::string> ids;
    } cases[] = {
        {"no settings, every source chunk",
         false,
         false,
         true,
         true,
         true,
         19,
         {"MORV", "bext", "iXML", "LIST", "ID3 "}},
        {"no settings, no bext", false, false, false, true, false, 0, {"MORV", "iXML"}},
        {"bwf without loudness, nothing", false, true, false, false, false, 0, {"MORV"}},
        {"both, new bext", true, true, false, false, false, 0, {"MORV", "bext"}},
        {"both, empty ID3", true, true, true, false, true, 8, {"MORV", "bext", "LIST"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(kFileTypeWAV, {2, 16, 3, 44100.0});
        job->calculateDstR128 = c.r128;
        job->dstBwfMetadata = c.bwf;
        job->srcBextChunkData = c.bext ? bextChunk() : ByteBuffer{};
        job->srcIXMLChunkData = c.ixml ? storedChunk("iXML", 21) : ByteBuffer{};
        job->srcListInfoChunkData = c.list ? listInfoChunk() : ByteBuffer{};
        // Eight bytes make a chunk with a header and no payload, which the writer must drop.
        job->srcID3ChunkData = c.id3 > 8    ? id3Chunk(c.id3)
                               : c.id3 == 8 ? storedChunk("ID3 ", 8)
                                            : ByteBuffer{};
        image.clear();
        CreateDestBufferWAV(*job, image);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(readLE32(&image[4]), image.size() - 8);
        const std::vector<Chunk> chunks = chunksOf(image, false);
        ASSERT_GE(chunks.size(), 2u);
        // The first two chunks are always fmt and data; the metadata follows them.
        const std::vector<Chunk> tail(chunks.begin() + 2, chunks.end());
        ASSERT_EQ(idsOf(tail), c.ids);
        for (const Chunk& chunk : tail) {
            // The writer appends this coding-history line to the bext it writes.
            const std::size_t line = CodingHistoryLine(*job).size();
            // A new bext is 602 bytes plus the line; a source bext also keeps its 28-byte history.
            // The other payloads are 13 for iXML, 18 for LIST, 11 for ID3, and 58 for MORV.
            const std::uint32_t expected = chunk.id == "bext"   ? (c.bext ? 602 + 28 : 602) + line
                                           : chunk.id == "iXML" ? 13
                                           : chunk.id == "LIST" ? 18
                                           : chunk.id == "ID3 " ? 11
                                                                : 58;
            EXPECT_EQ(chunk.size, expected) << chunk.id;
        }
        expectEvenChunksAndZeroPads(image, chunks);
    }
}

TEST_F(Writers, WrittenWavReadsBackWithItsSamplesMetadataAndPriorConversion) {
    const struct {
        const char* name;
        Layout layout;
    } cases[] = {
        {"stereo 24-bit", {2, 24, 7, 48000.0}},
        {"mono 24-bit, odd frames", {1, 24, 5, 44100.0}},
        {"six channels 16-bit", {6, 16, 4, 96000.0}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(kFileTypeWAV, c.layout);
        job->filterType_1 = flagOf("MVT");
        job->filterType_2 = flagOf("KO");
        // Chained assignment turns on both loudness calculation and BWF metadata.
        job->calculateDstR128 = job->dstBwfMetadata = true;
        job->dstLoudnessValue = -23.0;
        job->srcBextChunkData = bextChunk();
        job->srcIXMLChunkData = storedChunk("iXML", 21);
        job->srcListInfoChunkData = listInfoChunk();
        job->srcID3ChunkData = id3Chunk(19);
        CarriedChunks carried;
        // Builds the chunks the writer will carry, giving the exact bext the read-back must match.
        ASSERT_TRUE(BuildCarriedChunks(*job, carried));
        image.clear();
        CreateDestBufferWAV(*job, image);
        ASSERT_EQ(job->error, 0);
        const auto path = dir / (std::string(c.name) + ".wav");
        writeFile(path, image);

        AudioFile copy(path.string(), true, true);
        AnalyseWAV(copy, false);
        ASSERT_EQ(copy.error, 0);
        EXPECT_EQ(copy.srcChannels, c.layout.channels);
        EXPECT_EQ(copy.srcSampleBits, c.layout.bits);
        EXPECT_EQ(copy.srcFrames, c.layout.frames);
        EXPECT_EQ(copy.srcFrameRate, c.layout.rate);
        EXPECT_EQ(copy.srcAudioData, job->dstAudioData);
        EXPECT_EQ(copy.discardBytes, 0u);
        // Flags above bit 31 survive only in the 8-byte fields of chunk version 2.
        EXPECT_EQ(copy.warning_1, markOf("MVT"));
        EXPECT_EQ(copy.warning_2, markOf("KO"));
        EXPECT_EQ(copy.srcBextChunkData, carried.bext);
        // Offset 420 of the stored bext, header included, holds the loudness in hundredths: -23.0
        // is -2300.
        EXPECT_EQ(static_cast<std::int16_t>(readLE16(&copy.srcBextChunkData[420])), -2300);
        EXPECT_EQ(copy.srcIXMLChunkData, job->srcIXMLChunkData);
        EXPECT_EQ(copy.srcListInfoChunkData, job->srcListInfoChunkData);
        EXPECT_EQ(copy.srcID3ChunkData, job->srcID3ChunkData);
    }
}

// ---- AIFF and AIFF-C ----

TEST_F(Writers, AiffAndAifcHeadersFollowTheFormTypeAndSampleOrder) {
    const struct {
        const char* name;
        std::int32_t fileType;
        std::int32_t dataOrder;
        const char* formType;
        std::vector<std::string> ids;
        std::uint32_t commSize;
        const char* compression;
    } cases[] = {
        {"AIFF-C little-endian", kFileTypeAIFC, 2, "AIFC", {"FVER", "COMM", "SSND", "MORV"}, 24, "sowt"},
        {"AIFF-C big-endian", kFileTypeAIFC, 1, "AIFC", {"FVER", "COMM", "SSND", "MORV"}, 24, "NONE"},
        {"AIFF", kFileTypeAIFF, 1, "AIFF", {"COMM", "SSND", "MORV"}, 18, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = makeJob(c.fileType, {2, 16, 3, 44100.0}, c.dataOrder);
        image.clear();
        CreateDestBufferAIFC(*job, image);
        ASSERT_EQ(job->error, 0);
        const std::size_t n = job->dstAudioData.size();
        EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "FORM");
        EXPECT_EQ(readBE32(&image[4]), image.size() - 8);
        // AIFF adds 112 bytes: the form type (4), COMM (26), the SSND header with its offset and
        // block fields (16) and MORV (66). AIFF-C adds FVER (12) and 6 more COMM bytes, for 130.
        EXPECT_EQ(image.size() - 8, (c.compression ? 130 : 112) + n);
        EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 12), c.formType);
        const std::vector<Chunk> chunks = chunksOf(image, true);
        ASSERT_EQ(idsOf(chunks), c.ids);
        // COMM, SSND and MORV are the last three chunks in both forms, so COMM is found from the
        // end.
        const std::size_t comm = chunks.size() - 3;
        if (c.compression != nullptr) {
            EXPECT_EQ(bytesAt(image, chunks[0].offset, 12),
                      (ByteBuffer{'F', 'V', 'E', 'R', 0, 0, 0, 4, 0xA2, 0x80, 0x51, 0x40}));
        }
        // Channels 2 as 16 bits, frames 3 as 32 bits, bits 16, then the 10-byte 80-bit rate for
        // 44100.
        ByteBuffer expectedComm = {'C',  'O',  'M',  'M',  0, 0, 0, static_cast<std::uint8_t>(c.commSize),
                                   0,    2,    0,    0,    0, 3, 0, 16,
                                   0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0,
                                   0,    0};
        if (c.compression != nullptr) {
            expectedComm.insert(expectedComm.end(), c.compression, c.compression + 4);
            // AIFF-C adds the 4-byte compression type and an empty name: a zero count plus one pad
            // byte.
            expectedComm.insert(expectedComm.end(), {0, 0});
        }
        EXPECT_EQ(bytesAt(image, chunks[comm].offset, 8 + c.commSize), expectedComm);
        const std::size_t ssnd = chunks[comm + 1].offset;
        // The SSND size covers the 8 bytes of zero offset and block-size fields before the
        // samples.
        EXPECT_EQ(bytesAt(image, ssnd, 16),
                  (ByteBuffer{'S', 'S', 'N', 'D', 0, 0, 0, static_cast<std::uint8_t>(n + 8), 0, 0, 0, 0, 0, 0,
                              0, 0}));
        EXPECT_EQ(bytesAt(image, ssnd + 16, n), job->dstAudioData);
        EXPECT_EQ(chunks.back().size, 58u);
    }
}

// The rate as a reader decodes the 80-bit field: the mantissa bytes summed with the biased exponent.
double decodeExtended(const std::uint8_t* p) {
    // The top bit of the first byte is the sign, which is dropped; the bias 16383 is taken away
    // below.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    double rate = 0.0;
    for (int i = 0; i < 8; ++i) {
        // Byte i weighs 2^(e − 16383 − 7 − 8i). For 44100 the exponent 0x400E gives 15, so 0xAC ×
        // 256 + 0x44 = 44032 + 68 = 44100. An all-zero field decodes as 0.
        rate += std::ldexp(p[2 + i], exponent - 16383 - 7 - 8 * i);
    }
    return rate;
}

TEST_F(Writers, AiffSampleRateFieldComesFromTheRateTable) {
    const struct {
        double rate;
        ByteBuffer bytes;
    } cases[] = {
        {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {88200.0, {0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0}},
        {96000.0, {0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0}},
        {176400.0, {0x40, 0x10, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {192000.0, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {32000.0, ByteBuffer(10, 0)},
        {44100.5, ByteBuffer(10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto job = makeJob(kFileTypeAIFF, {2, 16, 1, c.rate});
        image.clear();
        CreateDestBufferAIFC(*job, image);
        ASSERT_EQ(job->error, 0);
        // FORM header (12) + COMM header (8) + channels, frames, bits (8).
        const ByteBuffer field = bytesAt(image, 28, 10);
        EXPECT_EQ(field, c.bytes);
        // Rates outside the table, such as 32000 or 44100.5, are written as ten zero bytes and
        // decode as 0.
        const bool listed = c.bytes != ByteBuffer(10, 0);
        EXPECT_EQ(decodeExtended(field.data()), listed ? c.rate : 0.0);
    }
}

TEST_F(Writers, OddAiffAudioIsPaddedAndAnID3ChunkFromAWavGetsABigEndianSize) {
    for (const std::int32_t fileType : {kFileTypeAIFF, kFileTypeAIFC}) {
        SCOPED_TRACE(fileType);
        // Mono 24-bit with 5 frames makes 15 bytes of audio, an odd count that needs a pad byte.
        auto job = makeJob(fileType, {1, 24, 5, 48000.0});
        job->srcID3ChunkData = id3Chunk(19); // little-endian size, as the WAV reader keeps it
        image.clear();
        CreateDestBufferAIFC(*job, image);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(readBE32(&image[4]), image.size() - 8);
        // The audio is 15 bytes plus its pad; the ID3 chunk is its 19 stored bytes plus a pad for
        // its odd 11-byte payload.
        EXPECT_EQ(image.size() - 8, (fileType == kFileTypeAIFC ? 130u : 112u) + 15 + 1 + 19 + 1);
        const std::vector<Chunk> chunks = chunksOf(image, true);
        ASSERT_EQ(idsOf(chunks).back(), "ID3 ");
        expectEvenChunksAndZeroPads(image, chunks);
        // The SSND size counts the 8 bytes of offset and block fields before the 15 audio bytes.
        EXPECT_EQ(chunks[chunks.size() - 3].size, 15u + 8u);
        // The walk reads sizes big-endian, so 11 here shows the size was rewritten from the
        // little-endian form the WAV reader kept.
        EXPECT_EQ(chunks.back().size, 11u);
        EXPECT_EQ(bytesAt(image, chunks.back().offset + 8, 11),
                  ByteBuffer(job->srcID3ChunkData.begin() + 8, job->srcID3ChunkData.end()));

        // An ID3 chunk with nothing in it is neither written nor counted.
        job->error = 0;
        job->srcID3ChunkData = storedChunk("ID3 ", 8);
        image.clear();
        CreateDestBufferAIFC(*job, image);
        // An ID3 chunk that is only its header is neither written nor counted in the FORM size.
        EXPECT_EQ(idsOf(chunksOf(image, true)).back(), "MORV");
        EXPECT_EQ(readBE32(&image[4]), image.size() - 8);
    }
}

TEST_F(Writers, AifcIsLittleEndianOnlyForSixteenBitSamples) {
    // Peers read "sowt" as 16-bit samples whatever the sample size, so other sizes are turned big-endian.
    const struct {
        std::uint32_t bits;
        std::int32_t dataOrder;
        const char* compression;
        bool reversed;
    } cases[] = {
        {16, 2, "sowt", false}, {16, 1, "NONE", false}, {24, 2, "NONE", true},
        {24, 1, "NONE", false}, {32, 2, "NONE", true},  {8, 2, "NONE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, order " + std::to_string(c.dataOrder));
        auto job = makeJob(kFileTypeAIFC, {2, c.bits, 3, 48000.0}, c.dataOrder);
        // 16-bit samples keep little-endian order under sowt. Wider samples are reversed byte by
        // byte into big-endian, and 8-bit samples have no order to change.
        ByteBuffer expected = job->dstAudioData;
        const std::size_t width = c.bits / 8;
        for (std::size_t at = 0; c.reversed && at < expected.size(); at += width) {
            std::reverse(expected.begin() + static_cast<std::ptrdiff_t>(at),
                         expected.begin() + static_cast<std::ptrdiff_t>(at + width));
        }
        image.clear();
        CreateDestBufferAIFC(*job, image);
        ASSERT_EQ(job->error, 0);
        const std::vector<Chunk> chunks = chunksOf(image, true);
        // COMM follows FVER, and its compression type starts 26 bytes in: the 8-byte header plus
        // the 18 bytes of plain fields.
        EXPECT_EQ(std::string(image.begin() + static_cast<std::ptrdiff_t>(chunks[1].offset + 26),
                              image.begin() + static_cast<std::ptrdiff_t>(chunks[1].offset + 30)),
                  c.compression);
        EXPECT_EQ(bytesAt(image, chunks[2].offset + 16, expected.size()), expected);
        // When the writer turns samples big-endian it records that in the job's sample order,
        // which becomes 1.
        EXPECT_EQ(job->dstEndianessData, std::string(c.compression) == "sowt" ? 2 : 1);
    }
}

TEST_F(Writers, AiffCarriesTheSourcesMetadataChunksAndReadsThemBack) {
    TempDir dir;
    for (const std::int32_t fileType : {kFileTypeAIFF, kFileTypeAIFC}) {
        SCOPED_TRACE(fileType);
        auto job = makeJob(fileType, {2, 16, 3, 44100.0});
        job->srcBextChunkData = bextChunk();
        job->srcIXMLChunkData = storedChunk("iXML", 21);
        job->srcListInfoChunkData = listInfoChunk();
        job->srcID3ChunkData = id3Chunk(19);
        CarriedChunks carried;
        ASSERT_TRUE(BuildCarriedChunks(*job, carried));
        image.clear();
        CreateDestBufferAIFC(*job, image);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(readBE32(&image[4]), image.size() - 8);
        const std::vector<Chunk> chunks = chunksOf(image, true);
        const std::vector<std::string> ids = idsOf(chunks);
        // Whatever comes before, the last five chunks are MORV and then the carried metadata in
        // this order.
        ASSERT_EQ(std::vector<std::string>(ids.end() - 5, ids.end()),
                  (std::vector<std::string>{"MORV", "bext", "iXML", "LIST", "ID3 "}));
        expectEvenChunksAndZeroPads(image, chunks);

        const auto path = dir / (fileType == kFileTypeAIFF ? "copy.aif" : "copy.aiff");
        writeFile(path, image);
        AudioFile copy(path.string(), true, true);
        // Read header-only, since only the metadata is checked here.
        AnalyseAIFC(copy, true);
        ASSERT_EQ(copy.error, 0);
        EXPECT_EQ(copy.discardBytes, 0u);
        // Kept as stored, with the container's big-endian sizes; the payloads are the ones carried.
        const auto payload = [](const ByteBuffer& chunk) {
            return ByteBuffer(chunk.begin() + 8, chunk.end());
        };
        EXPECT_EQ(payload(copy.srcBextChunkData), payload(carried.bext));
        EXPECT_EQ(payload(copy.srcIXMLChunkData), payload(carried.ixml));
        EXPECT_EQ(payload(copy.srcListInfoChunkData), payload(carried.listInfo));
        EXPECT_EQ(payload(copy.srcID3ChunkData), payload(carried.id3));
    }
}

// ---- Inconsistent jobs ----

TEST_F(Writers, InconsistentJobsAreInternalFaultsAndWriteNothing) {
    // Each case spoils one field of a good job: 5e9 exceeds the 32-bit rate field, and 70000
    // channels × 2 bytes exceed the 16-bit block alignment field.
    const struct {
        const char* name;
        std::int32_t fileType;
        std::function<void(AudioFile&)> spoil;
        const char* line;
    } cases[] = {
        {"WAV audio one byte short", kFileTypeWAV, [](AudioFile& j) { j.dstAudioData.pop_back(); },
         "<ERROR> Unexpected dstAudioData size in CreateDestBufferWAV"},
        {"AIFF audio one frame short", kFileTypeAIFF, [](AudioFile& j) { ++j.dstFrames; },
         "<ERROR> Unexpected dstAudioData size in CreateDestBufferAIFC"},
        {"WAV with big-endian values", kFileTypeWAV, [](AudioFile& j) { j.dstEndianessValues = 1; },
         "<ERROR> Unexpected destination endianess in CreateDestBufferWAV"},
        {"AIFF with little-endian samples", kFileTypeAIFF, [](AudioFile& j) { j.dstEndianessData = 2; },
         "<ERROR> Unexpected destination endianess in CreateDestBufferAIFC"},
        {"AIFF writer given a WAV", kFileTypeAIFF, [](AudioFile& j) { j.dstFileType = kFileTypeWAV; },
         "<ERROR> Unexpected destination file type in CreateDestBufferAIFC"},
        {"WAV rate not a number", kFileTypeWAV, [](AudioFile& j) { j.dstFrameRate = std::nan(""); },
         "<ERROR> Unexpected destination frame rate in CreateDestBufferWAV"},
        {"WAV rate beyond 32 bits", kFileTypeWAV, [](AudioFile& j) { j.dstFrameRate = 5e9; },
         "<ERROR> Unexpected destination frame rate in CreateDestBufferWAV"},
        {"no channels", kFileTypeWAV, [](AudioFile& j) { j.dstChannelsData = 0; },
         "<ERROR> Unexpected destination frame size in CreateDestBufferWAV"},
        {"frame beyond the block alignment field", kFileTypeAIFC,
         [](AudioFile& j) { j.dstChannelsData = 70000; },
         "<ERROR> Unexpected destination frame size in CreateDestBufferAIFC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so every case's log line is checked on its own.
        LogCapture lines;
        auto job = makeJob(c.fileType, {2, 16, 3, 44100.0});
        c.spoil(*job);
        image.clear();
        if (c.fileType == kFileTypeWAV) {
            CreateDestBufferWAV(*job, image);
        } else {
            CreateDestBufferAIFC(*job, image);
        }
        // A refused job must leave the buffer empty and report an internal fault, not a write
        // error.
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(lines.contains(c.line));
    }
}

// ---- The 4 GB rule ----

TEST(FourGigabyteRule, CutsWholeFramesUntilTheSizeFieldHoldsTheContainer) {
    const struct {
        std::uint64_t size;
        std::uint64_t frameSize;
        std::uint64_t frames;
    } cases[] = {
        {4294967295, 6, 0}, {4294967296, 6, 1}, {4294967301, 6, 1},           {4294967302, 6, 2},
        {4294967307, 6, 2}, {4294967296, 3, 1}, {4294967295 + 4000, 4, 1000}, {100, 6, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FramesToCutFor4GB(c.size, c.frameSize), c.frames) << c.size << " / " << c.frameSize;
        EXPECT_LE(c.size - c.frames * c.frameSize, kMaxContainerSize);
    }
}

class Truncation : public ::testing::Test {
protected:
    // A job for the truncation tests, with the source and destination lengths the duration text is
    // built from.
    std::unique_ptr<AudioFile> job(std::uint32_t channels, std::uint32_t bytes, std::uint32_t frames) {
        auto j = std::make_unique<AudioFile>("/nowhere/source.wav", true, true);
        j->host = &host;
        j->dstChannelsData = channels;
        j->dstSampleBytes = bytes;
        j->dstFrames = frames;
        // 357913941 frames at 44100 Hz last 8115 seconds, shown as 135:15.
        j->srcFrames = 357913941;
        j->srcFrameRate = 44100.0;
        j->dstFrameRate = 48000.0;
        return j;
    }

    RecordingHost host;
    LogCapture log;
};

TEST_F(Truncation, ShortensTheAudioAndTellsTheUser) {
    // 24-bit stereo audio of 4294967292 bytes in a WAV: 99 bytes over, so 17 frames go.
    auto j = job(2, 3, 715827882);
    // The WAV header's 102 bytes plus the audio make 4294967394, 99 over. At 6 bytes a frame, 99 /
    // 6 rounds up to 17 frames.
    ASSERT_TRUE(TruncateTo4GB(*j, 102 + 4294967292ull));
    EXPECT_EQ(j->dstFrames, 715827865u);
    EXPECT_EQ(j->warning, kWarningTruncatedTo4GB);
    EXPECT_EQ(j->error, 0);
    // 715827882 frames at 48000 Hz last 14913 seconds, shown as 248:33 beside the source's 135:15.
    EXPECT_EQ(j->rowTexts().durationTableText, "135:15 > 248:33");
    EXPECT_TRUE(
        log.contains("<WARNING> Audio duration trucated from 135:15 > 248:33 to fit within 4GB limit"));
    // The host is refreshed once, so the user sees the shortened row.
    EXPECT_EQ(host.refreshes, 1);
}

TEST_F(Truncation, LeavesRoomForThePadByteThatAnOddCutCreates) {
    const struct {
        const char* name;
        std::uint32_t channels, bytes, frames;
        std::uint64_t size;
        std::uint32_t cut;
    } cases[] = {
        {"stereo 24-bit, one byte over", 2, 3, 1000, 4294967296, 1},
        {"stereo 24-bit, six bytes over", 2, 3, 1000, 4294967301, 1},
        {"stereo 24-bit, seven bytes over", 2, 3, 1000, 4294967302, 2},
        // Cutting one 3-byte frame from even audio makes it odd; its pad byte would overflow again.
        {"mono 24-bit, even audio", 1, 3, 1000, 4294967298, 2},
        {"mono 24-bit, odd audio", 1, 3, 1001, 4294967298, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto j = job(c.channels, c.bytes, c.frames);
        ASSERT_TRUE(TruncateTo4GB(*j, c.size));
        EXPECT_EQ(j->dstFrames, c.frames - c.cut);
        const std::uint64_t before = std::uint64_t{c.frames} * c.channels * c.bytes;
        const std::uint64_t after = std::uint64_t{j->dstFrames} * c.channels * c.bytes;
        // The size swaps the old audio and its pad for the new audio and its pad.
        EXPECT_LE(c.size - (before + before % 2) + (after + after % 2), kMaxContainerSize);
    }
}

TEST_F(Truncation, MetadataThatAloneOverflowsCannotBeSaved) {
    auto j = job(2, 3, 10);
    // 61 bytes over, while all 10 frames give up only 60 bytes. No cut can fit, so the job is left
    // uncut, with no warning and no refresh.
    EXPECT_FALSE(TruncateTo4GB(*j, 4294967295ull + 61));
    EXPECT_EQ(j->dstFrames, 10u);
    EXPECT_EQ(j->error, kErrorCannotSaveFile);
    EXPECT_EQ(j->warning, 0);
    EXPECT_TRUE(log.contains("<ERROR> The metadata chunks alone exceed the 4GB limit"));
    EXPECT_EQ(host.refreshes, 0);
}

} // namespace
} // namespace aurelith::test
