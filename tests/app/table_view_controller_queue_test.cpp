#include "app/notification_names.h"
#include "fake_window.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// Fixture around a ControllerHarness. The harness supplies the controller along with fake view,
// launcher, notification center, dispatcher, store and log. SetUp starts the harness before each
// test. folder is declared before h, so the harness is destroyed first while the folder still
// exists.
class ControllerQueue : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    TableViewController& c() { return *h.controller; }

    // Posts the notification a drop would send, with the path under "filename".
    void drop(const std::string& path) { h.center.post(kDropViewAddFileMsg, {{"filename", path}}); }

    // Adds one row per state, with the error word given; the rows live in a real folder, since Convert checks
    // that their destination can be written.
    void addRows(std::initializer_list<std::pair<std::int32_t, std::int32_t>> statesAndErrors) {
        // Paths are named row0.wav, row1.wav and so on by position in the list, inside the
        // temporary folder.
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < statesAndErrors.size(); ++i) {
            paths.push_back(folder / ("row" + std::to_string(i) + ".wav"));
        }
        c().addSelectedSourceFiles(paths);
        // New rows are appended, so the first of them sits at the queue size minus their count.
        std::size_t row = c().queue().size() - statesAndErrors.size();
        for (const auto& [state, error] : statesAndErrors) {
            c().queue()[row]->state = state;
            c().queue()[row]->error = error;
            ++row;
        }
    }

    // Reads the source name cell of every row, as the table would show it.
    std::vector<std::string> queuedNames() {
        std::vector<std::string> names;
        for (std::size_t row = 0; row < c().numberOfRowsInTableView(); ++row) {
            names.push_back(c().objectValueForTableColumn("sourceNameTableText", row));
        }
        return names;
    }

    test::TempDir folder;
    test::ControllerHarness h;
};

TEST_F(ControllerQueue, DroppedFilesAreAcceptedByExtensionInAnyCase) {
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/music/side a.Flac", true}, {"/music/b.AIFC", true}, {"/music/c.aif", true},
        {"/music/d.wav", true},       {"/music/e.mp3", false}, {"/music/f", false},
    };
    // An accepted extension adds one row; a rejected one adds a beep and a warning instead.
    // ".Flac" and ".AIFC" show that case is ignored, and a path with no extension is rejected.
    for (const auto& k : cases) {
        const std::size_t rows = c().queue().size();
        const int beeps = h.view.beeps;
        drop(k.path);
        EXPECT_EQ(c().queue().size(), rows + (k.accepted ? 1 : 0)) << k.path;
        EXPECT_EQ(h.view.beeps, beeps + (k.accepted ? 0 : 1)) << k.path;
        EXPECT_EQ(h.log.contains(std::string("<WARNING> Cannot add '") + k.path + "' to the table view"),
                  !k.accepted);
    }
    EXPECT_FALSE(h.view.promptVisible);
    // The four accepted files each start one analysis.
    ASSERT_EQ(h.launcher.analyses.size(), 4u);
    EXPECT_EQ(h.launcher.analyses[0].job->inputFile, "/music/side a.Flac");
    EXPECT_EQ(h.launcher.analyses[0].job->rowTexts().fileTypeTableText, "FLAC audio");
}

TEST_F(ControllerQueue, OpenPanelFilesAreAppendedInOrderWithOneReload) {
    const int reloads = h.view.reloads;
    c().addSelectedSourceFiles({"/music/one.wav", "/music/two.aiff", "/music/three.flac"});
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"one", "two", "three"}));
    // Three files cause only one reload of the table.
    EXPECT_EQ(h.view.reloads, reloads + 1);
    ASSERT_EQ(h.launcher.analyses.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(h.launcher.analyses[i].job, c().queue()[i]);
        // Each pass's settings point at the same host that was handed to the launcher.
        EXPECT_EQ(h.launcher.analyses[i].settings.host, h.launcher.analyses[i].host.get());
    }
    // All analyses share one pass lock.
    EXPECT_EQ(h.launcher.analyses[0].settings.passLock, h.launcher.analyses[1].settings.passLock);
}

TEST_F(ControllerQueue, ConvertTwiceConvertsEachReadyRowOnce) {
    addRows({{kStateAnalysed, 0},
             {kStateAnalysed, kErrorUnsupportedFrameRate},
             {kStateAnalysing, 0},
             {kStateAnalysed, 0},
             {kStateConverted, 0},
             {kStateConversionFailed, 0},
             {kStateAdded, 0}});
    // Only rows 0 and 3 are analysed without error. The others have an error, are still analysing,
    // or are converted, failed or only added.
    c().processQueue(ActionSender::convertButton);
    ASSERT_EQ(h.launcher.conversions.size(), 2u);
    EXPECT_EQ(h.launcher.conversions[0].job, c().queue()[0]);
    EXPECT_EQ(h.launcher.conversions[1].job, c().queue()[3]);
    // Started rows move to kStateQueued, so a second press finds nothing left to convert.
    EXPECT_EQ(c().queue()[0]->state, kStateQueued);
    EXPECT_EQ(c().queue()[3]->state, kStateQueued);
    EXPECT_EQ(c().queue()[2]->state, kStateAnalysing);
    // Conversions use a different pass lock from the analyses.
    EXPECT_NE(h.launcher.conversions[0].settings.passLock, h.launcher.analyses[0].settings.passLock);
    EXPECT_EQ(h.view.beeps, 0);
    // The Convert button is disabled and then enabled again.
    EXPECT_EQ(h.view.convertEnabled, (std::vector<bool>{false, true}));

    c().processQueue(ActionSender::convertButton);
    EXPECT_EQ(h.launcher.conversions.size(), 2u);
    // The second press finds no ready row and beeps instead.
    EXPECT_EQ(h.view.beeps, 1);
}

TEST_F(ControllerQueue, ConvertTakesTheSelectionsOfTheMomentItIsPressed) {
    addRows({{kStateAnalysed, 0}});
    // Picks tag 16 in the output format popup; updateOutputFormatType reads it before Convert is
    // pressed.
    test::choose(c().controls().outputFormatPopup, 16);
    c().updateOutputFormatType();
    c().processQueue(ActionSender::convertButton);
    ASSERT_EQ(h.launcher.conversions.size(), 1u);
    EXPECT_EQ(h.launcher.analyses[0].settings.outputFormatType, 1);
    // The analysis kept the format in force when it started, while the conversion gets the new
    // one.
    EXPECT_EQ(h.launcher.conversions[0].settings.outputFormatType, 16);
}

TEST_F(ControllerQueue, ConvertTargetsFollowTheSender) {
    addRows({{kStateAnalysed, 0}, {kStateAnalysed, 0}, {kStateAnalysed, 0}});
    c().queue()[2]->contextAction = 0x1C;
    c().queue()[1]->contextAction = 0x04;
    // With the context-menu sender, the rows come from the stored contextAction values: row 2's
    // 0x1C is converted and row 1's 0x04 is not.
    c().processQueue(ActionSender::contextMenuItem);
    ASSERT_EQ(h.launcher.conversions.size(), 1u);
    EXPECT_EQ(h.launcher.conversions[0].job, c().queue()[2]);

    h.view.selectedRows = {1};
    // With the other sender, the selection decides, so only row 1 is converted.
    c().processQueue(ActionSender::other);
    ASSERT_EQ(h.launcher.conversions.size(), 2u);
    EXPECT_EQ(h.launcher.conversions[1].job, c().queue()[1]);
    EXPECT_EQ(c().queue()[0]->state, kStateAnalysed);
}

TEST_F(ControllerQueue, NothingToConvertBeeps) {
    c().processQueue(ActionSender::convertButton);
    EXPECT_EQ(h.view.beeps, 1);
    EXPECT_EQ(h.view.convertEnabled, (std::vector<bool>{false, true}));
}

TEST_F(ControllerQueue, ARowWhoseWorkerCannotStartIsNotLeftBusy) {
    // The fake launcher refuses to start any pass.
    h.launcher.threadsAvailable = false;
    drop("/music/a.wav");
    const AudioFile& job = *c().queue()[0];
    // The row goes back to analysed with an unknown error instead of staying analysing.
    EXPECT_EQ(job.state, kStateAnalysed);
    EXPECT_EQ(job.rowTexts().stateTableText, "Unknown error. ");
    EXPECT_TRUE(h.log.contains("<ERROR> Could not start the analysis thread in analyseAudioFile"));

    addRows({{kStateAnalysed, 0}});
    c().processQueue(ActionSender::convertButton);
    // The row stays analysed and is not left queued.
    EXPECT_EQ(c().queue()[1]->state, kStateAnalysed);
    EXPECT_TRUE(h.log.contains("<ERROR> Could not start the conversion thread in processQueue"));
}

TEST_F(ControllerQueue, DeletingKeepsBusyRowsWithOneWarningEachAndOneBeep) {
    addRows({{kStateAdded, 0},
             {kStateAnalysing, 0},
             {kStateAnalysed, 0},
             {kStateConverting, 0},
             {kStateConverted, 0},
             {kStateConversionFailed, 0},
             {kStateQueued, 0}});
    h.view.selectedRows = {0, 1, 2, 3, 4, 5, 6};
    const int reloads = h.view.reloads;
    c().remove(ActionSender::other);
    // The analysing, converting and queued rows (1, 3 and 6) are kept; all others are removed.
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"row1", "row3", "row6"}));
    const std::vector<std::string> lines = h.log.lines();
    // The warnings are the last three log lines and name the kept rows from the bottom up, so
    // deletion walks the rows from last to first.
    const std::vector<std::string> warnings(lines.end() - 3, lines.end());
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"<WARNING> Cannot remove row 6", "<WARNING> Cannot remove row 3",
                                        "<WARNING> Cannot remove row 1"}));
    EXPECT_EQ(h.view.beeps, 1);
    // Editing ends once before the rows go, and the table reloads once afterwards.
    EXPECT_EQ(h.view.endEditingCalls, 1);
    EXPECT_EQ(h.view.reloads, reloads + 1);
    EXPECT_FALSE(h.view.promptVisible);
}

TEST_F(ControllerQueue, DeletingTheLastRowsBringsThePromptBack) {
    addRows({{kStateAnalysed, 0}, {kStateConverted, 0}, {kStateConversionFailed, 0}});
    // With the context-menu sender, only the row carrying a contextAction value is removed.
    c().queue()[1]->contextAction = 0x0F;
    c().remove(ActionSender::contextMenuItem);
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"row0", "row2"}));
    EXPECT_FALSE(h.view.promptVisible);

    c().removeAll();
    EXPECT_TRUE(c().queue().empty());
    // The prompt returns once the queue is empty.
    EXPECT_TRUE(h.view.promptVisible);
    EXPECT_EQ(h.view.beeps, 0);
}

TEST_F(ControllerQueue, TableCellsShowTheJobsTexts) {
    addRows({{kStateAnalysed, 0}});
    c().queue()[0]->setText(&RowTexts::durationTableText, "02:00");
    EXPECT_EQ(c().objectValueForTableColumn("durationTableText", 0), "02:00");
    // An analysed row with no error shows "--" in its state cell.
    EXPECT_EQ(c().objectValueForTableColumn("stateTableText", 0), "--");
    // An unknown column or a row past the end gives an empty cell.
    EXPECT_EQ(c().objectValueForTableColumn("noSuchColumn", 0), "");
    EXPECT_EQ(c().objectValueForTableColumn("durationTableText", 1), "");
}

TEST_F(ControllerQueue, DisplayOptionsRenameEveryRowAtOnce) {
    c().addSelectedSourceFiles({"/music/one.wav", "/vinyl/two.flac"});
    const int reloads = h.view.reloads;
    // The notification switches on full path and extension, renames every row in one reload, and
    // stores ShowFullPath.
    h.center.post(kSettingsUpdateDestinationTableText,
                  {{"showFileExt", std::int64_t{1}}, {"showFullPath", std::int64_t{1}}});
    EXPECT_EQ(queuedNames(), (std::vector<std::string>{"/music/one.wav", "/vinyl/two.flac"}));
    EXPECT_EQ(h.view.reloads, reloads + 1);
    EXPECT_EQ(h.store.readString("ShowFullPath"), "YES");

    c().addSelectedSourceFiles({"/music/three.aif"});
    // Rows added later use the same display options.
    EXPECT_EQ(c().objectValueForTableColumn("sourceNameTableText", 2), "/music/three.aif");
}

TEST_F(ControllerQueue, RefreshesFromWorkersMergeUntilTheMainThreadRedraws) {
    drop("/music/a.wav");
    const auto& start = h.launcher.analyses.at(0);
    const int reloads = h.view.reloads;
    // Five refreshes from a worker merge into one task for the main thread.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            start.host->postRefresh(*start.job);
        }
    });
    worker.join();
    EXPECT_EQ(h.dispatcher.processPending(), 1u);
    EXPECT_EQ(h.view.reloads, reloads + 1);
    // After the redraw, a new refresh queues a fresh task.
    start.host->postRefresh(*start.job);
    EXPECT_EQ(h.dispatcher.processPending(), 1u);
    EXPECT_EQ(h.view.reloads, reloads + 2);
}

TEST_F(ControllerQueue, AlreadyProcessedWarningRunsOnTheMainThreadAndCanBeSilenced) {
    drop("/music/a.wav");
    const auto& start = h.launcher.analyses.at(0);
    // The fake view ticks "Do not show this warning again" when the warning is shown.
    h.view.tickSuppression = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        start.host->showFileAlreadyProcessedWarning("Phonograph EQ A1 (RIAA) + MORAVELL");
        done = true;
    });
    // The worker stays blocked until the main thread shows the warning, and runUntil runs that
    // task.
    ASSERT_TRUE(h.dispatcher.runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    worker.join();
    EXPECT_EQ(h.view.warnings,
              std::vector<std::string>{"Warning | This source file has already been processed with "
                                       "Phonograph EQ A1 (RIAA) + MORAVELL. | Do not show this "
                                       "warning again"});
    EXPECT_EQ(h.view.beeps, 1);
    // The silenced warning is stored as NO, and both the host and the controller's preferences
    // read it back.
    EXPECT_EQ(h.store.readString("WarnPreprocess"), "NO");
    EXPECT_EQ(start.host->readPreference("WarnPreprocess"), "NO");
    EXPECT_FALSE(c().preferences().warnPreprocess);
}

TEST_F(ControllerQueue, ClippingQuestionRunsOnTheMainThreadAndAlwaysClampIsStored) {
    drop("/music/a.wav");
    const auto& start = h.launcher.analyses.at(0);
    // The fake view answers Clamp with the "always" flag set.
    h.view.clipAnswer = {ClipChoice::Clamp, true};
    ClipAnswer answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The percentages and gains appear in the question with two decimals.
        answer = start.host->showClippingGainWarning(1.5, 3.25, 2.0);
        done = true;
    });
    ASSERT_TRUE(h.dispatcher.runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    worker.join();
    EXPECT_EQ(answer.choice, ClipChoice::Clamp);
    EXPECT_EQ(
        h.view.clipQuestions,
        std::vector<std::string>{
            "Note that 1.50% of audio samples need to be clamped. The worst case clipping gain is 3.25dB, "
            "which exceeds your 2.00dB threshold. You should probably choose to attenuate the entire "
            "track. However, if you wish to retain the power of the audio track, you may choose only to "
            "clamp any out-of-range samples."});
    EXPECT_EQ(h.view.beeps, 1);
    // The "always" answer is stored as ClipManagement "2" and also reaches the controller's
    // preferences.
    EXPECT_EQ(h.store.readString("ClipManagement"), "2");
    EXPECT_EQ(c().preferences().clipManagement, 2u);
}

TEST_F(ControllerQueue, PassesThatOutliveTheControllerNoLongerReachTheWindow) {
    drop("/music/a.wav");
    // Copied, so the host and settings stay alive after the controller is reset.
    const test::FakeLauncher::Start start = h.launcher.analyses.at(0);
    const int reloads = h.view.reloads;
    start.host->postRefresh(*start.job);
    // One refresh is already queued when the controller goes away.
    h.controller.reset();
    start.host->postRefresh(*start.job);
    start.host->showFileAlreadyProcessedWarning("MORAVELL");
    // Both the queued and the later tasks run, but none reaches the view.
    h.dispatcher.processPending();
    EXPECT_EQ(h.view.reloads, reloads);
    EXPECT_TRUE(h.view.warnings.empty());
    // The pass lock lives as long as the pass.
    std::lock_guard lock(*start.settings.passLock);
}

} // namespace
} // namespace aurelith
