/*
 * Runs the main window's batch queue. The constructor registers preference defaults, seeds the
 * suffixes from the catalogue and subscribes handlers to the notification center; windowDidLoad
 * then reads the stored preferences and validates the selection lists. Files arrive by
 * notification or from the open panel, pass refuseFile, are appended as AudioFile jobs and are
 * handed to the launcher for analysis, and processQueue later moves analysed rows to the queued
 * state and starts their conversions. Each pass gets a PassSettings snapshot built from the
 * mirrored preferences and the current controls, with the shared job host and one of its locks.
 * The observer tokens kept in observers_ are removed on termination and again in the destructor,
 * before the host is detached.
 */
#include "app/table_view_controller.h"

#include "app/controller_job_host.h"
#include "app/destination_check.h"
#include "app/edition.h"
#include "app/music_folder.h"
#include "app/notification_names.h"
#include "app/preference_keys.h"
#include "app/refusal_texts.h"
#include "app/row_actions.h"
#include "app/selection_lists.h"
#include "core/internal_fault.h"
#include "core/log.h"
#include "core/version.h"

#include <filesystem>

namespace aurelith {
namespace {

// Shown whenever the table is empty: at window load, and after removeRows leaves no row.
std::string welcomePrompt() {
    return "Welcome to Aurelith " + std::string(kEditionLabel) +
           "\nDrop the audio files you want to enhance into this table";
}

// Only these four states let removeRows erase a row. Any other state, kStateQueued for one, keeps
// the row and counts it as kept.
bool isRemovable(std::int32_t state) {
    return state == kStateAdded || state == kStateAnalysed || state == kStateConverted ||
           state == kStateConversionFailed;
}

} // namespace

// Both remembered-choice lists start with kFilterDefaultsEntries entries of "1", so each slot
// holds an entry even when a closed store keeps loadPreferences from running. The three empty
// braces leave the destination label and both suffix fields empty until windowDidLoad fills them.
TableViewController::TableViewController(PreferenceStore& store, NotificationCenter& center,
                                         MainThreadDispatcher& dispatcher, PassLauncher& launcher,
                                         MainWindowView& view)
    : store_(store), center_(center), launcher_(launcher), view_(view),
      host_(std::make_shared<ControllerJobHost>(dispatcher, center, store, view)),
      musicFolder_(userMusicFolder()), controls_{makeModeList(),
                                                 makeEnhancementList(),
                                                 makeEnhancementList(),
                                                 makeOutputFormatList(),
                                                 makeDestinationFolderOptionList(),
                                                 {},
                                                 {},
                                                 {}},
      filterDefaults_1(kFilterDefaultsEntries, "1"), filterDefaults_2(kFilterDefaultsEntries, "1") {
    // Runs before any observer is added, so no notification can reach the controller before the
    // defaults are registered.
    registerPreferenceDefaults(store_, musicFolder_);
    // Each catalogue entry gets its default suffix here; loadPreferences later replaces these with
    // the stored ones.
    for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
        fileSuffixes_[i] = kCatalogue[i].defaultSuffix;
    }
    observe(kDropViewAddFileMsg, &TableViewController::addNewFileToQueue);
    // Registered directly rather than through observe, because refreshQueue takes no user
    // information; the lambda drops it.
    observers_.push_back(center_.addObserver(std::string(kAudioFileRefreshViewMsg),
                                             [this](const UserInfo&) { refreshQueue(); }));
    observe(kSettingsUpdateDestinationTableText, &TableViewController::updateDestinationTableText);
    observe(kSettingsUpdateGrooveDistortionTapOff, &TableViewController::updateGrooveDistortionTapOff);
    observe(kSettingsUpdateGrooveDistortion, &TableViewController::updateGrooveDistortion);
    observe(kSettingsUpdateGrooveNoise, &TableViewController::updateGrooveNoise);
    observe(kSettingsUpdateDolbyTone, &TableViewController::updateDolbyTone);
    observe(kSettingsUpdateClipManagement, &TableViewController::updateClipManagement);
    observe(kSettingsUpdateClipThreshold, &TableViewController::updateClipThreshold);
    observe(kSettingsUpdateHiResType, &TableViewController::updateHiResType);
    observe(kSettingsUpdateResamplerQuality, &TableViewController::updateResamplerQuality);
    observe(kSettingsUpdateDitherType, &TableViewController::updateDitherType);
    observe(kSettingsUpdatePhonographTab, &TableViewController::updatePhonographTab);
    observe(kSettingsUpdateWowTab, &TableViewController::updateWowTab);
    observe(kSettingsUpdateCD4Tab, &TableViewController::updateCD4Tab);
    observe(kSettingsUpdateAmbisonicUhjRegime, &TableViewController::updateAmbisonicUhjRegime);
    observe(kSettingsUpdateCalculateSrcR128, &TableViewController::updateCalculateSrcR128);
    observe(kSettingsUpdateCalculateDstR128, &TableViewController::updateCalculateDstR128);
    observe(kSettingsUpdateDstBwfMetadata, &TableViewController::updateDstBwfMetadata);
    observe(kSettingsUpdateAdjustDstR128, &TableViewController::updateAdjustDstR128);
    observe(kSettingsUpdateAdjustDstR128Level, &TableViewController::updateAdjustDstR128Level);
    observe(kSettingsUpdateWarnPreprocess, &TableViewController::updateWarnPreprocess);
}

// Removing the observers first means no notification can reach the controller while it is
// destroyed. The host is shared with the passes that were given host_, so it may outlive the
// controller.
TableViewController::~TableViewController() {
    applicationWillTerminate();
    host_->detach();
}

// Wraps the member-function pointer in a lambda that captures this, and keeps the token so
// applicationWillTerminate can unsubscribe it.
void TableViewController::observe(std::string_view name,
                                  void (TableViewController::*handler)(const UserInfo&)) {
    observers_.push_back(center_.addObserver(
        std::string(name), [this, handler](const UserInfo& userInfo) { (this->*handler)(userInfo); }));
}

// A second call finds observers_ already empty and does nothing. This is what lets the destructor
// call it after the application already did.
void TableViewController::applicationWillTerminate() {
    for (NotificationCenter::Token token : observers_) {
        center_.removeObserver(token);
    }
    observers_.clear();
}

void TableViewController::windowDidLoad() {
    logLine("<Info> -------------------------------------------");
    logFormat("<Info> Aurelith v%s", kShortVersionString);
    logLine("<Info> -------------------------------------------");
    // With a closed store nothing stored is read or logged, and the controls and mirrors keep
    // whatever the constructor left in them.
    if (store_.isOpen()) {
        loadPreferences();
        logPreferences();
    } else {
        logFormat("<ERROR> Could not open standard user defaults in %s", __func__);
    }
    // Filled after loadPreferences, so the fields show the suffixes of the enhancements just
    // selected.
    updateFileSuffixText(1);
    updateFileSuffixText(2);
    view_.showDropPrompt(welcomePrompt());
    // The mode decides which enhancement-1 items are offered, and the output formats depend on the
    // enhancement, so the validations run in this order.
    validateModePopup();
    validateFilterPopup_1();
    validateOutputFormatPopups();
}

// Each job takes the name display options in force when it is created; updateDestinationTableText
// rewrites the names of existing rows when those options change.
std::shared_ptr<AudioFile> TableViewController::appendJob(const std::string& path) {
    auto job = std::make_shared<AudioFile>(path, preferences_.showFileExt, preferences_.showFullPath);
    queue_.push_back(job);
    return job;
}

// Returns true when the file is refused, after logging the reason, showing it as status text and
// beeping. The check runs against the current queue, so a path appended earlier in the same batch
// is judged too.
bool TableViewController::refuseFile(const std::string& path) {
    const std::optional<std::string> reason = whyFileCannotBeAdded(path, queue_);
    if (!reason) {
        return false;
    }
    logFormat("<WARNING> Cannot add '%s' to the table view", path.c_str());
    logFormat("<WARNING>  %s", reason->c_str());
    view_.showStatusText(*reason);
    view_.beep();
    return true;
}

void TableViewController::addNewFileToQueue(const UserInfo& userInfo) {
    // A notification without "filename" gives an empty path, which goes to refuseFile like any
    // other.
    const std::string path = userInfoString(userInfo, "filename").value_or(std::string());
    if (refuseFile(path)) {
        return;
    }
    view_.hideDropPrompt();
    // The job is appended before its analysis starts, so a failure to start still leaves a visible
    // row.
    analyseAudioFile(appendJob(path));
    view_.reloadTable();
}

// An empty list returns without reloading; otherwise the table is reloaded once, after the loop,
// not once per file.
void TableViewController::addSelectedSourceFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return;
    }
    for (const std::string& path : paths) {
        // The open panel offers only audio files, but one of them may already wait in the table.
        if (refuseFile(path)) {
            continue;
        }
        view_.hideDropPrompt();
        analyseAudioFile(appendJob(path));
    }
    view_.reloadTable();
}

// The caller picks the lock: analyses get the host's analyseAudioLock and conversions its
// processAudioLock.
PassSettings TableViewController::passSettings(std::mutex& passLock) const {
    PassSettings s;
    // Assigns the mirrored preferences by value into the PreferenceSettings base of the snapshot,
    // so later preference changes do not alter a pass's settings.
    static_cast<PreferenceSettings&>(s) = preferences_;
    s.passLock = &passLock;
    // An empty destination label falls back to the user's music folder.
    s.destinationPath = controls_.destinationLabel.empty() ? musicFolder_ : controls_.destinationLabel;
    s.destinationPathFollows =
        controls_.destinationFolderOptionPopup.selectedTag() == kDestinationFollowsSource;
    // For example, fields "_a" and "_b" give "_a_b", or just "_a" when enhancement 2 is kFlagNone.
    s.destinationFileSuffix = controls_.fileSuffixField_1;
    if (getFilterType_2() != kFlagNone) {
        s.destinationFileSuffix += controls_.fileSuffixField_2;
    }
    s.filterType_1 = getFilterType_1();
    s.filterType_2 = getFilterType_2();
    s.outputFormatType = static_cast<std::int32_t>(getOutputFormatType());
    s.host = host_.get();
    return s;
}

// Only a job still in kStateAdded is analysed, so a second call for the same job does nothing.
void TableViewController::analyseAudioFile(const std::shared_ptr<AudioFile>& job) {
    if (job->state != kStateAdded) {
        return;
    }
    if (!launcher_.startAnalysis(job, passSettings(host_->analyseAudioLock), host_)) {
        // Without a worker the row would wait for ever; it ends as a failed analysis that can be deleted.
        reportInternalFault(job->error, "Could not start the analysis thread in %s", __func__);
        job->composeErrorText();
        job->state = kStateAnalysed;
    }
}

// Convert stays disabled while the rows are walked, and is enabled again on both return paths.
void TableViewController::processQueue(ActionSender sender) {
    view_.setConvertEnabled(false);
    if (queue_.empty()) {
        view_.showStatusText(whyNothingWasConverted(queue_, sender, view_));
        view_.beep();
        view_.setConvertEnabled(true);
        return;
    }
    bool converted = false;
    DestinationCheck destinations;
    for (std::size_t row = 0; row < queue_.size(); ++row) {
        const std::shared_ptr<AudioFile>& job = queue_[row];
        // The Convert button targets every row, a context-menu action targets the rows flagged
        // with kContextActionConvert, and any other sender targets the selected rows. Rows with an
        // error are skipped.
        const bool target =
            sender == ActionSender::convertButton ||
            (sender == ActionSender::contextMenuItem ? (job->contextAction & kContextActionConvert) != 0
                                                     : view_.isRowSelected(row));
        if (!target || job->error != 0) {
            continue;
        }
        // Queued before the worker exists, so that no later action can hand the job to a second conversion.
        std::int32_t ready = kStateAnalysed;
        // Only a job exactly in kStateAnalysed moves on; a job in any other state fails the
        // exchange and is skipped.
        if (!job->state.compare_exchange_strong(ready, kStateQueued)) {
            continue;
        }
        job->allowCancel();
        PassSettings settings = passSettings(host_->processAudioLock);
        // A destination that cannot take the output fails the row now rather than after all its work.
        if (const std::optional<std::string> reason = destinations.refuse(*job, settings)) {
            // A refused destination still counts as handled, so the "nothing was converted"
            // message does not follow.
            failSaveAtOnce(*job, *reason);
            converted = true;
        } else if (launcher_.startConversion(job, std::move(settings), host_)) {
            converted = true;
        } else {
            // The job returns to kStateAnalysed, so a later Convert can try it again.
            job->state = kStateAnalysed;
            logFormat("<ERROR> Could not start the conversion thread in %s", __func__);
        }
    }
    if (!converted) {
        view_.showStatusText(whyNothingWasConverted(queue_, sender, view_));
        view_.beep();
    }
    view_.setConvertEnabled(true);
}

void TableViewController::remove(ActionSender sender) {
    removeRows(false, sender);
}

void TableViewController::removeAll() {
    removeRows(true, ActionSender::other);
}

void TableViewController::cancel(ActionSender sender) {
    bool cancelled = false;
    // A row counts only when requestCancel returns true. When no row does, the status text and the
    // beep tell the user.
    for (const std::shared_ptr<AudioFile>& job : jobsToCancel(queue_, sender, view_)) {
        if (job->requestCancel()) {
            logFormat("<Info> Cancel requested for %s", job->inputFile.c_str());
            cancelled = true;
        }
    }
    if (!cancelled) {
        view_.showStatusText("Nothing to cancel: no row it applies to is being analysed or converted.");
        view_.beep();
    }
    view_.reloadTable();
}

void TableViewController::removeRows(bool all, ActionSender sender) {
    // Editing ends first, so no cell is being edited while rows are erased.
    view_.endEditing();
    std::size_t kept = 0;
    // Walks from the last row down, so an erase never shifts a row still to be visited. For
    // example, with three rows, erasing row 2 leaves rows 1 and 0 where they were.
    for (std::size_t row = queue_.size(); row-- > 0;) {
        const AudioFile& job = *queue_[row];
        const bool considered =
            all || (sender == ActionSender::contextMenuItem ? (job.contextAction & kContextActionDelete) != 0
                                                            : view_.isRowSelected(row));
        if (!considered) {
            continue;
        }
        if (isRemovable(job.state)) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(row));
        } else {
            logFormat("<WARNING> Cannot remove row %lu", static_cast<unsigned long>(row));
            ++kept;
        }
    }
    if (kept > 0) {
        view_.showStatusText(whyRowsWereKept(kept));
        view_.beep();
    }
    if (queue_.empty()) {
        view_.showDropPrompt(welcomePrompt());
    }
    view_.reloadTable();
}

void TableViewController::refreshQueue() {
    view_.reloadTable();
}

std::string TableViewController::objectValueForTableColumn(std::string_view identifier,
                                                           std::size_t row) const {
    if (row >= queue_.size()) {
        return std::string();
    }
    const RowTexts texts = queue_[row]->rowTexts();
    const std::string* text = texts.byName(identifier);
    return text != nullptr ? *text : std::string();
}

void TableViewController::updateDestinationTableText(const UserInfo& userInfo) {
    // The two options are stored first, so the loop below computes the names with the new values.
    copyAndStore(userInfo, {"ShowFileExt", "ShowFullPath"});
    view_.endEditing();
    // Only the source-name text of each row is rewritten; the other columns keep their texts.
    for (std::size_t row = queue_.size(); row-- > 0;) {
        AudioFile& job = *queue_[row];
        job.setText(
            &RowTexts::sourceNameTableText,
            AudioFile::sourceName(job.inputFile, preferences_.showFileExt, preferences_.showFullPath));
    }
    view_.reloadTable();
}

} // namespace aurelith
