#pragma once
// Reader of FLAC sources through the libFLAC stream decoder.

#include "job/audio_file.h"

namespace aurelith {

/// Reads the job's FLAC file: with headerOnly true the stream information and the kept metadata blocks
/// (MORV, bext, iXML and ID3 chunks in APPLICATION blocks, Vorbis comments, picture), with headerOnly false
/// the stream information and the decoded 16- or 24-bit sample bytes.
void AnalyseFLAC(AudioFile& job, bool headerOnly);

} // namespace aurelith
