#pragma once
// The Olvani and Cinema surround generators: a centre and an LFE channel from the mid signal and a
// delayed, low-passed surround from the side signal, written as six channels (L, R, C, LFE, sL, sR) or,
// for Olvani 20 Headphones, folded back into two.

#include "dsp/progress.h"
#include "dsp/stereo/sections.h"
#include "job/audio_file.h"

#include <cstdint>
#include <span>

namespace aurelith {

/// Which channels the generator writes.
enum class OlvaniLayout {
    /// Six channels: the input as the fronts, then centre, LFE and the two surrounds.
    fronts,
    /// Six channels with the fronts left as they are (MORAVELL wrote them), no centre or LFE, the surrounds.
    keptFronts,
    /// Two channels: the fronts at 0.795 with centre, LFE and surround folded in, 3 dB down.
    headphones,
};

/// The choices of one enhancement of the family and its filters at the processing rate.
struct OlvaniParameters {
    OlvaniLayout layout = OlvaniLayout::fronts;
    /// Centre 0.5 x highPass(M) when set, else 0.5 x M.
    bool filteredCentre = true;
    /// LFE -LP2(M) when set, else silent.
    bool lowFrequencyEffects = true;
    /// The right surround is this times the left surround (-1 or +1).
    double rightSurroundSign = -1.0;
    /// The surround reads the side signal this many frames back.
    std::uint64_t surroundDelay = 0;
    /// The surround coefficient k.
    double surroundGain = 1.0;
    FirstOrderCoefficients centre;
    BiquadCoefficients lfe;
    FirstOrderCoefficients surround;
};

namespace kernel {

/// Stereo in; six channels out, or two for the headphones layout, with M = (L + R) / 2, D = (L - R) / 2
/// and the surround k x lowPass(D delayed), silent before the delay.
void olvaniSurround(std::span<const double> in, std::span<double> out, std::uint64_t frames,
                    const OlvaniParameters& p, ProgressCountdown& progress);

} // namespace kernel

/// The surround coefficient of Olvani 51, 50 and 40 from the channel correlation in dB: 0.35 for ccc of
/// 3 dB and below (or a correlation that could not be measured), rising to 1.0 at 6 dB and above.
double olvaniSurroundCoefficient(double ccc);

/// Olvani 20 Headphones, Olvani 51, 50 and 40 Surround and Cinema Surround 5.1 and 4.0 on the slot.
void OlvaniSurround(AudioFile& job, unsigned slot);

} // namespace aurelith
