/*
 * Checks several parts of AudioFile: the texts set at construction, the static sourceName
 * formatter, the throttled progress text, the error and warning text builders, lookup of row texts
 * by column name, and the failure path of allocateBuffer. Each test builds a job straight from a
 * path and inspects the RowTexts snapshot returned by rowTexts().
 */
#include "job/audio_file.h"
#include "support/test_host.h"

#include <gtest/gtest.h>
#include <thread>

namespace aurelith {
namespace {

TEST(AudioFile, CreationTakesTypeAndTextsFromTheName) {
    struct Case {
        const char* path;
        std::int32_t type;
        const char* typeText;
    };
    // Extensions match regardless of case. The three AIFF spellings share kFileTypeAIFC and an
    // empty type text, while a missing or unknown extension gives Unsupported.
    const Case cases[] = {
        {"/music/side a.wav", kFileTypeWAV, "WAV audio"},
        {"/music/Side.WaV", kFileTypeWAV, "WAV audio"},
        {"/music/x.Aiff", kFileTypeAIFC, ""},
        {"/music/x.aif", kFileTypeAIFC, ""},
        {"/music/x.AIFC", kFileTypeAIFC, ""},
        {"/music/x.Flac", kFileTypeFLAC, "FLAC audio"},
        {"/music/x.mp3", kFileTypeUnsupported, "Unsupported"},
        {"/music/noextension", kFileTypeUnsupported, "Unsupported"},
    };
    for (const Case& c : cases) {
        AudioFile job(c.path, false, false);
        // SCOPED_TRACE adds the path to any failure reported in this iteration.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(job.srcFileType, c.type);
        EXPECT_EQ(job.state, kStateAdded);
        const RowTexts texts = job.rowTexts();
        EXPECT_EQ(texts.fileTypeTableText, c.typeText);
        EXPECT_EQ(texts.stateTableText, "--");
        EXPECT_EQ(texts.progressTableText, "");
        EXPECT_EQ(texts.durationTableText, "--");
        EXPECT_EQ(texts.destinationNameTableText, "--");
    }
}

TEST(AudioFile, SourceNameFollowsTheDisplayOptions) {
    // The first flag keeps the extension and the second keeps the folder.
    EXPECT_EQ(AudioFile::sourceName("/music/lp/track 1.wav", false, false), "track 1");
    EXPECT_EQ(AudioFile::sourceName("/music/lp/track 1.wav", true, false), "track 1.wav");
    EXPECT_EQ(AudioFile::sourceName("/music/lp/track 1.wav", false, true), "/music/lp/track 1");
    EXPECT_EQ(AudioFile::sourceName("/music/lp/track 1.wav", true, true), "/music/lp/track 1.wav");
    // Only the last dot starts the extension, so take.2.flac shows as take.2.
    EXPECT_EQ(AudioFile("/music/lp/take.2.flac", false, false).rowTexts().sourceNameTableText, "take.2");
}

TEST(AudioFile, ProgressShowsZeroAndHundredAlwaysAndOthersAtMostEveryTenthOfASecond) {
    AudioFile job("/music/a.wav", false, false);
    test::RecordingHost host;
    job.host = &host;
    // Values other than 0 and 100 are dropped within a tenth of a second of the last shown update,
    // and creation counts as an update.
    job.updateProgressTableText(37);
    EXPECT_EQ(job.rowTexts().progressTableText, "") << "too soon after creation";
    job.updateProgressTableText(0);
    EXPECT_EQ(job.rowTexts().progressTableText, "0%");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    job.updateProgressTableText(37);
    // 38 arrives within 0.1 s of 37 and is dropped.
    job.updateProgressTableText(38);
    EXPECT_EQ(job.rowTexts().progressTableText, "37%");
    // Values above 100 are shown as 100%.
    job.updateProgressTableText(150);
    EXPECT_EQ(job.rowTexts().progressTableText, "100%");
    job.updateProgressTableText(100);
    // Four refreshes: for 0, 37, 150 and the repeated 100. The early 37 and the 38 add none.
    EXPECT_EQ(host.refreshes, 4);
}

TEST(AudioFile, ErrorTextListsEveryBitInAscendingOrder) {
    AudioFile job("/music/a.wav", false, false);
    job.setText(&RowTexts::destinationNameTableText, "/out/a-no.wav");
    // The text lists frame rate before channels however the mask is written, because texts follow
    // ascending bit order.
    job.error = kErrorUnsupportedChannels | kErrorUnsupportedFrameRate;
    // composeErrorText also resets the destination name to "--".
    job.composeErrorText();
    EXPECT_EQ(job.rowTexts().stateTableText, "Unsupported frame rate. Unsupported number of channels. ");
    EXPECT_EQ(job.rowTexts().destinationNameTableText, "--");
    EXPECT_EQ(errorTexts(0x5FFF),
              "Unknown error. Memory allocation error. Cannot open file. Cannot save file. "
              "Invalid file type. Invalid file header. Unsupported frame rate. "
              "Unsupported number of channels. Unsupported sample bit depth. "
              "Unsupported compression type. Invalid audio data. Cancelled. "
              "Invalid frame-rate for half-speed needle drop. ");
}

TEST(AudioFile, WarningTextsFollowTheirDisplayOrder) {
    AudioFile job("/music/a.wav", false, false);
    job.adjustDstR128Level = -16.5;
    job.clipdB = 1.234;
    job.warning =
        kWarningAttenuated | kWarningLoudnessAdjusted | kWarningWowNotDetected | kWarningTooShortForR128;
    // With true, the loudness and attenuation texts come first with their values: -16.5 LUFS, and
    // 1.234 rounded to 1.23dB. With false, only the two other warnings remain.
    EXPECT_EQ(job.warningTexts(true),
              "Loudness adjusted to -16.5 LUFS. Attenuated by 1.23dB to avoid excessive "
              "clipping. File is too short for R128 analysis. Failed to detect Wow! ");
    EXPECT_EQ(job.warningTexts(false), "File is too short for R128 analysis. Failed to detect Wow! ");
}

TEST(AudioFile, RowTextsByColumnIdentifier) {
    AudioFile job("/music/a.wav", false, false);
    const RowTexts texts = job.rowTexts();
    for (std::string_view name : kRowTextNames) {
        EXPECT_NE(texts.byName(name), nullptr) << name;
    }
    EXPECT_EQ(*texts.byName("fileTypeTableText"), "WAV audio");
    EXPECT_EQ(texts.byName("noSuchColumn"), nullptr);
}

TEST(AudioFile, AllocationFailureIsReportedOnTheJob) {
    test::LogCapture capture;
    AudioFile job("/music/a.wav", false, false);
    std::vector<double> buffer;
    // 2^62 doubles cannot be allocated, so the call returns false, sets kErrorMemoryAllocation on
    // the job and logs an error.
    EXPECT_FALSE(allocateBuffer(job, buffer, std::size_t(1) << 62));
    EXPECT_EQ(job.error, kErrorMemoryAllocation);
    EXPECT_TRUE(capture.contains("<ERROR> Memory allocation"));
    // A later small request on the same buffer succeeds and resizes it to 16 elements.
    EXPECT_TRUE(allocateBuffer(job, buffer, 16));
    EXPECT_EQ(buffer.size(), 16u);
}

} // namespace
} // namespace aurelith
