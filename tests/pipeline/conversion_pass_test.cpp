/*
 * Runs whole conversions on small generated WAV files and checks what reaches disk: rates, depths,
 * frame counts and samples read back with the project's WAV reader, plus destination names,
 * failure states and the order of log messages. Each conversion analyses the job under one lock
 * and then processes it under another. The settings are copied into a PassSettings that also
 * carries the host. Other tests cover each resampler's rate choices, speed correction of
 * phonograph captures, buffers spilled to disk beyond a memory budget, and jobs that cannot spill
 * at all. Slot-level checks call StereoEnhancement directly on buffers built in memory.
 */
#include "core/spill.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace aurelith {
namespace {

// Reads a whole file as bytes, so outputs and sources can be compared byte for byte.
ByteBuffer readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

class ConversionPass : public ::testing::Test {
protected:
    ConversionPass() {
        host.setPreference("WarnPreprocess", "YES");
        // Every conversion here runs with ClipManagement "2" and WarnPreprocess YES; out/ is
        // created up front because settingsInto sends output there.
        host.setPreference("ClipManagement", "2");
        std::filesystem::create_directory(dir / "out");
    }

    // Analyses and converts the file at name with settings; returns the finished job.
    std::unique_ptr<AudioFile> convert(const std::string& name, JobSettings settings) {
        auto job = std::make_unique<AudioFile>((dir / name).string(), false, false);
        PassSettings pass;
        // Assigning through the JobSettings base copies only the job settings; host and passLock
        // are set on the next lines.
        static_cast<JobSettings&>(pass) = settings;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(*job, pass);
        // An analysis error is reported but processing still runs, so each test's own checks show
        // what follows.
        EXPECT_EQ(job->error, 0) << job->rowTexts().stateTableText;
        // Processing takes its own lock, separate from the one used for analysis.
        pass.passLock = &processLock;
        ProcessFileThread(*job, pass);
        return job;
    }

    // Reads a written WAV back with the project's reader.
    std::unique_ptr<AudioFile> readBack(const std::string& path) {
        auto job = std::make_unique<AudioFile>(path, false, false);
        // Only analysis is run, which fills srcFrameRate, srcSampleBits, srcFrames and
        // srcAudioData for the comparisons.
        AnalyseWAV(*job, false);
        return job;
    }

    // destinationPathFollows is off, so output goes to out/ under the given suffix rather than
    // next to the source.
    JobSettings settingsInto(const std::string& suffix) {
        JobSettings s;
        s.destinationPath = (dir / "out").string();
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

// Enhancements that write their output over their input (the conversion leaves their output buffer empty)
// must give what they give into a separate output: the phonograph chain with every stage that reads its
// own results (pop and click removal, rumble, hum with bass compensation), the tape and anti-RIAA curves.
TEST(ConversionSlots, WritingOverTheInputGivesWhatASeparateOutputGets) {
    constexpr std::uint32_t kFrames = 30000;
    // Each code runs twice, once writing over its input and once into a zeroed second buffer, and
    // the two slot outputs must match exactly.
    for (const char* code : {"PA1", "HUMB", "TA", "PZ1", "RF"}) {
        const auto run = [code](bool overInput) {
            AudioFile job("/music/take.wav", false, false);
            job.filterType_1 = findEnhancementByCode(code)->flag;
            job.srcChannels = job.dstChannels_1 = 2;
            job.srcFrames = job.dstFrames = kFrames;
            job.srcFrameRate = job.dstFrameRate = 44100.0;
            job.srcSampleBits = job.dstSampleBits = 16;
            // Both hum flags are set so that HUMB runs with bass compensation.
            job.useHumFilter = job.useHumFilterBassCompensation = true;
            job.audioBuf_0.resize(2 * kFrames);
            for (std::size_t i = 0; i < job.audioBuf_0.size(); ++i) {
                // The input is a sine of amplitude 8000 with a 20000 spike every 4001 samples,
                // starting at sample 0, so stages that react to clicks have something to change.
                job.audioBuf_0[i] =
                    8000.0 * std::sin(0.01 * static_cast<double>(i)) + (i % 4001 == 0 ? 20000.0 : 0.0);
            }
            // Leaving audioBuf_1 empty is what selects writing over the input.
            if (!overInput) {
                job.audioBuf_1.assign(2 * kFrames, 0.0);
            }
            StereoEnhancement(job, 1);
            EXPECT_EQ(job.error, 0) << code;
            return slotOutput(job, 1);
        };
        EXPECT_TRUE(run(true) == run(false)) << code;
    }
}

TEST_F(ConversionPass, HiResDoublesTheRateAndWritesTwentyFourBits) {
    test::writeFile(dir / "take.wav", test::stereoWav(44100));
    // 44100 frames of 16-bit audio at 44.1 kHz must come out as 88200 frames at 88200 Hz in 24
    // bits under the default hi-res setting.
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
    // The pass releases its working, destination and source buffers once the file is written.
    EXPECT_TRUE(job->audioBuf_2.empty() && job->dstAudioData.empty() && job->srcAudioData.empty());
}

TEST_F(ConversionPass, WithoutHiResAndEnhancementTheSamplesComeBackUnchanged) {
    const ByteBuffer source = test::stereoWav(1000);
    test::writeFile(dir / "take.wav", source);
    JobSettings settings = settingsInto("-no");
    // With hiResType 0 and no enhancement, the samples read back must equal the source's, and the
    // source bytes must stay as written.
    settings.hiResType = 0;
    auto job = convert("take.wav", settings);
    ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
    auto in = readBack((dir / "take.wav").string());
    auto out = readBack(job->rowTexts().destinationNameTableText);
    EXPECT_EQ(out->srcFrameRate, 44100.0);
    EXPECT_EQ(out->srcSampleBits, 16u);
    EXPECT_EQ(out->srcAudioData, in->srcAudioData);
    EXPECT_EQ(readAll(dir / "take.wav"), source) << "the source is never modified";
}

TEST_F(ConversionPass, TakenNamesGetTheNextCounter) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    // Both taken names must keep their contents, and the next free counter, -2, is used and logged
    // as renamed.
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
    // Output goes next to the source; with an empty suffix it would take the source's own name, so
    // a counter is added instead.
    settings.destinationPathFollows = true;
    auto job = convert("take.wav", settings);
    ASSERT_EQ(job->state, kStateConverted);
    EXPECT_EQ(job->rowTexts().destinationNameTableText, (dir / "take-1.wav").string());
    EXPECT_EQ(readAll(dir / "take.wav"), source);
}

TEST_F(ConversionPass, AFailedWriteLeavesNoFileBehind) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    JobSettings settings = settingsInto("-no");
    // A destination folder that does not exist makes the write fail, and the system error is
    // logged.
    settings.destinationPath = (dir / "no such folder").string();
    auto job = convert("take.wav", settings);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Cannot save file. ");
    EXPECT_EQ(job->rowTexts().destinationNameTableText, "--");
    EXPECT_TRUE(capture.contains("<ERROR> No such file or directory"));
    // Only take.wav and out/ remain in the temporary folder, so the failed write left no partial
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "take.wav and out/";
}

TEST_F(ConversionPass, HighRatesAreProcessedAtHalfRateAndRestored) {
    // A 192 kHz source comes back at 192 kHz with an even frame count: 19200 frames stay 19200,
    // and a single frame becomes 0 because halving drops the odd one.
    for (const std::uint32_t frames : {19200u, 1u}) {
        SCOPED_TRACE(frames);
        test::writeFile(dir / "high.wav", test::stereoWav(frames, 192000, 24));
        auto job = convert("high.wav", settingsInto("-no"));
        ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
        auto out = readBack(job->rowTexts().destinationNameTableText);
        EXPECT_EQ(out->srcFrameRate, 192000.0);
        EXPECT_EQ(out->srcFrames, frames / 2 * 2);
        // The output is removed so the next round writes the same name again instead of a counted
        // one.
        std::filesystem::remove(job->rowTexts().destinationNameTableText);
    }
}

// The Standard resampler halves a 192 kHz source for the enhancements and doubles it back. The Transparent
// one leaves a source that no enhancement processes at its rate, every sample as it was, and doubles a
// 44.1 kHz source for Hi-Res output to exactly twice its frames.
TEST_F(ConversionPass, EachResamplerChangesOnlyTheRatesItMustAndSaysSo) {
    // 19201 is odd, so halving visibly loses one frame (19200), while a path that keeps the rate
    // keeps all 19201.
    constexpr std::uint32_t kFrames = 19201;
    test::writeFile(dir / "high.wav", test::stereoWav(kFrames, 192000, 24));
    test::writeFile(dir / "cd.wav", test::stereoWav(kFrames, 44100, 24));
    // Going by these rows, quality 1 halves the 192 kHz source and doubles it back, while quality
    // 2 leaves it identical; both double the 44.1 kHz source to 2 × 19201 = 38402 frames, though
    // neither keeps its samples unchanged.
    struct Case {
        const char* source;
        std::int32_t quality;
        std::int32_t upsampleType;
        std::int32_t resamplerUsed;
        double outRate;
        std::uint32_t outFrames;
        bool identical;
    } cases[] = {
        {"high.wav", 1, 4, 1, 192000.0, kFrames / 2 * 2, false},
        {"high.wav", 2, 1, 0, 192000.0, kFrames, true},
        {"cd.wav", 1, 2, 1, 88200.0, 2 * kFrames, false},
        {"cd.wav", 2, 2, 2, 88200.0, 2 * kFrames, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " quality " + std::to_string(c.quality));
        // Each quality writes under its own suffix, so the cases do not collide in out/.
        JobSettings settings = settingsInto("-q" + std::to_string(c.quality));
        settings.resamplerQuality = c.quality;
        settings.ditherType = 2;
        auto job = convert(c.source, settings);
        ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
        EXPECT_EQ(job->upsampleType, c.upsampleType);
        EXPECT_EQ(job->resamplerUsed, c.resamplerUsed);
        auto in = readBack((dir / c.source).string());
        auto out = readBack(job->rowTexts().destinationNameTableText);
        EXPECT_EQ(out->srcFrameRate, c.outRate);
        EXPECT_EQ(out->srcFrames, c.outFrames);
        EXPECT_EQ(out->srcAudioData == in->srcAudioData, c.identical);
    }
    // Another enhancement needs the lower rate whichever resampler runs.
    JobSettings settings = settingsInto("-mv");
    settings.resamplerQuality = 2;
    // MV forces the halving even with quality 2: upsampleType is 4 and 19200 frames come out,
    // though resamplerUsed stays 2.
    settings.filterType_1 = findEnhancementByCode("MV")->flag;
    auto job = convert("high.wav", settings);
    ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
    EXPECT_EQ(job->upsampleType, 4);
    EXPECT_EQ(job->resamplerUsed, 2);
    EXPECT_EQ(readBack(job->rowTexts().destinationNameTableText)->srcFrames, kFrames / 2 * 2);
}

TEST_F(ConversionPass, AStageThatFaultsFailsTheJobInsteadOfPassingAudioThrough) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    JobSettings settings = settingsInto("-pf");
    settings.filterType_1 = findEnhancementByCode("PF")->flag;
    // PhonographEQ rejects regime 5; the job must fail with the Unknown error text and write no
    // output file.
    settings.phonographRegime = 5;
    auto job = convert("take.wav", settings);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Unknown error. ");
    EXPECT_TRUE(capture.contains("<ERROR> Phonograph regime is unknown in PhonographEQ"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "take-pf.wav"));
}

TEST_F(ConversionPass, ACancelledConversionEndsCancelledAndWritesNothing) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    auto job = std::make_unique<AudioFile>((dir / "take.wav").string(), false, false);
    PassSettings pass;
    static_cast<JobSettings&>(pass) = settingsInto("-no");
    pass.passLock = &analyseLock;
    AnalyseFileThread(*job, pass);
    // After analysis a cancel is refused until allowCancel; the accepted cancel then stops
    // processing before anything is written.
    EXPECT_FALSE(job->requestCancel()) << "the analysis is over";
    job->allowCancel();
    EXPECT_TRUE(job->requestCancel()) << "queued jobs can be cancelled";
    pass.passLock = &processLock;
    ProcessFileThread(*job, pass);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Cancelled. ");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    EXPECT_FALSE(job->requestCancel()) << "a finished pass cannot be cancelled";
}

TEST_F(ConversionPass, SourceGoneSinceAnalysisFailsWithTheReadersError) {
    test::writeFile(dir / "take.wav", test::stereoWav(100));
    auto job = std::make_unique<AudioFile>((dir / "take.wav").string(), false, false);
    PassSettings pass;
    static_cast<JobSettings&>(pass) = settingsInto("-no");
    pass.passLock = &analyseLock;
    AnalyseFileThread(*job, pass);
    // The source is deleted between the passes, so processing must reopen it and fails with the
    // reader's open error.
    std::filesystem::remove(dir / "take.wav");
    pass.passLock = &processLock;
    ProcessFileThread(*job, pass);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->rowTexts().stateTableText, "Cannot open file. ");
}

TEST_F(ConversionPass, MetricsFollowTheProcessingOrder) {
    // Four seconds: long enough for every loudness block. Hi-Res as the second enhancement brings the
    // mid-enhancement report; with the adjustment on, clip management must see the adjusted samples.
    test::writeFile(dir / "take.wav", test::stereoWav(4 * 44100));
    JobSettings settings = settingsInto("-m");
    settings.filterType_2 = kFlagHiRes;
    settings.calculateSrcR128 = true;
    settings.calculateDstR128 = true;
    settings.adjustDstR128Level = -30.0;
    for (const bool adjust : {false, true}) {
        SCOPED_TRACE(adjust ? "adjusted" : "measured only");
        settings.adjustDstR128 = adjust;
        // Lines before this index belong to the earlier run; at() searches only from here on.
        const std::size_t firstLine = capture.lines().size();
        auto job = convert("take.wav", settings);
        ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
        EXPECT_EQ(job->rowTexts().stateTableText,
                  adjust ? "Loudness adjusted to -30.0 LUFS. Complete." : "Complete.");
        // Keeps the lines that start with "----", the section headings of a report.
        auto headings = [](const std::vector<std::string>& report) {
            std::vector<std::string> found;
            std::copy_if(report.begin(), report.end(), std::back_inserter(found),
                         [](const std::string& line) { return line.rfind("----", 0) == 0; });
            return found;
        };
        const std::vector<std::string> loudnessThenLevels = {"---- R128 Metrics ----",
                                                             "---- Quenvar Metrics ----"};
        EXPECT_EQ(job->srcMetrics.front(), "Time = 00:04");
        EXPECT_EQ(headings(job->srcMetrics), loudnessThenLevels);
        EXPECT_EQ(job->midMetrics.front(), "Time = 00:04");
        EXPECT_EQ(headings(job->midMetrics), std::vector<std::string>{"---- Quenvar Metrics ----"});
        EXPECT_EQ(job->dstMetrics.front(), "Enhancement = None + Hi-Res");
        EXPECT_EQ(headings(job->dstMetrics), loudnessThenLevels);
        const bool adjustLine =
            std::any_of(job->dstMetrics.begin(), job->dstMetrics.end(),
                        [](const std::string& l) { return l.rfind("Adjust loudness from ", 0) == 0; });
        EXPECT_EQ(adjustLine, adjust);
        ASSERT_TRUE(job->dstLoudnessValue && job->srcLoudnessValue);
        // With adjustment the output must land within 0.5 of -30 LUFS; without it, within 0.5 of
        // the source loudness.
        EXPECT_NEAR(*job->dstLoudnessValue, adjust ? -30.0 : *job->srcLoudnessValue, 0.5);

        const std::vector<std::string> lines = capture.lines();
        auto at = [&](const std::string& line) {
            const auto it =
                std::find(lines.begin() + static_cast<std::ptrdiff_t>(firstLine), lines.end(), line);
            EXPECT_NE(it, lines.end()) << line;
            return it - lines.begin();
        };
        const auto sourceLoudness = at("<Info> Analysing the source audio R128 metrics");
        const auto sourceLevels = at("<Info> Analysing the source audio Quenvar metrics");
        const auto upsampling = at("<Info>  Hi-Res upconversion to 88200.0 Hz");
        const auto midLevels = at("<Info> Analysing the mid-enhancement audio Quenvar metrics");
        const auto destinationLoudness = at("<Info> Analysing the destination audio R128 metrics");
        const auto clipManagement = at("<Info> Perform clip management");
        const auto destinationLevels = at("<Info> Analysing the destination audio Quenvar metrics");
        // Required order: source loudness, source levels, upsampling, mid levels. Destination
        // loudness comes before clip management only when adjusting, and destination levels come
        // last.
        EXPECT_LT(sourceLoudness, sourceLevels);
        EXPECT_LT(sourceLevels, upsampling);
        EXPECT_LT(upsampling, midLevels);
        EXPECT_LT(midLevels, std::min(destinationLoudness, clipManagement));
        EXPECT_EQ(destinationLoudness < clipManagement, adjust);
        EXPECT_GT(destinationLevels, std::max(destinationLoudness, clipManagement));
        std::filesystem::remove(job->rowTexts().destinationNameTableText);
    }
}

TEST_F(ConversionPass, A78CapturedAt33IsShortenedToThreeSevenths) {
    // Three and a half seconds play in one and a half. The speed change runs at the processing rate: after
    // the doubling that hi-res output or the LP distortion cancellation asks for, and on the halved frames of
    // a 192 kHz source, whose rate is then restored.
    const struct {
        std::uint32_t rate;
        bool doubled;
        double outRate;
        std::uint32_t outFrames;
    } cases[] = {{44100, false, 44100.0, 154350 * 3 / 7},
                 {44100, true, 88200.0, 2 * 154350 * 3 / 7},
                 {192000, false, 192000.0, 2 * (672000 / 2 * 3 / 7)}};
    // 7 × 44100 / 2 = 154350 frames (3.5 s), times 3/7, gives 66150 frames (1.5 s); doubling first
    // gives 132300 at 88200 Hz. A 192 kHz source has 672000 frames, which are halved to 336000,
    // shortened to 144000 and doubled back to 288000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outRate);
        test::writeFile(dir / "78.wav", test::stereoWav(7 * c.rate / 2, c.rate, 24));
        JobSettings settings = settingsInto("-pf");
        settings.filterType_1 = flagsOf({"PF"});
        // Capture speed 3 is the case in the test name; capturePlan gives it the factor 7.
        settings.captureSpeed = 3;
        settings.hiResType = c.doubled ? 1 : 0;
        // The doubled case asks for doubling twice over: hi-res output and LP distortion
        // cancellation.
        settings.useLpDistortionCancel = c.doubled;
        auto job = convert("78.wav", settings);
        ASSERT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
        EXPECT_EQ(job->rowTexts().durationTableText, "00:03 > 00:01");
        EXPECT_TRUE(capture.contains("<Info>  Wind-up processing"));
        auto out = readBack(job->rowTexts().destinationNameTableText);
        EXPECT_EQ(out->srcFrameRate, c.outRate);
        EXPECT_EQ(out->srcFrames, c.outFrames);
        std::filesystem::remove(job->rowTexts().destinationNameTableText);
    }
}

// True when any captured line reports where whole-file buffers were spilled.
bool loggedSpill(const test::LogCapture& capture) {
    const std::vector<std::string> lines = capture.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("whole-file buffers go to") != std::string::npos;
    });
}

// Buffers spilled to disk hold what memory would: with a budget so small that every buffer spills, each
// family of enhancement writes the same samples as with one so large that none does.
TEST_F(ConversionPass, BuffersSpilledBeyondTheBudgetGiveTheSameFile) {
    test::writeFile(dir / "take.wav", test::stereoWav(30000, 44100, 24));
    // CD4 runs on a 96 kHz source; every other code uses the 44.1 kHz one.
    test::writeFile(dir / "take96.wav", test::stereoWav(30000, 96000, 24));
    struct Case {
        const char* code;
        const char* source;
    } cases[] = {{"NO", "take.wav"}, {"PA1", "take.wav"},  {"TA", "take.wav"},    {"HUMB", "take.wav"},
                 {"MV", "take.wav"}, {"OV51", "take.wav"}, {"CD4", "take96.wav"}, {"KO", "take.wav"}};
    for (const Case& c : cases) {
        std::vector<ByteBuffer> outputs;
        // A 1 MB budget makes buffers spill and 65536 MB does not; the budget is in the suffix, so
        // the two runs write separate files.
        for (const std::int32_t budgetMB : {1, 1 << 16}) {
            JobSettings settings = settingsInto("-" + std::to_string(budgetMB));
            settings.filterType_1 = findEnhancementByCode(c.code)->flag;
            settings.ditherType = 2;
            settings.memoryBudgetMB = budgetMB;
            test::LogCapture spilled;
            auto job = convert(c.source, settings);
            ASSERT_EQ(job->state, kStateConverted) << c.code << ": " << job->rowTexts().stateTableText;
            EXPECT_EQ(loggedSpill(spilled), budgetMB == 1) << c.code;
            // The samples: a tag of the output carries the second it was written.
            outputs.push_back(readBack(job->rowTexts().destinationNameTableText)->srcAudioData);
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]) << c.code;
    }
}

// A job beyond its budget with nowhere on disk to spill fails before reading its source, with the reason in
// its row, and writes nothing.
TEST_F(ConversionPass, AJobThatCanNeitherFitNorSpillFailsAtOnceWithTheReason) {
    const std::filesystem::path memoryFolder = "/dev/shm";
    // The test needs a folder where spillSpace returns no value; it uses /dev/shm when that folder
    // exists and gives that result, and skips otherwise.
    if (!std::filesystem::is_directory(memoryFolder) || spillSpace(memoryFolder).has_value()) {
        GTEST_SKIP() << "no memory file system at /dev/shm";
    }
    // The process id keeps separate runs of the test apart.
    const std::filesystem::path out = memoryFolder / ("aurelith-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(out);
    test::writeFile(dir / "take.wav", test::stereoWav(30000));
    // TMPDIR is saved and then pointed at the same folder, so neither the temporary folder nor the
    // destination can take spilled buffers.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string kept = tmpdir != nullptr ? tmpdir : "";
    ::setenv("TMPDIR", memoryFolder.c_str(), 1);
    JobSettings settings = settingsInto("-no");
    settings.destinationPath = out.string();
    settings.memoryBudgetMB = 1;
    auto job = convert("take.wav", settings);
    // TMPDIR is restored, or unset if it had no value, before any check, so later tests see the
    // environment as it was.
    tmpdir != nullptr ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
    // Emptiness is recorded before the folder is removed, because the cleanup would erase the
    // evidence.
    const bool nothingWritten = std::filesystem::is_empty(out);
    std::filesystem::remove_all(out);
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->error, kErrorMemoryAllocation);
    EXPECT_EQ(
        job->rowTexts().stateTableText,
        "Memory allocation error. Working space beyond the memory budget needs a folder on disk: neither the "
        "temporary folder nor the destination can hold an unlinked file.");
    EXPECT_TRUE(nothingWritten);
    // No source samples were loaded, so the failure came before the source was read.
    EXPECT_TRUE(job->srcAudioData.empty());
}

} // namespace
} // namespace aurelith
