#pragma once
// The system's log: every line goes to syslog (ident "aurelith") at the priority its prefix names, to the
// per-user log file and, when enabled, to standard error. Lines carry their own "<Info> ", "<WARNING> " or
// "<ERROR> " prefix; the file and standard error put the local time and process id in front of it.

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace aurelith {

/// Writes one log line to every sink.
void logLine(std::string_view line);

/// Formats a line with printf rules and writes it to every sink.
void logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The va_list form of logFormat.
void logFormatV(const char* format, va_list args);

/// Turns the standard-error sink on or off (the command line's --verbose).
void setLogToStderr(bool enabled);

/// Turns the syslog sink on or off (tests turn it off).
void setLogToSyslog(bool enabled);

/// The size at which the log file is moved aside and begun anew.
inline constexpr std::uintmax_t kLogFileLimit = 8 * 1024 * 1024;

/// Sends lines to this file from now on (appending). A line that would take the file beyond limit bytes
/// first moves it to the same name with ".1" added, replacing the older one. An empty path closes the sink.
void setLogFile(const std::filesystem::path& path, std::uintmax_t limit = kLogFileLimit);

/// The syslog priority of a line: an error for "<ERROR>", a warning for "<WARNING>", information otherwise.
int syslogPriority(std::string_view line);

/// The per-user log file: $XDG_STATE_HOME/aurelith/aurelith.log, else ~/.local/state/aurelith/aurelith.log.
std::filesystem::path defaultLogFilePath();

using LogObserver = std::function<void(std::string_view)>;

/// Adds an observer that sees every line; returns a handle for removeLogObserver.
int addLogObserver(LogObserver observer);

/// Removes an observer added by addLogObserver.
void removeLogObserver(int handle);

} // namespace aurelith
