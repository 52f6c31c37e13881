#pragma once
// The demo needle drop: a few seconds of a stereo record played back, with its rumble, surface noise and
// clicks, synthesised so that anyone can try the system without a file of their own.

#include "core/bytes.h"

#include <cstdint>

namespace aurelith {

/// The demo as a 16-bit stereo 44.1 kHz WAV file image; the same bytes on every call.
ByteBuffer demoNeedleDropWav(double seconds = 6.0);

} // namespace aurelith
