#pragma once
// The text colour of a queue row, which tells its outcome at a glance.

#include "job/audio_file.h"

namespace aurelith {

enum class RowColour { standard, red, green, orange };

/// Red for an error, green while converting, orange for remarks, green when converted, else standard.
RowColour rowColour(const AudioFile& job);

} // namespace aurelith
