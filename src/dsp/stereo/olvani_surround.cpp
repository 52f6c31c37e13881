/*
 * Generates the Olvani and Cinema surround layouts from a stereo slot. OlvaniSurround finds the
 * variant by flag, the filter row for the rate band and the surround delay in frames, and fills an
 * OlvaniParameters that the kernel reads. The kernel dispatches on the layout to one compiled
 * frame loop. That loop takes the mid and side signals of each frame and writes six channels, six
 * channels with the fronts left untouched, or a two-channel fold-down. The surround gain is 1 for
 * some variants and otherwise follows the job's channel correlation through
 * olvaniSurroundCoefficient.
 */
#include "dsp/stereo/olvani_surround.h"

#include "dsp/enhancement_slot.h"
#include "dsp/stereo/stereo_coefficients.h"
#include "job/catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace aurelith {
namespace {

// Olvani 20 Headphones folds everything into two channels 3 dB down, with the fronts at 0.795.
constexpr double kHeadphoneGain = 0.7079457843841379;
constexpr double kHeadphoneFronts = 0.795;

// The surround follows the side signal 12 ms late for Olvani, 20 ms for Cinema.
constexpr double kOlvaniSurroundDelay = 0.012;
constexpr double kCinemaSurroundDelay = 0.02;

// One row per enhancement flag; channelsLayout is read only for six-channel layouts, so the
// headphone row's empty text is never shown.
struct OlvaniVariant {
    std::uint64_t flag;
    OlvaniLayout layout;
    bool filteredCentre;
    bool lowFrequencyEffects;
    double rightSurroundSign;
    double surroundDelay;
    // Whether the surround coefficient follows the channel correlation (otherwise it is 1).
    bool correlatedSurround;
    // The layout the channels text shows; empty for the two-channel result.
    std::string_view channelsLayout;
};

// Olvani surrounds are in opposite phase, Cinema surrounds are one mono channel.
constexpr std::array<OlvaniVariant, 6> kOlvaniVariants{{
    {flagsOf({"OV20"}), OlvaniLayout::headphones, true, true, -1.0, kOlvaniSurroundDelay, false, ""},
    {flagsOf({"OV51"}), OlvaniLayout::fronts, true, true, -1.0, kOlvaniSurroundDelay, true, "5.1"},
    {flagsOf({"OV50"}), OlvaniLayout::fronts, true, false, -1.0, kOlvaniSurroundDelay, true, "5.0"},
    {flagsOf({"OV40"}), OlvaniLayout::keptFronts, true, false, -1.0, kOlvaniSurroundDelay, true, "4.0"},
    {flagsOf({"CS51"}), OlvaniLayout::fronts, false, true, 1.0, kCinemaSurroundDelay, false, "5.1"},
    {flagsOf({"CS40"}), OlvaniLayout::keptFronts, false, false, 1.0, kCinemaSurroundDelay, false, "4.0"},
}};

// The layout is a template argument, so each of the three loops carries only its own writes, with
// no layout test per frame.
template <OlvaniLayout Layout>
void olvaniFrames(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  const OlvaniParameters& p, ProgressCountdown& progress) {
    // The states stay outside the block callback so their memory carries between blocks;
    // keptFronts never steps centre or lfe.
    FirstOrderState centre;
    BiquadState lfe;
    FirstOrderState surround;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            double s = 0.0;
            // Before the delay the surround is silent and its low-pass is not stepped, so that
            // filter starts on the first delayed side sample: with a delay of 4 frames, frames 0
            // to 3 have s = 0.
            if (f >= p.surroundDelay) {
                const std::uint64_t past = f - p.surroundDelay;
                s = p.surroundGain * surround.step(p.surround, (in[2 * past] - in[2 * past + 1]) * 0.5);
            }
            // keptFronts leaves channels 0 and 1 untouched, so whatever out already holds there is
            // kept; it never reads the current input frame.
            if constexpr (Layout == OlvaniLayout::keptFronts) {
                double* frame = &out[6 * f];
                frame[2] = 0.0;
                frame[3] = 0.0;
                frame[4] = s;
                frame[5] = p.rightSurroundSign * s;
            } else {
                const double l = in[2 * f];
                const double r = in[2 * f + 1];
                const double m = (l + r) * 0.5;
                const double z = p.filteredCentre ? 0.5 * centre.step(p.centre, m) : 0.5 * m;
                // The LFE is the negated second-order low-pass of the mid signal.
                const double e = p.lowFrequencyEffects ? -lfe.step(p.lfe, m) : 0.0;
                if constexpr (Layout == OlvaniLayout::fronts) {
                    double* frame = &out[6 * f];
                    frame[0] = l;
                    frame[1] = r;
                    frame[2] = z;
                    frame[3] = e;
                    frame[4] = s;
                    frame[5] = p.rightSurroundSign * s;
                } else {
                    // With centre, LFE and surround at 0, l = 1 gives about 0.708 x 0.795, roughly
                    // 0.563, on the left; the right ear takes the surround times
                    // rightSurroundSign.
                    out[2 * f] = kHeadphoneGain * (kHeadphoneFronts * l + z + e + s);
                    out[2 * f + 1] =
                        kHeadphoneGain * (kHeadphoneFronts * r + z + e + p.rightSurroundSign * s);
                }
            }
        }
    });
}

} // namespace

namespace kernel {

void olvaniSurround(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                    const OlvaniParameters& p, ProgressCountdown& progress) {
    // A layout outside the three cases writes nothing.
    switch (p.layout) {
    case OlvaniLayout::fronts:
        olvaniFrames<OlvaniLayout::fronts>(in, out, frames, p, progress);
        break;
    case OlvaniLayout::keptFronts:
        olvaniFrames<OlvaniLayout::keptFronts>(in, out, frames, p, progress);
        break;
    case OlvaniLayout::headphones:
        olvaniFrames<OlvaniLayout::headphones>(in, out, frames, p, progress);
        break;
    }
}

} // namespace kernel

double olvaniSurroundCoefficient(double ccc) {
    // Silence measures no correlation at all (0 / 0); any coefficient leaves it silent, so take the least.
    if (std::isnan(ccc)) {
        return 0.35;
    }
    // Rises linearly from 0.35 at 3 dB to 1.0 at 6 dB. For example, ccc = 4.5 gives 1.5 x 0.65 / 3
    // + 0.35 = 0.675, and ccc = 9 gives 1.65 before the clamp holds it at 1.0. NaN is caught above
    // because std::clamp would pass it through unchanged.
    return std::clamp((ccc - 3.0) * 0.65 / 3.0 + 0.35, 0.35, 1.0);
}

void OlvaniSurround(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    const OlvaniVariant* variant = variantForFlag(kOlvaniVariants, s->flag);
    if (variant == nullptr) {
        reportInternalFault(job.error, "Unexpected enhancement type in %s", __func__);
        return;
    }
    beginRoutine(job, findEnhancement(s->flag)->title);
    const std::optional<std::size_t> band = rateBand(job.dstFrameRate);
    if (!band) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    const std::uint32_t outChannels = variant->layout == OlvaniLayout::headphones ? 2 : 6;
    if (!checkSlotChannels(job, *s, outChannels, __func__)) {
        return;
    }
    if (outChannels == 6) {
        setSixChannelText(job, variant->channelsLayout);
    }
    const OlvaniRow& row = kOlvani[*band];
    OlvaniParameters p;
    p.layout = variant->layout;
    p.filteredCentre = variant->filteredCentre;
    p.lowFrequencyEffects = variant->lowFrequencyEffects;
    p.rightSurroundSign = variant->rightSurroundSign;
    // The variant's delay in seconds becomes frames at the processing rate.
    p.surroundDelay = delayFrames(job.dstFrameRate, variant->surroundDelay);
    p.surroundGain = 1.0;
    // Only OV51, OV50 and OV40 scale the surround by correlation; the headphone and Cinema
    // variants keep 1.0.
    if (variant->correlatedSurround) {
        p.surroundGain = olvaniSurroundCoefficient(job.ccc);
        logFormat("<Info>  Surround coefficient = %.3f", p.surroundGain);
    }
    // All three filters are built for every variant; the kernel steps only those that its layout
    // and flags call for.
    p.centre = highPass(row.centreB0, row.centreA1);
    p.lfe = lowPass2(row.lfeB0, row.lfeB1, row.lfeC1, row.lfeC2);
    p.surround = lowPass(row.surroundB0, row.surroundA1);
    ProgressCountdown progress(&job, progressStep(s->frames), 0);
    kernel::olvaniSurround(s->in, s->out, s->frames, p, progress);
}

} // namespace aurelith
