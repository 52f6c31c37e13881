#pragma once
// EBU R128 loudness of the source and of the converted audio: the values go onto the job (where the
// Broadcast Wave writer finds them) and into the stage's metrics report, and the converted audio can be
// normalised to a target loudness.

#include "job/audio_file.h"

namespace aurelith {

/// Measures the source (stage 1, with calculateSrcR128) or the converted audio (stage 4, with
/// calculateDstR128) and, for the converted audio with adjustDstR128, scales audioBuf_2 to
/// adjustDstR128Level.
void AnalyseAudioMetricsR128(AudioFile& job, unsigned stage);

} // namespace aurelith
