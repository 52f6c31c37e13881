#pragma once
// Writer of FLAC destinations through the libFLAC stream encoder. Unlike the WAV and AIFF writers it writes
// the file itself: the encoder fills an output file that has no name yet, which takes the destination's name
// only once the whole encode has succeeded and only while that name is free. A long stream is encoded in
// parts at once, one per processor. A cancel of the pass is honoured between blocks of the encode.

#include "core/atomic_write.h"
#include "job/audio_file.h"

#include <filesystem>

namespace aurelith {

/// Encodes dstAudioData (one 4-byte little-endian sample per channel and frame) with the metadata blocks into
/// a new FLAC file at out; on any failure no file is left and the job has the error Cannot save file.
void CreateDestBufferFLAC(AudioFile& job, const std::filesystem::path& out);

/// Encodes as CreateDestBufferFLAC does into file, created and not yet published, with at most parts
/// encoders at once; the caller publishes it when the job has no error.
void CreateDestBufferFLAC(AudioFile& job, OutputFile& file, unsigned parts);

/// As CreateDestBufferFLAC, with the stream split between at most parts encoders that run at once (a short
/// stream takes fewer); the file is the same as one encoder makes, byte for byte.
void CreateDestBufferFLACInParts(AudioFile& job, const std::filesystem::path& out, unsigned parts);

} // namespace aurelith
