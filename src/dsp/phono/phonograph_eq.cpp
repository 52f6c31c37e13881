#include "dsp/phono/phonograph_eq.h"

#include "dsp/noise/hum_removal.h"
#include "dsp/noise/kestrin_one.h"
#include "dsp/noise/noise_stage.h"
#include "dsp/phono/pop_click.h"
#include "dsp/phono/restoration.h"
#include "dsp/phono/wow.h"
#include "dsp/sample_pair.h"
#include "job/catalogue.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagCD4 = flagsOf({"CD4", "CD4HQ"});
constexpr std::uint64_t kFlagRiaa = flagsOf({"PA1"});
constexpr std::uint64_t kFlagRumble = flagsOf({"RF"});
constexpr std::uint64_t kFlagDeEmphasis = flagsOf({"CD"});
constexpr std::uint64_t kFlagAntiRiaa = flagsOf({"PZ1"});
constexpr std::uint64_t kFlagsTape = flagsOf({"TA", "TB", "TC", "TD"});

// The pole c and input gain g of one first-order section at one processing rate; a high-pass section
// takes p = -g, a low-pass section p = g.
struct PoleRow {
    double rate;
    double c;
    double g;
};
using PoleTable = std::array<PoleRow, 4>;

// The direct share a and the filtered share k of a section's output.
struct Mix {
    double a;
    double k;
};

struct MixRow {
    double rate;
    Mix mix;
};
using MixTable = std::array<MixRow, 4>;

// clang-format off

constexpr PoleTable kBassShelf{{
    // 50 Hz; g is tuned per rate rather than (1 - c) / 2.
    {44100.0, 0.992901461374, 0.00364458097272},
    {48000.0, 0.993476340643, 0.00338070328800},
    {88200.0, 0.996444432091, 0.00212074236489},
    {96000.0, 0.996732850598, 0.00201059753529},
}};

constexpr PoleTable kIntegrator{{
    // 16 Hz.
    {44100.0, 0.997722980659, 0.00113850967},
    {48000.0, 0.997907795085, 0.001046102458},
    {88200.0, 0.998860842228, 0.000569578886},
    {96000.0, 0.998953350378, 0.000523324811},
}};

constexpr PoleTable kStrainGaugeHighPass{{
    // 50.04 Hz.
    {44100.0, 0.992895802667, 0.996447901334},
    {48000.0, 0.993471138715, 0.996735569357},
    {88200.0, 0.996441592691, 0.998220796346},
    {96000.0, 0.996730241146, 0.998365120573},
}};

constexpr PoleTable kDeEmphasis{{
    // 3138 Hz.
    {44100.0, 0.629534649728, 0.185232675136},
    {48000.0, 0.655192093986, 0.172403953007},
    {88200.0, 0.798172883394, 0.100913558303},
    {96000.0, 0.813148992939, 0.09342550353},
}};

constexpr MixTable kDeEmphasisMix{{
    {44100.0, {0.335, 0.665}},
    {48000.0, {0.325, 0.675}},
    {88200.0, {0.307, 0.693}},
    {96000.0, {0.307, 0.693}},
}};

constexpr PoleTable kLowPass2122{{
    // 75 us.
    {44100.0, 0.735615485114, 0.132200687568},
    {48000.0, 0.754717672215, 0.122658670243},
    {88200.0, 0.859206555494, 0.0704013357073},
    {96000.0, 0.869938091144, 0.0650403245620},
}};

constexpr PoleTable kHighPass2122{{
    {44100.0, 0.735615485114, 0.867807742557},
    {48000.0, 0.754717672215, 0.877358836107},
    {88200.0, 0.859206555494, 0.929603277747},
    {96000.0, 0.869938091144, 0.934969045572},
}};

constexpr PoleTable kLowPass3183{{
    // 50 us.
    {44100.0, 0.625067476773, 0.187466333475},
    {48000.0, 0.650990622119, 0.174504928459},
    {88200.0, 0.795552234729, 0.102300402659},
    {96000.0, 0.810705581515, 0.0947755226646},
}};

constexpr PoleTable kLowPass1592{{
    // 100 us.
    {44100.0, 0.795494074050, 0.102329328882},
    {48000.0, 0.810651349785, 0.0948024051926},
    {88200.0, 0.892566121727, 0.0537564573064},
    {96000.0, 0.900878203416, 0.0496266038111},
}};

constexpr PoleTable kLowPass6366{{
    // 25 us.
    {44100.0, 0.344646380594, 0.327676809703},
    {48000.0, 0.386419417628, 0.306790291186},
    {88200.0, 0.625067476773, 0.187466333475},
    {96000.0, 0.650990622119, 0.174504928459},
}};

constexpr PoleTable kTapeLowPass19{{
    // 19.9 Hz.
    {44100.0, 0.997168742232, 0.001415628884},
    {48000.0, 0.997398482971, 0.001300758514},
    {88200.0, 0.998583369115, 0.000708315442},
    {96000.0, 0.9986983955, 0.00065080225},
}};

constexpr PoleTable kTapeHighPass50{{
    {44100.0, 0.992901461374, 0.996450730687},
    {48000.0, 0.993476340643, 0.996738170321},
    {88200.0, 0.996444432091, 0.998222216045},
    {96000.0, 0.996732850598, 0.998366425299},
}};

constexpr PoleTable kTapeHighPass3183{{
    // 50 us.
    {44100.0, 0.625067476773, 0.812533738387},
    {48000.0, 0.650990622119, 0.82549531106},
    {88200.0, 0.795552234729, 0.897776117364},
    {96000.0, 0.810705581515, 0.905352790757},
}};

constexpr PoleTable kTapeHighPass4547{{
    // 35 us.
    {44100.0, 0.497292547067, 0.748646273534},
    {48000.0, 0.530562612354, 0.765281306177},
    {88200.0, 0.719113140958, 0.859556570479},
    {96000.0, 0.739269180138, 0.869634590069},
}};

constexpr PoleTable kTapeHighPass2274{{
    // 70 us.
    {44100.0, 0.719059103967, 0.859529551983},
    {48000.0, 0.739218571649, 0.869609285825},
    {88200.0, 0.84983908697, 0.924919543485},
    {96000.0, 0.861237055082, 0.930618527541},
}};

// The RIAA recording curve: input gain G, treble mix e and d with the treble high-pass gA, lA, and the
// 500 Hz bass high-pass oB, uB.
struct AntiRiaaRow {
    double rate;
    double inputGain;
    double e;
    double d;
    double gA;
    double lA;
    double oB;
    double uB;
};

constexpr std::array<AntiRiaaRow, 4> kAntiRiaa{{
    {44100.0, 10.0, 0.096, 0.904, 0.354504790357, -0.290990419286, 0.965592058445, 0.93118411689},
    {48000.0, 10.0, 0.096, 0.904, 0.40054381631, -0.19891236738, 0.968301103996, 0.936602207992},
    {88200.0, 20.0, 0.049, 0.951, 0.354504790357, -0.290990419286, 0.98250032773, 0.965000655461},
    {96000.0, 20.0, 0.049, 0.951, 0.40054381631, -0.19891236738, 0.983899544465, 0.967799088931},
}};

// The Quenvar Rumble Filter: second-order high-pass at 19 Hz, Q 0.8.
struct RumbleRow {
    double rate;
    double b0;
    double b1;
    double r1;
    double r2;
};

constexpr std::array<RumbleRow, 4> kRumble{{
    {44100.0, 0.998309130025, -1.99661826005, 1.9966146022, -0.996621917895},
    {48000.0, 0.998446436239, -1.99689287248, 1.99688978446, -0.996895960494},
    {88200.0, 0.999154307265, -1.99830861453, 1.9983076993, -0.998309529765},
    {96000.0, 0.999223000562, -1.99844600112, 1.99844522852, -0.998446773729},
}};

// clang-format on

// One section of a curve: its filter (none when pole is null), and its mix at 44.1/48 kHz and at
// 88.2/96 kHz, or by rate when mixByRate is set.
struct SectionRow {
    const PoleTable* pole = nullptr;
    bool highPass = false;
    Mix single{1.0, 0.0};
    Mix doubled{1.0, 0.0};
    const MixTable* mixByRate = nullptr;
};

constexpr SectionRow lowPass(const PoleTable& pole, Mix single, Mix doubled) {
    return {&pole, false, single, doubled, nullptr};
}

constexpr SectionRow highPass(const PoleTable& pole, Mix single, Mix doubled) {
    return {&pole, true, single, doubled, nullptr};
}

constexpr SectionRow bassShelf(double kSingle, double kDouble) {
    return lowPass(kBassShelf, {1.0, kSingle}, {1.0, kDouble});
}

// The 16 Hz integrator of the displacement (a = 0) and ceramic (a = 0.25) cartridges, +35 dB.
constexpr SectionRow integrator(double a) {
    return lowPass(kIntegrator, {a, 56.2341325190}, {a, 56.2341325190});
}

constexpr SectionRow kNoSection{};

struct CurveRow {
    std::uint64_t flag;
    SectionRow first;
    SectionRow second;
};

constexpr std::array<CurveRow, 22> kCurves{{
    {flagsOf({"PA1"}), bassShelf(8.97, 7.55), lowPass(kLowPass2122, {0.1, 0.9}, {0.05, 0.95})},
    {flagsOf({"PA2"}), bassShelf(6.34, 5.33), lowPass(kLowPass2122, {0.1, 0.9}, {0.05, 0.95})},
    {flagsOf({"PA3"}), bassShelf(8.97, 7.55), lowPass(kLowPass3183, {0.16, 0.84}, {0.08, 0.92})},
    {flagsOf({"PB1"}), bassShelf(8.97, 7.55), lowPass(kLowPass1592, {0.08, 0.92}, {0.04, 0.96})},
    {flagsOf({"PB2"}), bassShelf(6.34, 5.33), lowPass(kLowPass1592, {0.08, 0.92}, {0.04, 0.96})},
    {flagsOf({"PC"}), bassShelf(6.0, 5.16), lowPass(kLowPass3183, {0.16, 0.84}, {0.08, 0.92})},
    {flagsOf({"PD"}), bassShelf(6.0, 6.0), lowPass(kLowPass6366, {0.27, 0.73}, {0.14, 0.86})},
    {flagsOf({"PE"}), bassShelf(8.97, 7.55), kNoSection},
    {flagsOf({"PF"}), kNoSection, kNoSection},
    {flagsOf({"PG"}), bassShelf(5.0, 5.0), kNoSection},
    {flagsOf({"PH"}), bassShelf(5.0, 5.0), lowPass(kLowPass6366, {0.27, 0.73}, {0.14, 0.86})},
    {flagsOf({"PJ"}), bassShelf(5.0, 5.0), lowPass(kLowPass1592, {0.08, 0.92}, {0.04, 0.96})},
    {flagsOf({"PK"}), integrator(0.25), kNoSection},
    {flagsOf({"PP1"}), highPass(kStrainGaugeHighPass, {0.0, 1.0}, {0.0, 1.0}),
     highPass(kHighPass2122, {0.5, 1.5}, {0.5, 1.5})},
    {flagsOf({"PP2"}), bassShelf(2.84, 2.84), highPass(kHighPass2122, {0.5, 1.25}, {0.5, 1.25})},
    {flagsOf({"PP3"}), bassShelf(7.4, 7.4), highPass(kHighPass2122, {1.0, 0.55}, {1.0, 0.55})},
    {flagsOf({"PS"}), integrator(0.0), kNoSection},
    {flagsOf({"CD"}), {&kDeEmphasis, false, {}, {}, &kDeEmphasisMix}, kNoSection},
    {flagsOf({"TA"}), lowPass(kTapeLowPass19, {1.0, 2.0}, {1.0, 2.0}),
     highPass(kTapeHighPass3183, {1.0, -0.3}, {1.0, -0.3})},
    {flagsOf({"TB"}), highPass(kTapeHighPass50, {0.0, 1.0}, {0.0, 1.0}),
     highPass(kTapeHighPass4547, {1.0, 0.428}, {1.0, 0.428})},
    {flagsOf({"TC"}), lowPass(kTapeLowPass19, {1.0, 2.0}, {1.0, 2.0}),
     highPass(kTapeHighPass3183, {1.0, 0.4}, {1.0, 0.4})},
    {flagsOf({"TD"}), highPass(kTapeHighPass50, {0.0, 1.0}, {0.0, 1.0}),
     highPass(kTapeHighPass2274, {1.0, -0.286}, {1.0, -0.286})},
}};

std::optional<FirstOrderSection> sectionAt(const SectionRow& row, double rate) {
    Mix mix = rate > 48000.0 ? row.doubled : row.single;
    if (row.mixByRate != nullptr) {
        const MixRow* mixRow = rowForRate(*row.mixByRate, rate);
        if (mixRow == nullptr) {
            return std::nullopt;
        }
        mix = mixRow->mix;
    }
    if (row.pole == nullptr) {
        return FirstOrderSection{mix.a, mix.k, 0.0, 0.0, 0.0};
    }
    const PoleRow* pole = rowForRate(*row.pole, rate);
    if (pole == nullptr) {
        return std::nullopt;
    }
    return FirstOrderSection{mix.a, mix.k, pole->g, row.highPass ? -pole->g : pole->g, pole->c};
}

// ---- Kernels ----

// A first-order section folded into y[n] = b0 x[n] + b1 x[n-1] + c y[n-1]; its inner state v is then
// never needed, and the curve runs on three values of state per channel.
struct DirectSection {
    Pair b0;
    Pair b1;
    Pair c;
};

DirectSection direct(const FirstOrderSection& s) {
    return {splat(s.a + s.k * s.g), splat(s.k * s.p - s.a * s.c), splat(s.c)};
}

struct RumblePairs {
    Pair b0;
    Pair b1;
    Pair b2;
    Pair r1;
    Pair r2;
};

RumblePairs rumblePairs(const BiquadCoefficients& k) {
    return {splat(k.b0), splat(k.b1), splat(k.b2), splat(k.c1), splat(k.c2)};
}

bool isIdentity(const ChannelMatrix& m) {
    return m.ll == 1.0 && m.lr == 0.0 && m.rl == 0.0 && m.rr == 1.0;
}

// The curve, the matrix (unless Mixing is false) and, with Rumble, the forward rumble section, frame by
// frame from stereo in into channels 0 and 1 of out, whose frames are stride samples apart.
template <bool Mixing, bool Rumble>
void forwardPass(const double* in, double* out, std::size_t stride, std::uint64_t frames,
                 const CurveSections& curve, const ChannelMatrix& matrix, const BiquadCoefficients& rumble,
                 ProgressCountdown& progress) {
    const DirectSection s1 = direct(curve.first);
    const DirectSection s2 = direct(curve.second);
    const Pair keep{matrix.ll, matrix.rr};
    const Pair cross{matrix.lr, matrix.rl};
    const RumblePairs r = rumblePairs(rumble);
    Pair x1{};
    Pair y1{};
    Pair z1{};
    Pair u1{};
    Pair u2{};
    Pair w1{};
    Pair w2{};
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const Pair x = loadPair(in + 2 * f);
            // The feedback term is added last, so that one multiply and one add separate two outputs.
            const Pair y = (s1.b0 * x + s1.b1 * x1) + s1.c * y1;
            const Pair z = (s2.b0 * y + s2.b1 * y1) + s2.c * z1;
            x1 = x;
            y1 = y;
            z1 = z;
            Pair m = z;
            if constexpr (Mixing) {
                m = keep * z + cross * Pair{z[1], z[0]};
            }
            if constexpr (Rumble) {
                const Pair w = (r.b0 * m + r.b1 * u1 + r.b2 * u2 + r.r2 * w2) + r.r1 * w1;
                u2 = u1;
                u1 = m;
                w2 = w1;
                w1 = w;
                m = w;
            }
            storePair(out + stride * f, m);
        }
    });
}

template <bool Rumble>
void forwardPass(const double* in, double* out, std::size_t stride, std::uint64_t frames,
                 const CurveSections& curve, const ChannelMatrix& matrix, const BiquadCoefficients& rumble,
                 ProgressCountdown& progress) {
    if (isIdentity(matrix)) {
        forwardPass<false, Rumble>(in, out, stride, frames, curve, matrix, rumble, progress);
    } else {
        forwardPass<true, Rumble>(in, out, stride, frames, curve, matrix, rumble, progress);
    }
}

// The rumble section from the last frame to the first, in place on channels 0 and 1 of frames stride
// samples apart. Two frames per step: the second output is written in terms of the state before the
// first, so that the recurrence waits for one multiply and one add per two frames.
void backwardRumble(double* buffer, std::size_t stride, std::uint64_t frames,
                    const BiquadCoefficients& rumble, ProgressCountdown& progress) {
    const RumblePairs r = rumblePairs(rumble);
    const Pair twoStep1 = splat(rumble.c1 * rumble.c1 + rumble.c2);
    const Pair twoStep2 = splat(rumble.c1 * rumble.c2);
    Pair u1{};
    Pair u2{};
    Pair w1{};
    Pair w2{};
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t i = begin;
        for (; i + 1 < end; i += 2) {
            double* first = buffer + stride * (frames - 1 - i);
            double* second = first - stride;
            const Pair xa = loadPair(first);
            const Pair xb = loadPair(second);
            const Pair fa = r.b0 * xa + r.b1 * u1 + r.b2 * u2;
            const Pair fb = r.b0 * xb + r.b1 * xa + r.b2 * u1;
            const Pair wa = (fa + r.r2 * w2) + r.r1 * w1;
            const Pair wb = ((fb + r.r1 * fa) + twoStep2 * w2) + twoStep1 * w1;
            u2 = xa;
            u1 = xb;
            w2 = wa;
            w1 = wb;
            storePair(first, wa);
            storePair(second, wb);
        }
        for (; i < end; ++i) {
            double* at = buffer + stride * (frames - 1 - i);
            const Pair x = loadPair(at);
            const Pair w = (r.b0 * x + r.b1 * u1 + r.b2 * u2 + r.r2 * w2) + r.r1 * w1;
            u2 = u1;
            u1 = x;
            w2 = w1;
            w1 = w;
            storePair(at, w);
        }
    });
}

// ---- Job-facing helpers ----

bool cancelled(const AudioFile& job) {
    return (job.error & kErrorCancelled) != 0;
}

// Memory that could not be had ends the chain at once: a stage that failed for it has left its part of
// the restoration undone, and a file written without it must not pass as complete.
bool outOfMemory(const AudioFile& job) {
    return (job.error & kErrorMemoryAllocation) != 0;
}

// Whether the chain must end now: a cancel, or memory that could not be had.
bool mustStop(const AudioFile& job) {
    return cancelled(job) || outOfMemory(job);
}

// The end of a routine: the other errors of the stages it ran do not stop the conversion.
void forgiveStageErrors(AudioFile& job) {
    job.error &= kErrorCancelled | kErrorMemoryAllocation;
}

// Checks a stereo-in, stereo-out routine's slot, flag and rate; the curve and its buffers, or nothing
// after an internal fault.
struct Equaliser {
    EnhancementSlot buffers;
    CurveSections curve;
};

std::optional<Equaliser> stereoEqualiser(AudioFile& job, unsigned slot, std::uint64_t flags,
                                         const char* routine) {
    const auto buffers = enhancementSlot(job, slot, routine);
    if (!buffers) {
        return std::nullopt;
    }
    if (!isOneOf(buffers->flag, flags)) {
        reportInternalFault(job.error, "Filter type is unknown in %s", routine);
        return std::nullopt;
    }
    if (buffers->inChannels != 2 || buffers->outChannels != 2) {
        reportInternalFault(job.error, "The number of channels must be 2 in %s", routine);
        return std::nullopt;
    }
    const std::optional<CurveSections> curve = equalisationCurve(buffers->flag, job.dstFrameRate);
    if (!curve) {
        reportInternalFault(job.error, "Destination frame rate %f is unknown in %s", job.dstFrameRate,
                            routine);
        return std::nullopt;
    }
    if (!checkBufferSizes(job, buffers->in, 2, buffers->out, 2, routine)) {
        return std::nullopt;
    }
    return Equaliser{*buffers, *curve};
}

// Runs one curve over the slot with the identity matrix and clears the stage errors.
void runStereoCurve(AudioFile& job, const Equaliser& eq) {
    beginRoutine(job, findEnhancement(eq.buffers.flag)->title);
    if (job.dstFrames != 0) {
        ProgressCountdown progress(&job, progressStep(job.dstFrames), 0);
        kernel::equalise(eq.buffers.in, eq.buffers.out, 2, job.dstFrames, eq.curve, ChannelMatrix{},
                         progress);
        job.updateProgressTableText(100);
    }
    forgiveStageErrors(job);
}

// What PhonographEQ does for one flag under the job's settings.
struct ChainPlan {
    bool restoration = false;
    bool cd4 = false;
    std::optional<CurveSections> curve;
    ChannelMatrix matrix;
    std::optional<BiquadCoefficients> rumble;
    bool popClick = false;
    bool crackle = false;
    bool kestrinOne = false;
    bool hum = false;
    std::string title;
};

std::optional<ChainPlan> chainPlan(AudioFile& job, const EnhancementSlot& buffers, unsigned slot,
                                   const char* routine) {
    ChainPlan plan;
    const std::uint64_t flag = buffers.flag;
    plan.restoration = isOneOf(flag, kPhonographEQFlags);
    plan.cd4 = slot == 1 && isOneOf(flag, kFlagCD4);
    const bool rumbleOnly = flag == kFlagRumble;
    if (!plan.restoration && !plan.cd4 && !rumbleOnly && flag != kFlagDeEmphasis) {
        reportInternalFault(job.error, "Filter type is unknown in %s", routine);
        return std::nullopt;
    }
    if (plan.cd4 ? buffers.outChannels != 6 : buffers.outChannels != 2) {
        reportInternalFault(job.error,
                            plan.cd4 ? "The number of channels must be 6 in %s"
                                     : "The number of channels must be 2 in %s",
                            routine);
        return std::nullopt;
    }
    if (buffers.inChannels != 2) {
        reportInternalFault(job.error, "The number of channels must be 2 in %s", routine);
        return std::nullopt;
    }
    if (plan.restoration) {
        plan.popClick = job.phonographPopClick == 2;
        plan.crackle = job.phonographPopClick == 3;
        plan.kestrinOne = job.useKestrinOne;
        plan.hum = job.useHumFilter;
    } else if (plan.cd4) {
        plan.popClick = job.popClickCD4 == 2;
        plan.kestrinOne = job.useKestrinOneCD4;
        plan.hum = job.useHumFilterCD4;
    }
    const bool useRumble =
        rumbleOnly || (plan.restoration && job.useRumbleFilter) || (plan.cd4 && job.useRumbleFilterCD4);
    if (useRumble) {
        plan.rumble = rumbleSection(job.dstFrameRate);
    }
    if (!rumbleOnly) {
        plan.curve = equalisationCurve(flag, job.dstFrameRate);
    }
    if ((useRumble && !plan.rumble) || (!rumbleOnly && !plan.curve)) {
        reportInternalFault(job.error, "Destination frame rate %f is unknown in %s", job.dstFrameRate,
                            routine);
        return std::nullopt;
    }
    // The regime is a choice for stereo and mono discs; the sum and difference pair of a CD-4 decode
    // passes through the curve unmixed, or the decode would lose its back channels.
    if (plan.curve && !plan.cd4) {
        const std::optional<ChannelMatrix> matrix = regimeMatrix(job.phonographRegime);
        if (!matrix) {
            reportInternalFault(job.error, "Phonograph regime is unknown in %s", routine);
            return std::nullopt;
        }
        plan.matrix = *matrix;
    }
    plan.title = findEnhancement(plan.cd4 ? kFlagRiaa : flag)->title;
    return plan;
}

// The needle-scratch stages with the memory they share; false when it could not be had.
bool removeScratches(AudioFile& job, std::span<double> stereo) {
    if (job.phonographScratch != 2 && job.phonographScratch != 3) {
        return true;
    }
    SampleBuffer scratch;
    if (!allocateBuffer(job, scratch, stereo.size())) {
        return false;
    }
    if (job.phonographScratch == 2) {
        NeedleScratchRemoval(job, stereo, scratch);
    } else {
        GradientNeedleScratchRemoval(job, stereo, scratch);
        if (!cancelled(job)) {
            ExciterChain(job, stereo, scratch);
        }
    }
    return true;
}

// The stages before the curve, in place on the slot's input, through Kestrin ONE; false when the chain
// must end at once.
bool restore(AudioFile& job, const ChainPlan& plan, std::span<double> stereo, unsigned slot) {
    using InPlace = void (*)(AudioFile&, std::span<double>);
    const auto step = [&job, stereo](bool enabled, InPlace stage) {
        if (enabled) {
            stage(job, stereo);
        }
        return !mustStop(job);
    };
    if (mustStop(job)) {
        return false;
    }
    if (plan.restoration) {
        if (!step(job.useGainRanging, GainRanging) ||
            !step(job.useCartridgeBalance, CartridgeChannelBalance) ||
            !step(job.useDiscEchoRemoval, DiscEchoRemoval) || !step(job.useWowCorrection, WowCorrection)) {
            return false;
        }
        if (job.useVuzid2ResponseCorrection && !Vuzid2ResponseCorrection(job, stereo)) {
            return false;
        }
    }
    if (mustStop(job)) {
        return false;
    }
    if (plan.popClick || plan.crackle) {
        PopClick_Crackle(job, stereo, plan.popClick, plan.crackle);
        if (mustStop(job)) {
            return false;
        }
    }
    if (plan.restoration) {
        if (!step(job.useLpDistortionCancel, LpDistortionCancellation) || !removeScratches(job, stereo) ||
            mustStop(job)) {
            return false;
        }
    }
    if (plan.kestrinOne) {
        KestrinOneFilter(job, slot + 100);
    }
    return !mustStop(job);
}

// Logs the title, sets the state text and reports progress 0 for the curve and rumble passes.
void beginEqualiser(AudioFile& job, const ChainPlan& plan) {
    logLine("<Info>  " + plan.title);
    std::string state = plan.title;
    if (plan.curve && plan.rumble) {
        logLine("<Info>  + Quenvar Rumble Filter");
        state += " + Quenvar Rumble Filter";
    }
    job.setText(&RowTexts::stateTableText, state + "...");
    job.postRefresh();
    job.updateProgressTableText(0);
}

} // namespace

std::optional<CurveSections> equalisationCurve(std::uint64_t flag, double rate) {
    if (flag == kFlagAntiRiaa) {
        const AntiRiaaRow* row = rowForRate(kAntiRiaa, rate);
        if (row == nullptr) {
            return std::nullopt;
        }
        // The input gain is folded into the treble section's two shares.
        return CurveSections{{row->e * row->inputGain, row->d * row->inputGain, row->gA, -row->gA, row->lA},
                             {0.1, 0.9, row->oB, -row->oB, row->uB}};
    }
    if (isOneOf(flag, kFlagCD4)) {
        flag = kFlagRiaa;
    }
    for (const CurveRow& row : kCurves) {
        if (row.flag != flag) {
            continue;
        }
        const std::optional<FirstOrderSection> first = sectionAt(row.first, rate);
        const std::optional<FirstOrderSection> second = sectionAt(row.second, rate);
        // A curve without filters (F) has no table of its own to turn down an unknown rate.
        if (!first || !second || rowForRate(kBassShelf, rate) == nullptr) {
            return std::nullopt;
        }
        return CurveSections{*first, *second};
    }
    return std::nullopt;
}

std::optional<BiquadCoefficients> rumbleSection(double rate) {
    const RumbleRow* row = rowForRate(kRumble, rate);
    if (row == nullptr) {
        return std::nullopt;
    }
    return BiquadCoefficients{row->b0, row->b1, row->b0, row->r1, row->r2};
}

std::optional<ChannelMatrix> regimeMatrix(std::int32_t regime) {
    switch (regime) {
    case 1:
        return ChannelMatrix{1.0, 0.0, 0.0, 1.0};
    case 2:
        return ChannelMatrix{0.5, 0.5, 0.5, 0.5};
    case 3:
        return ChannelMatrix{0.75, 0.25, 0.25, 0.75};
    case 4:
        return ChannelMatrix{0.5, -0.5, 0.5, -0.5};
    default:
        return std::nullopt;
    }
}

namespace kernel {

void equalise(std::span<const double> in, std::span<double> out, std::uint32_t outChannels,
              std::uint64_t frames, const CurveSections& curve, const ChannelMatrix& matrix,
              ProgressCountdown& progress) {
    forwardPass<false>(in.data(), out.data(), outChannels, frames, curve, matrix, BiquadCoefficients{},
                       progress);
}

void equaliseWithRumble(std::span<const double> in, std::span<double> out, std::uint32_t outChannels,
                        std::uint64_t frames, const CurveSections& curve, const ChannelMatrix& matrix,
                        const BiquadCoefficients& rumble, ProgressCountdown& progress) {
    forwardPass<true>(in.data(), out.data(), outChannels, frames, curve, matrix, rumble, progress);
    backwardRumble(out.data(), outChannels, frames, rumble, progress);
}

} // namespace kernel

void PhonographEQ(AudioFile& job, unsigned slot) {
    const auto buffers = enhancementSlot(job, slot, __func__);
    if (!buffers) {
        return;
    }
    const std::optional<ChainPlan> plan = chainPlan(job, *buffers, slot, __func__);
    if (!plan || !checkBufferSizes(job, buffers->in, 2, buffers->out, buffers->outChannels, __func__)) {
        return;
    }
    const std::uint64_t frames = job.dstFrames;
    if (frames == 0) {
        beginEqualiser(job, *plan);
        forgiveStageErrors(job);
        return;
    }
    // The restoration stages work in place on the slot's input.
    SampleBuffer& input = slot == 1 ? job.audioBuf_0 : job.audioBuf_1;
    const std::span<double> stereo = std::span<double>(input).first(2 * frames);
    if (!restore(job, *plan, stereo, slot)) {
        if (cancelled(job)) {
            forgiveStageErrors(job);
        }
        return;
    }
    beginEqualiser(job, *plan);
    const CurveSections curve = plan->curve.value_or(CurveSections{});
    ProgressCountdown progress(&job, progressStep(plan->rumble ? 2 * frames : frames), 0);
    if (plan->rumble) {
        kernel::equaliseWithRumble(stereo, buffers->out, buffers->outChannels, frames, curve, plan->matrix,
                                   *plan->rumble, progress);
    } else {
        kernel::equalise(stereo, buffers->out, buffers->outChannels, frames, curve, plan->matrix, progress);
    }
    job.updateProgressTableText(100);
    if (plan->hum) {
        HumRemoval(job, slot + 100);
    }
    forgiveStageErrors(job);
}

void PhonographAntiEQ(AudioFile& job, unsigned slot) {
    if (const auto eq = stereoEqualiser(job, slot, kFlagAntiRiaa, __func__)) {
        runStereoCurve(job, *eq);
    }
}

void TapeEQ(AudioFile& job, unsigned slot) {
    if (const auto eq = stereoEqualiser(job, slot, kFlagsTape, __func__)) {
        runStereoCurve(job, *eq);
    }
}

} // namespace aurelith
