#pragma once
// The Quenvar block of a metrics report: per-channel peak, RMS and crest factor, and for stereo the mid and
// side signals, the balance, the equivalent continuous level and the channel correlation; for six channels
// the weighted 5.1 RMS and level.

#include "job/audio_file.h"

namespace aurelith {

/// Measures the samples of a stage (1 source, 2 between the enhancements, 4 converted) in one pass and
/// appends the block to that stage's report; for stereo it also stores rmsRatio and ccc on the job.
void AnalyseAudioMetricsQuenvar(AudioFile& job, unsigned stage);

} // namespace aurelith
