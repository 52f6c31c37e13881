#pragma once
// The text that "Copy Audio Metrics to Clipboard" produces for a set of rows: per reported row its source
// report and, once converted, the mid-enhancement and converted reports, each under a numbered heading.

#include "job/audio_file.h"

#include <string>
#include <vector>

namespace aurelith {

/// The report lines of the rows in order; only analysed (4) and converted (8) rows are reported.
std::vector<std::string> metricsReportLines(const std::vector<const AudioFile*>& rows);

} // namespace aurelith
