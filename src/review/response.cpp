#include "review/response.h"

#include "core/log.h"
#include "job/audio_file.h"
#include "job/catalogue.h"
#include "pipeline/conversion_pass.h"
#include "pipeline/conversion_plan.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>

namespace aurelith {
namespace {

constexpr double kLowestHz = 10.0;
// The rates every coefficient table of the stages is keyed by: a chain that fails at another rate fails for
// want of coefficients.
constexpr double kTableRates[] = {44100.0, 48000.0, 88200.0, 96000.0};
// A rate with at least an octave of points, up to the highest a source may have, which bounds the buffers
// to some 150 MB.
constexpr double kLowestRate = 4.0 * kLowestHz;
constexpr double kHighestRate = 192000.0;
// The impulse stands at -20 dBFS, a level programme peaks reach, so that the enhancements that depend on
// level (noise reduction, unlimiting) see a plausible peak.
constexpr std::uint32_t kSampleBits = 24;
constexpr double kImpulseLevel = 0.1;
// A null reads this rather than minus infinity, which neither the CSV nor a plot scale can hold.
constexpr double kFloorDb = -200.0;

constexpr std::uint64_t kCD4Flags = flagsOf({"CD4", "CD4HQ"});
constexpr std::uint64_t kGrooveFlag = flagsOf({"GR"});

// Long enough for the impulse response of the slowest stages (the hum notches, the rumble filter run forwards
// and backwards) to die away on both sides of the impulse, and for bins far finer than the points at 10 Hz:
// the next power of two of 8 seconds.
std::uint32_t measurementFrames(double rate) {
    std::uint32_t frames = 1;
    while (frames < 8.0 * rate) {
        frames *= 2;
    }
    return frames;
}

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}

std::string chainTitle(const Enhancement& first, const Enhancement& second) {
    std::string title(first.code);
    if (second.flag != kFlagNone) {
        title += " + " + std::string(second.code);
    }
    return title;
}

// The reason a chain cannot be measured before anything runs; empty when it can.
std::string refusal(std::uint64_t filterType1, std::uint64_t filterType2, double rate) {
    for (std::uint64_t flag : {filterType1, filterType2}) {
        const Enhancement* enhancement = findEnhancement(flag);
        if (enhancement == nullptr) {
            char text[80];
            std::snprintf(text, sizeof text, "Unknown enhancement flag 0x%llx.",
                          static_cast<unsigned long long>(flag));
            return text;
        }
        const std::string code(enhancement->code);
        // The decoder demodulates the 30 kHz carrier of a CD-4 capture: an impulse carries no carrier, and
        // what comes out has nothing to do with the frequency response of the decode.
        if ((flag & kCD4Flags) != 0) {
            return code + " decodes the carrier of a CD-4 capture and has no response to measure.";
        }
        if (flag == kGrooveFlag) {
            return code + " adds random surface noise and stylus distortion and has no response to measure.";
        }
    }
    if (!(rate >= kLowestRate && rate <= kHighestRate)) {
        return "A response cannot be measured at " + rateText(rate) + " Hz.";
    }
    return {};
}

// The preferences the chain runs with. The stages that act on the level of the signal or on clicks have
// no frequency response, and an impulse would trip them: pop/click removal takes it for a click, disc echo
// removal and LP distortion cancellation change it by its level, gain ranging and cartridge balance by the
// programme's, and wow correction by a pitch track it does not have. They are left out, so what is measured
// is the chain's filters: curve, regime matrix, Kestrin ONE, VUZID-II, needle-scratch, rumble and hum.
JobSettings chainSettings(const PreferenceSettings& settings, std::uint64_t filterType1,
                          std::uint64_t filterType2) {
    JobSettings s;
    static_cast<PreferenceSettings&>(s) = settings;
    s.useGainRanging = false;
    s.useCartridgeBalance = false;
    s.useDiscEchoRemoval = false;
    s.useWowCorrection = false;
    s.phonographPopClick = 1;
    s.useLpDistortionCancel = false;
    s.filterType_1 = filterType1;
    s.filterType_2 = filterType2;
    return s;
}

// The reason the enhancement of slot could not run: the stages report the rate they have no coefficients
// for and the channels they cannot take as internal faults, whose error bit alone says neither.
std::string failureReason(const AudioFile& job, unsigned slot, double rate) {
    const std::string code(findEnhancement(slot == 1 ? job.filterType_1 : job.filterType_2)->code);
    if ((job.error & kErrorMemoryAllocation) != 0) {
        return "There is not enough memory to measure " + code + ".";
    }
    if (std::ranges::find(kTableRates, rate) == std::end(kTableRates)) {
        return code + " cannot run at " + rateText(rate) + " Hz.";
    }
    if (slot == 2 && job.dstChannels_1 != 2) {
        return code + " takes stereo and cannot follow the " + std::to_string(job.dstChannels_1) +
               " channels of " + std::string(findEnhancement(job.filterType_1)->code) + ".";
    }
    std::string text = errorTexts(job.error);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return code + " cannot run in this chain: " + text;
}

// The left output channel's response to a unit impulse in both input channels at the buffer's centre, with
// the impulse at index 0 (the samples before it at the end), through both enhancements as a conversion runs
// them: the in-memory job is what a conversion holds right before its enhancements, without the rate change,
// dither, metrics or clip management around them. The impulse is a centred source, as most of a record's
// programme is, so that stages that fold the bass to mono pass it whole instead of halving it; of a
// six-channel output, channel 0 (front left) is read.
bool impulseResponse(const JobSettings& settings, const std::string& title, double rate,
                     std::vector<double>& response, std::string& error) {
    const std::uint32_t frames = measurementFrames(rate);
    logFormat("<Info> Measuring the response of %s at %s Hz", title.c_str(), rateText(rate).c_str());
    AudioFile job("", false, false);
    job.takeSettings(settings);
    job.srcFileType = job.dstFileType = kFileTypeWAV;
    job.srcFrames = frames;
    job.srcFrameRate = rate;
    job.srcChannels = 2;
    job.srcSampleBits = kSampleBits;
    job.srcSampleBytes = kSampleBits / 8;
    planConversion(job, false);
    // The rate given is the processing rate already: nothing is doubled or halved around the enhancements.
    job.upsampleType = 1;
    job.dstFrames = frames;
    job.dstFrameRate = rate;
    job.dstSampleBits = kSampleBits;

    const std::size_t n = frames;
    const double amplitude = kImpulseLevel * std::ldexp(1.0, kSampleBits - 1);
    const std::size_t centre = n / 2;
    if (allocateBuffer(job, job.audioBuf_0, 2 * n) &&
        allocateBuffer(job, job.audioBuf_1, n * job.dstChannels_1)) {
        job.audioBuf_0[2 * centre] = amplitude;
        job.audioBuf_0[2 * centre + 1] = amplitude;
        StereoEnhancement(job, 1);
    }
    if (job.error != 0) {
        error = failureReason(job, 1, rate);
        return false;
    }
    // Each slot's input goes as soon as its output is complete, as in a conversion.
    SampleBuffer().swap(job.audioBuf_0);
    if (allocateBuffer(job, job.audioBuf_2, n * job.dstChannels_2)) {
        StereoEnhancement(job, 2);
    }
    if (job.error != 0) {
        error = failureReason(job, 2, rate);
        return false;
    }
    response.assign(n, 0.0);
    const std::uint32_t stride = job.dstChannels_2;
    for (std::size_t i = 0; i < n; ++i) {
        response[(i + n - centre) % n] = job.audioBuf_2[i * stride] / amplitude;
    }
    return true;
}

struct FftDeleter {
    void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};

// The spectrum of a real signal by KissFFT: bins 0 to n / 2.
std::vector<std::complex<double>> spectrum(kiss_fftr_cfg cfg, const std::vector<float>& signal) {
    std::vector<kiss_fft_cpx> bins(signal.size() / 2 + 1);
    kiss_fftr(cfg, signal.data(), bins.data());
    std::vector<std::complex<double>> result(bins.size());
    for (std::size_t k = 0; k < bins.size(); ++k) {
        result[k] = {bins[k].r, bins[k].i};
    }
    return result;
}

} // namespace

bool measureResponse(const PreferenceSettings& settings, std::uint64_t filterType1, std::uint64_t filterType2,
                     double rate, ResponseCurve& curve, std::string& error) {
    if (std::string reason = refusal(filterType1, filterType2, rate); !reason.empty()) {
        error = std::move(reason);
        return false;
    }
    const std::string title = chainTitle(*findEnhancement(filterType1), *findEnhancement(filterType2));
    std::vector<double> response;
    if (!impulseResponse(chainSettings(settings, filterType1, filterType2), title, rate, response, error)) {
        return false;
    }
    const std::size_t n = response.size();
    const std::unique_ptr<kiss_fftr_state, FftDeleter> cfg(
        kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr));
    if (!cfg) {
        error = "There is not enough memory to measure the response.";
        return false;
    }
    // The group delay is the phase slope, taken exactly as Re(DFT(t h) / DFT(h)) rather than by differencing
    // the phase between points, where a long delay would wrap it several times.
    std::vector<float> signal(n);
    std::vector<float> timed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i < n / 2 ? static_cast<double>(i) : static_cast<double>(i) - static_cast<double>(n);
        signal[i] = static_cast<float>(response[i]);
        timed[i] = static_cast<float>(t * response[i]);
    }
    const std::vector<std::complex<double>> h = spectrum(cfg.get(), signal);
    const std::vector<std::complex<double>> th = spectrum(cfg.get(), timed);

    curve = ResponseCurve{};
    curve.title = title;
    curve.rate = rate;
    const double binHz = rate / static_cast<double>(n);
    std::size_t previous = 0;
    for (unsigned i = 0;; ++i) {
        const double target = kLowestHz * std::exp2(static_cast<double>(i) / kResponsePointsPerOctave);
        const auto bin = static_cast<std::size_t>(std::llround(target / binHz));
        if (bin >= n / 2) {
            break;
        }
        if (bin == previous) {
            continue;
        }
        previous = bin;
        const double magnitude = std::abs(h[bin]);
        ResponsePoint point;
        point.frequency = static_cast<double>(bin) * binHz;
        point.magnitudeDb = std::max(kFloorDb, 20.0 * std::log10(magnitude));
        point.phaseDegrees = std::arg(h[bin]) * 180.0 / std::numbers::pi;
        if (magnitude > 0.0) {
            point.groupDelayMs = (th[bin] / h[bin]).real() / rate * 1000.0;
        }
        curve.points.push_back(point);
    }
    return true;
}

std::string responseCsv(const ResponseCurve& curve) {
    std::string csv = "frequency_hz,magnitude_db,phase_degrees\n";
    char line[96];
    for (const ResponsePoint& p : curve.points) {
        std::snprintf(line, sizeof line, "%.7g,%.7g,%.7g\n", p.frequency, p.magnitudeDb, p.phaseDegrees);
        csv += line;
    }
    return csv;
}

} // namespace aurelith
