/*
 * Applies the Vector Delta bass-width processing to one enhancement slot. VectorDelta checks the
 * slot, picks the mix for its flag and the side low-pass row for the output frame rate, checks for
 * two channels, then hands the buffers to kernel::vectorDelta. The kernel splits each frame into
 * mid and side, strengthens the low-passed side and rebuilds left and right, blended with the dry
 * input.
 */
#include "dsp/stereo/vector_delta.h"

#include "dsp/enhancement_slot.h"
#include "dsp/stereo/stereo_coefficients.h"
#include "job/catalogue.h"

#include <array>

namespace aurelith {
namespace {

// How far the low-passed side signal is added to itself: the low-pass has unity gain at DC, so the bass
// of the side signal is raised by 3.98.
constexpr double kBassWidth = 2.981;

// Pairs an enhancement flag with its mix; variantForFlag picks the entry matching the slot's flag.
struct VectorDeltaVariant {
    std::uint64_t flag;
    VectorDeltaMix mix;
};

// MORAVELL MS1 and Twin-Quads differ only in name.
constexpr std::array<VectorDeltaVariant, 3> kVectorDeltaVariants{{
    {flagsOf({"MS1"}), {0.4125, 0.5875}},
    {flagsOf({"VD"}), {1.0, 0.0}},
    {flagsOf({"TQ"}), {0.4125, 0.5875}},
}};

} // namespace

namespace kernel {

void vectorDelta(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                 const FirstOrderCoefficients& sideLowPass, const VectorDeltaMix& mix,
                 ProgressCountdown& progress) {
    // Declared outside the block callback so one filter history runs through the whole buffer,
    // starting from zero.
    FirstOrderState side;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double l = in[2 * f];
            const double r = in[2 * f + 1];
            const double m = (l + r) * 0.5;
            const double d = (l - r) * 0.5;
            const double a = d + kBassWidth * side.step(sideLowPass, d);
            // When the low-pass gives nothing, m + a is l: with l = 0.6 and r = 0.2, m = 0.4, d =
            // 0.2, out = 0.6.
            out[2 * f] = mix.processed * (m + a) + mix.dry * l;
            out[2 * f + 1] = mix.processed * (m - a) + mix.dry * r;
        }
    });
}

} // namespace kernel

void VectorDelta(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    const VectorDeltaVariant* variant = variantForFlag(kVectorDeltaVariants, s->flag);
    if (variant == nullptr) {
        reportInternalFault(job.error, "Unexpected enhancement type in %s", __func__);
        return;
    }
    beginRoutine(job, findEnhancement(s->flag)->title);
    // Rows exist only for 44.1, 48, 88.2 and 96 kHz; any other output rate stops here.
    const StereoFirstOrderRow* row = rowForRate(kVectorDeltaLowPass, job.dstFrameRate);
    if (row == nullptr) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    if (!checkSlotChannels(job, *s, 2, __func__)) {
        return;
    }
    ProgressCountdown progress(&job, progressStep(s->frames), 0);
    kernel::vectorDelta(s->in, s->out, s->frames, lowPass(row->b0, row->a1), variant->mix, progress);
}

} // namespace aurelith
