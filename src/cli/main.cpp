// aurelith-cli: the batch command line beside the window. It drives the same queue controller, jobs and
// preference store, with flags in place of the window's controls.

#include "cli/commands.h"
#include "core/log.h"

#include <QString>
#include <QtGlobal>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Qt's own messages (about the preference file, say) are diagnostics like every other: they go to the log,
// and reach standard error only with --verbose.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const char* prefix = type == QtDebugMsg || type == QtInfoMsg ? "<Info> "
                         : type == QtWarningMsg                  ? "<WARNING> "
                                                                 : "<ERROR> ";
    aurelith::logLine(prefix + message.toStdString());
}

} // namespace

int main(int argc, char** argv) {
    using namespace aurelith;
    qInstallMessageHandler(logQtMessage);
    // A file-size limit then fails the write with its reason ("File too large") instead of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool verbose = false;
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
        if (args.front() == "--verbose") {
            verbose = true;
        } else if (args.front() == "--help") {
            printUsage(stdout);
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
    if (command == "convert") {
        return runConvert(args, verbose);
    }
    if (command == "analyse" || command == "analyze") {
        return runAnalyse(args, verbose);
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
    if (command == "response") {
        return runResponse(args);
    }
    if (command == "compare") {
        return runCompare(args, verbose);
    }
    if (command == "help") {
        printUsage(stdout);
        return kExitSuccess;
    }
    return usageError("unknown command '" + command + "'");
}
