/*
 * Implements the groove model as two kernel passes over a slot's interleaved 24-bit samples. The
 * stylus pass runs from the input buffer into the output buffer. When noise is enabled and tap-off
 * is not, a surface-noise pass then runs over the output in place. Groove24 validates the slot,
 * the 24-bit destination and the buffer sizes, and derives the distortion amount and both noise
 * gains from the job. It also sizes the progress step for one or two passes and updates the job's
 * status texts. The overload without a generator uses the system random source.
 */
#include "dsp/noise/groove_model.h"

#include "dsp/noise/noise_stage.h"

#include <cmath>

namespace aurelith {
namespace {

// Full scale of a 24-bit sample.
constexpr double kScale24 = 8388608.0;

// At this level the model adds no surface noise at all.
constexpr double kGrooveNoiseOff = -70.0;

// The surface noise low-pass, about 10 Hz at 88.2 kHz; 2 x kNoiseInput = 1 - kNoisePole gives unity gain.
constexpr double kNoisePole = 0.999287836;
constexpr double kNoiseInput = 0.000356082;

// Model is a template parameter, so each model's loop carries no per-sample branch; the none model
// still divides and multiplies by the scale.
template <StylusModel Model>
void stylus(std::span<const double> in, std::span<double> out, std::uint64_t samples, double r,
            ProgressCountdown& progress) {
    inBlocks(samples, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            double v = in[i] / kScale24;
            if constexpr (Model == StylusModel::add) {
                // Example: r 0.1 and v 0.5 give 0.5 x 0.9 + 0.1 x 0.25 = 0.475.
                v = v * (1.0 - r) + r * v * v;
            } else if constexpr (Model == StylusModel::tapOff) {
                v = v * v;
            }
            out[i] = v * kScale24;
        }
    });
}

} // namespace

namespace kernel {

void grooveStylus(std::span<const double> in, std::span<double> out, std::uint64_t samples, StylusModel model,
                  double r, ProgressCountdown& progress) {
    switch (model) {
    case StylusModel::none:
        stylus<StylusModel::none>(in, out, samples, r, progress);
        break;
    case StylusModel::add:
        stylus<StylusModel::add>(in, out, samples, r, progress);
        break;
    case StylusModel::tapOff:
        stylus<StylusModel::tapOff>(in, out, samples, r, progress);
        break;
    }
}

void grooveSurfaceNoise(std::span<double> buffer, std::uint64_t samples, double signalGain, double noiseGain,
                        RandomSource& random, ProgressCountdown& progress) {
    // The filter state lives across blocks, so the noise is one continuous process over the
    // interleaved samples rather than one per channel.
    double previous = 0.0;
    double noise = 0.0;
    inBlocks(samples, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            // Scales a raw draw by 2^-31 and subtracts 1, so a draw of 2^31 maps to 0, and then
            // moves it to the 24-bit scale.
            const double u = (static_cast<double>(random.next()) * 0x1p-31 - 1.0) * kScale24;
            // Summing the current and previous draw adds a zero at the Nyquist frequency ahead of
            // the one-pole low-pass.
            noise = kNoisePole * noise + kNoiseInput * (u + previous);
            previous = u;
            buffer[i] = signalGain * buffer[i] + noiseGain * noise;
        }
    });
}

} // namespace kernel

void Groove24(AudioFile& job, unsigned slot, RandomSource& random) {
    const auto buffers = enhancementSlot(job, slot, __func__);
    if (!buffers) {
        return;
    }
    if (job.dstSampleBits != 24) {
        reportInternalFault(job.error, "Unexpected destination sample bits (%u) in %s", job.dstSampleBits,
                            __func__);
        return;
    }
    // Both buffers are walked with the output's channel count: after a six-channel enhancement 1 that is the
    // channel count of the input as well.
    const std::uint32_t channels = buffers->outChannels;
    if (!checkBufferSizes(job, buffers->in, channels, buffers->out, channels, __func__)) {
        return;
    }
    beginRoutine(job, "Groove");

    // Example: grooveDistortion 4 gives r = 4 x 0.025 = 0.1.
    const double r = job.grooveDistortion * 0.1 * 0.25;
    // An exact comparison: only that precise level switches the noise off and leaves the signal
    // gain at 1.
    const bool noiseOff = job.grooveNoise == kGrooveNoiseOff;
    // Example: grooveNoise -60 gives a noiseGain of 10^(-30/20), about 0.0316, and a signalGain of
    // 1 - 10^(-3) = 0.999.
    const double noiseGain = noiseOff ? 0.0 : std::pow(10.0, (30.0 + job.grooveNoise) / 20.0);
    const double signalGain = noiseOff ? 1.0 : 1.0 - std::pow(10.0, job.grooveNoise / 20.0);
    const bool tapOff = job.grooveDistortionTapOff;
    // Tap-off keeps only the distortion product, so it also suppresses the noise.
    const bool addNoise = noiseGain > 0.0 && !tapOff;

    const std::uint64_t samples = std::uint64_t{job.dstFrames} * channels;
    // When noise is added, two passes run over the same samples, so the step covers twice the
    // sample count.
    ProgressCountdown progress(&job, progressStep(addNoise ? 2 * samples : samples), 0);
    logFormat("<Info>  Normalising samples (%f)", kScale24);
    StylusModel model = StylusModel::none;
    if (r > 0.0 && !tapOff) {
        model = StylusModel::add;
        logLine("<Info>  Adding Groove stylus model distortion");
        job.setText(&RowTexts::stateTableText, "Groove stylus model distortion...");
        job.postRefresh();
    } else if (tapOff) {
        model = StylusModel::tapOff;
        logLine("<Info>  Tapping off Groove stylus model distortion");
        job.setText(&RowTexts::stateTableText, "Tapping off Groove stylus model distortion...");
        job.setText(&RowTexts::progressTableText, "");
        job.postRefresh();
    }
    // This pass runs even with model none, which copies in into out on the same scale, so the
    // noise pass finds the signal in out.
    kernel::grooveStylus(buffers->in, buffers->out, samples, model, r, progress);
    logFormat("<Info>  Creating 24-bit precision (%.1f)", kScale24);

    if (addNoise) {
        logFormat("<Info>  Adding Groove surface model noise (%.1fdBFS)", job.grooveNoise);
        job.setText(&RowTexts::stateTableText, "Groove surface model noise...");
        job.postRefresh();
        kernel::grooveSurfaceNoise(buffers->out, samples, signalGain, noiseGain, random, progress);
    }
    job.updateProgressTableText(100);
}

void Groove24(AudioFile& job, unsigned slot) {
    Groove24(job, slot, systemRandomSource());
}

} // namespace aurelith
