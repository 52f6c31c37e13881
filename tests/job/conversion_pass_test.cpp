/*
 * Runs real files through the two job passes, AnalyseFileThread and then ProcessFileThread, and
 * checks the job state, its row texts, the log and the files left on disk. The fixture creates a
 * temporary folder with an out subfolder, a recording host with preferences set, a log capture and
 * one mutex per pass. convert() copies the JobSettings part into a PassSettings, attaches the host
 * and the analysis lock, analyses, swaps in the processing lock and converts. Output is read back
 * with AnalyseWAV, so the written header and samples are checked through the project's own reader.
 */
#include "formats/wav_reader.h"
#include "job/analysis_pass.h"
#include "job/catalogue.h"
#include "job/conversion_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace aurelith {
namespace {

ByteBuffer readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reading to the end of the stream gives the exact bytes, which the tests use to show that
    // files were left unchanged.
    return ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

class ConversionPass : public ::testing::Test {
protected:
    ConversionPass() {
        host.setPreference("WarnPreprocess", "YES");
        host.setPreference("ClipManagement", "2");
        std::filesystem::create_directory(dir / "out");
    }

    // Analyses and converts the file at name with settings; returns the finished job.
    std::unique_ptr<AudioFile> convert(const std::string& name, JobSettings settings) {
        auto job = std::make_unique<AudioFile>((dir / name).string(), false, false);
        PassSettings pass;
        // Assigning through the base reference copies only the JobSettings fields; the pass-only
        // members are set below.
        static_cast<JobSettings&>(pass) = settings;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(*job, pass);
        // EXPECT rather than ASSERT lets processing still run after an analysis error, so later
        // checks show what processing does with it.
        EXPECT_EQ(job->error, 0) << job->rowTexts().stateTableText;
        pass.passLock = &processLock;
        ProcessFileThread(*job, pass);
        return job;
    }

    // Reads a written WAV back with the project's reader.
    std::unique_ptr<AudioFile> readBack(const std::string& path) {
        auto job = std::make_unique<AudioFile>(path, false, false);
        AnalyseWAV(*job, false);
        return job;
    }

    JobSettings settingsInto(const std::string& suffix) {
        JobSettings s;
        s.destinationPath = (dir / "out").string();
        // false sends output to the out folder; true puts it beside the source.
        s.destinationPathFollows = false;
        s.destinationFileSuffix = suffix;
        return s;
    }

    test::TempDir dir;
    test::RecordingHost host;
    test::LogCapture capture;
    std::mutex analyseLock;
    std::mutex processLock;
};

TEST_F(ConversionPass, HiResDoublesTheRateAndWritesTwentyFourBits) {
    test::writeFile(dir / "take.wav", test::stereoWav(44100));
    // 44100 frames at 44100 Hz, 16 bits, come back as 88200 frames at 88200 Hz, 24 bits.
    auto job = convert("take.wav", settingsInto("-no"));
    ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
    const RowTexts texts = job->rowTexts();
    EXPECT_EQ(texts.stateTableText, "Complete.");
    EXPECT_EQ(texts.destinationNameTableText, (dir / "out" / "take-no.wav").string());
    EXPECT_EQ(texts.frameRateTableText, "44100 > 88200");
    EXPECT_EQ(texts.sampleSizeBitsTableText, "16 > 24");
    EXPECT_EQ(texts.filterTableText, "None");
    auto out = readBack(texts.destinationNameTableText);
    EXPECT_EQ(out->error, 0);
    EXPECT_EQ(out->srcFrameRate, 88200.0);
    EXPECT_EQ(out->srcSampleBits, 24u);
    EXPECT_EQ(out->srcFrames, 88200u);
    // All three working buffers are released once the job has finished.
    EXPECT_TRUE(job->audioBuf_2.empty() && job->dstAudioData.empty() && job->srcAudioData.empty());
}

TEST_F(ConversionPass, WithoutHiResAndEnhancementTheSamplesComeBackUnchanged) {
    const ByteBuffer source = test::stereoWav(1000);
    test::writeFile(dir / "take.wav", source);
    JobSettings settings = settingsInto("-no");
    // hiResType 0 turns Hi-Res off. With no filter set, the output keeps 44100 Hz and 16 bits.
    settings.hiResType = 0;
    auto job = convert("take.wav", settings);
    ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
    auto in = readBack((dir / "take.wav").string());
    auto out = readBack(job->rowTexts().destinationNameTableText);
    EXPECT_EQ(out->srcFrameRate, 44100.0);
    EXPECT_EQ(out->srcSampleBits, 16u);
    // Both readers hold the decoded samples in srcAudioData, so equality means the audio is
    // bit-identical.
    EXPECT_EQ(out->srcAudioData, in->srcAudioData);
    EXPECT_EQ(readAll(dir / "take.wav"), source) << "the source is never modified";
}

TEST_F(ConversionPass, TakenNamesGetTheNextCounter) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    // With -pa1 and -pa1-1 already taken, the counter moves on to -pa1-2 and the log line ends in
    // (renamed). The existing files keep their one-byte contents.
    test::writeFile(dir / "out" / "take-pa1.wav", ByteBuffer{1});
    test::writeFile(dir / "out" / "take-pa1-1.wav", ByteBuffer{2});
    auto job = convert("take.wav", settingsInto("-pa1"));
    ASSERT_EQ(job->state, kStateConverted);
    EXPECT_EQ(job->rowTexts().destinationNameTableText, (dir / "out" / "take-pa1-2.wav").string());
    EXPECT_TRUE(capture.contains("<Info> Writing destination buffer as audio file: " +
                                 (dir / "out" / "take-pa1-2.wav").string() + " (renamed)"));
    EXPECT_EQ(readAll(dir / "out" / "take-pa1.wav"), ByteBuffer{1});
    EXPECT_EQ(readAll(dir / "out" / "take-pa1-1.wav"), ByteBuffer{2});
}

TEST_F(ConversionPass, AnEmptySuffixNextToTheSourceNeverReplacesIt) {
    const ByteBuffer source = test::stereoWav(100);
    test::writeFile(dir / "take.wav", source);
    JobSettings settings = settingsInto("");
    // Output beside the source with no suffix would reuse take.wav, so the name gets the counter
    // -1 instead.
    settings.destinationPathFollows = true;
    auto job = convert("take.wav", settings);
    ASSERT_EQ(job->state, kStateConverted);
    EXPECT_EQ(job->rowTexts().destinationNameTableText, (dir / "take-1.wav").string());
    EXPECT_EQ(readAll(dir / "take.wav"), source);
}

TEST_F(ConversionPass, AFailedWriteLeavesNoFileBehind) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    JobSettings settings = settingsInto("-no");
    // A folder that does not exist makes the write fail.
    settings.destinationPath = (dir / "no such folder").string();
    auto job = convert("take.wav", settings);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Cannot save file. ");
    EXPECT_EQ(job->rowTexts().destinationNameTableText, "--");
    EXPECT_TRUE(capture.contains("<ERROR> No such file or directory"));
    // Exactly two entries means neither a partial file nor the missing folder was created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "take.wav and out/";
}

TEST_F(ConversionPass, HighRatesAreProcessedAtHalfRateAndRestored) {
    // 19200 frames is a tenth of a second at 192000 Hz, and a single frame is the smallest input.
    // frames / 2 * 2 rounds down to an even count, so 19200 frames come back whole and 1 frame
    // comes back as none.
    for (const std::uint32_t frames : {19200u, 1u}) {
        SCOPED_TRACE(frames);
        test::writeFile(dir / "high.wav", test::stereoWav(frames, 192000, 24));
        auto job = convert("high.wav", settingsInto("-no"));
        ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
        auto out = readBack(job->rowTexts().destinationNameTableText);
        EXPECT_EQ(out->srcFrameRate, 192000.0);
        EXPECT_EQ(out->srcFrames, frames / 2 * 2);
        // Removing the output lets the second iteration write the same name without a counter.
        std::filesystem::remove(job->rowTexts().destinationNameTableText);
    }
}

TEST_F(ConversionPass, StagesThisBuildLacksFailTheJobInsteadOfPassingAudioThrough) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    JobSettings settings = settingsInto("-mv");
    // MV resolves through the catalogue to the Moravell stage flag. The build lacks that stage, so
    // the job fails with Unknown error, the log names the stage and StereoEnhancement, and no
    // output file is written.
    settings.filterType_1 = findEnhancementByCode("MV")->flag;
    auto job = convert("take.wav", settings);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Unknown error. ");
    EXPECT_TRUE(capture.contains("<ERROR> The Moravell stage is not available in this build in StereoEnhancement"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "take-mv.wav"));
}

TEST_F(ConversionPass, SourceGoneSinceAnalysisFailsWithTheReadersError) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    auto job = std::make_unique<AudioFile>((dir / "take.wav").string(), false, false);
    PassSettings pass;
    static_cast<JobSettings&>(pass) = settingsInto("-no");
    pass.passLock = &analyseLock;
    AnalyseFileThread(*job, pass);
    // Deleting the source between the passes means processing must reopen it, and it fails with
    // the reader's Cannot open file.
    std::filesystem::remove(dir / "take.wav");
    pass.passLock = &processLock;
    ProcessFileThread(*job, pass);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Cannot open file. ");
}

} // namespace
} // namespace aurelith
