#pragma once
// The command line's stand-in for the main window: the same queue controller, preference store and
// passes the window uses, with rows reported as text instead of drawn. The run's own choices live in an
// overlay over the user's preferences, so they apply to this run only unless saved.

#include "app/notification_center.h"
#include "app/overlay_preference_store.h"
#include "app/pass_launcher.h"
#include "app/run_loop_dispatcher.h"
#include "app/table_view_controller.h"
#include "cli/progress_display.h"
#include "gui/qsettings_preference_store.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace aurelith {

/// The signals that cancel a run as Ctrl-C does: the terminal's interrupt, a polite kill, a closed terminal.
inline constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

/// How a session reads its preferences, shows its progress and answers the clipping question.
struct CliSessionOptions {
    /// Preference values for this run only, in place before the controller reads the preferences.
    std::vector<std::pair<std::string, PreferenceValue>> settings;
    /// The user's preferences file; empty for the usual one in the user's configuration folder.
    std::filesystem::path preferencesFile;
    /// Live progress lines on standard error (a terminal) instead of one plain line per state change.
    bool liveProgress = false;
    /// Answers the clipping question; when empty the default button (Attenuate) answers and says so.
    std::function<ClipAnswer(const std::string& informativeText)> answerClipping;
    /// Called on the main thread once for each row as it ends: converted, failed, or failed at analysis;
    /// when convertAll returns, also for the rows it did not convert (a cancelled run).
    std::function<void(const AudioFile&)> rowEnded;
};

class CliSession final : public MainWindowView {
public:
    /// Opens the user's preferences under the run's own values and starts the controller as the window
    /// would at start-up.
    explicit CliSession(CliSessionOptions options = {});
    ~CliSession() override;

    /// The queue controller, whose selections the command line chooses as the window's lists would.
    TableViewController& controller() { return *controller_; }

    /// Makes the values of this run the user's stored preferences; false when they cannot be written.
    bool savePreferences();

    /// The file the user's preferences live in.
    std::filesystem::path preferencesFile() const { return userStore_->fileName(); }

    /// Adds a file as if dropped on the window and says on standard error why, when it is refused or cannot
    /// be read. A refused file still gets a failed row, but one already given is left out.
    void addFile(const std::string& path);

    /// Processes the main thread's work until every row has finished its analysis.
    void waitForAnalyses();

    /// Presses Convert once, unless Ctrl-C (or SIGTERM or SIGHUP) cancelled the run, and processes the main
    /// thread's work until every row has finished.
    void convertAll();

    /// Every row: those the queue took, then those it refused, in the order they were given.
    const std::vector<std::shared_ptr<AudioFile>>& rows() const { return rows_; }

    void reloadTable() override;
    bool isRowSelected(std::size_t) const override { return true; }
    std::optional<std::size_t> clickedRow() const override { return std::nullopt; }
    void endEditing() override {}
    void beep() override {}
    void showDropPrompt(const std::string&) override {}
    void hideDropPrompt() override {}
    void setConvertEnabled(bool) override {}
    void setDestinationFolderEnabled(bool) override {}
    bool showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                 const std::string& suppressionTitle) override;
    ClipAnswer showClippingWarning(const std::string& informativeText) override;
    void showStatusText(const std::string& text) override { statusText_ = text; }

private:
    void runUntil(const std::function<bool()>& done);
    void reportEndedRows(bool all);

    CliSessionOptions options_;
    std::unique_ptr<QSettingsPreferenceStore> userStore_;
    std::unique_ptr<OverlayPreferenceStore> store_;
    NotificationCenter center_;
    RunLoopDispatcher dispatcher_;
    ThreadPassLauncher launcher_;
    ProgressDisplay display_;
    std::unique_ptr<TableViewController> controller_;
    NotificationCenter::Token keepClipAnswer_ = 0;
    std::vector<std::shared_ptr<AudioFile>> rows_;
    std::set<const AudioFile*> endedRows_;
    std::string statusText_;
    std::array<struct sigaction, std::size(kCancelSignals)> previousActions_{};
    bool cancelled_ = false;
};

/// Prints the ten texts of a row, one labelled line each.
void printRow(std::FILE* out, const AudioFile& job);

/// Whether progress can be live lines: standard error is a terminal that can redraw them, and the log
/// (--verbose) does not go there too.
bool liveProgressWanted(bool verbose);

} // namespace aurelith
