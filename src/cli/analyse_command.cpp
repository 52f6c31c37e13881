/*
 * Runs the analyse command: each named file is added to a CliSession as a window drop would be,
 * and the command waits until every analysis has finished. It then prints the rows either as JSON
 * or as labelled text, with the metrics report after the text when asked for. It returns failure
 * when any row has a nonzero error.
 */
#include "app/metrics_report.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/json_report.h"

#include <algorithm>

namespace aurelith {

int runAnalyse(const std::vector<std::string>& args, bool verbose) {
    bool metrics = false;
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--metrics") {
            metrics = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg.rfind("--", 0) == 0) {
            return usageError("unknown option '" + arg + "' for analyse");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        return usageError("analyse needs at least one file");
    }

    CliSessionOptions options;
    options.liveProgress = liveProgressWanted(verbose);
    CliSession session(std::move(options));
    for (const std::string& file : files) {
        session.addFile(file);
    }
    session.waitForAnalyses();

    const auto& rows = session.rows();
    const bool failed =
        std::any_of(rows.begin(), rows.end(), [](const auto& job) { return job->error != 0; });
    if (json) {
        std::fputs(rowsJson(rows).c_str(), stdout);
        // JSON output ignores --metrics.
        return failed ? kExitFailure : kExitSuccess;
    }
    std::vector<const AudioFile*> reported;
    for (const auto& job : rows) {
        printRow(stdout, *job);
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
