#pragma once
// The controller of the main window and owner of the batch queue: it adds files as jobs, starts their
// analyses and conversions, deletes rows, serves the table, keeps the main window's selections
// consistent and mirrors and stores every preference.

#include "app/main_thread_dispatcher.h"
#include "app/main_window_view.h"
#include "app/notification_center.h"
#include "app/pass_launcher.h"
#include "app/popup_list.h"
#include "app/preference_mirrors.h"
#include "app/preference_store.h"
#include "job/audio_file.h"
#include "job/catalogue.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aurelith {

class ControllerJobHost;

/// Who asked for a row action: the toolbar's Convert button, an item of the table's context menu, or
/// anything else (a main-menu item), which acts on the selected rows.
enum class ActionSender { convertButton, contextMenuItem, other };

/// The selection lists and text fields of the main window, as the controller sees them.
struct MainWindowControls {
    PopUpList modePopup;
    PopUpList filterPopup_1;
    PopUpList filterPopup_2;
    PopUpList outputFormatPopup;
    PopUpList destinationFolderOptionPopup;
    std::string destinationLabel;
    std::string fileSuffixField_1;
    std::string fileSuffixField_2;
};

class TableViewController {
public:
    /// Registers every preference default and the notification observers. The collaborators must outlive
    /// the controller; the store and dispatcher also every pass it started.
    TableViewController(PreferenceStore& store, NotificationCenter& center, MainThreadDispatcher& dispatcher,
                        PassLauncher& launcher, MainWindowView& view);
    ~TableViewController();
    TableViewController(const TableViewController&) = delete;
    TableViewController& operator=(const TableViewController&) = delete;

    /// Start-up once the window exists: banner, stored preferences, suffix fields, prompt, validations.
    void windowDidLoad();

    /// Removes the observers; nothing is stored, every preference was stored when it changed.
    void applicationWillTerminate();

    // The queue.

    /// Adds the file under "filename" when its extension is supported, and starts its analysis.
    void addNewFileToQueue(const UserInfo& userInfo);

    /// Adds the files chosen in the open panel, in order, and reloads the table once.
    void addSelectedSourceFiles(const std::vector<std::string>& paths);

    /// Starts the conversion of every ready target row.
    void processQueue(ActionSender sender);

    /// Deletes the target rows that are not busy.
    void remove(ActionSender sender);

    /// Deletes every row that is not busy.
    void removeAll();

    /// Stops the analysis or conversion of the target rows at its next stage; beeps when none is busy.
    void cancel(ActionSender sender);

    /// Reloads the whole table.
    void refreshQueue();

    /// The jobs, row by row.
    const std::vector<std::shared_ptr<AudioFile>>& queue() const { return queue_; }

    /// Number of rows of the table.
    std::size_t numberOfRowsInTableView() const { return queue_.size(); }

    /// The text of a row whose name is the column's identifier; empty for an unknown column or row.
    std::string objectValueForTableColumn(std::string_view identifier, std::size_t row) const;

    // The selections.

    /// The selection lists and fields; after changing a selection call the matching update action.
    MainWindowControls& controls() { return controls_; }

    /// Tag of the selected mode.
    std::uint64_t getModeType() const { return controls_.modePopup.selectedTag(); }

    /// Flag of the selected enhancement 1.
    std::uint64_t getFilterType_1() const { return controls_.filterPopup_1.selectedTag(); }

    /// Flag of the selected enhancement 2.
    std::uint64_t getFilterType_2() const { return controls_.filterPopup_2.selectedTag(); }

    /// Tag of the selected output format.
    std::uint64_t getOutputFormatType() const { return controls_.outputFormatPopup.selectedTag(); }

    /// Group of the selected enhancement 1.
    unsigned getFilterGroup_1() const;

    /// Action of the mode list: logs, stores and offers the mode's enhancements.
    void updateMode();

    /// Keeps the mode list's hidden items hidden and every mode shown.
    void validateModePopup();

    /// Selects the enhancement 1 remembered for the mode and shows the mode's enhancements.
    void validateFilterPopup_1();

    /// Action of the enhancement-1 list.
    void updateFilter_1();

    /// Selects the enhancement 2 remembered after enhancement 1 and shows the allowed ones.
    void validateFilterPopup_2();

    /// Action of the enhancement-2 list.
    void updateFilter_2();

    /// Shows the split outputs only behind a six-channel enhancement.
    void validateOutputFormatPopups();

    /// Action of the output-format list.
    void updateOutputFormatType();

    // Destination naming.

    /// Shows in suffix field 1 or 2 the suffix of the selected enhancement 1 or 2.
    void updateFileSuffixText(unsigned which);

    /// Takes an edit of the suffix field with this identifier ("ID_file_suffix_1" or "ID_file_suffix_2").
    void updateFileSuffix(std::string_view fieldIdentifier, const std::string& text);

    /// Action of the destination-folder option list.
    void updateDestinationFolderOption();

    /// Takes the folder chosen for the converted files.
    void setDestinationFolder(const std::string& path);

    /// Applies new display options of the source-name column ("showFileExt", "showFullPath").
    void updateDestinationTableText(const UserInfo& userInfo);

    /// The controller's copy of the stored preferences.
    const PreferenceMirrors& preferences() const { return preferences_; }

private:
    void loadPreferences();
    void logPreferences() const;
    void applyDestinationFolderOption(bool userChange);
    std::string* fileSuffix(std::uint64_t flag, const char* function);
    PassSettings passSettings(std::mutex& passLock) const;
    std::shared_ptr<AudioFile> appendJob(const std::string& path);
    bool refuseFile(const std::string& path);
    void analyseAudioFile(const std::shared_ptr<AudioFile>& job);
    void removeRows(bool all, ActionSender sender);
    void copyAndStore(const UserInfo& userInfo, std::initializer_list<std::string_view> keys);
    void observe(std::string_view name, void (TableViewController::*handler)(const UserInfo&));

    void updateGrooveDistortionTapOff(const UserInfo& userInfo);
    void updateGrooveDistortion(const UserInfo& userInfo);
    void updateGrooveNoise(const UserInfo& userInfo);
    void updateDolbyTone(const UserInfo& userInfo);
    void updateClipManagement(const UserInfo& userInfo);
    void updateClipThreshold(const UserInfo& userInfo);
    void updateHiResType(const UserInfo& userInfo);
    void updateResamplerQuality(const UserInfo& userInfo);
    void updateDitherType(const UserInfo& userInfo);
    void updatePhonographTab(const UserInfo& userInfo);
    void updateWowTab(const UserInfo& userInfo);
    void updateCD4Tab(const UserInfo& userInfo);
    void updateAmbisonicUhjRegime(const UserInfo& userInfo);
    void updateCalculateSrcR128(const UserInfo& userInfo);
    void updateCalculateDstR128(const UserInfo& userInfo);
    void updateDstBwfMetadata(const UserInfo& userInfo);
    void updateAdjustDstR128(const UserInfo& userInfo);
    void updateAdjustDstR128Level(const UserInfo& userInfo);
    void updateWarnPreprocess(const UserInfo& userInfo);

    PreferenceStore& store_;
    NotificationCenter& center_;
    PassLauncher& launcher_;
    MainWindowView& view_;
    std::shared_ptr<ControllerJobHost> host_;
    std::vector<NotificationCenter::Token> observers_;
    std::vector<std::shared_ptr<AudioFile>> queue_;
    std::string musicFolder_;
    MainWindowControls controls_;
    PreferenceMirrors preferences_;
    // The remembered choices: at least one enhancement 1 per item of the mode list and one enhancement 2
    // per enhancement-1 group.
    static constexpr std::size_t kFilterDefaultsEntries = 22;
    std::vector<std::string> filterDefaults_1;
    std::vector<std::string> filterDefaults_2;
    std::array<std::string, kCatalogue.size()> fileSuffixes_;
};

} // namespace aurelith
