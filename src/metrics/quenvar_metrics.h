#pragma once
// The Quenvar block of a metrics report: per-channel peak, RMS and crest factor, and for stereo the mid and
// side signals, the balance, the equivalent continuous level and the channel correlation; for six channels
// the weighted 5.1 RMS and level.

#include "job/audio_file.h"

namespace aurelith {

/// Appends the Quenvar block of stage 1, 2 or 4 to its report; stereo also sets rmsRatio and ccc.
void AnalyseAudioMetricsQuenvar(AudioFile& job, unsigned stage);

} // namespace aurelith
