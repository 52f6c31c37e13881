/*
 * Implements the test doubles: RecordingHost answers a job's questions at once and keeps what it
 * was asked under one mutex for later inspection, while LogCapture subscribes to the log for its
 * lifetime and stores each line.
 */
#include "support/test_host.h"

#include "core/log.h"

#include <algorithm>

namespace aurelith::test {

void RecordingHost::postRefresh(const AudioFile&) {
    // Counted through the atomic, without taking the mutex.
    ++refreshes;
}

void RecordingHost::showFileAlreadyProcessedWarning(const std::string& titles) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(titles);
}

ClipAnswer RecordingHost::showClippingGainWarning(double clipPercent, double clipdB, double clipThreshold) {
    std::lock_guard lock(mutex_);
    clipQuestions_.push_back({clipPercent, clipdB, clipThreshold});
    // A non-zero permanent setting is written as "ClipManagement", so a later readPreference sees
    // it as after a ticked window.
    if (const std::uint32_t keep = permanentClipManagement(clipAnswer_); keep != 0) {
        preferences_["ClipManagement"] = std::to_string(keep);
    }
    return clipAnswer_;
}

void RecordingHost::setClipAnswer(ClipAnswer answer) {
    std::lock_guard lock(mutex_);
    clipAnswer_ = answer;
}

std::vector<RecordingHost::ClipQuestion> RecordingHost::clipQuestions() const {
    std::lock_guard lock(mutex_);
    return clipQuestions_;
}

std::string RecordingHost::readPreference(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = preferences_.find(key);
    // An unknown key reads as an empty string.
    return it == preferences_.end() ? std::string() : it->second;
}

void RecordingHost::setPreference(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    preferences_[key] = value;
}

std::vector<std::string> RecordingHost::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

LogCapture::LogCapture() {
    // Syslog output is switched off first; each logged line is appended under the mutex that the
    // readers also take.
    setLogToSyslog(false);
    handle_ = addLogObserver([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    // Unregistering here keeps the observer from touching lines_ after the object is gone.
    removeLogObserver(handle_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::size_t LogCapture::countStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    // rfind from 0 matches the prefix only at the start: "gain 3" counts for "gain", and an empty
    // prefix counts every line.
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

} // namespace aurelith::test
