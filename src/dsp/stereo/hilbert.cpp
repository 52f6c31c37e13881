/*
 * Runs the phase-splitter enhancements on one slot. Hilbert checks the slot, finds the variant by
 * its flag, takes the allpass coefficients for the processing rate, checks the channel count the
 * variant needs, and hands the stereo input to one of three kernels. Each kernel walks the frames
 * in progress-counted blocks. It passes every input signal through its own in-phase and quadrature
 * filter states and mixes the results into the output, two samples per frame for Vestrel and six
 * for the decoders. The matrix decoders are compiled once per matrix, so the choice of matrix
 * costs no test per frame.
 */
#include "dsp/stereo/hilbert.h"

#include "dsp/enhancement_slot.h"
#include "dsp/stereo/stereo_coefficients.h"
#include "job/catalogue.h"

#include <algorithm>
#include <array>

namespace aurelith {
namespace {

// The UHJ back feeds arrive 12 ms after the fronts in regime 1.
constexpr double kUhjBackDelay = 0.012;

// Picks the kernel and, through it, the output width: two channels for vestrel, six for the other
// kinds.
enum class HilbertKind { vestrel, quadMatrix, ambisonicUhj };

struct HilbertVariant {
    std::uint64_t flag;
    HilbertKind kind;
    // The gain of Vestrel's right channel; the other kinds ignore it.
    double quadratureGain;
    // The matrix of a matrix decoder; the other kinds ignore it.
    QuadMatrix matrix;
};

// Looked up by the slot's flag; VL and VH run the same kernel and differ only in the right
// channel's gain, 1.0 against 0.66.
constexpr std::array<HilbertVariant, 6> kHilbertVariants{{
    {flagsOf({"VL"}), HilbertKind::vestrel, 1.0, QuadMatrix::qs},
    {flagsOf({"VH"}), HilbertKind::vestrel, 0.66, QuadMatrix::qs},
    {flagsOf({"QS"}), HilbertKind::quadMatrix, 1.0, QuadMatrix::qs},
    {flagsOf({"SQ"}), HilbertKind::quadMatrix, 1.0, QuadMatrix::sq},
    {flagsOf({"MH"}), HilbertKind::quadMatrix, 1.0, QuadMatrix::matrixH},
    {flagsOf({"UHJ"}), HilbertKind::ambisonicUhj, 1.0, QuadMatrix::qs},
}};

// The matrix is a template argument, so the if constexpr below fixes one set of weights at compile
// time instead of testing the matrix on every frame.
template <QuadMatrix Matrix>
void quadMatrixFrames(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                      const PhaseSplitter& splitter, ProgressCountdown& progress) {
    // One state per network and input channel: the networks share coefficients, but each signal
    // needs its own memory, and these states live outside the block callback so that memory
    // carries from one block into the next.
    BiquadState inPhaseL;
    BiquadState inPhaseR;
    BiquadState quadratureL;
    BiquadState quadratureR;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double l = in[2 * f];
            const double r = in[2 * f + 1];
            const double al = inPhaseL.step(splitter.inPhase, l);
            const double ar = inPhaseR.step(splitter.inPhase, r);
            const double ql = quadratureL.step(splitter.quadrature, l);
            const double qr = quadratureR.step(splitter.quadrature, r);
            double* frame = &out[6 * f];
            // Centre and LFE stay silent in the 4.0 result.
            frame[2] = 0.0;
            frame[3] = 0.0;
            if constexpr (Matrix == QuadMatrix::sq) {
                // SQ keeps in-phase fronts, 0.9 of their own side and 0.1 of the other, while its
                // backs mix both networks of both inputs.
                frame[0] = 0.9 * al + 0.1 * ar;
                frame[1] = 0.1 * al + 0.9 * ar;
                frame[4] = 0.2 * al + 0.5 * ql - 0.5 * ar - 0.2 * qr;
                frame[5] = 0.5 * al + 0.2 * ql - 0.2 * ar - 0.5 * qr;
            } else {
                // Matrix H takes its right front from a blend of both networks of the right input.
                const double right = Matrix == QuadMatrix::matrixH ? 0.58 * ar + 0.848 * qr : ar;
                // QS and Matrix H fronts mix the two sides 0.92 to 0.38, so al = 1 with right = 0
                // gives L 0.92 and R 0.38; their backs come from the quadrature outputs alone.
                frame[0] = 0.92 * al + 0.38 * right;
                frame[1] = 0.38 * al + 0.92 * right;
                frame[4] = 0.38 * qr - 0.92 * ql;
                frame[5] = 0.92 * qr - 0.38 * ql;
            }
        }
    });
}

} // namespace

namespace kernel {

void vestrel(std::span<const double> in, std::span<double> out, std::uint64_t frames,
             const PhaseSplitter& splitter, double quadratureGain, ProgressCountdown& progress) {
    BiquadState inPhase;
    BiquadState quadrature;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            // Both outputs come from this one mono mix, so a hard-left sample of 1 feeds each
            // network with 0.5.
            const double m = (in[2 * f] + in[2 * f + 1]) * 0.5;
            out[2 * f] = inPhase.step(splitter.inPhase, m);
            out[2 * f + 1] = quadratureGain * quadrature.step(splitter.quadrature, m);
        }
    });
}

void quadMatrix(std::span<const double> in, std::span<double> out, std::uint64_t frames, QuadMatrix matrix,
                const PhaseSplitter& splitter, ProgressCountdown& progress) {
    // Maps the runtime matrix to the matching instantiation; a value outside the three cases
    // writes nothing.
    switch (matrix) {
    case QuadMatrix::qs:
        quadMatrixFrames<QuadMatrix::qs>(in, out, frames, splitter, progress);
        break;
    case QuadMatrix::sq:
        quadMatrixFrames<QuadMatrix::sq>(in, out, frames, splitter, progress);
        break;
    case QuadMatrix::matrixH:
        quadMatrixFrames<QuadMatrix::matrixH>(in, out, frames, splitter, progress);
        break;
    }
}

void ambisonicUhj(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                  const PhaseSplitter& splitter, const UhjFeeds& feeds, ProgressCountdown& progress) {
    // The back feeds of frame f are written into frame f + g, so frames below g never receive any
    // and are cleared first: with g = 3 and 10 frames, frames 0 to 2 are cleared, frame 0's backs
    // land in frame 3, and those of frames 7 to 9 would fall past the end.
    const std::uint64_t g = feeds.backDelay;
    for (std::uint64_t f = 0; f < std::min(g, frames); ++f) {
        out[6 * f + 4] = 0.0;
        out[6 * f + 5] = 0.0;
    }
    BiquadState inPhaseSum;
    BiquadState inPhaseDifference;
    BiquadState quadratureSum;
    BiquadState quadratureDifference;
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const double sum = in[2 * f] + in[2 * f + 1];
            const double difference = in[2 * f] - in[2 * f + 1];
            const double as = inPhaseSum.step(splitter.inPhase, sum);
            const double ad = inPhaseDifference.step(splitter.inPhase, difference);
            const double qs = quadratureSum.step(splitter.quadrature, sum);
            const double qd = quadratureDifference.step(splitter.quadrature, difference);
            // W and X come from the in-phase sum and the quadrature difference, Y from the
            // in-phase difference and the quadrature sum; these weights are the same in every
            // regime, and only the feed weights change.
            const double w = 0.982 * as + 0.164 * qd;
            const double x = 0.419 * as - 0.828 * qd;
            const double y = 0.762 * ad + 0.385 * qs;
            double* frame = &out[6 * f];
            // Both fronts weight Y by feeds.x and differ only in its sign: left adds it, right
            // subtracts it.
            frame[0] = feeds.w * w + feeds.x * x + feeds.x * y;
            frame[1] = feeds.w * w + feeds.x * x - feeds.x * y;
            // Only channels 0 to 3 of frame f are written here, so the backs stored into this
            // frame earlier, from frame f - g, survive.
            frame[2] = 0.0;
            frame[3] = 0.0;
            // Back feeds that would land beyond the last frame are dropped.
            if (f + g < frames) {
                double* back = &out[6 * (f + g)];
                back[4] = feeds.wBack * w - feeds.xBack * x + feeds.xBack * y;
                back[5] = feeds.wBack * w - feeds.xBack * x - feeds.xBack * y;
            }
        }
    });
}

} // namespace kernel

// Every check returns before a kernel runs, so a failed check leaves the output unwritten here.
void Hilbert(AudioFile& job, unsigned slot) {
    const std::optional<EnhancementSlot> s = enhancementSlot(job, slot, __func__);
    if (!s) {
        return;
    }
    const HilbertVariant* variant = variantForFlag(kHilbertVariants, s->flag);
    if (variant == nullptr) {
        reportInternalFault(job.error, "Filter type is unknown in %s", __func__);
        return;
    }
    beginRoutine(job, findEnhancement(s->flag)->title);
    const HilbertRow* row = rowForRate(kHilbert, job.dstFrameRate);
    if (row == nullptr) {
        reportInternalFault(job.error, "Unknown source frame rate in %s", __func__);
        return;
    }
    // Vestrel stays stereo; every decoder needs the six-channel layout that checkSlotChannels
    // verifies.
    const std::uint32_t outChannels = variant->kind == HilbertKind::vestrel ? 2 : 6;
    if (!checkSlotChannels(job, *s, outChannels, __func__)) {
        return;
    }
    // Regimes 1 to 5 index kUhjRegimes at regime - 1, so this check keeps that index within 0 to
    // 4; other kinds ignore the regime.
    const bool knownRegime = job.ambisonicUhjRegime >= 1 && job.ambisonicUhjRegime <= 5;
    if (variant->kind == HilbertKind::ambisonicUhj && !knownRegime) {
        reportInternalFault(job.error, "Ambisonic UHJ regime is not known in %s", __func__);
        return;
    }
    if (outChannels == 6) {
        setSixChannelText(job, "4.0");
    }
    const PhaseSplitter splitter{allPass(row->a1, row->a2), allPass(row->q1, row->q2)};
    ProgressCountdown progress(&job, progressStep(s->frames), 0);
    switch (variant->kind) {
    case HilbertKind::vestrel:
        kernel::vestrel(s->in, s->out, s->frames, splitter, variant->quadratureGain, progress);
        break;
    case HilbertKind::quadMatrix:
        kernel::quadMatrix(s->in, s->out, s->frames, variant->matrix, splitter, progress);
        break;
    case HilbertKind::ambisonicUhj: {
        // Only regimes with delayedBack turn the back delay into frames. The others use 0, which
        // puts their backs in the same frame as the fronts.
        const UhjRegime& regime = kUhjRegimes[static_cast<std::size_t>(job.ambisonicUhjRegime - 1)];
        const UhjFeeds feeds{regime.w, regime.x, regime.wBack, regime.xBack,
                             regime.delayedBack ? delayFrames(job.dstFrameRate, kUhjBackDelay) : 0};
        kernel::ambisonicUhj(s->in, s->out, s->frames, splitter, feeds, progress);
        break;
    }
    }
}

} // namespace aurelith
