#pragma once
// Reader of AIFF and AIFF-C sources.

#include "job/audio_file.h"

namespace aurelith {

/// Reads the job's AIFF or AIFF-C file: headers and metadata, and with headerOnly false also the sample
/// bytes; sets srcFileType and the file-type text from the form type.
void AnalyseAIFC(AudioFile& job, bool headerOnly);

} // namespace aurelith
