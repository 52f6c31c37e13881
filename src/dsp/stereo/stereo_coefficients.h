#pragma once
// Coefficients of the stereo and surround enhancements for the four processing rates. Four-row tables are
// keyed by their rate; two-row tables serve 44.1 and 48 kHz with their first row and 88.2 and 96 kHz with
// their second. Every other rate finds no row.

#include "dsp/rate_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace aurelith {

/// The b0 and a1 of a first-order section at one processing rate.
struct StereoFirstOrderRow {
    double rate;
    double b0;
    double a1;
};

/// The row of a two-row table: 0 for 44.1 and 48 kHz, 1 for 88.2 and 96 kHz, nothing for other rates.
constexpr std::optional<std::size_t> rateBand(double rate) {
    if (rate == 44100.0 || rate == 48000.0) {
        return 0;
    }
    if (rate == 88200.0 || rate == 96000.0) {
        return 1;
    }
    return std::nullopt;
}

/// A delay of seconds as whole frames at rate, rounded to the nearest frame.
constexpr std::uint64_t delayFrames(double rate, double seconds) {
    return static_cast<std::uint64_t>(static_cast<int>(rate * seconds + 0.5));
}

// clang-format off

/// The MORAVELL cross-feed high-pass (b1 = -b0), pole at 530 Hz; Inner Room's high-pass as well.
inline constexpr std::array<StereoFirstOrderRow, 4> kMoravellHighPass{{
    {44100.0, 0.9633010892879788, 0.9272017776140402},
    {48000.0, 0.9664567256528063, 0.9329230491842609},
    {88200.0, 0.9813193389946383, 0.9629391320753141},
    {96000.0, 0.9827453784941348, 0.965899606046072},
}};

/// The MORAVELL T-Sym cross-feed high-pass (b1 = -b0), pole at 822 Hz.
inline constexpr std::array<StereoFirstOrderRow, 4> kTSymHighPass{{
    {44100.0, 0.944589788684716, 0.8892438351211535},
    {48000.0, 0.9488456368556549, 0.8978001580638825},
    {88200.0, 0.9715299563053935, 0.9430923475375605},
    {96000.0, 0.973771191504174, 0.9475972145906227},
}};

/// The Vector Delta side low-pass (b1 = b0), pole near 160 Hz, unity gain at DC.
inline constexpr std::array<StereoFirstOrderRow, 4> kVectorDeltaLowPass{{
    {44100.0, 0.011303481165654728, 0.9774598014411536},
    {48000.0, 0.010413193155793463, 0.9792723507257841},
    {88200.0, 0.0056834951918209396, 0.9886663992930564},
    {96000.0, 0.005233450566265294, 0.989582475318754},
}};

/// The Inner Room cross-feed low-pass (b1 = b0).
inline constexpr std::array<StereoFirstOrderRow, 4> kInnerRoomLowPass{{
    {44100.0, 0.06661340372007263, 0.8667884394996352},
    {48000.0, 0.06152655044462871, 0.8769764629927569},
    {88200.0, 0.03441182321438735, 0.931184116890369},
    {96000.0, 0.031706389159147565, 0.9366022079920614},
}};

/// The reflection path of the Inner Room reverb: a high-pass followed by a low-pass.
struct InnerRoomReverbRow {
    double highPassB0;
    double highPassA1;
    double lowPassB0;
    double lowPassA1;
};

/// Inner Room reverb reflection filters by rate band.
inline constexpr std::array<InnerRoomReverbRow, 2> kInnerRoomReverb{{
    {0.9883274, 0.97671134, 0.1659107, 0.6681786},
    {0.9941298, 0.98828788, 0.0896606, 0.82067879},
}};

/// The Olvani and Cinema filters: LFE low-pass LP2 (b0 = b2, b1, c1, c2), centre high-pass, surround low-pass.
struct OlvaniRow {
    double lfeB0;
    double lfeB1;
    double lfeC1;
    double lfeC2;
    double centreB0;
    double centreA1;
    double surroundB0;
    double surroundA1;
};

/// Olvani and Cinema surround filters by rate band.
inline constexpr std::array<OlvaniRow, 2> kOlvani{{
    {6.828590394e-06, 1.3657180788e-05, 1.99259411862793, -0.992621432989502,
     0.8745338513477726, 0.7490960131109649, 0.27116829175956925, 0.4576634164927145},
    {1.710305414e-06, 3.420610827e-06, 1.996297044647, -0.996303885868655,
     0.9384734533422353, 0.8769764629982587, 0.1417090336088375, 0.7165898660956543},
}};

/// The two allpass networks of the 90-degree phase splitter: in-phase A(a1, a2), quadrature Q(q1, q2).
struct HilbertRow {
    double rate;
    double a1;
    double a2;
    double q1;
    double q2;
};

/// Phase-splitter networks by rate. The 88.2 kHz quadrature network maps the analog poles of the 96 kHz
/// design (628.16 Hz and 14420.2 Hz) by the bilinear transform at 88.2 kHz, as the in-phase networks of
/// all four rates share their poles: the difference between the networks stays near 90 degrees over the
/// audio band at every rate.
inline constexpr std::array<HilbertRow, 4> kHilbert{{
    {44100.0, -1.69356685937556, 0.697873257387445, -0.89380015125956, -0.017839926949562},
    {48000.0, -1.71525949967588, 0.718939881911275, -0.944320009145496, 0.022124612479127},
    {88200.0, -1.83533421906335, 0.836499088847183, -1.2775547104277036, 0.307259832082168},
    {96000.0, -1.84778462915723, 0.848774486170502, -1.31850274705244, 0.344333742968044},
}};

/// The speaker-feed weights of one Ambisonic UHJ regime and whether its back feeds are delayed.
struct UhjRegime {
    double w;
    double x;
    double wBack;
    double xBack;
    bool delayedBack;
};

/// UHJ regimes 1 to 5.
inline constexpr std::array<UhjRegime, 5> kUhjRegimes{{
    {0.414, 0.293, 0.414, 0.293, true},
    {0.334, 0.333, 0.5, 0.25, false},
    {0.414, 0.293, 0.414, 0.293, false},
    {0.334, 0.333, 0.334, 0.333, false},
    {0.5, 0.25, 0.5, 0.25, false},
}};

// clang-format on

} // namespace aurelith
