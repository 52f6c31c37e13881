#pragma once
// The metadata blocks of the source report: the Broadcast Wave (bext) fields, the iXML text and the FLAC
// Vorbis comments that the readers kept. Each block is appended to srcMetrics, whatever stage is passed.

#include "job/audio_file.h"

namespace aurelith {

/// Appends the decoded bext fields; a stored chunk shorter than its 610-byte fixed part sets Invalid file
/// header instead.
void AnalyseAudioMetricsBEXT(AudioFile& job, unsigned stage);

/// Appends the iXML text; a stored chunk shorter than its 8-byte header sets Invalid file header instead.
void AnalyseAudioMetricsIXML(AudioFile& job, unsigned stage);

/// Appends the Vorbis comments, one line each, when the source had a comment list (even an empty one).
void AnalyseAudioMetricsVorbis(AudioFile& job, unsigned stage);

} // namespace aurelith
