#pragma once
// EBU R128 loudness of the source and of the converted audio: the values go onto the job (where the
// Broadcast Wave writer finds them) and into the stage's metrics report, and the converted audio can be
// normalised to a target loudness.

#include "job/audio_file.h"

namespace aurelith {

/// Measures stage 1 or 4 when its setting is on; for stage 4 with adjustDstR128 also normalises audioBuf_2.
void AnalyseAudioMetricsR128(AudioFile& job, unsigned stage);

/// Measures the converted audio again after clip management changed it, so that the values on the job and in
/// its report are those of the audio written.
void RemeasureDstR128(AudioFile& job);

} // namespace aurelith
