#pragma once
// Reader of RIFF/WAVE sources.

#include "job/audio_file.h"

namespace aurelith {

/// Reads the job's WAV file: headers and metadata, and with headerOnly false also the sample bytes.
void AnalyseWAV(AudioFile& job, bool headerOnly);

} // namespace aurelith
