// Sources that are not what their headers say: samples in containers wider than their valid bits, audio
// that ends before its stated length or states none, damaged chunks after the audio, damaged FLAC frames and
// files without a single frame. Each is analysed as the queue does and then read with its samples, and
// must give exactly the frames that are whole in the file, with a row that says what happened.

#include "formats/aiff_reader.h"
#include "formats/flac_reader.h"
#include "formats/wav_reader.h"
#include "pipeline/analysis_pass.h"
#include "support/aiff_builder.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace aurelith::test {
namespace {

constexpr std::uint32_t kRate = 44100;

// Sample c of frame i: large values of both signs, so a wrong width or scale cannot go unnoticed.
std::int32_t sampleOf(std::uint32_t i, std::uint32_t c, std::uint32_t bits) {
    const std::int64_t range = std::int64_t{1} << bits;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(i * 40503 + c * 9973 + 12345) % range -
                                     range / 2);
}

// frames stereo frames of bits-bit samples, each shifted up by shift bits into containers of width bytes.
ByteBuffer samples(std::uint32_t frames, std::uint32_t bits, std::uint32_t width, std::uint32_t shift = 0,
                   bool bigEndian = false) {
    ByteBuffer out;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            const auto v = static_cast<std::uint32_t>(sampleOf(i, c, bits)) << shift;
            for (std::uint32_t b = 0; b < width; ++b) {
                out.push_back(static_cast<std::uint8_t>(v >> (8 * (bigEndian ? width - 1 - b : b))));
            }
        }
    }
    return out;
}

ByteBuffer plus(ByteBuffer a, const ByteBuffer& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ByteBuffer withSize(ByteBuffer file, std::uint32_t formSize) {
    for (int i = 0; i < 4; ++i) {
        file[4 + i] =
            static_cast<std::uint8_t>(file[0] == 'R' ? formSize >> (8 * i) : formSize >> (24 - 8 * i));
    }
    return file;
}

// A stereo FLAC stream of frames at bits, in blocks of 1024 frames, with where each frame starts.
struct FlacStream {
    ByteBuffer bytes;
    std::vector<std::size_t> frameStarts;
};

FlacStream encodeFlac(std::uint32_t frames, std::uint32_t bits) {
    FlacStream stream;
    std::unique_ptr<FLAC__StreamEncoder, void (*)(FLAC__StreamEncoder*)> encoder(FLAC__stream_encoder_new(),
                                                                                 FLAC__stream_encoder_delete);
    FLAC__stream_encoder_set_channels(encoder.get(), 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), bits);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), kRate);
    FLAC__stream_encoder_set_blocksize(encoder.get(), 1024);
    FLAC__stream_encoder_set_total_samples_estimate(encoder.get(), frames);
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t count,
                          uint32_t, void* data) {
        auto& s = *static_cast<FlacStream*>(data);
        if (count != 0) {
            s.frameStarts.push_back(s.bytes.size());
        }
        s.bytes.insert(s.bytes.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // Without a seek callback the encoder cannot go back: the stated length is the estimate given above.
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder.get(), write, nullptr, nullptr, nullptr, &stream),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<FLAC__int32> interleaved;
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved.push_back(sampleOf(i, 0, bits));
        interleaved.push_back(sampleOf(i, 1, bits));
    }
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder.get(), interleaved.data(), frames));
    EXPECT_TRUE(FLAC__stream_encoder_finish(encoder.get()));
    return stream;
}

// The stream with its stated length (36 bits of the stream information) replaced.
ByteBuffer statingLength(ByteBuffer flac, std::uint64_t total) {
    flac[8 + 13] = static_cast<std::uint8_t>((flac[8 + 13] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        flac[8 + 14 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    }
    return flac;
}

ByteBuffer cut(const ByteBuffer& bytes, std::size_t length) {
    return ByteBuffer(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

constexpr const char* kRefused = nullptr;

struct SourceCase {
    const char* name;
    const char* extension;
    ByteBuffer file;
    const char* remark;   // the warnings after "Ready to convert. ", or kRefused for kRefused
    std::string bits;     // the row's bit depth: the valid bits the header states
    std::uint32_t frames; // read with the samples
    ByteBuffer samples;   // the sample bytes handed on, at the reading depth
};

// Parameters show as their names in test failures.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

WavBuilder wav16() {
    return WavBuilder().fmtPCM(2, kRate, 16);
}

std::vector<SourceCase> sourceCases() {
    const char* whole = "";
    const char* unknown = "Length unknown: read to the end of the file. ";
    const FlacStream flac16 = encodeFlac(3000, 16);
    const std::size_t lastFrame = flac16.frameStarts.back();
    return {
        // Valid bits below the container width: read by the container, kept from its top bytes.
        {"Wav24ValidBitsIn32BitContainers", "wav",
         WavBuilder().fmtExtensible(2, kRate, 32, 24).chunk("data", samples(5, 24, 4, 8)).bytes(), whole,
         "24", 5, samples(5, 24, 3)},
        {"Wav16ValidBitsIn24BitContainers", "wav",
         WavBuilder().fmtExtensible(2, kRate, 24, 16).chunk("data", samples(5, 16, 3, 8)).bytes(), whole,
         "16", 5, samples(5, 16, 2)},
        {"Wav20ValidBitsIn24BitContainersAre24BitSamples", "wav",
         WavBuilder().fmtExtensible(2, kRate, 24, 20).chunk("data", samples(5, 20, 3, 4)).bytes(), whole,
         "20", 5, samples(5, 20, 3, 4)},
        {"Aiff20BitSamplesAre24BitSamples", "aif",
         AiffBuilder().comm(2, 5, 20).ssnd(samples(5, 20, 3, 4, true)).bytes(), whole, "20", 5,
         samples(5, 20, 3, 4, true)},
        {"Flac20BitStreamIsRaisedTo24Bits", "flac", encodeFlac(5, 20).bytes, whole, "20", 5,
         samples(5, 20, 3, 4)},

        // Audio that ends before its stated length, or states none.
        {"WavDataCutShortByTheEndOfTheFile", "wav",
         wav16().rawHeader("data", 8 * 4).raw(plus(samples(5, 16, 2), {1, 2})).bytes(),
         "Audio ends early: 5 of 8 frames. ", "16", 5, samples(5, 16, 2)},
        {"WavDataOfUnknownLength", "wav",
         wav16().rawHeader("data", 0xFFFFFFFF).raw(samples(6, 16, 2)).bytes(), unknown, "16", 6,
         samples(6, 16, 2)},
        {"WavEmptyDataInAnUnfinishedHeader", "wav",
         withSize(wav16().rawHeader("data", 0).raw(plus(samples(3, 16, 2), {7})).bytes(), 0), unknown, "16",
         3, samples(3, 16, 2)},
        {"WavBrokenBextAfterTheAudio", "wav",
         wav16().chunk("data", samples(4, 16, 2)).rawHeader("bext", 600).raw(ByteBuffer(20, 'b')).bytes(),
         whole, "16", 4, samples(4, 16, 2)},
        {"AiffSsndShorterThanComm", "aif",
         AiffBuilder().comm(2, 8, 16).ssnd(samples(5, 16, 2, 0, true)).bytes(),
         "Audio ends early: 5 of 8 frames. ", "16", 5, samples(5, 16, 2, 0, true)},
        {"AifcFileCutInsideSsnd", "aifc",
         AiffBuilder("AIFC")
             .fver()
             .commCompressed(2, 8, 16, "sowt")
             .rawHeader("SSND", 8 + 32)
             .raw(plus(ByteBuffer(8, 0), plus(samples(6, 16, 2), {9, 9, 9})))
             .bytes(),
         "Audio ends early: 6 of 8 frames. ", "16", 6, samples(6, 16, 2)},
        {"AiffStreamedWithoutLengths", "aif",
         withSize(AiffBuilder()
                      .comm(2, 0, 16)
                      .rawHeader("SSND", 0)
                      .raw(plus(ByteBuffer(8, 0), samples(3, 16, 2, 0, true)))
                      .bytes(),
                  0),
         unknown, "16", 3, samples(3, 16, 2, 0, true)},
        {"AiffBrokenId3AfterTheAudio", "aif",
         AiffBuilder()
             .comm(2, 4, 16)
             .ssnd(samples(4, 16, 2, 0, true))
             .rawHeader("ID3 ", 99)
             .raw({1, 2})
             .bytes(),
         whole, "16", 4, samples(4, 16, 2, 0, true)},
        {"FlacCutInsideItsLastFrame", "flac", cut(flac16.bytes, flac16.bytes.size() - 10),
         "Audio ends early: 2048 of 3000 frames. ", "16", 2048, samples(2048, 16, 2)},
        {"FlacCutBetweenFrames", "flac", cut(flac16.bytes, lastFrame),
         "Audio ends early: 2048 of 3000 frames. ", "16", 2048, samples(2048, 16, 2)},
        {"FlacStatingMoreThanItHolds", "flac", statingLength(flac16.bytes, 4000),
         "Audio ends early: 3000 of 4000 frames. ", "16", 3000, samples(3000, 16, 2)},
        {"FlacStatingNoLength", "flac", statingLength(flac16.bytes, 0), unknown, "16", 3000,
         samples(3000, 16, 2)},
        {"FlacWithDataAfterItsLastFrame", "flac", plus(flac16.bytes, ByteBuffer(128, 'T')), whole, "16", 3000,
         samples(3000, 16, 2)},

        // Nothing to convert: refused by the analysis, and by the read itself should the file change.
        {"WavWithoutFrames", "wav", wav16().chunk("data", {}).bytes(), kRefused, "16", 0, {}},
        {"WavCutBeforeItsFirstFrame",
         "wav",
         wav16().rawHeader("data", 400).raw({1, 2, 3}).bytes(),
         kRefused,
         "16",
         0,
         {}},
        {"AiffWithoutFrames", "aif", AiffBuilder().comm(2, 0, 16).ssnd({}).bytes(), kRefused, "16", 0, {}},
        {"FlacWithoutFrames", "flac", encodeFlac(0, 16).bytes, kRefused, "16", 0, {}},
    };
}

class PartialSources : public ::testing::TestWithParam<SourceCase> {
protected:
    PartialSources() { host.setPreference("WarnPreprocess", "NO"); }

    // Reads the analysed job's file again with its samples, as the conversion does.
    static void readWithSamples(AudioFile& job) {
        switch (job.srcFileType) {
        case kFileTypeWAV:
            AnalyseWAV(job, false);
            break;
        case kFileTypeFLAC:
            AnalyseFLAC(job, false);
            break;
        default:
            AnalyseAIFC(job, false);
            break;
        }
    }

    std::unique_ptr<AudioFile> analyse(const SourceCase& c) {
        const std::filesystem::path path = dir / (std::string("source.") + c.extension);
        writeFile(path, c.file);
        auto job = std::make_unique<AudioFile>(path.string(), true, true);
        PassSettings settings;
        settings.host = &host;
        settings.passLock = &lock;
        AnalyseFileThread(*job, settings);
        return job;
    }

    TempDir dir;
    RecordingHost host;
    LogCapture log;
    std::mutex lock;
};

TEST_P(PartialSources, ReadAsFarAsTheyAreWhole) {
    const SourceCase& c = GetParam();
    auto job = analyse(c);
    const RowTexts row = job->rowTexts();
    EXPECT_EQ(row.sampleSizeBitsTableText, c.bits);
    EXPECT_EQ(job->srcFrames, c.frames);
    if (c.remark == kRefused) {
        EXPECT_EQ(row.stateTableText, "Invalid audio data. ");
        EXPECT_TRUE(log.contains("<ERROR> The file holds no audio frames"));
        // Should the file lose its frames after the analysis, the conversion's read refuses it the same way.
        job->error = 0;
        readWithSamples(*job);
        EXPECT_EQ(job->error, kErrorInvalidAudioData);
        EXPECT_TRUE(job->srcAudioData.empty());
        return;
    }
    EXPECT_EQ(row.stateTableText, std::string("Ready to convert. ") + c.remark);

    // The conversion reads the file again, as far as it is whole, and its row keeps the remark.
    readWithSamples(*job);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->srcFrames, c.frames);
    EXPECT_EQ(job->srcAudioData, c.samples);
    EXPECT_EQ(job->warningTexts(true), c.remark);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartialSources, ::testing::ValuesIn(sourceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame that does not decode in the middle of a stream would leave a gap or silence in the audio: the
// conversion's read is refused and the log says where; the analysis, which reads no frames, lets it pass.
TEST(DamagedFlac, AFrameThatFailsToDecodeRefusesTheReadAndNamesItsPosition) {
    const FlacStream stream = encodeFlac(3000, 16);
    const std::size_t second = stream.frameStarts[1];
    const std::size_t third = stream.frameStarts[2];
    struct Damage {
        const char* name;
        std::size_t at;
    };
    for (const Damage& d : {Damage{"frame header", second + 2}, Damage{"frame body", (second + third) / 2},
                            Damage{"frame checksum", third - 1}}) {
        SCOPED_TRACE(d.name);
        ByteBuffer damaged = stream.bytes;
        damaged[d.at] ^= 0x5A;
        TempDir dir;
        LogCapture log;
        writeFile(dir / "damaged.flac", damaged);
        AudioFile job((dir / "damaged.flac").string(), true, true);
        AnalyseFLAC(job, true);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(job.srcFrames, 3000u);
        AnalyseFLAC(job, false);
        EXPECT_EQ(job.error, kErrorInvalidAudioData);
        EXPECT_TRUE(job.srcAudioData.empty());
        EXPECT_EQ(log.countStartingWith("<ERROR> FLAC audio data is damaged at 0.023 seconds: "), 1u);
    }
}

} // namespace
} // namespace aurelith::test
