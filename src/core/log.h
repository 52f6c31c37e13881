#pragma once
// The system's log: every line goes unchanged to syslog (ident "aurelith"), to the per-user log file and,
// when enabled, to standard error. Lines carry their own "<Info> ", "<WARNING> " or "<ERROR> " prefix.

#include <cstdarg>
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

/// Sends lines to this file from now on (appending); an empty path closes the file sink.
void setLogFile(const std::filesystem::path& path);

/// The per-user log file: $XDG_STATE_HOME/aurelith/aurelith.log, else ~/.local/state/aurelith/aurelith.log.
std::filesystem::path defaultLogFilePath();

using LogObserver = std::function<void(std::string_view)>;

/// Adds an observer that sees every line; returns a handle for removeLogObserver.
int addLogObserver(LogObserver observer);

/// Removes an observer added by addLogObserver.
void removeLogObserver(int handle);

} // namespace aurelith
