#include "cli/progress_display.h"

#include <charconv>
#include <sys/ioctl.h>
#include <unistd.h>

namespace aurelith {
namespace {

constexpr std::size_t kBarWidth = 20;
constexpr std::size_t kDefaultColumns = 80;

// A row that is working right now: an analysis that holds its lock (it has left "--") or a conversion.
bool isRunning(const AudioFile& job, const RowTexts& texts) {
    const std::int32_t state = job.state;
    return state == kStateConverting || (state == kStateAnalysing && texts.stateTableText != "--");
}

// A row that has ended a pass and waits for the user: analysed, converted or failed.
bool isResting(const AudioFile& job) {
    const std::int32_t state = job.state;
    return state == kStateAnalysed || state == kStateConverted || state == kStateConversionFailed;
}

std::size_t terminalColumns(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultColumns;
}

// A line longer than the terminal would wrap, and the cursor moves that redraw the lines would miss it.
std::string cutToColumns(std::string line, std::size_t columns) {
    const std::size_t limit = columns > 1 ? columns - 1 : 1;
    if (line.size() <= limit) {
        return line;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
        --end;
    }
    line.resize(end);
    return line;
}

} // namespace

std::string liveProgressLine(const RowTexts& texts, std::size_t columns) {
    std::string line = texts.sourceNameTableText + ": " + texts.stateTableText;
    unsigned percent = 0;
    const std::string& progress = texts.progressTableText;
    const auto [end, ec] = std::from_chars(progress.data(), progress.data() + progress.size(), percent);
    if (ec == std::errc() && end != progress.data() && percent <= 100) {
        const std::size_t filled = percent * kBarWidth / 100;
        line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " + progress;
    }
    return cutToColumns(std::move(line), columns);
}

ProgressDisplay::ProgressDisplay(std::FILE* out, bool live) : out_(out), live_(live) {}

void ProgressDisplay::update(const std::vector<std::shared_ptr<AudioFile>>& rows) {
    std::vector<std::string> settled;
    std::vector<std::string> running;
    const std::size_t columns = live_ ? terminalColumns(out_) : 0;
    for (const auto& job : rows) {
        const RowTexts texts = job->rowTexts();
        std::string& shown = shown_[job.get()];
        if (!live_) {
            // A row's first text, "--", only says that it was added.
            if (texts.stateTableText != shown && texts.stateTableText != "--") {
                shown = texts.stateTableText;
                settled.push_back(texts.sourceNameTableText + ": " + shown);
            }
        } else if (isRunning(*job, texts)) {
            running.push_back(liveProgressLine(texts, columns));
        } else if (isResting(*job) && texts.stateTableText != shown) {
            shown = texts.stateTableText;
            settled.push_back(texts.sourceNameTableText + ": " + shown);
        }
    }
    if (settled.empty() && running == liveLines_) {
        return;
    }
    clearLiveLines();
    for (const std::string& line : settled) {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        std::fprintf(out_, i == 0 ? "%s" : "\n%s", running[i].c_str());
    }
    liveLines_ = std::move(running);
    std::fflush(out_);
}

void ProgressDisplay::suspend() {
    clearLiveLines();
    std::fflush(out_);
}

void ProgressDisplay::clearLiveLines() {
    // The cursor sits at the end of the last live line; clear upwards to the first one and stay there.
    for (std::size_t i = 0; i < liveLines_.size(); ++i) {
        std::fputs(i == 0 ? "\r\033[2K" : "\033[1A\r\033[2K", out_);
    }
    liveLines_.clear();
}

} // namespace aurelith
