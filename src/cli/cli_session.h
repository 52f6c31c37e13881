#pragma once
// The command line's stand-in for the main window: the same queue controller, preference store and
// passes the window uses, with rows reported as text instead of drawn.

#include "app/notification_center.h"
#include "app/pass_launcher.h"
#include "app/run_loop_dispatcher.h"
#include "app/table_view_controller.h"
#include "gui/qsettings_preference_store.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace aurelith {

class CliSession final : public MainWindowView {
public:
    /// Opens the user's preference store and starts the controller as the window would at start-up.
    CliSession();
    ~CliSession() override;

    /// Adds a file as if dropped on the window; a file the queue refuses still gets a failed row.
    void addFile(const std::string& path);

    /// Processes the main thread's work until every row has finished its analysis.
    void waitForAnalyses();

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

private:
    QSettingsPreferenceStore store_;
    NotificationCenter center_;
    RunLoopDispatcher dispatcher_;
    ThreadPassLauncher launcher_;
    std::unique_ptr<TableViewController> controller_;
    std::vector<std::shared_ptr<AudioFile>> rows_;
    std::map<const AudioFile*, std::string> shownStates_;
};

/// Prints the ten texts of a row, one labelled line each.
void printRow(std::FILE* out, const AudioFile& job);

} // namespace aurelith
