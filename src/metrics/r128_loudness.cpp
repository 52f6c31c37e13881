#include "metrics/r128_loudness.h"

#include "metrics/basic_metrics.h"
#include "metrics/loudness_meter.h"
#include "metrics/report_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>

namespace aurelith {
namespace {

// The job's five loudness fields of one stage; an empty field was not measured.
struct LoudnessFields {
    std::optional<double>& loudnessValue;
    std::optional<double>& loudnessRange;
    std::optional<double>& maxTruePeakLevel;
    std::optional<double>& maxMomentaryLoudness;
    std::optional<double>& maxShortTermLoudness;

    void clear() {
        for (std::optional<double>* field : {&loudnessValue, &loudnessRange, &maxTruePeakLevel,
                                             &maxMomentaryLoudness, &maxShortTermLoudness}) {
            field->reset();
        }
    }
};

LoudnessFields sourceFields(AudioFile& job) {
    return {job.srcLoudnessValue, job.srcLoudnessRange, job.srcMaxTruePeakLevel, job.srcMaxMomentaryLoudness,
            job.srcMaxShortTermLoudness};
}

LoudnessFields destinationFields(AudioFile& job) {
    return {job.dstLoudnessValue, job.dstLoudnessRange, job.dstMaxTruePeakLevel, job.dstMaxMomentaryLoudness,
            job.dstMaxShortTermLoudness};
}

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
            .fields = sourceFields(job),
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
            .fields = destinationFields(job),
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

// Stores what the measurement could compute; the fields start empty, so a value a short track or silence
// does not allow stays "not measured" instead of showing an earlier measurement of other audio.
void store(AudioFile& job, const LoudnessMeasurement& m, LoudnessFields& fields) {
    fields.maxTruePeakLevel = m.maxTruePeakLevel;
    if (m.momentaryMeasured) {
        logFormat("<Info>  Absolute-gated loudness = %f LUFS", m.absoluteGatedLoudness);
        logFormat("<Info>  Relative-gated loudness = %f LUFS", m.integratedLoudness);
        // With no block above the gates (silence) there is no gated loudness to store.
        if (std::isfinite(m.integratedLoudness)) {
            fields.loudnessValue = m.integratedLoudness;
        }
        logFormat("<Info>  Maximum momentary loudness = %f LUFS", m.maxMomentaryLoudness);
        fields.maxMomentaryLoudness = m.maxMomentaryLoudness;
    } else {
        logFormat(
            "<WARNING> Momenary loudness calculations are not possible if track is less than %f seconds",
            0.4);
        job.warning |= kWarningTooShortForR128;
    }
    if (m.shortTermMeasured) {
        if (m.rangeBlocks != 0) {
            fields.loudnessRange = m.loudnessRange;
        }
        fields.maxShortTermLoudness = m.maxShortTermLoudness;
    } else {
        logFormat(
            "<WARNING> Short-term loudness calculations are not possible if track is less than %f seconds",
            3.0);
        job.warning |= kWarningTooShortForR128;
    }
}

// Moves a value by delta when it was measured; an unmeasured one stays unmeasured.
void shift(std::optional<double>& value, double delta) {
    if (value) {
        *value += delta;
    }
}

// Scales the converted audio to the target loudness. Only a loudness measured just now can be moved: a track
// too short for it or silence has none, and a gain from a missing or infinite value would be nonsense.
void adjustLoudness(AudioFile& job, StageView& view) {
    LoudnessFields& fields = view.fields;
    const double target = job.adjustDstR128Level;
    if (!fields.loudnessValue || !std::isfinite(target)) {
        logLine("<WARNING>  Loudness is not adjusted: the audio has no measurable loudness");
        return;
    }
    const double from = *fields.loudnessValue;
    const double delta = target - from;
    const double gain = std::pow(10.0, delta / 20.0);
    job.warning |= kWarningLoudnessAdjusted;
    logFormat("<Info>  Adjust loudness from %.3f to %.3f LUFS (%.3f LU)", from, target, delta);
    view.report.push_back(
        formatText("Adjust loudness from %.3f to %.3f LUFS (%.3f LU)", from, target, delta));
    shift(fields.loudnessValue, delta);
    shift(fields.maxTruePeakLevel, delta);
    shift(fields.maxMomentaryLoudness, delta);
    shift(fields.maxShortTermLoudness, delta);
    for (double& sample : view.samples.first(static_cast<std::size_t>(view.frames) * view.channels)) {
        sample *= gain;
    }
}

// A value as the report and the log show it: the number in the given format, or "--" when not measured.
std::string figure(const char* format, const std::optional<double>& value) {
    return value ? formatText(format, *value) : std::string("--");
}

void logValues(const LoudnessFields& f) {
    logFormat("<Info>  Loudness Value = %s LUFS", figure("%f", f.loudnessValue).c_str());
    logFormat("<Info>  Loudness range = %s LU", figure("%f", f.loudnessRange).c_str());
    logFormat("<Info>  Maximum True Peak = %s LUFS", figure("%f", f.maxTruePeakLevel).c_str());
    logFormat("<Info>  Maximum momentary loudness = %s LUFS", figure("%f", f.maxMomentaryLoudness).c_str());
    logFormat("<Info>  Maximum short-term loudness = %s LUFS", figure("%f", f.maxShortTermLoudness).c_str());
}

void appendValues(std::vector<std::string>& report, const LoudnessFields& f) {
    report.push_back(formatText("Loudness Value = %s LUFS", figure("%.3f", f.loudnessValue).c_str()));
    report.push_back(formatText("Loudness Range = %s LU", figure("%.3f", f.loudnessRange).c_str()));
    report.push_back(
        formatText("Maximum True Peak Level = %s dBTP", figure("%.3f", f.maxTruePeakLevel).c_str()));
    report.push_back(
        formatText("Maximum Momentary Loudness = %s LUFS", figure("%.3f", f.maxMomentaryLoudness).c_str()));
    report.push_back(
        formatText("Maximum Short-Term Loudness = %s LUFS", figure("%.3f", f.maxShortTermLoudness).c_str()));
}

// Measures the stage's audio into its fields, replacing what they held; false when the measurement could
// not run, with the job's error set.
bool measureInto(AudioFile& job, StageView& view) {
    view.fields.clear();
    job.setText(&RowTexts::stateTableText,
                view.source ? "Analysing source R128 metrics..." : "Analysing converted R128 metrics...");
    job.postRefresh();
    job.updateProgressTableText(0);
    LoudnessMeasurement m;
    const double fullScale = std::ldexp(1.0, static_cast<int>(view.bits) - 1);
    const LoudnessStatus status =
        measureLoudness(view.samples, view.frames, view.channels, view.rate, fullScale, m, &job);
    if (!measured(job, status, view)) {
        return false;
    }
    store(job, m, view.fields);
    return true;
}

} // namespace

void AnalyseAudioMetricsR128(AudioFile& job, unsigned stage) {
    std::optional<StageView> view = viewOf(job, stage);
    if (!view) {
        // Values of an earlier conversion must not pass for this one's.
        if (stage == kStageSource) {
            sourceFields(job).clear();
        } else if (stage == kStageDestination) {
            destinationFields(job).clear();
        }
        return;
    }
    logLine(view->source ? "<Info> Analysing the source audio R128 metrics"
                         : "<Info> Analysing the destination audio R128 metrics");
    if (!measureInto(job, *view)) {
        return;
    }
    if (view->source) {
        logValues(view->fields);
        view->report.push_back("---- R128 Metrics ----");
    } else {
        view->report.push_back("---- R128 Metrics ----");
        if (job.adjustDstR128) {
            adjustLoudness(job, *view);
        }
        logValues(view->fields);
    }
    appendValues(view->report, view->fields);
}

void RemeasureDstR128(AudioFile& job) {
    std::optional<StageView> view = viewOf(job, kStageDestination);
    if (!view) {
        return;
    }
    logLine("<Info> Analysing the destination audio R128 metrics again after clip management");
    if (!measureInto(job, *view)) {
        return;
    }
    logValues(view->fields);
    // The values of the first measurement are the report's last block of values: this one takes their place.
    std::vector<std::string>& report = view->report;
    const auto last = std::find_if(report.rbegin(), report.rend(), [](const std::string& line) {
        return line.starts_with("Loudness Value = ");
    });
    std::vector<std::string> values;
    appendValues(values, view->fields);
    if (last == report.rend() ||
        static_cast<std::size_t>(std::distance(report.rbegin(), last)) + 1 < values.size()) {
        reportInternalFault(job.error, "Missing loudness values in the report in %s", __func__);
        return;
    }
    std::copy(values.begin(), values.end(), std::prev(last.base()));
}

} // namespace aurelith
