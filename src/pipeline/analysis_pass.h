#pragma once
// The analysis pass: reads a source's headers and metadata, checks the format envelope, fills the row
// texts and the source metric report.

#include "job/audio_file.h"

namespace aurelith {

/// Runs the whole analysis of a job in state 2 on the calling thread under settings.passLock.
void AnalyseFileThread(AudioFile& job, const PassSettings& settings);

/// Sets an error bit for every format fact the conversion cannot take (channels, bits, rate, byte order,
/// no frames at all).
void ValidateAudioParameters(AudioFile& job);

/// The ready text: "Ready to convert. ", the prior-conversion titles and the analysis warnings.
std::string readyText(const AudioFile& job);

} // namespace aurelith
