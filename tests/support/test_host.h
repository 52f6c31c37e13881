#pragma once
// Test doubles: a job host that answers at once and records what a job asked of it, and a capture of
// the log lines written while it lives.

#include "core/job_host.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace aurelith::test {

class RecordingHost : public JobHost {
public:
    void postRefresh(const AudioFile& job) override;
    void showFileAlreadyProcessedWarning(const std::string& titles) override;
    ClipAnswer showClippingGainWarning(double clipPercent, double clipdB, double clipThreshold) override;
    std::string readPreference(const std::string& key) override;

    /// The answer showClippingGainWarning gives; a ticked one is stored as "ClipManagement" as the window
    /// does.
    void setClipAnswer(ClipAnswer answer);

    /// The clipping questions asked: (clipPercent, clipdB, clipThreshold) each.
    struct ClipQuestion {
        double clipPercent;
        double clipdB;
        double clipThreshold;
    };
    std::vector<ClipQuestion> clipQuestions() const;

    /// Sets the value readPreference returns for key.
    void setPreference(const std::string& key, const std::string& value);

    std::atomic<int> refreshes{0};
    std::vector<std::string> dialogs() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> dialogs_;
    std::vector<ClipQuestion> clipQuestions_;
    ClipAnswer clipAnswer_;
    std::map<std::string, std::string> preferences_;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every line logged since construction.
    std::vector<std::string> lines() const;
    /// Whether exactly this line was logged.
    bool contains(std::string_view line) const;
    /// How many logged lines start with prefix.
    std::size_t countStartingWith(std::string_view prefix) const;

private:
    int handle_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace aurelith::test
