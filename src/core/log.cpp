#include "core/log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace aurelith {
namespace {

struct LogState {
    std::mutex mutex;
    bool toStderr = false;
    bool toSyslog = true;
    bool syslogOpen = false;
    int file = -1;
    std::filesystem::path filePath;
    std::uintmax_t fileLimit = kLogFileLimit;
    std::map<int, LogObserver> observers;
    int nextHandle = 1;
};

LogState& state() {
    static LogState s;
    return s;
}

// "2024-03-05 14:07:09.031 [4711] ": local time to the millisecond, written in the C locale whatever the
// user's, and the process, since the window and the command line share one file.
std::string stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    const std::size_t length = std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char text[64];
    std::snprintf(text, sizeof text, "%.*s.%03d [%ld] ", static_cast<int>(length), date,
                  static_cast<int>(millis), static_cast<long>(::getpid()));
    return text;
}

void openFile(LogState& s) {
    s.file = ::open(s.filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void closeFile(LogState& s) {
    if (s.file >= 0) {
        ::close(s.file);
        s.file = -1;
    }
}

// Moves a full file aside before a line of length bytes is added to it.
void rotateIfFull(LogState& s, std::size_t length) {
    // A second look, for when the file found under the name after another process moved it is full too.
    for (int look = 0; look < 2 && s.file >= 0; ++look) {
        struct stat open {};
        if (::fstat(s.file, &open) != 0 || open.st_size == 0 ||
            static_cast<std::uintmax_t>(open.st_size) + length <= s.fileLimit) {
            return;
        }
        // The window and the command line may share the file: when the other has already moved it aside,
        // the name holds a newer file, and moving that one would replace the older file just made.
        struct stat named {};
        if (::stat(s.filePath.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
            named.st_ino == open.st_ino) {
            std::filesystem::path older = s.filePath;
            older += ".1";
            ::rename(s.filePath.c_str(), older.c_str());
        }
        closeFile(s);
        openFile(s);
    }
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // a full disk must not stop the work the log describes
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

int syslogPriority(std::string_view line) {
    if (line.starts_with("<ERROR>")) {
        return LOG_ERR;
    }
    if (line.starts_with("<WARNING>")) {
        return LOG_WARNING;
    }
    return LOG_INFO;
}

void logLine(std::string_view line) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.toSyslog) {
        if (!s.syslogOpen) {
            openlog("aurelith", LOG_PID, LOG_USER);
            s.syslogOpen = true;
        }
        syslog(syslogPriority(line), "%.*s", static_cast<int>(line.size()), line.data());
    }
    if (s.file >= 0 || s.toStderr) {
        std::string stamped = stamp();
        stamped.append(line);
        stamped += '\n';
        if (s.file >= 0) {
            rotateIfFull(s, stamped.size());
            // One write per line, so that lines of processes sharing the file never interleave.
            if (s.file >= 0) {
                writeAll(s.file, stamped);
            }
        }
        if (s.toStderr) {
            std::fwrite(stamped.data(), 1, stamped.size(), stderr);
        }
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

void setLogFile(const std::filesystem::path& path, std::uintmax_t limit) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    closeFile(s);
    s.filePath = path;
    s.fileLimit = limit;
    if (path.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    openFile(s);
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
