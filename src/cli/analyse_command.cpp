#include "app/metrics_report.h"
#include "cli/cli_session.h"
#include "cli/commands.h"

namespace aurelith {

int runAnalyse(const std::vector<std::string>& args) {
    bool metrics = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--metrics") {
            metrics = true;
        } else if (arg.rfind("--", 0) == 0) {
            return usageError("unknown option '" + arg + "' for analyse");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        return usageError("analyse needs at least one file");
    }

    CliSession session;
    for (const std::string& file : files) {
        session.addFile(file);
    }
    session.waitForAnalyses();

    bool failed = false;
    std::vector<const AudioFile*> reported;
    for (const auto& job : session.rows()) {
        printRow(stdout, *job);
        failed = failed || job->error != 0;
        reported.push_back(job.get());
    }
    if (metrics) {
        std::fputc('\n', stdout);
        for (const std::string& line : metricsReportLines(reported)) {
            std::fprintf(stdout, "%s\n", line.c_str());
        }
    }
    return failed ? kExitFailure : kExitSuccess;
}

} // namespace aurelith
