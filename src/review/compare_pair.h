#pragma once
// A source and a result the product wrote from it, brought onto one time grid for review: the result's
// rate, with the source resampled to it and both delayed and scaled as the conversion did, so that a frame
// of every lane is the same moment of the recording. The alignment comes from what the conversion is known
// to do (the rates of both files, the enhancement and resampler recorded in the result, the wind-up speed
// its frame count implies), never from correlating the audio.

#include "core/spill.h"
#include "review/spectrogram.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace aurelith {

/// How result frames map to source frames: source frame s is result frame s x rateRatio + delayFrames, and
/// the result holds the source's audio times gain where nothing else changed it.
struct Alignment {
    double sourceRate = 0.0;
    double resultRate = 0.0;
    // Result frames per source frame: the rate change and any wind-up speed change together.
    double rateRatio = 1.0;
    // Result frames by which the result lags the source, at the result's rate.
    std::int64_t delayFrames = 0;
    // The level of the result against the source (loudness adjustment, clip attenuation).
    double gain = 1.0;
    // What the alignment was read from, for the user: "metadata" or "enhancement".
    std::string basis;
    // The enhancement codes recorded in the result ("None" when there were none), and its resampler text.
    std::string enhancement;
    std::string resampler;
};

/// One lane of the view: its title ("Source", "Result", "Removed", or an output channel such as "Result L",
/// "Result C"), its audio at the common rate as interleaved floats, and the summary its waveform is drawn
/// from.
struct Lane {
    std::string title;
    std::uint32_t channels = 0;
    SpillVector<float> audio;
    std::optional<WaveformSummary> waveform;

    /// The lane's frames.
    std::uint64_t frames() const { return channels == 0 ? 0 : audio.size() / channels; }
};

/// A stretch of the removed signal that stands out of it: where it starts in source seconds, how long it
/// lasts, its peak in dB full scale and the channel it is strongest in.
struct RemovedEvent {
    double time = 0.0;
    double duration = 0.0;
    double peakDb = -200.0;
    std::uint32_t channel = 0;
};

/// The aligned pair: the common rate, the lanes (Source, Result, Removed when the result keeps the source's
/// channels; else Source and one lane per output channel), and what was removed, per channel and as events.
/// Removed is the aligned source minus the result divided by the gain: what the conversion took out, at the
/// source's level. Lane frame 0 is the moment fromSeconds of the source.
struct ComparePair {
    Alignment alignment;
    double rate = 0.0;
    std::vector<Lane> lanes;
    // Whether lanes[2] is the removed signal.
    bool hasRemoved = false;
    // Per channel of the removed signal: its RMS and peak over the compared span.
    std::vector<SpanLevels> removedLevels;
    // The strongest removed events, at most kMaxRemovedEvents, in time order.
    std::vector<RemovedEvent> events;
    // The compared span in source seconds: the one asked for, within the part of the source the result holds.
    double fromSeconds = 0.0;
    double toSeconds = 0.0;

    /// Lane frames per second of source time: the common rate, slowed by any wind-up speed change.
    double framesPerSourceSecond() const { return alignment.sourceRate * alignment.rateRatio; }
    /// The lane position (in frames, fractional) of a source time.
    double frameAt(double seconds) const { return (seconds - fromSeconds) * framesPerSourceSecond(); }
    /// The source time of a lane position in frames.
    double secondsAt(double frame) const { return fromSeconds + frame / framesPerSourceSecond(); }
};

/// The most events a pair lists.
inline constexpr std::size_t kMaxRemovedEvents = 100;

/// Reads source and result through the product's readers and aligns them over [fromSeconds, toSeconds) of
/// the source (the whole file when not given). False with the reason in error when either cannot be read or
/// the result was not written from this kind of source by the product; progress is told fractions in [0, 1].
bool loadComparePair(const std::filesystem::path& source, const std::filesystem::path& result,
                     std::optional<double> fromSeconds, std::optional<double> toSeconds, ComparePair& pair,
                     std::string& error, const std::function<void(double)>& progress = {});

/// The alignment of a result to its source read from the result's metadata (enhancement, resampler) and both
/// files' rates and frame counts; false with the reason when the result carries no record of the product.
bool alignmentFor(const std::filesystem::path& source, const std::filesystem::path& result,
                  Alignment& alignment, std::string& error);

} // namespace aurelith
