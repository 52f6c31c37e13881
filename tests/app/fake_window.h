#pragma once
// Stand-ins for the main window and the pass threads, for driving the queue controller in tests.

#include "app/main_window_view.h"
#include "app/memory_preference_store.h"
#include "app/notification_center.h"
#include "app/pass_launcher.h"
#include "app/popup_list.h"
#include "app/run_loop_dispatcher.h"
#include "app/table_view_controller.h"
#include "support/test_host.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace aurelith::test {

/// Records what the controller asked of the window; the test chooses the selection and dialog answers.
class FakeView : public MainWindowView {
public:
    void reloadTable() override { ++reloads; }
    bool isRowSelected(std::size_t row) const override { return selectedRows.count(row) != 0; }
    std::optional<std::size_t> clickedRow() const override { return std::nullopt; }
    void endEditing() override { ++endEditingCalls; }
    void beep() override { ++beeps; }
    void showDropPrompt(const std::string& text) override;
    void hideDropPrompt() override { promptVisible = false; }
    void setConvertEnabled(bool enabled) override { convertEnabled.push_back(enabled); }
    void setDestinationFolderEnabled(bool enabled) override { destinationFolderEnabled = enabled; }
    bool showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                 const std::string& suppressionTitle) override;
    ClipAnswer showClippingWarning(const std::string& informativeText) override;

    int reloads = 0;
    int beeps = 0;
    int endEditingCalls = 0;
    bool promptVisible = false;
    std::string promptText;
    std::vector<bool> convertEnabled;
    std::optional<bool> destinationFolderEnabled;
    std::set<std::size_t> selectedRows;
    bool tickSuppression = false;
    std::vector<std::string> warnings;
    ClipAnswer clipAnswer;
    std::vector<std::string> clipQuestions;
};

/// Records the passes the controller starts without running them.
class FakeLauncher : public PassLauncher {
public:
    struct Start {
        std::shared_ptr<AudioFile> job;
        PassSettings settings;
        std::shared_ptr<JobHost> host;
    };

    bool startAnalysis(std::shared_ptr<AudioFile> job, PassSettings settings,
                       std::shared_ptr<JobHost> host) override;
    bool startConversion(std::shared_ptr<AudioFile> job, PassSettings settings,
                         std::shared_ptr<JobHost> host) override;

    bool threadsAvailable = true;
    std::vector<Start> analyses;
    std::vector<Start> conversions;
};

/// A queue controller with a memory store, a run loop, a fake window and a fake launcher.
struct ControllerHarness {
    LogCapture log;
    MemoryPreferenceStore store;
    NotificationCenter center;
    RunLoopDispatcher dispatcher;
    FakeLauncher launcher;
    FakeView view;
    std::unique_ptr<TableViewController> controller;

    /// Creates the controller over the store as the test prepared it and runs its start-up.
    TableViewController& start();
};

/// The titles of the visible items, "--" for a divider.
std::vector<std::string> visibleTitles(const PopUpList& list);

/// Selects the item with tag, failing the test when there is none.
void choose(PopUpList& list, std::uint64_t tag);

/// Polls condition until it holds or timeout passes; returns whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

} // namespace aurelith::test
