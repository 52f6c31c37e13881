#include "core/log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <syslog.h>
#include <vector>

namespace aurelith {
namespace {

struct LogState {
    std::mutex mutex;
    bool toStderr = false;
    bool toSyslog = true;
    bool syslogOpen = false;
    std::ofstream file;
    std::map<int, LogObserver> observers;
    int nextHandle = 1;
};

LogState& state() {
    static LogState s;
    return s;
}

} // namespace

void logLine(std::string_view line) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.toSyslog) {
        if (!s.syslogOpen) {
            openlog("aurelith", LOG_PID, LOG_USER);
            s.syslogOpen = true;
        }
        syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    }
    if (s.file.is_open()) {
        s.file << line << '\n';
        s.file.flush();
    }
    if (s.toStderr) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    for (auto& [handle, observer] : s.observers) {
        observer(line);
    }
}

void logFormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        logLine(format);
        return;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    logLine(std::string_view(text.data(), static_cast<size_t>(length)));
}

void logFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatV(format, args);
    va_end(args);
}

void setLogToStderr(bool enabled) {
    std::lock_guard lock(state().mutex);
    state().toStderr = enabled;
}

void setLogToSyslog(bool enabled) {
    std::lock_guard lock(state().mutex);
    state().toSyslog = enabled;
}

void setLogFile(const std::filesystem::path& path) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.file.is_open()) {
        s.file.close();
    }
    if (path.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    s.file.open(path, std::ios::app);
}

std::filesystem::path defaultLogFilePath() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base;
    if (stateHome != nullptr && stateHome[0] == '/') {
        base = stateHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "state";
    }
    return base / "aurelith" / "aurelith.log";
}

int addLogObserver(LogObserver observer) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    const int handle = s.nextHandle++;
    s.observers.emplace(handle, std::move(observer));
    return handle;
}

void removeLogObserver(int handle) {
    std::lock_guard lock(state().mutex);
    state().observers.erase(handle);
}

} // namespace aurelith
