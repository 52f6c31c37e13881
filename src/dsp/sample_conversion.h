#pragma once
// The sample buffers of a conversion: the source's raw sample bytes and their conversion to doubles, the
// change of precision, dither, clip management and the conversion back into the destination's integers.

#include "core/random_source.h"
#include "job/audio_file.h"

#include <cstdint>
#include <functional>
#include <span>

namespace aurelith {

/// The buttons of the clipping dialog in their order; the job keeps the pressed one in clipOption.
enum class ClipChoice : std::int64_t { Attenuate = 1, Clamp = 2 };

/// The answer of the clipping dialog.
struct ClipAnswer {
    ClipChoice choice = ClipChoice::Attenuate;
    bool alwaysDoThis = false; ///< "Always do this from now on" was ticked.
};

/// Shows the clipping dialog on the main thread with clipPercent, clipdB and clipThreshold; waits for it.
using ClipWarningDialog = std::function<ClipAnswer(double clipPercent, double clipdB, double clipThreshold)>;

/// The ClipManagement value that keeps an answer: 2 after Clamp, 4 after Attenuate, 0 when unticked.
constexpr std::uint32_t permanentClipManagement(const ClipAnswer& answer) {
    return !answer.alwaysDoThis ? 0 : answer.choice == ClipChoice::Clamp ? 2 : 4;
}

/// Keeps a copy of the source's sample bytes; their count must be srcFrames x srcChannels x srcSampleBytes.
void CreateSrcAudioData(AudioFile& job, std::span<const std::uint8_t> data);

/// Converts srcAudioData (16 or 24 bits, either byte order) into audioIn and releases srcAudioData.
void ConvertSrcAudioData(AudioFile& job);

/// Scales audioBuf_0 by 2^(dstSampleBits - srcSampleBits) when the two depths differ.
void ChangeSamplePrecision(AudioFile& job);

/// Adds first-difference triangular dither of at most +/-1 LSB to audioBuf_2 when the settings call for it.
void AddDither(AudioFile& job, RandomSource& random);

/// Measures and repairs out-of-range samples of audioBuf_2 (type must be 4); asks showClippingGainWarning
/// when the stored ClipManagement says so. Returns permanentClipManagement of the answer (0 when none).
std::uint32_t ClippingManagement(AudioFile& job, int type, const ClipWarningDialog& showClippingGainWarning);

/// Writes channels dstChannelsStart ... + dstChannelsData of audioBuf_2 into dstAudioData as rounded,
/// saturated two's-complement integers of dstSampleBytes in dstEndianessData order.
void CreateDstAudioData(AudioFile& job);

} // namespace aurelith
