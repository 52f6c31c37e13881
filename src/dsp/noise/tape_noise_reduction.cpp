#include "dsp/noise/tape_noise_reduction.h"

#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"
#include "dsp/noise/peak_limiter.h"
#include "job/catalogue.h"

#include <cmath>

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagCassette = flagsOf({"CNR"});
constexpr std::uint64_t kFlagCinema51 = flagsOf({"CS51"});
constexpr std::uint64_t kFlagCinema40 = flagsOf({"CS40"});
constexpr std::uint64_t kFlagVad22 = flagsOf({"C22"});

// Both reducers work in five passes of a fifth of the progress each.
constexpr std::uint32_t kPhases = 5;

// The surround pair of a six-channel frame.
constexpr std::uint32_t kFirstSurroundChannel = 4;

// clang-format off

// The cassette high-pass, first order at 1500 Hz: h[n] = b (x[n] - x[n-1]) + p h[n-1].
constexpr std::array<FirstOrderRow, 4> kCassetteHighPass{{
    {44100.0, 0.806251574764, 0.903125787382},
    {48000.0, 0.820678790829, 0.910339395414},
    {88200.0, 0.898471016327, 0.949235508164},
    {96000.0, 0.906347169019, 0.95317358451},
}};

// clang-format on

// A second-order section whose numerator is symmetric (b2 = b0), as both Vad 22 bands are built.
constexpr BiquadCoefficients symmetric(double b0, double b1, double c1, double c2) {
    return {b0, b1, b0, c1, c2};
}

struct Vad22Row {
    double rate;
    BiquadCoefficients highPass80;
    BiquadCoefficients lowPass3k;
    BiquadCoefficients highPass3k;
};

// clang-format off

// Band 1 is the 80 Hz high-pass (Q 0.7) followed by the 3 kHz low-pass (Q 0.707); band 2 the 3 kHz
// high-pass (Q 0.7).
constexpr std::array<Vad22Row, 4> kVad22Bands{{
    {44100.0,
     symmetric(0.991892227898314, -1.98378445579663, 1.98372002308229, -0.983848888510962),
     symmetric(0.034784846557547, 0.069569693115095, 1.40745715860903, -0.546596544839218),
     symmetric(0.736842990074009, -1.47368598014802, 1.4042736459936, -0.54309831430243)},
    {48000.0,
     symmetric(0.992548475142328, -1.98509695028466, 1.98504252672996, -0.985151373839347),
     symmetric(0.029953618731641, 0.059907237463282, 1.45419681112249, -0.574011286049052),
     symmetric(0.755442973389398, -1.5108859467788, 1.45110603714963, -0.570665856407963)},
    {88200.0,
     symmetric(0.995937700002019, -1.99187540000404, 1.99185922639026, -0.991891573617815),
     symmetric(0.009891362752989, 0.019782725505978, 1.69957498223399, -0.739140433245947),
     symmetric(0.858559037177629, -1.71711807435526, 1.69736111780491, -0.736875030905607)},
    {96000.0,
     symmetric(0.996267132785359, -1.99253426557072, 1.99252060889376, -0.992547922247672),
     symmetric(0.008442538351666, 0.016885076703332, 1.72374461211416, -0.757514765520822),
     symmetric(0.869260929706927, -1.73852185941385, 1.72165722982882, -0.75538648899889)},
}};

// clang-format on

// Copies channels first and first + 1 of a buffer of channels channels into a stereo buffer.
void gatherPair(std::span<const double> wide, std::uint32_t channels, std::uint32_t first,
                std::span<double> pair, std::uint64_t frames, ProgressCountdown& progress) {
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            pair[2 * f] = wide[f * channels + first];
            pair[2 * f + 1] = wide[f * channels + first + 1];
        }
    });
}

// Channels first and first + 1 of out become those of x minus the stereo h; x and out have frames of
// channels channels and may be the same buffer, and h may be out when channels is 2.
void subtractPair(std::span<const double> x, std::span<const double> h, std::span<double> out,
                  std::uint64_t frames, std::uint32_t channels, std::uint32_t first,
                  ProgressCountdown& progress) {
    inBlocks(frames, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t f = begin; f < end; ++f) {
            const std::uint64_t i = f * channels + first;
            const double left = x[i] - h[2 * f];
            const double right = x[i + 1] - h[2 * f + 1];
            out[i] = left;
            out[i + 1] = right;
        }
    });
}

// band1 := gain x (band1 + band2).
void sumScaled(std::span<double> band1, std::span<const double> band2, std::uint64_t samples, double gain,
               ProgressCountdown& progress) {
    inBlocks(samples, progress, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            band1[i] = gain * (band1[i] + band2[i]);
        }
    });
}

bool checkChannels(AudioFile& job, std::uint32_t channels, std::uint32_t required, const char* routine) {
    if (channels != required) {
        reportInternalFault(job.error, "The number of channels must be %u in %s", required, routine);
        return false;
    }
    return true;
}

} // namespace

void CassetteNoiseReduction(AudioFile& job, unsigned slot) {
    const auto buffers = enhancementSlot(job, slot, __func__);
    if (!buffers) {
        return;
    }
    const bool cinema = buffers->flag == kFlagCinema51 || buffers->flag == kFlagCinema40;
    if (buffers->flag != kFlagCassette && !cinema) {
        reportInternalFault(job.error, "Filter type is unknown in %s", __func__);
        return;
    }
    // Cinema Surround takes its source from the surround pair of its own output; the cassette enhancement
    // reads the slot's stereo input.
    if (cinema ? !checkChannels(job, buffers->outChannels, 6, __func__)
               : !checkChannels(job, buffers->inChannels, 2, __func__) ||
                     !checkChannels(job, buffers->outChannels, 2, __func__)) {
        return;
    }
    const FirstOrderRow* highPass = rowForJobRate(job, kCassetteHighPass, __func__);
    if (highPass == nullptr || !checkBufferSizes(job, cinema ? buffers->out : buffers->in, cinema ? 6 : 2,
                                                 buffers->out, buffers->outChannels, __func__)) {
        return;
    }
    beginRoutine(job, findEnhancement(buffers->flag)->title);

    // The cassette enhancement builds the high-passed band h where the result goes, so it needs no memory
    // of its own. Cinema Surround copies its surround pair out, builds the band in place of the copy and
    // subtracts it from the pair where it stands.
    const std::uint64_t frames = job.dstFrames;
    const std::uint64_t samples = 2 * frames;
    const std::span<double> out = buffers->out;
    SampleBuffer surround;
    if (cinema && !allocateBuffer(job, surround, samples)) {
        return;
    }
    const std::span<const double> source = cinema ? std::span<const double>(surround) : buffers->in;
    const std::span<const double> x = cinema ? std::span<const double>(out) : buffers->in;
    const std::span<double> h = cinema ? std::span<double>(surround) : out;
    const std::uint32_t channels = cinema ? 6 : 2;
    const std::uint32_t first = cinema ? kFirstSurroundChannel : 0;

    ProgressCountdown analysis = phaseProgress(job, cinema ? frames + samples : samples, 0, kPhases);
    if (cinema) {
        gatherPair(out, channels, first, surround, frames, analysis);
    }
    // Hiss is what stays 20 dB below the loudest moment of the recording.
    const double threshold = 0.1 * kernel::peakMagnitude(source, samples, analysis);
    logFormat("<Info>  Limiting threshold = %f", threshold);

    ProgressCountdown filtering = phaseProgress(job, samples, 1, kPhases);
    kernel::biQuad(source, h, frames, 2, {highPass->b, -highPass->b, 0.0, highPass->p, 0.0}, false,
                   filtering);
    ProgressCountdown limiting = phaseProgress(job, samples, 2, kPhases);
    kernel::peakLimit(h, frames, 2, threshold, peakLimiterRecovery(job.dstFrameRate), limiting);
    ProgressCountdown scaling = phaseProgress(job, samples, 3, kPhases);
    kernel::gainAdjust(h, frames, 2, 0.5, scaling);
    ProgressCountdown output = phaseProgress(job, frames, 4, kPhases);
    subtractPair(x, h, out, frames, channels, first, output);
    job.updateProgressTableText(100);
}

void Vad22NoiseReduction(AudioFile& job, unsigned slot) {
    const auto buffers = enhancementSlot(job, slot, __func__);
    if (!buffers) {
        return;
    }
    if (buffers->flag != kFlagVad22) {
        reportInternalFault(job.error, "Filter type is unknown in %s", __func__);
        return;
    }
    if (!checkChannels(job, buffers->inChannels, 2, __func__) ||
        !checkChannels(job, buffers->outChannels, 2, __func__)) {
        return;
    }
    const Vad22Row* bands = rowForJobRate(job, kVad22Bands, __func__);
    if (bands == nullptr || !checkBufferSizes(job, buffers->in, 2, buffers->out, 2, __func__)) {
        return;
    }
    beginRoutine(job, "Vad 22 Noise Reduction");

    // Band 1 is formed where the result goes; only band 2 needs memory of its own.
    const std::uint64_t frames = job.dstFrames;
    const std::uint64_t samples = 2 * frames;
    const std::span<double> band1 = buffers->out;
    SampleBuffer band2;
    if (!allocateBuffer(job, band2, samples)) {
        return;
    }
    ProgressCountdown bandFiltering = phaseProgress(job, 2 * samples, 0, kPhases);
    kernel::biQuad(buffers->in, band1, frames, 2, bands->highPass80, false, bandFiltering);
    kernel::biQuad(buffers->in, band2, frames, 2, bands->highPass3k, false, bandFiltering);
    ProgressCountdown filtering = phaseProgress(job, samples, 1, kPhases);
    kernel::biQuad(band1, band1, frames, 2, bands->lowPass3k, false, filtering);

    // The compander's knee sits 22 dB below the level of the tape's calibration tone.
    const double fullScale = std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
    const double threshold = fullScale * std::pow(10.0, (job.dolbyTone - 22.0) / 20.0);
    logFormat("<Info>  Dolby tone (dBFS) = %f", job.dolbyTone);
    logFormat("<Info>  Limiting threshold (dBFS)  = %f", job.dolbyTone - 22.0);
    const double recovery = peakLimiterRecovery(job.dstFrameRate);
    ProgressCountdown limiting = phaseProgress(job, 2 * samples, 2, kPhases);
    kernel::peakLimit(band1, frames, 2, threshold, recovery, limiting);
    kernel::peakLimit(band2, frames, 2, threshold, recovery, limiting);

    ProgressCountdown scaling = phaseProgress(job, samples, 3, kPhases);
    sumScaled(band1, band2, samples, 0.7, scaling);
    ProgressCountdown output = phaseProgress(job, frames, 4, kPhases);
    subtractPair(buffers->in, band1, buffers->out, frames, 2, 0, output);
    job.updateProgressTableText(100);
}

} // namespace aurelith
