#pragma once
// The decisions a conversion takes before it touches a sample: capture speed, output container, output
// path, and the rate, channel and bit-depth plan.

#include "job/audio_file.h"

#include <filesystem>
#include <optional>
#include <string>

namespace aurelith {

/// How the record was captured: the wind-up speed-up factor (0 for none) and the half-speed flag.
struct CapturePlan {
    double speedFactor = 0.0;
    bool halfSpeed = false;
};

/// The capture plan of enhancement 1 and the capture-speed setting.
CapturePlan capturePlan(const JobSettings& settings);

/// The container an output format type writes: its file type, extension and byte orders.
struct OutputContainer {
    std::int32_t fileType = 0;
    std::string extension;
    std::int32_t endianessValues = 0;
    std::int32_t endianessData = 0;
};

/// The container for the job's output format, or nothing for a type outside the list.
std::optional<OutputContainer> outputContainer(const AudioFile& job);

/// The file-type text of a container or split output ("WAV audio", "WAV L+R", ...); empty if unknown.
std::string fileTypeText(std::int32_t fileType);

/// The folder the output of the source at inputFile goes to under settings: the source's own, or the
/// configured destination.
std::filesystem::path destinationFolder(const std::string& inputFile, const JobSettings& settings);

/// A free output path: folder/base+suffix.ext, or with "-1", "-2", ... when taken; renamed tells which.
std::filesystem::path freeOutputPath(const std::filesystem::path& folder, const std::string& base,
                                     const std::string& suffix, const std::string& extension, bool& renamed);

/// Sets the rate, channel and bit-depth plan of the job for an output of dstFileType.
void planConversion(AudioFile& job, bool halfSpeed);

/// The bytes of audio the output of an analysed job will hold when converted with settings: its frames,
/// channels and sample width, as if a FLAC output did not compress at all.
std::uint64_t estimatedOutputBytes(const AudioFile& job, const JobSettings& settings);

/// An upper estimate of the bytes of whole-file buffers converting an analysed job with settings holds at
/// its peak: the source's samples, two stage buffers of doubles at the processing rate and channels, and
/// the destination's samples.
std::uint64_t estimatedWorkingBytes(const AudioFile& job, const JobSettings& settings);

} // namespace aurelith
