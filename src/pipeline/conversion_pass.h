#pragma once
// The conversion pass: reads the source with its samples, plans the output, runs the processing core
// and writes the output file, never over an existing one.

#include "job/audio_file.h"

namespace aurelith {

/// Runs the whole conversion of an analysed job on the calling thread under settings.passLock.
void ProcessFileThread(AudioFile& job, const PassSettings& settings);

/// The processing core: source samples to doubles, rate changes, both enhancements, dither, metrics,
/// clip management and the destination's integers in dstAudioData; stops at the first error.
void ProcessAudioData(AudioFile& job);

/// Applies the enhancement of slot 1 (audioBuf_0 -> audioBuf_1) or slot 2 (audioBuf_1 -> audioBuf_2).
void StereoEnhancement(AudioFile& job, unsigned slot);

} // namespace aurelith
