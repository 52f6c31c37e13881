#include "dsp/stereo/moravell.h"

#include "dsp/enhancement_slot.h"
#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "dsp/stereo/stereo_coefficients.h"
#include "job/catalogue.h"

#include <array>

namespace aurelith {
namespace {

struct MoravellVariant {
    std::uint64_t flag;
    double mix;
    std::uint32_t outChannels;
};

// Above the corner the side signal is scaled by 1 - 2 x mix: 0.68 for MORAVELL, 0.76 for the others.
constexpr std::array<MoravellVariant, 4> kMoravellVariants{{
    {flagsOf({"MV"}), 0.16, 2},
    {flagsOf({"BM"}), 0.12, 2},
    {flagsOf({"OV40"}), 0.12, 6},
    {flagsOf({"CS40"}), 0.12, 6},
}};

constexpr std::uint64_t kTSymFlag = flagsOf({"MVT"});
constexpr double kTSymMix = 0.06;

} // namespace

void Moravell(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    const MoravellVariant* variant = variantForFlag(kMoravellVariants, s->flag);
    if (variant == nullptr) {
        reportInternalFault(job.error, "Unexpected enhancement type in %s", __func__);
        return;
    }
    beginRoutine(job, findEnhancement(s->flag)->title);
    const StereoFirstOrderRow* row = rowForRate(kMoravellHighPass, job.dstFrameRate);
    if (row == nullptr) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    if (!checkSlotChannels(job, *s, variant->outChannels, __func__)) {
        return;
    }
    ProgressCountdown progress(&job, progressStep(s->frames), 0);
    kernel::moravell(s->in, s->out, s->frames, 2, s->outChannels, {row->b0, -row->b0, row->a1, variant->mix},
                     false, progress);
}

void MoravellTSym(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    if (s->flag != kTSymFlag) {
        reportInternalFault(job.error, "Unexpected enhancement type in %s", __func__);
        return;
    }
    beginRoutine(job, findEnhancement(s->flag)->title);
    const StereoFirstOrderRow* row = rowForRate(kTSymHighPass, job.dstFrameRate);
    if (row == nullptr) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    if (!checkSlotChannels(job, *s, 2, __func__)) {
        return;
    }
    // Three passes of a third of the progress each, which end at 99: the stage reports 100 itself. The
    // backward pass and the width correction work in place on the output (each frame is read before it
    // is written), so the input stays as it came.
    const MoravellCoefficients section{row->b0, -row->b0, row->a1, kTSymMix};
    const std::uint64_t step = 3 * s->frames / 100;
    ProgressCountdown forward(&job, step, 0);
    kernel::moravell(s->in, s->out, s->frames, 2, 2, section, false, forward);
    ProgressCountdown backward(&job, step, 33);
    kernel::moravell(s->out, s->out, s->frames, 2, 2, section, true, backward);
    ProgressCountdown width(&job, step, 66);
    kernel::tsymWidthCompensation(s->out, s->out, s->frames, width);
    job.updateProgressTableText(100);
}

} // namespace aurelith
