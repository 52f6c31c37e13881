#pragma once
// Writer of RIFF/WAVE destinations: the whole file image, built in memory for the pipeline to write.

#include "core/bytes.h"
#include "job/audio_file.h"

namespace aurelith {

/// Appends the WAV image of the destination audio and its metadata chunks to buffer; the image is complete
/// only while the job's error word stays 0.
void CreateDestBufferWAV(AudioFile& job, ByteBuffer& buffer);

} // namespace aurelith
