/*
 * Implements the recording test doubles and helpers declared in fake_window.h. The view records
 * prompts, warnings and clipping questions and returns the answers the test preset. The launcher
 * records each started pass instead of running it. The harness builds and starts a controller over
 * its members, and the free helpers list visible titles, select items by tag and poll a condition.
 */
#include "fake_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace aurelith::test {

void FakeView::showDropPrompt(const std::string& text) {
    promptVisible = true;
    promptText = text;
}

// The three texts are joined with " | " so a test can compare each warning as one string; the
// returned answer is whatever the test put in tickSuppression.
bool FakeView::showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                       const std::string& suppressionTitle) {
    warnings.push_back(message + " | " + informativeText + " | " + suppressionTitle);
    return tickSuppression;
}

ClipAnswer FakeView::showClippingWarning(const std::string& informativeText) {
    clipQuestions.push_back(informativeText);
    return clipAnswer;
}

bool FakeLauncher::startAnalysis(std::shared_ptr<AudioFile> job, PassSettings settings,
                                 std::shared_ptr<JobHost> host) {
    // With threadsAvailable cleared, both starts return false and record nothing, so tests can
    // drive a failed launch.
    if (!threadsAvailable) {
        return false;
    }
    analyses.push_back({std::move(job), std::move(settings), std::move(host)});
    return true;
}

bool FakeLauncher::startConversion(std::shared_ptr<AudioFile> job, PassSettings settings,
                                   std::shared_ptr<JobHost> host) {
    if (!threadsAvailable) {
        return false;
    }
    conversions.push_back({std::move(job), std::move(settings), std::move(host)});
    return true;
}

// The controller is built only when a test calls start, so the store can be filled first; a second
// call replaces the earlier controller.
TableViewController& ControllerHarness::start() {
    controller = std::make_unique<TableViewController>(store, center, dispatcher, launcher, view);
    controller->windowDidLoad();
    return *controller;
}

std::vector<std::string> visibleTitles(const PopUpList& list) {
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.item(i).hidden) {
            titles.push_back(list.item(i).divider ? "--" : list.item(i).title);
        }
    }
    return titles;
}

// An ASSERT in a void helper only leaves the helper, so the calling test carries on but is marked
// failed.
void choose(PopUpList& list, std::uint64_t tag) {
    ASSERT_TRUE(list.selectItemWithTag(tag)) << tag;
}

// The condition is checked before the deadline, so one that already holds returns true at once;
// after that it is polled every millisecond.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace aurelith::test
