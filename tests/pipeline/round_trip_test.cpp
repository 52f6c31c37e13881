// Whole conversions chained through every container: analysed and converted as the queue would, each output
// becomes the next source. Without an enhancement or hi-res the samples must come back bit for bit, and every
// output must record the conversion that made it.

#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aurelith {
namespace {

class RoundTrip : public ::testing::Test {
protected:
    RoundTrip() {
        host.setPreference("WarnPreprocess", "NO");
        host.setPreference("ClipManagement", "2");
    }

    // Analyses and converts source into the output format with the two enhancements; returns the job.
    std::unique_ptr<AudioFile> convert(const std::string& source, std::int32_t outputFormat,
                                       std::uint64_t enhancement1, std::int32_t hiResType) {
        auto job = std::make_unique<AudioFile>(source, false, false);
        PassSettings pass;
        pass.destinationPath = dir.path().string();
        pass.destinationPathFollows = false;
        pass.destinationFileSuffix = "-" + std::to_string(++step);
        pass.outputFormatType = outputFormat;
        pass.filterType_1 = enhancement1;
        pass.filterType_2 = kFlagNone;
        pass.hiResType = hiResType;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(*job, pass);
        EXPECT_EQ(job->error, 0) << source << ": " << job->rowTexts().stateTableText;
        pass.passLock = &processLock;
        job->allowCancel(); // as the queue does when it queues the job for conversion
        ProcessFileThread(*job, pass);
        EXPECT_EQ(job->state, kStateConverted) << source << ": " << job->rowTexts().stateTableText;
        return job;
    }

    // The sample bytes of a WAV file as its reader loads them.
    ByteBuffer wavSamples(const std::string& path) {
        AudioFile job(path, false, false);
        AnalyseWAV(job, false);
        EXPECT_EQ(job.error, 0);
        return job.srcAudioData;
    }

    test::TempDir dir;
    test::RecordingHost host;
    test::LogCapture capture;
    std::mutex analyseLock;
    std::mutex processLock;
    int step = 0;
};

TEST_F(RoundTrip, EveryContainerKeepsTheSamplesBitForBit) {
    const std::vector<std::int32_t> chain = {kFileTypeFLAC, kFileTypeAIFF, kFileTypeFLAC,
                                             kFileTypeAIFC, kFileTypeFLAC, kFileTypeWAV};
    for (const std::uint16_t bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string source = (dir / ("take" + std::to_string(bits) + ".wav")).string();
        test::writeFile(source, test::stereoWav(5003, 48000, bits));
        std::string current = source;
        for (const std::int32_t format : chain) {
            SCOPED_TRACE(current);
            auto job = convert(current, format, kFlagNone, 0);
            ASSERT_EQ(job->state, kStateConverted);
            EXPECT_EQ(job->dstSampleBits, bits);
            current = job->rowTexts().destinationNameTableText;
        }
        EXPECT_EQ(wavSamples(current), wavSamples(source));
    }
}

TEST_F(RoundTrip, EveryOutputRecordsEnhancementFlagsAboveBitThirtyOne) {
    const Enhancement& hiRes = *findEnhancementByCode("HR");
    ASSERT_GT(hiRes.flag, 0xFFFFFFFFull);
    char typeLine[96];
    std::snprintf(typeLine, sizeof typeLine, "<Info>  Enhancement 1 type = %lx (hex) %li (dec)",
                  static_cast<unsigned long>(hiRes.flag), static_cast<long>(hiRes.flag));

    test::writeFile(dir / "take.wav", test::stereoWav(4410, 44100, 16));
    std::string current = (dir / "take.wav").string();
    for (const std::int32_t format : {kFileTypeFLAC, kFileTypeAIFF, kFileTypeFLAC, kFileTypeWAV}) {
        auto job = convert(current, format, hiRes.flag, 1);
        ASSERT_EQ(job->state, kStateConverted);
        current = job->rowTexts().destinationNameTableText;

        // The output, analysed as a source, names the conversion through 64-bit fields of chunk version 2.
        SCOPED_TRACE(current);
        const std::size_t typeLinesBefore = capture.countStartingWith(typeLine);
        auto output = std::make_unique<AudioFile>(current, false, false);
        PassSettings pass;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(*output, pass);
        EXPECT_EQ(output->error, 0) << output->rowTexts().stateTableText;
        EXPECT_EQ(output->warning_1, std::uint64_t{1} << hiRes.markBit);
        EXPECT_EQ(output->warning_2, std::uint64_t{1}) << "None";
        EXPECT_EQ(capture.countStartingWith(typeLine), typeLinesBefore + 1);
        EXPECT_EQ(output->srcSampleBits, 24u);
        EXPECT_EQ(output->srcFrameRate, 88200.0);
    }
}

} // namespace
} // namespace aurelith
