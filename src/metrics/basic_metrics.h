#pragma once
// The basic block of a metric report: duration, frames, rate, channels and bit depth of one audio stage,
// with the metadata summary for the source and the processing settings for the destination.

#include "job/audio_file.h"

#include <cstdint>
#include <string>

namespace aurelith {

/// Metric stages: the source, the audio between the two enhancements, and the converted audio.
enum MetricsStage : unsigned { kStageSource = 1, kStageMid = 2, kStageDestination = 4 };

/// Appends the basic block of a stage to that stage's report; other stage values write nothing.
void AnalyseAudioMetricsBasic(AudioFile& job, unsigned stage);

/// Whole seconds of frames at rate, truncated; 0 when the rate is not a positive finite number.
std::uint64_t wholeSeconds(std::uint64_t frames, double rate);

/// "MM:SS" of the whole seconds (minutes not limited to two digits).
std::string durationText(std::uint64_t frames, double rate);

/// The current local date and time as "2026-12-09 18:34:40 +0000".
std::string currentDateText();

} // namespace aurelith
