#pragma once
// The MORAVELL family of cross-feed filters: the side signal above a first-order high-pass corner is
// narrowed by feeding the filtered difference across the channels, while the mid signal passes unchanged.

#include "job/audio_file.h"

namespace aurelith {

/// MORAVELL, Bride of MORAVELL, and the fronts of Olvani 40 Surround and Cinema Surround 4.0: one forward
/// pass of the 530 Hz cross-feed from the slot's input into channels 0 and 1 of its output.
void Moravell(AudioFile& job, unsigned slot);

/// MORAVELL T-Sym: the 822 Hz cross-feed forwards and backwards in time (zero phase), then the width
/// correction that widens the bass.
void MoravellTSym(AudioFile& job, unsigned slot);

} // namespace aurelith
