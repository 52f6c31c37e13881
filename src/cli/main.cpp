// aurelith-cli: the batch command line beside the window. It drives the same queue controller, jobs and
// preference store, with flags in place of the window's controls.

#include "cli/commands.h"
#include "core/log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace aurelith {

namespace {

constexpr const char* kUsage =
    "usage: aurelith-cli [--verbose] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  analyse [--metrics] FILE...   analyse files as if dropped on the window and print their rows\n"
    "  enhancements                  list every enhancement: code, title, group, what may follow it\n"
    "  prefs [KEY [VALUE]]           list every preference, print one, or store one\n"
    "  demo FILE                     write the demo needle drop (a new file, never replaced)\n"
    "\n"
    "options:\n"
    "  --verbose                     also print the log on standard error\n"
    "  --help                        print this help\n"
    "\n"
    "exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors\n";

} // namespace

int usageError(const std::string& message) {
    std::fprintf(stderr, "aurelith-cli: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

} // namespace aurelith

int main(int argc, char** argv) {
    using namespace aurelith;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool verbose = false;
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
        if (args.front() == "--verbose") {
            verbose = true;
        } else if (args.front() == "--help") {
            std::fputs(kUsage, stdout);
            return kExitSuccess;
        } else {
            return usageError("unknown option '" + args.front() + "'");
        }
        args.erase(args.begin());
    }
    if (args.empty()) {
        return usageError("no command given");
    }
    setLogToStderr(verbose);
    setLogFile(defaultLogFilePath());

    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "analyse" || command == "analyze") {
        return runAnalyse(args);
    }
    if (command == "enhancements") {
        return runEnhancements(args);
    }
    if (command == "prefs") {
        return runPrefs(args);
    }
    if (command == "demo") {
        return runDemo(args);
    }
    if (command == "help") {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    return usageError("unknown command '" + command + "'");
}
