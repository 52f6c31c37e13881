#pragma once
// Single-ended hiss reduction for tape transfers. Each band of the signal passes a peak limiter whose
// threshold marks "loud", and a fixed fraction of the limited band is taken from the input: quiet passages
// lose that fraction of the band, loud ones almost nothing.

#include "job/audio_file.h"

namespace aurelith {

/// Lowers hiss above 1.5 kHz by up to 6 dB: the slot's stereo for Cassette Noise Reduction, channels 4 and 5
/// of the slot's six-channel output for Cinema Surround 5.1 and 4.0.
void CassetteNoiseReduction(AudioFile& job, unsigned slot);

/// Decodes a two-band (80 Hz to 3 kHz, above 3 kHz) compander with its threshold 22 dB below dolbyTone.
void Vad22NoiseReduction(AudioFile& job, unsigned slot);

} // namespace aurelith
