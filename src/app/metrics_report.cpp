/*
 * Builds the clipboard text for audio metrics by walking the rows in order and skipping every row
 * that is neither analysed nor converted. The block number counts only the reported rows, not row
 * positions: rows in states 4, 1 and 8 give blocks 1 and 2. A converted row adds its
 * mid-enhancement block, when that report is not empty, and its converted block, all under the
 * same number.
 */
#include "app/metrics_report.h"

namespace aurelith {
namespace {

// Layout of one block: the heading with its number, an optional "File Name = " line, the report
// lines unchanged, then one empty line that separates it from the next block.
void appendBlock(std::vector<std::string>& lines, const char* heading, unsigned number,
                 const std::string* fileName, const std::vector<std::string>& report) {
    lines.push_back("==== " + std::string(heading) + " " + std::to_string(number) + " ====");
    if (fileName != nullptr) {
        lines.push_back("File Name = " + *fileName);
    }
    lines.insert(lines.end(), report.begin(), report.end());
    lines.emplace_back();
}

} // namespace

std::vector<std::string> metricsReportLines(const std::vector<const AudioFile*>& rows) {
    std::vector<std::string> lines;
    unsigned number = 0;
    for (const AudioFile* job : rows) {
        const std::int32_t state = job->state;
        if (state != kStateAnalysed && state != kStateConverted) {
            continue;
        }
        ++number;
        appendBlock(lines, "SOURCE AUDIO FILE", number, &job->inputFile, job->srcMetrics);
        if (state == kStateConverted) {
            if (!job->midMetrics.empty()) {
                appendBlock(lines, "MID-ENHANCEMENT AUDIO FILE", number, nullptr, job->midMetrics);
            }
            // The converted file is named by the destination text from the row's table texts. It
            // is held in a local because appendBlock takes a pointer to it.
            const std::string destination = job->rowTexts().destinationNameTableText;
            appendBlock(lines, "CONVERTED AUDIO FILE", number, &destination, job->dstMetrics);
        }
    }
    return lines;
}

} // namespace aurelith
