#pragma once
// The subcommands of aurelith-cli. Each takes its own arguments and returns the process's exit status:
// 0 when everything succeeded, 1 when a file failed, 2 for a usage error.

#include <string>
#include <vector>

namespace aurelith {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// Analyses files as if dropped on the window and prints their rows (and, with --metrics, the reports).
int runAnalyse(const std::vector<std::string>& args);

/// Prints the catalogue: code, title, group and the enhancements 2 allowed after each.
int runEnhancements(const std::vector<std::string>& args);

/// Lists every preference, prints one, or stores one in its own format.
int runPrefs(const std::vector<std::string>& args);

/// Writes the demo needle drop to a new file.
int runDemo(const std::vector<std::string>& args);

/// Prints the one-line error and the usage on standard error; returns the usage exit status.
int usageError(const std::string& message);

} // namespace aurelith
