#pragma once
// The enhancement that leaves the stereo image alone: None, and Hi-Res (whose work is the rate change).

#include "job/audio_file.h"

namespace aurelith {

/// Copies the slot's input buffer to its output buffer unchanged, frames of the output channel count; a slot
/// that writes over its input (see slotOutput) has nothing to copy.
void StereoCorrectionNone(AudioFile& job, unsigned slot);

} // namespace aurelith
