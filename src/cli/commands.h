#pragma once
// The subcommands of aurelith-cli. Each takes its own arguments and returns the process's exit status:
// 0 when everything succeeded, 1 when a file failed, 2 for a usage error.

#include <cstdio>
#include <string>
#include <vector>

namespace aurelith {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// Converts files as the window's Convert button would, with the choices the flags make for this run.
int runConvert(const std::vector<std::string>& args, bool verbose);

/// Analyses files as if dropped on the window and prints their rows (with --metrics the reports, with
/// --json both as JSON).
int runAnalyse(const std::vector<std::string>& args, bool verbose);

/// Prints the catalogue: code, title, group and the enhancements 2 allowed after each.
int runEnhancements(const std::vector<std::string>& args);

/// Lists every preference, prints one, or stores one in its own format.
int runPrefs(const std::vector<std::string>& args);

/// Writes the demo needle drop into a folder (or to a new file) without replacing any file.
int runDemo(const std::vector<std::string>& args);

/// Prints the measured response of an enhancement chain as CSV, or draws it into a new PNG file.
int runResponse(const std::vector<std::string>& args);

/// Aligns a source with a result the product wrote from it and prints a summary or JSON, or draws the
/// Compare picture into a new PNG file.
int runCompare(const std::vector<std::string>& args, bool verbose);

/// Prints the usage text.
void printUsage(std::FILE* out);

/// Prints the one-line error and a pointer to --help on standard error; returns the usage exit status.
int usageError(const std::string& message);

} // namespace aurelith
