/*
 * Tests ThreadPassLauncher with stub passes. The first test checks that an analysis pass runs on a
 * worker thread and receives its job and settings. The second checks that a conversion pass that
 * throws leaves its job failed, refreshes the host and logs the error instead of ending the
 * process. The analysis function is the first constructor argument and the conversion function the
 * second, and each test leaves the other empty. Promises carry results from the worker back to the
 * test thread.
 */
#include "app/pass_launcher.h"
#include "fake_window.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace aurelith {
namespace {

TEST(ThreadPassLauncher, RunsEachPassOnAWorkerWithItsSettings) {
    std::promise<std::pair<std::thread::id, std::string>> seen;
    ThreadPassLauncher launcher(
        [&](AudioFile& job, const PassSettings& settings) {
            seen.set_value(
                {std::this_thread::get_id(), job.inputFile + " " + settings.destinationFileSuffix});
        },
        {});
    auto job = std::make_shared<AudioFile>("/music/a.wav", false, false);
    PassSettings settings;
    settings.destinationFileSuffix = "-pa1";
    ASSERT_TRUE(launcher.startAnalysis(job, settings, std::make_shared<test::RecordingHost>()));
    // get() blocks until the worker has set the value, so the checks below cannot run before the
    // pass has finished.
    const auto [thread, text] = seen.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(text, "/music/a.wav -pa1");
}

TEST(ThreadPassLauncher, AnExceptionEndsTheJobAsFailedInsteadOfTheApplication) {
    test::LogCapture log;
    std::promise<void> thrown;
    ThreadPassLauncher launcher({}, [&](AudioFile&, const PassSettings&) {
        thrown.set_value();
        throw std::runtime_error("disk gone");
    });
    auto job = std::make_shared<AudioFile>("/music/a.wav", false, false);
    // The job starts as converting so that the move to kStateConversionFailed can be seen.
    job->state = kStateConverting;
    auto host = std::make_shared<test::RecordingHost>();
    ASSERT_TRUE(launcher.startConversion(job, PassSettings{}, host));
    thrown.get_future().wait();
    // The promise fires before the throw, and the failure is recorded after it, so the test waits
    // for the host refresh before checking the job.
    ASSERT_TRUE(test::eventually([&] { return host->refreshes > 0; }));
    EXPECT_EQ(job->state, kStateConversionFailed);
    EXPECT_EQ(job->error, kErrorUnknown);
    EXPECT_EQ(job->rowTexts().stateTableText, "Unknown error. ");
    EXPECT_TRUE(log.contains("<ERROR> Unexpected exception (disk gone) in runPass"));
}

} // namespace
} // namespace aurelith
