#include "cli/cli_session.h"

#include "app/music_folder.h"
#include "app/notification_names.h"
#include "app/preference_keys.h"
#include "core/atomic_write.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace aurelith {
namespace {

// Ctrl-C presses and the other signals that ask the run to end; a lock-free counter is all a signal handler
// may touch.
std::atomic<int> interrupts{0};

extern "C" void onInterrupt(int) {
    // The first one cancels the running passes; a second one leaves at once, but only after removing the
    // files that were being written.
    if (interrupts.fetch_add(1) > 0) {
        abandonUnpublishedFiles();
        ::_exit(1);
    }
}

// Whether two names given on the command line are one file: the same file through any link, or the same
// name when there is no such file.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool equivalent = std::filesystem::equivalent(a, b, ec);
    return ec ? a == b : equivalent;
}

std::string quotedName(const std::string& path) {
    return "\u201c" + std::filesystem::path(path).filename().string() + "\u201d";
}

// Why the analysis will not be able to open the file at path, in the words of the system; nothing when it
// is a readable regular file.
std::optional<std::string> whyFileCannotBeRead(const std::string& path) {
    const std::string name = quotedName(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return name + " cannot be read: " + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return name + " cannot be read: it is not a regular file";
    }
    if (::access(path.c_str(), R_OK) != 0) {
        return name + " cannot be read: " + std::strerror(errno);
    }
    return std::nullopt;
}

bool isBusy(std::int32_t state) {
    return state == kStateAnalysing || state == kStateQueued || state == kStateConverting;
}

} // namespace

CliSession::CliSession(CliSessionOptions options)
    : options_(std::move(options)),
      userStore_(options_.preferencesFile.empty()
                     ? std::make_unique<QSettingsPreferenceStore>()
                     : std::make_unique<QSettingsPreferenceStore>(options_.preferencesFile)),
      launcher_(AnalyseFileThread, ProcessFileThread), display_(stderr, options_.liveProgress) {
    // The overlay tells the user's stored values from defaults through the defaults of the store beneath.
    registerPreferenceDefaults(*userStore_, userMusicFolder());
    store_ = std::make_unique<OverlayPreferenceStore>(*userStore_);
    for (const auto& [key, value] : options_.settings) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            store_->writeString(key, *text);
        } else {
            store_->writeList(key, std::get<std::vector<std::string>>(value));
        }
    }
    controller_ = std::make_unique<TableViewController>(*store_, center_, dispatcher_, launcher_, *this);
    // "Always do this from now on" is the user's decision for every later run, as the window's check box
    // is: once the controller has stored it in the overlay, it goes on into the user's store.
    keepClipAnswer_ = center_.addObserver(std::string(kSettingsUpdateClipManagement),
                                          [this](const UserInfo&) { store_->commit("ClipManagement"); });
    controller_->windowDidLoad();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCancelSignals); ++i) {
        ::sigaction(kCancelSignals[i], &action, &previousActions_[i]);
    }
}

CliSession::~CliSession() {
    for (std::size_t i = 0; i < std::size(kCancelSignals); ++i) {
        ::sigaction(kCancelSignals[i], &previousActions_[i], nullptr);
    }
    center_.removeObserver(keepClipAnswer_);
    controller_->applicationWillTerminate();
    display_.suspend();
}

bool CliSession::savePreferences() {
    return store_->commit();
}

void CliSession::addFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::path normal = std::filesystem::absolute(path, ec).lexically_normal();
    // "music/" names the folder music, and its row shows that name.
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    std::string absolute = ec ? path : normal.string(); // an empty name, say: its analysis says what is wrong

    // The same file given twice is taken once: the second name gets no row of its own.
    if (std::any_of(rows_.begin(), rows_.end(),
                    [&](const auto& job) { return sameFile(job->inputFile, absolute); })) {
        std::fprintf(stderr, "aurelith-cli: %s was given before: it is taken once\n",
                     quotedName(absolute).c_str());
        return;
    }
    const std::size_t before = controller_->queue().size();
    statusText_.clear();
    center_.post(kDropViewAddFileMsg, UserInfo{{"filename", absolute}});
    if (controller_->queue().size() > before) {
        rows_.push_back(controller_->queue().back());
        // A dropped file is always there; a name on the command line may not be, and its analysis will only
        // say "Cannot open file.": the reason is given now.
        if (const std::optional<std::string> reason = whyFileCannotBeRead(absolute)) {
            std::fprintf(stderr, "aurelith-cli: %s\n", reason->c_str());
        }
        return;
    }
    std::fprintf(stderr, "aurelith-cli: %s\n",
                 statusText_.empty() ? (quotedName(absolute) + " was not added").c_str()
                                     : statusText_.c_str());
    // The window refuses such a drop outright; here the file still needs its own row and error text, which
    // its analysis gives without a worker of its own.
    auto job = std::make_shared<AudioFile>(absolute, false, false);
    std::mutex lock;
    PassSettings settings;
    settings.passLock = &lock;
    AnalyseFileThread(*job, settings);
    rows_.push_back(job);
}

void CliSession::runUntil(const std::function<bool()>& done) {
    // Short slices, so that a Ctrl-C is acted on within a moment even while no row changes.
    while (!dispatcher_.runUntil(done, std::chrono::milliseconds(100))) {
        if (interrupts > 0 && !cancelled_) {
            cancelled_ = true;
            display_.suspend();
            std::fputs("aurelith-cli: cancelling (press Ctrl-C again to quit at once)\n", stderr);
            for (const auto& job : rows_) {
                if (isBusy(job->state)) {
                    job->requestCancel();
                }
            }
        }
    }
    dispatcher_.processPending();
    display_.update(rows_);
    reportEndedRows(false);
}

void CliSession::reportEndedRows(bool all) {
    if (!options_.rowEnded) {
        return;
    }
    for (const auto& job : rows_) {
        const std::int32_t state = job->state;
        // A row whose analysis failed is never taken by Convert: it has ended already.
        const bool ended = all || state == kStateConverted || state == kStateConversionFailed ||
                           (state == kStateAnalysed && job->error != 0);
        if (ended && endedRows_.insert(job.get()).second) {
            options_.rowEnded(*job);
        }
    }
}

void CliSession::waitForAnalyses() {
    runUntil([this] {
        return std::all_of(rows_.begin(), rows_.end(),
                           [](const auto& job) { return job->state == kStateAnalysed; });
    });
}

void CliSession::convertAll() {
    if (!cancelled_) {
        controller_->processQueue(ActionSender::convertButton);
        // Convert queues every row it takes before it returns; a row still analysed now was not taken.
        runUntil([this] {
            return std::all_of(rows_.begin(), rows_.end(), [](const auto& job) {
                const std::int32_t state = job->state;
                return state == kStateAnalysed || state == kStateConverted || state == kStateConversionFailed;
            });
        });
    }
    reportEndedRows(true);
}

void CliSession::reloadTable() {
    display_.update(rows_);
    reportEndedRows(false);
}

bool CliSession::showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                         const std::string&) {
    display_.suspend();
    std::fprintf(stderr, "%s: %s\n", message.c_str(), informativeText.c_str());
    return false;
}

ClipAnswer CliSession::showClippingWarning(const std::string& informativeText) {
    display_.suspend();
    if (options_.answerClipping) {
        return options_.answerClipping(informativeText);
    }
    std::fprintf(stderr,
                 "Warning: %s\nNo terminal to ask: attenuating, the default (--clip=clamp clamps instead).\n",
                 informativeText.c_str());
    return ClipAnswer{};
}

bool liveProgressWanted(bool verbose) {
    const char* term = std::getenv("TERM");
    return !verbose && isatty(STDERR_FILENO) != 0 && (term == nullptr || std::string(term) != "dumb");
}

void printRow(std::FILE* out, const AudioFile& job) {
    const RowTexts texts = job.rowTexts();
    const struct {
        const char* label;
        const std::string& text;
    } lines[] = {
        {"File type", texts.fileTypeTableText},          {"State", texts.stateTableText},
        {"Progress", texts.progressTableText},           {"Duration", texts.durationTableText},
        {"Frame rate", texts.frameRateTableText},        {"Channels", texts.channelsTableText},
        {"Bit depth", texts.sampleSizeBitsTableText},    {"Enhancement", texts.filterTableText},
        {"Destination", texts.destinationNameTableText},
    };
    std::fprintf(out, "%s\n", texts.sourceNameTableText.c_str());
    for (const auto& line : lines) {
        std::fprintf(out, "  %-12s %s\n", line.label, line.text.c_str());
    }
}

} // namespace aurelith
