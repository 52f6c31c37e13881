#pragma once
// Writer of FLAC destinations through the libFLAC stream encoder. Unlike the WAV and AIFF writers it writes
// the file itself: the encoder fills a temporary file beside the destination, which takes the destination's
// name only once the whole encode has succeeded and only while that name is free.

#include "job/audio_file.h"

#include <filesystem>

namespace aurelith {

/// Encodes dstAudioData (one 4-byte little-endian sample per channel and frame) with the metadata blocks into
/// a new FLAC file at out; on any failure no file is left and the job has the error Cannot save file.
void CreateDestBufferFLAC(AudioFile& job, const std::filesystem::path& out);

} // namespace aurelith
