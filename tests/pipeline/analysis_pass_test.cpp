/*
 * Runs the analysis pass on real files written to a temporary folder and checks the job it leaves
 * behind: error flags, the row texts shown for the file, the source metrics report and the log.
 * Each test builds bytes, writes them under a chosen name and runs AnalyseFileThread with a pass
 * lock and a recording host. It then inspects the AudioFile. Cancellation is checked across
 * passes: a cancel is accepted once, and after a pass ends only allowCancel lets the next pass be
 * cancelled.
 */
#include "pipeline/analysis_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

class AnalysisPass : public ::testing::Test {
protected:
    // Every test runs with the WarnPreprocess preference set to YES on the recording host, which
    // each analyse call hands to the pass.
    AnalysisPass() { host.setPreference("WarnPreprocess", "YES"); }

    // Writes bytes under name, analyses the file and returns the job.
    std::unique_ptr<AudioFile> analyse(const std::string& name, const ByteBuffer& bytes) {
        test::writeFile(dir / name, bytes);
        // The job is built from the written path, so the extension of name is what the pass sees;
        // the same lock and host serve every call in a test.
        auto job = std::make_unique<AudioFile>((dir / name).string(), false, false);
        PassSettings settings;
        settings.passLock = &lock;
        settings.host = &host;
        AnalyseFileThread(*job, settings);
        return job;
    }

    test::TempDir dir;
    test::RecordingHost host;
    // The capture gathers lines from every analysis in a test, so a check after a loop can find a
    // message from any case.
    test::LogCapture capture;
    std::mutex lock;
};

TEST_F(AnalysisPass, RowTextsForSupportedAndUnsupportedSources) {
    struct Case {
        const char* name;
        ByteBuffer bytes;
        std::int32_t error;
        const char* state;
        const char* duration;
        const char* rate;
        const char* channels;
        const char* bits;
    };
    // Plain text under a .wav name, so the file fails the header check.
    const ByteBuffer text{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'};
    // Durations are frames over rate: 220500 frames at the default 44100 Hz are 5 s, shown as
    // "00:05". The 22050 mono frames are half a second and show "00:00", so partial seconds are
    // dropped. Errors combine as bit flags, and their texts join with the frame rate first and
    // channels second. Files rejected before a header is read show "--" in every numeric column.
    const Case cases[] = {
        {"stereo.wav", test::stereoWav(220500), 0, "Ready to convert. ", "00:05", "44100", "2", "16"},
        {"hires.wav", test::stereoWav(96000 * 2, 96000, 24), 0, "Ready to convert. ", "00:02", "96000", "2",
         "24"},
        {"mono.wav", test::stereoWav(22050, 44100, 16, 1), kErrorUnsupportedChannels,
         "Unsupported number of channels. ", "00:00", "44100", "1", "16"},
        {"low.wav", test::stereoWav(32000, 32000), kErrorUnsupportedFrameRate, "Unsupported frame rate. ",
         "00:01", "32000", "2", "16"},
        {"monolow.wav", test::stereoWav(100, 32000, 16, 1),
         kErrorUnsupportedFrameRate | kErrorUnsupportedChannels,
         "Unsupported frame rate. Unsupported number of channels. ", "00:00", "32000", "1", "16"},
        {"thirtytwo.wav", test::WavBuilder().fmtExtensible(2, 48000, 32, 32).data(48000, 2, 4).bytes(),
         kErrorUnsupportedBitDepth, "Unsupported sample bit depth. ", "00:01", "48000", "2", "32"},
        {"song.mp3", test::stereoWav(100), kErrorInvalidFileType, "Invalid file type. ", "--", "--", "--",
         "--"},
        {"notes.wav", text, kErrorInvalidFileHeader, "Invalid file header. ", "--", "--", "--", "--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = analyse(c.name, c.bytes);
        const RowTexts texts = job->rowTexts();
        // Even rejected files reach kStateAnalysed; the failure is carried only by error and the
        // row texts.
        EXPECT_EQ(job->state, kStateAnalysed);
        EXPECT_EQ(job->error, c.error);
        EXPECT_EQ(texts.stateTableText, c.state);
        EXPECT_EQ(texts.durationTableText, c.duration);
        EXPECT_EQ(texts.frameRateTableText, c.rate);
        EXPECT_EQ(texts.channelsTableText, c.channels);
        EXPECT_EQ(texts.sampleSizeBitsTableText, c.bits);
        // No destination exists before conversion, so this column stays "--".
        EXPECT_EQ(texts.destinationNameTableText, "--");
    }
    // These checks run after the loop, so each message may come from any case, for example the mp3
    // line from song.mp3 and the 32-bit line from thirtytwo.wav.
    EXPECT_TRUE(capture.contains("<ERROR> File extension 'mp3' is NOT supported."));
    EXPECT_TRUE(capture.contains("<Info>  File extension 'wav' is supported."));
    EXPECT_TRUE(capture.contains("<ERROR> Sample size (32) is not supported"));
}

TEST_F(AnalysisPass, TheReaderFollowsTheFileNameNotTheContents) {
    // WAV bytes under an .aiff name fail the header check, which shows that the reader is picked
    // by extension.
    auto job = analyse("side.aiff", test::stereoWav(100));
    EXPECT_EQ(job->error, kErrorInvalidFileHeader);
    EXPECT_EQ(job->rowTexts().stateTableText, "Invalid file header. ");
}

TEST_F(AnalysisPass, SourceReportHoldsTheBasicBlock) {
    // 61 s at 44100 Hz is 2690100 frames, reported as "01:01"; an analysis alone leaves midMetrics
    // empty.
    auto job = analyse("stereo.wav", test::stereoWav(44100 * 61, 44100));
    const std::vector<std::string> expected = {"Time = 01:01", "Frames = 2690100", "Frame Rate = 44100.0",
                                               "Channels = 2", "Bit Depth = 16"};
    EXPECT_EQ(job->srcMetrics, expected);
    EXPECT_TRUE(job->midMetrics.empty());
    EXPECT_TRUE(capture.contains("<Info> Analysing audio file: " + job->inputFile));
}

TEST_F(AnalysisPass, ReadyTextNamesPriorConversions) {
    AudioFile job("/music/a.wav", false, false);
    job.warning_1 = (1ull << 19) | 1; // Phonograph EQ A1 (RIAA), and None from another conversion
    job.warning_2 = (1ull << 1);      // MORAVELL
    EXPECT_EQ(readyText(job), "Ready to convert. Prior conversion: Phonograph EQ A1 (RIAA) + MORAVELL");
    job.warning_1 = 1;
    job.warning_2 = 1 | (1ull << 48);
    job.warning = kWarningCDEmphasis;
    EXPECT_EQ(readyText(job), "Ready to convert. .  + Groove50/15 \u03bcs emphasis detected. Requires CD "
                              "de-emphasis equalisation. ");
}

TEST_F(AnalysisPass, WarningsLeftFromAnEarlierPassAreAnInternalFault) {
    test::writeFile(dir / "a.wav", test::stereoWav(100));
    AudioFile job((dir / "a.wav").string(), false, false);
    // A warning already set before analysis counts as an internal fault: the job gets
    // kErrorUnknown but still ends in kStateAnalysed.
    job.warning = kWarningNoRadar;
    PassSettings settings;
    settings.passLock = &lock;
    AnalyseFileThread(job, settings);
    EXPECT_EQ(job.error, kErrorUnknown);
    EXPECT_EQ(job.state, kStateAnalysed);
    EXPECT_TRUE(capture.contains("<ERROR> There is a warning too early in the thread in AnalyseFileThread"));
}

TEST_F(AnalysisPass, ACancelEndsThePassAsCancelledAndComesTooLateOnceItEnded) {
    test::writeFile(dir / "a.wav", test::stereoWav(100));
    AudioFile waiting((dir / "a.wav").string(), false, false);
    // The cancel is requested before the pass starts; the pass still ends in kStateAnalysed, with
    // kErrorCancelled and the text "Cancelled. ".
    EXPECT_TRUE(waiting.requestCancel());
    EXPECT_FALSE(waiting.requestCancel()) << "one cancel is enough";
    PassSettings settings;
    settings.passLock = &lock;
    AnalyseFileThread(waiting, settings);
    EXPECT_EQ(waiting.state, kStateAnalysed);
    EXPECT_EQ(waiting.error, kErrorCancelled);
    EXPECT_EQ(waiting.rowTexts().stateTableText, "Cancelled. ");

    auto done = analyse("b.wav", test::stereoWav(100));
    // Once a pass has finished, requestCancel is refused and the job keeps error 0, until
    // allowCancel opens the job to the next pass.
    EXPECT_FALSE(done->requestCancel());
    EXPECT_EQ(done->error, 0);
    done->allowCancel();
    EXPECT_TRUE(done->requestCancel()) << "the next pass can be cancelled";
}

} // namespace
} // namespace aurelith
