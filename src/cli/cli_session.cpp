#include "cli/cli_session.h"

#include "app/notification_names.h"
#include "job/analysis_pass.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace aurelith {

CliSession::CliSession() : launcher_(AnalyseFileThread, {}) {
    controller_ = std::make_unique<TableViewController>(store_, center_, dispatcher_, launcher_, *this);
    controller_->windowDidLoad();
}

CliSession::~CliSession() { controller_->applicationWillTerminate(); }

void CliSession::addFile(const std::string& path) {
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    const std::size_t before = controller_->queue().size();
    center_.post(kDropViewAddFileMsg, UserInfo{{"filename", absolute}});
    if (controller_->queue().size() > before) {
        rows_.push_back(controller_->queue().back());
        return;
    }
    // The window refuses such a drop outright; here the file still needs its own row and error text, which
    // its analysis gives without a worker of its own.
    auto job = std::make_shared<AudioFile>(absolute, false, false);
    std::mutex lock;
    PassSettings settings;
    settings.passLock = &lock;
    AnalyseFileThread(*job, settings);
    rows_.push_back(job);
}

void CliSession::waitForAnalyses() {
    const auto analysed = [this] {
        return std::all_of(rows_.begin(), rows_.end(),
                           [](const auto& job) { return job->state == kStateAnalysed; });
    };
    while (!dispatcher_.runUntil(analysed, std::chrono::hours(1))) {
    }
    dispatcher_.processPending();
}

void CliSession::reloadTable() {
    for (const auto& job : controller_->queue()) {
        const RowTexts texts = job->rowTexts();
        std::string& shown = shownStates_[job.get()];
        // A row's first text, "--", only says that it was added.
        if (texts.stateTableText != shown && texts.stateTableText != "--") {
            shown = texts.stateTableText;
            std::fprintf(stderr, "%s: %s\n", texts.sourceNameTableText.c_str(), shown.c_str());
        }
    }
}

bool CliSession::showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                         const std::string&) {
    std::fprintf(stderr, "%s: %s\n", message.c_str(), informativeText.c_str());
    return false;
}

ClipAnswer CliSession::showClippingWarning(const std::string& informativeText) {
    std::fprintf(stderr, "Warning: %s Attenuating.\n", informativeText.c_str());
    return ClipAnswer{};
}

void printRow(std::FILE* out, const AudioFile& job) {
    const RowTexts texts = job.rowTexts();
    const struct {
        const char* label;
        const std::string& text;
    } lines[] = {
        {"File type", texts.fileTypeTableText},
        {"State", texts.stateTableText},
        {"Progress", texts.progressTableText},
        {"Duration", texts.durationTableText},
        {"Frame rate", texts.frameRateTableText},
        {"Channels", texts.channelsTableText},
        {"Bit depth", texts.sampleSizeBitsTableText},
        {"Enhancement", texts.filterTableText},
        {"Destination", texts.destinationNameTableText},
    };
    std::fprintf(out, "%s\n", texts.sourceNameTableText.c_str());
    for (const auto& line : lines) {
        std::fprintf(out, "  %-12s %s\n", line.label, line.text.c_str());
    }
}

} // namespace aurelith
