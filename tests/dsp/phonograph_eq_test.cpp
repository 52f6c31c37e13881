/*
 * Exercises PhonographEQ, PhonographAntiEQ and TapeEQ by running them on jobs that slotJob builds
 * with the surrounding stages switched off, feeding them synthetic stereo tones and reading the
 * interleaved output buffers. Frequency responses are measured by correlating input and output
 * against complex exponentials (phasor, Probe) and dividing one by the other. The results are then
 * checked, in magnitude and phase, against z-domain models of first-order sections (ModelSection,
 * ModelCurve, antiRiaaResponse), whose coefficients are tabled per rate in the order of kRates.
 * Probe signals are built once per rate index and cached in a function-local static, and routineOf
 * picks the routine each flag code runs under. Further tests cover channel regimes, the rumble
 * filter, logged stage lines and state texts, CD-4 channel layout, slot chaining, empty input,
 * rejected jobs, cancellation and the order of the restoration stages.
 */
#include "dsp/phono/phonograph_eq.h"
#include "job/catalogue.h"
#include "support/sample_buffers.h"
#include "support/signals.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using test::decibels;
using test::flag;

using Complex = std::complex<double>;

// A job with every stage around the curve switched off, whose slot 1 turns stereo into outChannels
// channels prefilled with fill.
std::unique_ptr<AudioFile> slotJob(const char* code, double rate, std::vector<double> stereo,
                                   std::uint32_t outChannels = 2, double fill = 0.0) {
    // The shared helper builds the job, and the assignments below override its options so that
    // only the curve under test shapes slot 1.
    auto job = test::slotJob(flag(code), rate, std::move(stereo), outChannels, fill);
    // The gain-ranging test relies on this 16-bit depth when it sets its threshold in full-scale
    // units.
    job->dstSampleBits = 16;
    // A ratio of 1 is the neutral cartridge balance; the balance test raises it to 4 to see the
    // channels move.
    job->rmsRatio = 1.0;
    job->useGainRanging = false;
    job->useCartridgeBalance = false;
    job->useDiscEchoRemoval = false;
    job->useWowCorrection = false;
    job->useVuzid2ResponseCorrection = false;
    // The pop/click and scratch settings are numbers rather than flags; tests enable them with 2
    // or 3, so 1 keeps them at the off setting the helper's comment promises.
    job->phonographPopClick = 1;
    job->useLpDistortionCancel = false;
    job->phonographScratch = 1;
    job->useKestrinOne = false;
    job->useRumbleFilter = false;
    job->useHumFilter = false;
    job->popClickCD4 = 1;
    job->useKestrinOneCD4 = false;
    job->useRumbleFilterCD4 = false;
    job->useHumFilterCD4 = false;
    return job;
}

// Stereo frames of left(n) and right(n).
std::vector<double> stereo(std::size_t frames, const std::function<double(std::size_t)>& left,
                           const std::function<double(std::size_t)>& right) {
    // Samples are interleaved, so left frame n sits at index 2n and right at 2n + 1; this is the
    // layout every buffer check in the tests indexes into.
    std::vector<double> v(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        v[2 * n] = left(n);
        v[2 * n + 1] = right(n);
    }
    return v;
}

// Returns a sample-indexed generator whose phase is zero at n = 0; at 48000 Hz a 1000 Hz tone
// repeats every 48 samples.
std::function<double(std::size_t)> tone(double rate, double freq, double amplitude) {
    return [=](std::size_t n) {
        return amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
    };
}

// The complex amplitude of the freq component of one channel over count frames from first; tones of whole
// periods in that span do not leak into it.
Complex phasor(std::span<const double> buffer, std::uint32_t channels, std::uint32_t channel, double rate,
               double freq, std::size_t first, std::size_t count) {
    // Correlates the channel with exp(-j 2 pi f n / rate), using the absolute frame index n, so
    // two buffers measured over the same span share one phase reference and their ratio is a pure
    // gain.
    Complex sum;
    for (std::size_t n = first; n < first + count; ++n) {
        sum += buffer[n * channels + channel] *
               std::polar(1.0, -2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
    }
    // Scaling by 2/count turns a real sine of amplitude A over whole periods into a phasor of
    // magnitude A; for example, a 5000-amplitude tone gives |phasor| = 5000.
    return sum * (2.0 / static_cast<double>(count));
}

// ---- The published design, evaluated in the z domain ----

constexpr std::array<double, 4> kRates{44100.0, 48000.0, 88200.0, 96000.0};
using PerRate = std::array<double, 4>;

// clang-format off
constexpr PerRate kShelfC{0.992901461374, 0.993476340643, 0.996444432091, 0.996732850598};
// Each PerRate holds one value per entry of kRates, in the same order. The ...C arrays serve as
// ModelSection::c, and the ...G, ...Low and ...High arrays serve as g. The exceptions are kCdA and
// kCdK, which give curve CD its a and k.
constexpr PerRate kShelfG{0.00364458097272, 0.00338070328800, 0.00212074236489, 0.00201059753529};
constexpr PerRate k16C{0.997722980659, 0.997907795085, 0.998860842228, 0.998953350378};
constexpr PerRate k16G{0.00113850967, 0.001046102458, 0.000569578886, 0.000523324811};
constexpr PerRate kP1C{0.992895802667, 0.993471138715, 0.996441592691, 0.996730241146};
constexpr PerRate kP1G{0.996447901334, 0.996735569357, 0.998220796346, 0.998365120573};
constexpr PerRate kCdC{0.629534649728, 0.655192093986, 0.798172883394, 0.813148992939};
constexpr PerRate kCdG{0.185232675136, 0.172403953007, 0.100913558303, 0.09342550353};
constexpr PerRate kCdA{0.335, 0.325, 0.307, 0.307};
constexpr PerRate kCdK{0.665, 0.675, 0.693, 0.693};
constexpr PerRate k2122C{0.735615485114, 0.754717672215, 0.859206555494, 0.869938091144};
constexpr PerRate k2122Low{0.132200687568, 0.122658670243, 0.0704013357073, 0.0650403245620};
constexpr PerRate k2122High{0.867807742557, 0.877358836107, 0.929603277747, 0.934969045572};
constexpr PerRate k3183C{0.625067476773, 0.650990622119, 0.795552234729, 0.810705581515};
constexpr PerRate k3183Low{0.187466333475, 0.174504928459, 0.102300402659, 0.0947755226646};
constexpr PerRate k1592C{0.795494074050, 0.810651349785, 0.892566121727, 0.900878203416};
constexpr PerRate k1592Low{0.102329328882, 0.0948024051926, 0.0537564573064, 0.0496266038111};
constexpr PerRate k6366C{0.344646380594, 0.386419417628, 0.625067476773, 0.650990622119};
constexpr PerRate k6366Low{0.327676809703, 0.306790291186, 0.187466333475, 0.174504928459};
constexpr PerRate kTape19C{0.997168742232, 0.997398482971, 0.998583369115, 0.9986983955};
constexpr PerRate kTape19G{0.001415628884, 0.001300758514, 0.000708315442, 0.00065080225};
constexpr PerRate kTape50C{0.992901461374, 0.993476340643, 0.996444432091, 0.996732850598};
constexpr PerRate kTape50G{0.996450730687, 0.996738170321, 0.998222216045, 0.998366425299};
constexpr PerRate kTape3183C{0.625067476773, 0.650990622119, 0.795552234729, 0.810705581515};
constexpr PerRate kTape3183G{0.812533738387, 0.82549531106, 0.897776117364, 0.905352790757};
constexpr PerRate kTape4547C{0.497292547067, 0.530562612354, 0.719113140958, 0.739269180138};
constexpr PerRate kTape4547G{0.748646273534, 0.765281306177, 0.859556570479, 0.869634590069};
constexpr PerRate kTape2274C{0.719059103967, 0.739218571649, 0.84983908697, 0.861237055082};
constexpr PerRate kTape2274G{0.859529551983, 0.869609285825, 0.924919543485, 0.930618527541};
// clang-format on

constexpr PerRate kZero{};

// The two base rates (44.1 and 48 kHz) take single and the two doubled rates (88.2 and 96 kHz)
// take doubled, matching the index order of kRates.
constexpr PerRate byRatePair(double single, double doubled) {
    return {single, single, doubled, doubled};
}

// v = g x + p x[n-1] + c v[n-1], y = a x + k v, with p = -g for a high-pass.
struct ModelSection {
    // The defaults (c = g = k = 0, a = 1) make response() exactly 1 at every frequency, so a
    // default section is the identity in a curve's product.
    PerRate c = kZero;
    PerRate g = kZero;
    bool highPass = false;
    PerRate a = byRatePair(1.0, 1.0);
    PerRate k = kZero;

    // Evaluates H = a + k (g + p z^-1) / (1 - c z^-1) on the unit circle at z^-1 = exp(-j 2 pi f /
    // rate). For a high-pass at 0 Hz, z^-1 = 1 and g + p becomes g - g, so the response is just a.
    Complex response(std::size_t r, double freq) const {
        const Complex zInv = std::polar(1.0, -2.0 * std::numbers::pi * freq / kRates[r]);
        const double p = highPass ? -g[r] : g[r];
        return a[r] + k[r] * (g[r] + p * zInv) / (1.0 - c[r] * zInv);
    }
};

// A low-pass shelf added to unity: a = 1 and only k changes between base and doubled rates, so its
// 0 Hz gain is 1 + 2 k g / (1 - c).
ModelSection shelf(double kSingle, double kDouble) {
    return {kShelfC, kShelfG, false, byRatePair(1.0, 1.0), byRatePair(kSingle, kDouble)};
}

// Builds the second section from shared c and g tables; the a and k pairs are what differ from
// curve to curve.
ModelSection treble(const PerRate& c, const PerRate& g, bool highPass, double a2Single, double k2Single,
                    double a2Double, double k2Double) {
    return {c, g, highPass, byRatePair(a2Single, a2Double), byRatePair(k2Single, k2Double)};
}

// A curve's modelled response is first.response times second.response; an unused slot holds the
// identity section.
struct ModelCurve {
    const char* code;
    ModelSection first;
    ModelSection second;
};

std::vector<ModelCurve> publishedCurves() {
    // The default section, whose response is 1, fills every slot a curve does not use.
    const ModelSection none;
    const double k35 = 56.2341325190;
    // Curve PF has two identity sections, so its model is flat at 1, which the bit-transparency
    // test checks exactly. PP1, TB and TD start with a high-pass whose a is zero, so their model
    // is zero at 0 Hz. CD4 reuses PA1's sections but is measured into six channels.
    return {
        {"PA1", shelf(8.97, 7.55), treble(k2122C, k2122Low, false, 0.1, 0.9, 0.05, 0.95)},
        {"PA2", shelf(6.34, 5.33), treble(k2122C, k2122Low, false, 0.1, 0.9, 0.05, 0.95)},
        {"PA3", shelf(8.97, 7.55), treble(k3183C, k3183Low, false, 0.16, 0.84, 0.08, 0.92)},
        {"PB1", shelf(8.97, 7.55), treble(k1592C, k1592Low, false, 0.08, 0.92, 0.04, 0.96)},
        {"PB2", shelf(6.34, 5.33), treble(k1592C, k1592Low, false, 0.08, 0.92, 0.04, 0.96)},
        {"PC", shelf(6.0, 5.16), treble(k3183C, k3183Low, false, 0.16, 0.84, 0.08, 0.92)},
        {"PD", shelf(6.0, 6.0), treble(k6366C, k6366Low, false, 0.27, 0.73, 0.14, 0.86)},
        {"PE", shelf(8.97, 7.55), none},
        {"PF", none, none},
        {"PG", shelf(5.0, 5.0), none},
        {"PH", shelf(5.0, 5.0), treble(k6366C, k6366Low, false, 0.27, 0.73, 0.14, 0.86)},
        {"PJ", shelf(5.0, 5.0), treble(k1592C, k1592Low, false, 0.08, 0.92, 0.04, 0.96)},
        {"PK", {k16C, k16G, false, byRatePair(0.25, 0.25), byRatePair(k35, k35)}, none},
        {"PP1",
         {kP1C, kP1G, true, kZero, byRatePair(1.0, 1.0)},
         treble(k2122C, k2122High, true, 0.5, 1.5, 0.5, 1.5)},
        {"PP2", shelf(2.84, 2.84), treble(k2122C, k2122High, true, 0.5, 1.25, 0.5, 1.25)},
        {"PP3", shelf(7.4, 7.4), treble(k2122C, k2122High, true, 1.0, 0.55, 1.0, 0.55)},
        {"PS", {k16C, k16G, false, kZero, byRatePair(k35, k35)}, none},
        {"CD4", shelf(8.97, 7.55), treble(k2122C, k2122Low, false, 0.1, 0.9, 0.05, 0.95)},
        {"CD", {kCdC, kCdG, false, kCdA, kCdK}, none},
        {"TA",
         {kTape19C, kTape19G, false, byRatePair(1.0, 1.0), byRatePair(2.0, 2.0)},
         treble(kTape3183C, kTape3183G, true, 1.0, -0.3, 1.0, -0.3)},
        {"TB",
         {kTape50C, kTape50G, true, kZero, byRatePair(1.0, 1.0)},
         treble(kTape4547C, kTape4547G, true, 1.0, 0.428, 1.0, 0.428)},
        {"TC",
         {kTape19C, kTape19G, false, byRatePair(1.0, 1.0), byRatePair(2.0, 2.0)},
         treble(kTape3183C, kTape3183G, true, 1.0, 0.4, 1.0, 0.4)},
        {"TD",
         {kTape50C, kTape50G, true, kZero, byRatePair(1.0, 1.0)},
         treble(kTape2274C, kTape2274G, true, 1.0, -0.286, 1.0, -0.286)},
    };
}

// The recording curve as published: u = G x; treble w = gA (u - u[n-1]) + lA w[n-1], J = e u + d w; bass
// h = oB (J - J[n-1]) + uB h[n-1]; out = 0.1 J + 0.9 h.
Complex antiRiaaResponse(std::size_t r, double freq) {
    // clang-format off
    constexpr PerRate kG{10.0, 10.0, 20.0, 20.0};
    // As with the other tables, each entry lines up with kRates; kG, kE and kD change only between
    // base and doubled rates.
    constexpr PerRate kE{0.096, 0.096, 0.049, 0.049};
    constexpr PerRate kD{0.904, 0.904, 0.951, 0.951};
    constexpr PerRate kGA{0.354504790357, 0.40054381631, 0.354504790357, 0.40054381631};
    constexpr PerRate kLA{-0.290990419286, -0.19891236738, -0.290990419286, -0.19891236738};
    constexpr PerRate kOB{0.965592058445, 0.968301103996, 0.98250032773, 0.983899544465};
    constexpr PerRate kUB{0.93118411689, 0.936602207992, 0.965000655461, 0.967799088931};
    // clang-format on
    const Complex zInv = std::polar(1.0, -2.0 * std::numbers::pi * freq / kRates[r]);
    // A first-order high-pass, zero at 0 Hz because 1 - z^-1 vanishes there.
    const Complex trebleHighPass = kGA[r] * (1.0 - zInv) / (1.0 - kLA[r] * zInv);
    const Complex bassHighPass = kOB[r] * (1.0 - zInv) / (1.0 - kUB[r] * zInv);
    // At 0 Hz both high-passes vanish and the response reduces to G e 0.1; that is 10 x 0.096 x
    // 0.1 = 0.096 at 44100 Hz and 20 x 0.049 x 0.1 = 0.098 at 88200 Hz.
    return kG[r] * (kE[r] + kD[r] * trebleHighPass) * (0.1 + 0.9 * bassHighPass);
}

// The routine a flag runs under.
void (*routineOf(const char* code))(AudioFile&, unsigned) {
    // PZ1 maps to the anti-EQ. Any two-character code starting with T (such as TA or TD) maps to
    // TapeEQ. Every other code, including PA1, RF, CD and CD4, maps to PhonographEQ.
    const std::string c = code;
    if (c == "PZ1") {
        return PhonographAntiEQ;
    }
    return c.size() == 2 && c[0] == 'T' ? TapeEQ : PhonographEQ;
}

// Five tones at once, each of whole periods in a window of 0.2 s that starts once the slowest section
// (16 Hz) has long settled; the right channel carries them at -0.5 times the left.
constexpr std::array<double, 5> kProbeFreqs{20.0, 100.0, 1000.0, 10000.0, 20000.0};

struct Probe {
    // Interleaved stereo input of 0.5 s, built on first use by probe().
    std::vector<double> input;
    // The frame where the analysis window starts, so that the first 0.3 s lets the sections settle
    // before anything is measured.
    std::size_t first = 0;
    std::size_t window = 0;
    // One row per kProbeFreqs entry, holding exp(-j 2 pi f n / rate) for n counted from the window
    // start rather than from frame 0.
    std::array<std::vector<Complex>, 5> basis;

    // Returns the raw, unscaled correlation sum; measure() divides the output's sum by the
    // input's, so both the scale and the basis's phase offset cancel.
    Complex component(std::span<const double> buffer, std::uint32_t channels, std::uint32_t channel,
                      std::size_t i) const {
        Complex sum;
        for (std::size_t n = 0; n < window; ++n) {
            sum += buffer[(first + n) * channels + channel] * basis[i][n];
        }
        return sum;
    }
};

// Probes are cached per rate index in a function-local static, and an empty input marks a slot
// that has not been built yet; r must be below 4.
const Probe& probe(std::size_t r) {
    static std::array<Probe, 4> probes;
    Probe& p = probes[r];
    if (p.input.empty()) {
        const double rate = kRates[r];
        // At 44100 Hz this gives 22050 frames, a window of 8820 and a first frame of 13230. Over
        // 0.2 s the probe tones complete 4, 20, 200, 2000 and 4000 periods, so none leaks into
        // another's component.
        const auto frames = static_cast<std::size_t>(0.5 * rate);
        p.window = static_cast<std::size_t>(0.2 * rate);
        p.first = frames - p.window;
        const auto sum = [rate](std::size_t n) {
            double x = 0.0;
            for (const double f : kProbeFreqs) {
                // Every tone has amplitude 1000, so the five together peak at no more than 5000.
                x += tone(rate, f, 1000.0)(n);
            }
            return x;
        };
        // The right channel is -0.5 times the left, which makes each channel's gain a ratio
        // against its own input and checks that the sign and level do not matter.
        p.input = stereo(frames, sum, [&](std::size_t n) { return -0.5 * sum(n); });
        for (std::size_t i = 0; i < kProbeFreqs.size(); ++i) {
            for (std::size_t n = 0; n < p.window; ++n) {
                // Basis values are computed once here so that component() does only multiply-adds
                // for every curve and rate.
                p.basis[i].push_back(std::polar(1.0, -2.0 * std::numbers::pi * kProbeFreqs[i] *
                                                         static_cast<double>(n) / rate));
            }
        }
    }
    return p;
}

// The response of the flag's routine to each probe tone, per channel.
struct Measured {
    // Complex gain (output over input) of channel 0, one entry per kProbeFreqs index.
    std::array<Complex, 5> left;
    std::array<Complex, 5> right;
};

Measured measure(const char* code, std::size_t r) {
    const Probe& p = probe(r);
    // CD4 must write six channels, as the fault test "CD-4 into two channels" shows, so its job
    // gets a six-channel slot 1.
    auto job = slotJob(code, kRates[r], p.input, std::string(code) == "CD4" ? 6 : 2);
    routineOf(code)(*job, 1);
    EXPECT_EQ(job->error, 0);
    // The output stride comes from the job because a CD-4 run interleaves six channels while the
    // input probe always has two.
    const std::uint32_t channels = job->dstChannels_1;
    Measured m;
    for (std::size_t i = 0; i < kProbeFreqs.size(); ++i) {
        // Dividing the output's component by the input's gives the routine's complex gain at that
        // probe frequency for channel 0.
        m.left[i] = p.component(job->audioBuf_1, channels, 0, i) / p.component(p.input, 2, 0, i);
        m.right[i] = p.component(job->audioBuf_1, channels, 1, i) / p.component(p.input, 2, 1, i);
    }
    return m;
}

void expectResponse(const Measured& m, std::size_t r,
                    const std::function<Complex(std::size_t, double)>& model) {
    // Both channels must match the model: magnitude within 0.01 dB and phase within 0.001 rad.
    for (std::size_t i = 0; i < kProbeFreqs.size(); ++i) {
        SCOPED_TRACE(kProbeFreqs[i]);
        const Complex expected = model(r, kProbeFreqs[i]);
        for (const Complex got : {m.left[i], m.right[i]}) {
            EXPECT_NEAR(decibels(std::abs(got)), decibels(std::abs(expected)), 0.01);
            // The phase is taken from the quotient rather than as a difference of two args, so a
            // response near +-pi cannot wrap into a false 2 pi error.
            EXPECT_NEAR(std::arg(got / expected), 0.0, 0.001);
        }
    }
}

// ---- Curves ----

TEST(EqualisationRoutines, EveryCurveMatchesItsPublishedSectionsAtEveryRate) {
    for (const ModelCurve& curve : publishedCurves()) {
        for (std::size_t r = 0; r < kRates.size(); ++r) {
            SCOPED_TRACE(std::string(curve.code) + " at " + std::to_string(kRates[r]));
            expectResponse(measure(curve.code, r), r, [&curve](std::size_t rr, double f) {
                // The expected response is the product of the curve's two section responses at the
                // same rate index.
                return curve.first.response(rr, f) * curve.second.response(rr, f);
            });
        }
    }
}

TEST(PhonographAntiEQ, TheRecordingCurveMatchesItsPublishedSectionsAtEveryRate) {
    for (std::size_t r = 0; r < kRates.size(); ++r) {
        SCOPED_TRACE(kRates[r]);
        // antiRiaaResponse already has the (rate index, frequency) signature that expectResponse
        // takes as its model.
        expectResponse(measure("PZ1", r), r, antiRiaaResponse);
    }
}

TEST(PhonographEQ, A1FollowsThePublishedRiaaPlaybackCurve) {
    // Relative to 1 kHz: +19.27 dB at 20 Hz and -19.62 dB at 20 kHz. The tabled sections stay within
    // 0.2 dB of it at 20 Hz (0.13, 0.19, 0.00, 0.20 dB at the four rates) and within 0.45 dB at 20 kHz
    // (-0.31, +0.03, -0.42, -0.26 dB), the bilinear design's cramping near half the rate.
    for (std::size_t r = 0; r < kRates.size(); ++r) {
        SCOPED_TRACE(kRates[r]);
        const Measured m = measure("PA1", r);
        // Index 2 is the 1 kHz probe; indices 0 and 4 are 20 Hz and 20 kHz, so the two checks are
        // gains relative to 1 kHz.
        const double at1k = std::abs(m.left[2]);
        EXPECT_NEAR(decibels(std::abs(m.left[0]) / at1k), 19.27, 0.2);
        EXPECT_NEAR(decibels(std::abs(m.left[4]) / at1k), -19.62, 0.45);
    }
}

TEST(PhonographEQ, A1SettlesToItsPublishedDirectCurrentGain) {
    for (const auto& [rate, gain] : {std::pair{44100.0, 10.21}, std::pair{96000.0, 10.29}}) {
        SCOPED_TRACE(rate);
        // Half a second of constant 1000 on both channels; the last frame is taken as settled, so
        // its sample divided by 1000 is the DC gain.
        const auto frames = static_cast<std::size_t>(rate / 2);
        auto job = slotJob("PA1", rate, std::vector<double>(2 * frames, 1000.0));
        PhonographEQ(*job, 1);
        // Indices 2 frames - 2 and 2 frames - 1 are the left and right samples of the final frame.
        EXPECT_NEAR(job->audioBuf_1[2 * frames - 2] / 1000.0, gain, 0.005);
        EXPECT_NEAR(job->audioBuf_1[2 * frames - 1] / 1000.0, gain, 0.005);
    }
}

TEST(PhonographEQ, CurveFIsBitTransparentAtEveryRate) {
    for (const double rate : kRates) {
        SCOPED_TRACE(rate);
        // A loud left (20000) and a tiny right (-7.5) tone test that curve F leaves large and
        // small values bit for bit.
        auto job = slotJob("PF", rate, stereo(4410, tone(rate, 1000.0, 20000.0), tone(rate, 1000.0, -7.5)));
        PhonographEQ(*job, 1);
        ASSERT_EQ(job->error, 0);
        // The comparison is exact equality with the input buffer, not a tolerance.
        EXPECT_EQ(job->audioBuf_1, job->audioBuf_0);
    }
}

TEST(PhonographEQ, TheRegimeMixesTheCurvesOutput) {
    struct Case {
        std::int32_t regime;
        const char* code;
        double left;
        double right;
        double expectedLeft;
        double expectedRight;
    };
    // Through curve F the input comes out mixed; through A1 a mono difference and an anti-phase sum vanish.
    const Case cases[] = {
        {1, "PF", 1000.0, 200.0, 1000.0, 200.0}, {2, "PF", 1000.0, 200.0, 600.0, 600.0},
        {3, "PF", 1000.0, 200.0, 800.0, 400.0},  {4, "PF", 1000.0, 200.0, 400.0, 400.0},
        {4, "PA1", 3000.0, 3000.0, 0.0, 0.0},    {2, "PA1", 3000.0, -3000.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " regime " + std::to_string(c.regime));
        // sin(0.05 n) is not tied to the rate; since the checks are per sample, only the mixing is
        // being measured.
        const auto frames = 2000u;
        auto job = slotJob(c.code, 48000.0,
                           stereo(
                               frames, [&](std::size_t n) { return c.left * std::sin(0.05 * n); },
                               [&](std::size_t n) { return c.right * std::sin(0.05 * n); }));
        job->phonographRegime = c.regime;
        PhonographEQ(*job, 1);
        ASSERT_EQ(job->error, 0);
        for (std::size_t n = 0; n < frames; ++n) {
            // A tolerance of 1e-9 demands the mix to rounding error on every sample, not just on
            // average.
            ASSERT_NEAR(job->audioBuf_1[2 * n], c.expectedLeft * std::sin(0.05 * n), 1e-9) << n;
            ASSERT_NEAR(job->audioBuf_1[2 * n + 1], c.expectedRight * std::sin(0.05 * n), 1e-9) << n;
        }
    }
}

// ---- Rumble filter ----

TEST(PhonographEQ, TheRumbleFilterHasZeroPhaseAndTakesTwentyTwoDecibelsAtTenHertz) {
    constexpr double kRate = 44100.0;
    // Four seconds of input, measured over one second starting at 1.5 s, so the window holds whole
    // periods of both 10 Hz (10 periods) and 1000 Hz.
    const auto frames = static_cast<std::size_t>(4 * kRate);
    const auto first = static_cast<std::size_t>(1.5 * kRate);
    const auto window = static_cast<std::size_t>(kRate);
    const auto input = stereo(
        frames, [](std::size_t n) { return tone(kRate, 1000.0, 5000.0)(n) + tone(kRate, 10.0, 5000.0)(n); },
        tone(kRate, 1000.0, -3000.0));
    // Alone, and after curve A1 (compared with A1 without it).
    auto alone = slotJob("RF", kRate, input);
    PhonographEQ(*alone, 1);
    auto plain = slotJob("PA1", kRate, input);
    PhonographEQ(*plain, 1);
    auto filtered = slotJob("PA1", kRate, input);
    filtered->useRumbleFilter = true;
    PhonographEQ(*filtered, 1);
    // The first pair checks the rumble filter alone against the raw input; the second checks A1
    // with the filter against A1 without it, which isolates the filter's effect after the curve.
    for (const auto& [out, reference] : {std::pair{&alone->audioBuf_1, &alone->audioBuf_0},
                                         std::pair{&filtered->audioBuf_1, &plain->audioBuf_1}}) {
        for (std::uint32_t channel : {0u, 1u}) {
            SCOPED_TRACE(channel);
            const Complex ratio = phasor(*out, 2, channel, kRate, 1000.0, first, window) /
                                  phasor(*reference, 2, channel, kRate, 1000.0, first, window);
            EXPECT_NEAR(decibels(std::abs(ratio)), 0.0, 0.01);
            // A phase ratio near zero at 1 kHz, together with the 10 Hz check below, is what the
            // test name calls zero phase.
            EXPECT_NEAR(std::arg(ratio), 0.0, 1e-4);
        }
        // Only the left channel carries the 10 Hz tone, so the right channel would divide by a
        // near-zero component and is not checked here.
        const Complex at10 = phasor(*out, 2, 0, kRate, 10.0, first, window) /
                             phasor(*reference, 2, 0, kRate, 10.0, first, window);
        EXPECT_NEAR(decibels(std::abs(at10)), -21.9, 0.2);
        EXPECT_NEAR(std::arg(at10), 0.0, 1e-3);
    }
}

// ---- Stage plan, texts and progress ----

TEST(PhonographEQ, EachFlagRunsItsOwnStagesUnderItsOwnOptions) {
    // The options: Kestrin ONE and hum removal, and the rumble filter, of the phonograph tab; all three
    // of the CD-4 tab.
    struct Case {
        const char* name;
        const char* code;
        bool kestrinAndHum;
        bool rumble;
        bool cd4Options;
        std::vector<std::string> lines;
        const char* state;
    };
    // The four lines are expected in this order when the curve runs with every stage: Kestrin ONE,
    // curve, rumble, hum removal.
    const std::vector<std::string> everyStage{"<Info>  Kestrin ONE", "<Info>  Phonograph EQ A1 (RIAA)",
                                              "<Info>  + Quenvar Rumble Filter", "<Info>  Hum Removal"};
    // In these cases PA1 follows only the phonograph-tab options and the CD4 codes only the CD-4
    // tab. CD and RF log just their own line even with every option set.
    const Case cases[] = {
        {"A1, phonograph options", "PA1", true, true, false, everyStage, "Hum Removal..."},
        {"A1, CD-4 options",
         "PA1",
         false,
         false,
         true,
         {"<Info>  Phonograph EQ A1 (RIAA)"},
         "Phonograph EQ A1 (RIAA)..."},
        {"A1, rumble filter only",
         "PA1",
         false,
         true,
         false,
         {"<Info>  Phonograph EQ A1 (RIAA)", "<Info>  + Quenvar Rumble Filter"},
         "Phonograph EQ A1 (RIAA) + Quenvar Rumble Filter..."},
        {"CD-4, CD-4 options", "CD4HQ", false, false, true, everyStage, "Hum Removal..."},
        {"CD-4, phonograph options",
         "CD4",
         true,
         true,
         false,
         {"<Info>  Phonograph EQ A1 (RIAA)"},
         "Phonograph EQ A1 (RIAA)..."},
        {"CD de-emphasis", "CD", true, true, true, {"<Info>  CD De-emphasis"}, "CD De-emphasis..."},
        {"rumble filter alone",
         "RF",
         true,
         true,
         true,
         {"<Info>  Quenvar Rumble Filter"},
         "Quenvar Rumble Filter..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both CD4 and CD4HQ start with CD4 and need six output channels, while plain CD stays in
        // stereo.
        const bool cd4 = std::string(c.code).starts_with("CD4");
        auto job =
            slotJob(c.code, 96000.0, stereo(9600, tone(96000.0, 60.0, 3000.0), tone(96000.0, 40.0, 3000.0)),
                    cd4 ? 6 : 2);
        // On the phonograph tab a single setting here drives both Kestrin ONE and hum removal,
        // while on the CD-4 tab all three options move together.
        job->useKestrinOne = job->useHumFilter = c.kestrinAndHum;
        job->useRumbleFilter = c.rumble;
        job->useKestrinOneCD4 = job->useHumFilterCD4 = job->useRumbleFilterCD4 = c.cd4Options;
        test::LogCapture log;
        PhonographEQ(*job, 1);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(log.lines(), c.lines);
        // The state text is the last stage's title plus "..."; when the rumble filter follows the
        // curve, the curve's title gains " + Quenvar Rumble Filter".
        EXPECT_EQ(job->rowTexts().stateTableText, c.state);
        EXPECT_EQ(job->rowTexts().progressTableText, "100%");
    }
}

TEST(PhonographEQ, KestrinOneWorksOnTheInputBeforeTheCurveAndHumRemovalOnTheOutputAfterIt) {
    // Mid hum at 60 Hz and side bass at 40 Hz through the flat curve.
    constexpr double kRate = 44100.0;
    const auto frames = static_cast<std::size_t>(2 * kRate);
    const auto first = static_cast<std::size_t>(0.5 * kRate);
    const auto window = static_cast<std::size_t>(kRate);
    const auto hum = tone(kRate, 60.0, 3000.0);
    const auto side = tone(kRate, 40.0, 3000.0);
    // Left = hum + side and right = hum - side, so (l + r)/2 recovers the hum and (l - r)/2
    // recovers the side tone.
    auto job = slotJob("PF", kRate,
                       stereo(
                           frames, [&](std::size_t n) { return hum(n) + side(n); },
                           [&](std::size_t n) { return hum(n) - side(n); }));
    job->useKestrinOne = true;
    job->useHumFilter = true;
    PhonographEQ(*job, 1);
    ASSERT_EQ(job->error, 0);
    // Level in dB relative to the 3000 amplitude of each tone, over one second starting at 0.5 s,
    // which holds whole periods of 40 and 60 Hz.
    const auto level = [&](std::span<const double> buffer, double freq, bool difference) {
        const Complex l = phasor(buffer, 2, 0, kRate, freq, first, window);
        const Complex r = phasor(buffer, 2, 1, kRate, freq, first, window);
        return decibels(std::abs(difference ? (l - r) * 0.5 : (l + r) * 0.5) / 3000.0);
    };
    // audioBuf_0 is read after the call, so Kestrin ONE is expected to rewrite the input buffer
    // itself, removing the side bass and keeping the hum.
    EXPECT_NEAR(level(job->audioBuf_0, 60.0, false), 0.0, 0.1) << "the hum is still in the input";
    EXPECT_LT(level(job->audioBuf_0, 40.0, true), -20.0) << "the side bass has left the input";
    EXPECT_LT(level(job->audioBuf_1, 60.0, false), -30.0) << "the hum has left the output";
    EXPECT_LT(level(job->audioBuf_1, 40.0, true), -20.0);
}

TEST(PhonographEQ, ACD4DecodeWritesOnlyTheFrontPairAndKeepsItsSumAndDifferenceUnmixed) {
    constexpr double kRate = 96000.0;
    const auto input = stereo(9600, tone(kRate, 300.0, 4000.0), tone(kRate, 5000.0, 1000.0));
    auto stereoRun = slotJob("PA1", kRate, input);
    stereoRun->useRumbleFilter = true;
    PhonographEQ(*stereoRun, 1);
    // Channels 2 to 5 are prefilled with 7.0 so any write to them shows up.
    auto quad = slotJob("CD4", kRate, input, 6, 7.0);
    quad->useRumbleFilterCD4 = true;
    // Regime 4 would reduce a stereo A1 run to its difference, so an exact match with the regime-1
    // stereo run proves the CD-4 decode ignores the regime.
    quad->phonographRegime = 4;
    PhonographEQ(*quad, 1);
    ASSERT_EQ(quad->error, 0);
    for (std::size_t f = 0; f < 9600; ++f) {
        // The front pair must equal the stereo run with the rumble filter exactly, bit for bit,
        // not just within a tolerance.
        ASSERT_EQ(quad->audioBuf_1[6 * f], stereoRun->audioBuf_1[2 * f]) << f;
        ASSERT_EQ(quad->audioBuf_1[6 * f + 1], stereoRun->audioBuf_1[2 * f + 1]) << f;
        for (std::size_t c = 2; c < 6; ++c) {
            ASSERT_EQ(quad->audioBuf_1[6 * f + c], 7.0) << f;
        }
    }
}

TEST(EqualisationRoutines, AnEmptyTrackWritesNothingAndReportsNoProgressBeyondZero) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"PA1", 2}, {"CD4", 6}, {"RF", 2}, {"PZ1", 2}, {"TC", 2}};
    for (const auto& [code, channels] : cases) {
        SCOPED_TRACE(code);
        // An empty input gives zero frames; the stages switched on below must still leave the
        // output empty and report no error.
        auto job = slotJob(code, 44100.0, {}, channels);
        job->useRumbleFilter = job->useRumbleFilterCD4 = true;
        job->useGainRanging = job->useDiscEchoRemoval = job->useKestrinOne = true;
        routineOf(code)(*job, 1);
        EXPECT_EQ(job->error, 0);
        EXPECT_TRUE(job->audioBuf_1.empty());
        // With no frames, progress stops at "0%" rather than reaching "100%".
        EXPECT_EQ(job->rowTexts().progressTableText, "0%");
    }
}

TEST(EqualisationRoutines, TheAntiEqAndTapeEqNameTheirCurve) {
    const std::pair<const char*, const char*> cases[] = {
        {"PZ1", "Phonograph anti-EQ A1 (RIAA)"},
        {"TA", "Tape EQ A (15 ips CCIR > NAB)"},
        {"TD", "Tape EQ D (7.5 ips NAB > CCIR)"},
    };
    for (const auto& [code, title] : cases) {
        SCOPED_TRACE(code);
        // 400 values make 200 stereo frames at a doubled rate.
        auto job = slotJob(code, 88200.0, std::vector<double>(400, 1.0));
        test::LogCapture log;
        routineOf(code)(*job, 1);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("<Info>  ") + title});
        EXPECT_EQ(job->rowTexts().stateTableText, std::string(title) + "...");
        EXPECT_EQ(job->rowTexts().progressTableText, "100%");
    }
}

TEST(TapeEQ, TheSecondSlotReadsTheFirstSlotsOutput) {
    // Slot 1's flag is NO and only slot 2 is run, so the slot 1 routine never touches the buffers.
    auto job = slotJob("NO", 48000.0, std::vector<double>(200, 0.0));
    job->filterType_2 = flag("TB");
    job->dstChannels_2 = 2;
    // Slot 1's output is filled by hand and becomes the input that TapeEQ reads for slot 2.
    job->audioBuf_1 =
        test::toSampleBuffer(stereo(100, tone(48000.0, 1000.0, 100.0), tone(48000.0, 1000.0, 100.0)));
    job->audioBuf_2.assign(200, 0.0);
    TapeEQ(*job, 2);
    ASSERT_EQ(job->error, 0);
    // The reference runs TB as slot 1 on the same samples; slot 2's output must equal it exactly,
    // which proves slot 2 reads audioBuf_1 and writes audioBuf_2.
    auto reference = slotJob("TB", 48000.0, test::toVector(job->audioBuf_1));
    TapeEQ(*reference, 1);
    EXPECT_EQ(job->audioBuf_2, reference->audioBuf_1);
}

// ---- Faults ----

TEST(EqualisationRoutines, CallsNoValidJobMakesFailTheJobAndLeaveEveryBuffer) {
    struct Case {
        const char* name;
        std::function<void(AudioFile&)> setUp;
        void (*routine)(AudioFile&, unsigned);
        unsigned slot;
        const char* message;
    };
    const Case cases[] = {
        {"another enhancement", [](AudioFile& j) { j.filterType_1 = flag("MV"); }, PhonographEQ, 1,
         "<ERROR> Filter type is unknown in PhonographEQ"},
        {"a curve into six channels", [](AudioFile& j) { j.dstChannels_1 = 6; }, PhonographEQ, 1,
         "<ERROR> The number of channels must be 2 in PhonographEQ"},
        {"CD-4 into two channels", [](AudioFile& j) { j.filterType_1 = flag("CD4"); }, PhonographEQ, 1,
         "<ERROR> The number of channels must be 6 in PhonographEQ"},
        {"CD-4 as enhancement 2",
         [](AudioFile& j) {
             j.filterType_2 = flag("CD4");
             j.dstChannels_2 = 6;
         },
         PhonographEQ, 2, "<ERROR> Filter type is unknown in PhonographEQ"},
        {"a six-channel input",
         [](AudioFile& j) {
             // Slot 2 takes slot 1's output as its input, so it is slot 1's six channels that are
             // refused, even though slot 2 itself is set to two.
             j.filterType_2 = flag("PA1");
             j.dstChannels_1 = 6;
             j.dstChannels_2 = 2;
         },
         PhonographEQ, 2, "<ERROR> The number of channels must be 2 in PhonographEQ"},
        {"regime 0", [](AudioFile& j) { j.phonographRegime = 0; }, PhonographEQ, 1,
         "<ERROR> Phonograph regime is unknown in PhonographEQ"},
        {"regime 5", [](AudioFile& j) { j.phonographRegime = 5; }, PhonographEQ, 1,
         "<ERROR> Phonograph regime is unknown in PhonographEQ"},
        {"32 kHz", [](AudioFile& j) { j.dstFrameRate = 32000.0; }, PhonographEQ, 1,
         "<ERROR> Destination frame rate 32000.000000 is unknown in PhonographEQ"},
        {"curve F at 32 kHz",
         [](AudioFile& j) {
             j.filterType_1 = flag("PF");
             j.dstFrameRate = 32000.0;
         },
         PhonographEQ, 1, "<ERROR> Destination frame rate 32000.000000 is unknown in PhonographEQ"},
        {"the rumble filter at 32 kHz",
         [](AudioFile& j) {
             j.filterType_1 = flag("RF");
             j.dstFrameRate = 32000.0;
         },
         PhonographEQ, 1, "<ERROR> Destination frame rate 32000.000000 is unknown in PhonographEQ"},
        {"slot 3", [](AudioFile&) {}, PhonographEQ, 3,
         "<ERROR> Unexpected enhancement number in PhonographEQ"},
        {"past the end of the buffers", [](AudioFile& j) { j.dstFrames = 101; }, PhonographEQ, 1,
         "<ERROR> Unexpected buffer size in PhonographEQ"},
        {"anti-EQ under a curve's flag", [](AudioFile&) {}, PhonographAntiEQ, 1,
         "<ERROR> Filter type is unknown in PhonographAntiEQ"},
        {"anti-EQ into six channels",
         [](AudioFile& j) {
             j.filterType_1 = flag("PZ1");
             j.dstChannels_1 = 6;
         },
         PhonographAntiEQ, 1, "<ERROR> The number of channels must be 2 in PhonographAntiEQ"},
        {"tape EQ under the anti-EQ flag", [](AudioFile& j) { j.filterType_1 = flag("PZ1"); }, TapeEQ, 1,
         "<ERROR> Filter type is unknown in TapeEQ"},
        {"tape EQ at 32 kHz",
         [](AudioFile& j) {
             j.filterType_1 = flag("TA");
             j.dstFrameRate = 32000.0;
         },
         TapeEQ, 1, "<ERROR> Destination frame rate 32000.000000 is unknown in TapeEQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a valid PA1 job with 100 frames, an input of 1.0 and both output
        // slots prefilled with 7.0, then breaks a single rule.
        auto job = slotJob("PA1", 44100.0, std::vector<double>(200, 1.0), 2, 7.0);
        // Gain ranging would lower this quiet input if the chain ran.
        job->useGainRanging = true;
        // Slot 2 is prefilled too, so a write to it under any case would fail the check below.
        job->audioBuf_2.assign(200, 7.0);
        c.setUp(*job);
        test::LogCapture log;
        c.routine(*job, c.slot);
        EXPECT_EQ(job->error, kErrorUnknown);
        // Exactly one error line is expected, so a refused job must stop at its first check and
        // never log a stage.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message});
        // All three buffers must keep their prefill, which means the checks run before any stage
        // writes to a buffer.
        EXPECT_EQ(job->audioBuf_0, SampleBuffer(200, 1.0));
        EXPECT_EQ(job->audioBuf_1, SampleBuffer(200, 7.0));
        EXPECT_EQ(job->audioBuf_2, SampleBuffer(200, 7.0));
    }
}

TEST(EqualisationRoutines, ACancelIsNeverLostAndStopsTheChainBeforeItsNextStage) {
    auto job = slotJob("PA1", 44100.0, std::vector<double>(200, 1.0), 2, 7.0);
    job->useGainRanging = true;
    job->useKestrinOne = true;
    // The cancel is raised before the routine starts, and the routine must still pick it up.
    ASSERT_TRUE(job->requestCancel());
    PhonographEQ(*job, 1);
    // Gain ranging and Kestrin ONE are both on, yet neither buffer changes, so the cancel is acted
    // on before the first stage runs.
    EXPECT_EQ(job->error, kErrorCancelled);
    EXPECT_EQ(job->audioBuf_0, SampleBuffer(200, 1.0));
    EXPECT_EQ(job->audioBuf_1, SampleBuffer(200, 7.0));
    for (const char* code : {"PZ1", "TB"}) {
        SCOPED_TRACE(code);
        auto other = slotJob(code, 44100.0, std::vector<double>(200, 1.0));
        ASSERT_TRUE(other->requestCancel());
        routineOf(code)(*other, 1);
        EXPECT_EQ(other->error, kErrorCancelled);
    }
}

// ---- The restoration chain (with the stages of the restoration, pop/click and wow routines) ----

TEST(PhonographEQ, GainRangingCartridgeBalanceAndDiscEchoRemovalRunInThatOrder) {
    // One 100 ms chunk at 16 bits: left 1.5 T and right 0.1 T, T = -65 dBFS, with an L/R RMS ratio of 4.
    // Gain ranging first finds the left channel above T and leaves the chunk; the balance then halves the
    // left and doubles the right; disc echo removal takes these steady quiet levels to 0.3.
    constexpr double kT = 32768.0 * 0.0005623413251903491;
    // 4410 frames make one 100 ms chunk at 44100 Hz, the chunk size the comment above relies on.
    auto job = slotJob("PF", 44100.0,
                       stereo(
                           4410, [](std::size_t) { return 1.5 * kT; }, [](std::size_t) { return 0.1 * kT; }));
    job->rmsRatio = 4.0;
    job->useGainRanging = job->useCartridgeBalance = job->useDiscEchoRemoval = true;
    PhonographEQ(*job, 1);
    EXPECT_EQ(job->error, 0);
    for (std::size_t f = 0; f < 4410; ++f) {
        // Left is 1.5 x 0.5 = 0.75 T and right is 0.1 x 2 = 0.2 T after the balance; disc echo
        // removal then gives 0.225 T and 0.06 T on every frame.
        ASSERT_NEAR(job->audioBuf_1[2 * f], 0.3 * 0.75 * kT, 1e-9) << f;
        ASSERT_NEAR(job->audioBuf_1[2 * f + 1], 0.3 * 0.2 * kT, 1e-9) << f;
    }
}

TEST(PhonographEQ, EachRestorationSettingCallsItsStage) {
    struct Case {
        const char* name;
        std::function<void(AudioFile&)> enable;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"gain ranging", [](AudioFile& j) { j.useGainRanging = true; }, {"<Info>  Gain Ranging applied to"}},
        {"cartridge balance",
         [](AudioFile& j) { j.useCartridgeBalance = true; },
         {"<Info>  Cartridge Channel Balance: L/R RMS Ratio"}},
        {"VUZID-II",
         [](AudioFile& j) { j.useVuzid2ResponseCorrection = true; },
         {"<Info>  VUZID-II Response Correction"}},
        {"pop/click", [](AudioFile& j) { j.phonographPopClick = 2; }, {"<Info>  Pop-Click Removal"}},
        {"crackle", [](AudioFile& j) { j.phonographPopClick = 3; }, {"<Info>  Pop-Click Removal"}},
        {"LP distortion",
         [](AudioFile& j) { j.useLpDistortionCancel = true; },
         {"<Info>  LP Distortion Cancellation"}},
        {"needle scratch", [](AudioFile& j) { j.phonographScratch = 2; }, {"<Info>  Needle-Scratch Removal"}},
        {"gradient needle scratch",
         [](AudioFile& j) { j.phonographScratch = 3; },
         {"<Info>  Gradient Needle-Scratch Removal", "<Info>  Exciter chain"}},
    };
    // A fixed seed makes the noise repeatable. The generator is shared across cases, so each case
    // gets fresh noise and left and right draw alternate values.
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 30.0);
    const auto quietNoise = [&](std::size_t) { return noise(generator); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = slotJob("PB1", 44100.0, stereo(8820, quietNoise, quietNoise));
        c.enable(*job);
        test::LogCapture log;
        PhonographEQ(*job, 1);
        EXPECT_EQ(job->error, 0);
        // Each enabled stage must log its line exactly once, and the curve's own B1 line must
        // still appear once alongside it.
        for (const char* line : c.lines) {
            EXPECT_EQ(log.countStartingWith(line), 1u) << line;
        }
        EXPECT_EQ(log.countStartingWith("<Info>  Phonograph EQ B1 (NAB)"), 1u);
        EXPECT_EQ(log.countStartingWith("<ERROR>"), 0u);
    }
}

TEST(PhonographEQ, WowCorrectionRunsWhenEnabled) {
    // Digital silence has no wow to find, so an enabled correction reports that it found none.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        // Two seconds of digital silence give the wow stage nothing to detect.
        auto job = slotJob("PA1", 44100.0, std::vector<double>(2 * 44100, 0.0));
        job->useWowCorrection = enabled;
        PhonographEQ(*job, 1);
        EXPECT_EQ(job->error, 0);
        // The not-detected warning bit must be set exactly when the correction is enabled, and
        // stay clear when it is not.
        EXPECT_EQ((job->warning & kWarningWowNotDetected) != 0, enabled);
    }
}

} // namespace
} // namespace aurelith
