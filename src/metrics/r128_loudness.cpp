#include "metrics/r128_loudness.h"

#include "metrics/basic_metrics.h"
#include "metrics/loudness_meter.h"
#include "metrics/report_text.h"

#include <cmath>
#include <optional>
#include <span>

namespace aurelith {
namespace {

// The job's five loudness fields of one stage.
struct LoudnessFields {
    double& loudnessValue;
    double& loudnessRange;
    double& maxTruePeakLevel;
    double& maxMomentaryLoudness;
    double& maxShortTermLoudness;
};

// What one stage measures, where its values go and where its block goes.
struct StageView {
    bool source;
    std::vector<std::string>& report;
    std::span<double> samples;
    std::uint32_t frames;
    double rate;
    std::uint32_t channels;
    std::uint32_t bits;
    LoudnessFields fields;
};

std::optional<StageView> viewOf(AudioFile& job, unsigned stage) {
    if (stage == kStageSource && job.calculateSrcR128) {
        return StageView{
            .source = true,
            .report = job.srcMetrics,
            .samples = job.audioIn,
            .frames = job.srcFrames,
            .rate = job.srcFrameRate,
            .channels = job.srcChannels,
            .bits = job.srcSampleBits,
            .fields = {job.srcLoudnessValue, job.srcLoudnessRange, job.srcMaxTruePeakLevel,
                       job.srcMaxMomentaryLoudness, job.srcMaxShortTermLoudness},
        };
    }
    if (stage == kStageDestination && job.calculateDstR128) {
        return StageView{
            .source = false,
            .report = job.dstMetrics,
            .samples = job.audioBuf_2,
            .frames = job.dstFrames,
            .rate = job.dstFrameRate,
            .channels = job.dstChannels_2,
            .bits = job.dstSampleBits,
            .fields = {job.dstLoudnessValue, job.dstLoudnessRange, job.dstMaxTruePeakLevel,
                       job.dstMaxMomentaryLoudness, job.dstMaxShortTermLoudness},
        };
    }
    return std::nullopt;
}

// The name internal faults of this measurement are reported under.
constexpr const char* kOperation = "AnalyseAudioMetricsR128";

// Turns a measurement that could not run into the job's error; true when it ran.
bool measured(AudioFile& job, LoudnessStatus status, const StageView& view) {
    switch (status) {
    case LoudnessStatus::measured:
        return true;
    case LoudnessStatus::unsupportedRate:
        reportInternalFault(job.error, "Upsample factor not defined in %s", kOperation);
        return false;
    case LoudnessStatus::unsupportedChannels:
        reportInternalFault(job.error, "Unexpected number of channels %u in %s", view.channels, kOperation);
        return false;
    case LoudnessStatus::bufferTooSmall:
        reportInternalFault(job.error, "Sample buffer is shorter than its frames in %s", kOperation);
        return false;
    case LoudnessStatus::outOfMemory:
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return false;
    }
    return false;
}

// Stores what the measurement could compute; values a short track does not allow keep what they held.
void store(AudioFile& job, const LoudnessMeasurement& m, LoudnessFields& fields) {
    fields.maxTruePeakLevel = m.maxTruePeakLevel;
    if (m.momentaryMeasured) {
        logFormat("<Info>  Absolute-gated loudness = %f LUFS", m.absoluteGatedLoudness);
        logFormat("<Info>  Relative-gated loudness = %f LUFS", m.integratedLoudness);
        fields.loudnessValue = m.integratedLoudness;
        logFormat("<Info>  Maximum momentary loudness = %f LUFS", m.maxMomentaryLoudness);
        fields.maxMomentaryLoudness = m.maxMomentaryLoudness;
    } else {
        logFormat(
            "<WARNING> Momenary loudness calculations are not possible if track is less than %f seconds",
            0.4);
        job.warning |= kWarningTooShortForR128;
    }
    if (m.shortTermMeasured) {
        fields.loudnessRange = m.loudnessRange;
        fields.maxShortTermLoudness = m.maxShortTermLoudness;
    } else {
        logFormat(
            "<WARNING> Short-term loudness calculations are not possible if track is less than %f seconds",
            3.0);
        job.warning |= kWarningTooShortForR128;
    }
}

// Scales the converted audio to the target loudness. Only a loudness measured just now, and a finite one,
// can be moved: silence has no gated loudness, and a gain from a stale or infinite value would be nonsense.
void adjustLoudness(AudioFile& job, const LoudnessMeasurement& m, StageView& view) {
    LoudnessFields& fields = view.fields;
    const double from = fields.loudnessValue;
    const double target = job.adjustDstR128Level;
    if (!m.momentaryMeasured || !std::isfinite(from) || !std::isfinite(target)) {
        logLine("<WARNING>  Loudness is not adjusted: the audio has no measurable loudness");
        return;
    }
    const double delta = target - from;
    const double gain = std::pow(10.0, delta / 20.0);
    job.warning |= kWarningLoudnessAdjusted;
    logFormat("<Info>  Adjust loudness from %.3f to %.3f LUFS (%.3f LU)", from, target, delta);
    view.report.push_back(
        formatText("Adjust loudness from %.3f to %.3f LUFS (%.3f LU)", from, target, delta));
    fields.loudnessValue += delta;
    fields.maxTruePeakLevel += delta;
    fields.maxMomentaryLoudness += delta;
    if (m.shortTermMeasured) {
        fields.maxShortTermLoudness += delta;
    }
    for (double& sample : view.samples.first(static_cast<std::size_t>(view.frames) * view.channels)) {
        sample *= gain;
    }
}

void logValues(const LoudnessFields& f) {
    logFormat("<Info>  Loudness Value = %f LUFS", f.loudnessValue);
    logFormat("<Info>  Loudness range = %f LU", f.loudnessRange);
    logFormat("<Info>  Maximum True Peak = %f LUFS", f.maxTruePeakLevel);
    logFormat("<Info>  Maximum momentary loudness = %f LUFS", f.maxMomentaryLoudness);
    logFormat("<Info>  Maximum short-term loudness = %f LUFS", f.maxShortTermLoudness);
}

void appendValues(std::vector<std::string>& report, const LoudnessFields& f) {
    report.push_back(formatText("Loudness Value = %.3f LUFS", f.loudnessValue));
    report.push_back(formatText("Loudness Range = %.3f LU", f.loudnessRange));
    report.push_back(formatText("Maximum True Peak Level = %.3f dBTP", f.maxTruePeakLevel));
    report.push_back(formatText("Maximum Momentary Loudness = %.3f LUFS", f.maxMomentaryLoudness));
    report.push_back(formatText("Maximum Short-Term Loudness = %.3f LUFS", f.maxShortTermLoudness));
}

} // namespace

void AnalyseAudioMetricsR128(AudioFile& job, unsigned stage) {
    std::optional<StageView> view = viewOf(job, stage);
    if (!view) {
        return;
    }
    logLine(view->source ? "<Info> Analysing the source audio R128 metrics"
                         : "<Info> Analysing the destination audio R128 metrics");
    job.setText(&RowTexts::stateTableText,
                view->source ? "Analysing source R128 metrics..." : "Analysing converted R128 metrics...");
    job.postRefresh();
    job.updateProgressTableText(0);

    LoudnessMeasurement m;
    const double fullScale = std::ldexp(1.0, static_cast<int>(view->bits) - 1);
    const LoudnessStatus status =
        measureLoudness(view->samples, view->frames, view->channels, view->rate, fullScale, m, &job);
    if (!measured(job, status, *view)) {
        return;
    }
    store(job, m, view->fields);
    if (view->source) {
        logValues(view->fields);
        view->report.push_back("---- R128 Metrics ----");
    } else {
        view->report.push_back("---- R128 Metrics ----");
        if (job.adjustDstR128) {
            adjustLoudness(job, m, *view);
        }
        logValues(view->fields);
    }
    appendValues(view->report, view->fields);
}

} // namespace aurelith
