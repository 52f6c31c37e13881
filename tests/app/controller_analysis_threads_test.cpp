/*
 * Runs four real analyses through the controller with a threaded launcher and checks three things.
 * Files added together must be analysed one at a time, each must end analysed without error, and
 * the table must show each file's state, duration and channels. A log observer spots overlap: when
 * one analysis announces its file, any earlier announced job not yet analysed is counted as an
 * overlap. A shared mutex guards the maps, the counters and the job states the observer reads.
 */
#include "app/memory_preference_store.h"
#include "app/pass_launcher.h"
#include "app/run_loop_dispatcher.h"
#include "app/table_view_controller.h"
#include "core/log.h"
#include "fake_window.h"
#include "pipeline/analysis_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

namespace aurelith {
namespace {

TEST(ControllerAnalysisThreads, FilesAddedTogetherAreAnalysedOneAtATimeOnWorkers) {
    test::LogCapture log;
    test::TempDir dir;
    std::vector<std::string> paths;
    for (std::uint32_t seconds = 1; seconds <= 4; ++seconds) {
        const auto path = dir / ("take" + std::to_string(seconds) + ".wav");
        // 44100 * seconds gives files of one to four seconds, which the durations 00:01 to 00:04
        // checked below rely on.
        test::writeFile(path, test::stereoWav(44100 * seconds));
        paths.push_back(path.string());
    }

    // An analysis holds the lock from before its first log line to after it sets state 4. So when one
    // announces its file, every analysis that announced earlier must have reached state 4.
    std::mutex mutex;
    // The launcher fills this before each analysis starts, so the observer can turn a logged path
    // into its job.
    std::map<std::string, const AudioFile*> jobsByPath;
    std::set<const AudioFile*> announced;
    int overlaps = 0;
    int finished = 0;
    // rfind(prefix, 0) only matches at position 0, so only lines that start with the prefix are
    // handled.
    const int observer = addLogObserver([&](std::string_view line) {
        constexpr std::string_view prefix = "<Info> Analysing audio file: ";
        if (line.rfind(prefix, 0) != 0) {
            return;
        }
        std::lock_guard lock(mutex);
        for (const AudioFile* earlier : announced) {
            overlaps += earlier->state != kStateAnalysed ? 1 : 0;
        }
        // A path that no worker has registered yet is ignored, so it cannot be counted later.
        const auto it = jobsByPath.find(std::string(line.substr(prefix.size())));
        if (it != jobsByPath.end()) {
            announced.insert(it->second);
        }
    });
    // Wraps the real analysis: the job is registered before it runs, and the finish count goes up
    // only after it has returned.
    ThreadPassLauncher launcher(
        [&](AudioFile& job, const PassSettings& settings) {
            {
                std::lock_guard lock(mutex);
                jobsByPath[job.inputFile] = &job;
            }
            AnalyseFileThread(job, settings);
            std::lock_guard lock(mutex);
            ++finished;
        },
        {});

    MemoryPreferenceStore store;
    NotificationCenter center;
    RunLoopDispatcher dispatcher;
    test::FakeView view;
    TableViewController controller(store, center, dispatcher, launcher, view);
    controller.windowDidLoad();
    // Reloads are counted from after start-up, so only refreshes caused by the analyses are
    // compared below.
    const int reloads = view.reloads;
    controller.addSelectedSourceFiles(paths);
    // Runs the main-thread dispatcher, so results posted by the workers are handled, until all
    // four analyses have finished or 60 seconds pass.
    const bool ended = dispatcher.runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return finished == 4;
        },
        std::chrono::seconds(60));
    // The observer is removed before the ASSERT, because a failing ASSERT returns and destroys the
    // locals the observer captures.
    removeLogObserver(observer);
    ASSERT_TRUE(ended);
    // Handles anything the workers posted after the last check of the condition.
    dispatcher.processPending();

    std::lock_guard lock(mutex);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(announced.size(), 4u);
    for (std::size_t row = 0; row < 4; ++row) {
        const AudioFile& job = *controller.queue()[row];
        EXPECT_EQ(job.state, kStateAnalysed) << row;
        EXPECT_EQ(job.error, 0) << row;
        EXPECT_EQ(controller.objectValueForTableColumn("stateTableText", row).rfind("Ready to convert. ", 0),
                  0u);
        EXPECT_EQ(controller.objectValueForTableColumn("durationTableText", row),
                  "00:0" + std::to_string(row + 1));
        EXPECT_EQ(controller.objectValueForTableColumn("channelsTableText", row), "2");
    }
    // Their texts reached the table through refreshes on the main thread.
    EXPECT_GT(view.reloads, reloads + 1);
}

} // namespace
} // namespace aurelith
