#include "dsp/sample_conversion.h"

#include "core/job_host.h"
#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "job/catalogue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace aurelith {
namespace {

constexpr std::uint64_t kFlagGroove = findEnhancementByCode("GR")->flag;

// More than the headers, the metadata chunk and a new broadcast chunk of any container take, beside the
// stored source chunks.
constexpr std::size_t kContainerRoom = 4096;

// At this level the groove model adds no surface noise, so dither is wanted again.
constexpr double kGrooveNoiseOff = -70.0;

void setStateText(AudioFile& job, std::string text) {
    job.setText(&RowTexts::stateTableText, std::move(text));
    job.postRefresh();
}

std::string formatUnsigned(const char* pattern, unsigned a) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

bool bufferHolds(const std::vector<double>& buffer, std::uint64_t frames, std::uint64_t channels) {
    return channels == 0 || frames <= buffer.size() / channels;
}

template <bool BigEndian>
void decode16(const std::uint8_t* in, std::span<double> out, ProgressCountdown& progress) {
    for (double& sample : out) {
        const auto word = BigEndian ? static_cast<std::uint16_t>((in[0] << 8) | in[1])
                                    : static_cast<std::uint16_t>(in[0] | (in[1] << 8));
        sample = static_cast<std::int16_t>(word);
        in += 2;
        progress.tick();
    }
}

template <bool BigEndian>
void decode24(const std::uint8_t* in, std::span<double> out, ProgressCountdown& progress) {
    for (double& sample : out) {
        const std::int32_t value =
            BigEndian ? (in[0] << 16) | (in[1] << 8) | in[2] : (in[2] << 16) | (in[1] << 8) | in[0];
        sample = (value & 0x800000) != 0 ? value - 0x1000000 : value;
        in += 3;
        progress.tick();
    }
}

bool ditherApplies(const AudioFile& job) {
    const bool groove = job.filterType_1 == kFlagGroove || job.filterType_2 == kFlagGroove;
    return job.ditherType == 1 && job.filterType_1 != kFlagNone &&
           (!groove || job.grooveNoise == kGrooveNoiseOff);
}

// The stored clip management: 1 ask, 2 clamp, 4 attenuate. Anything else would leave out-of-range samples
// to the integer conversion, so it clamps instead; the stored value is left for the preferences to mend.
std::uint32_t storedClipManagement(const AudioFile& job) {
    if (job.host == nullptr) {
        return 1;
    }
    const std::string text = job.host->readPreference("ClipManagement");
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && (value == 1 || value == 2 || value == 4)) {
        return value;
    }
    logFormat("<WARNING>  Unexpected clip management value \"%s\", clamping processed samples which clip",
              text.c_str());
    return 2;
}

// Rounds to the nearest integer (halves upwards) and saturates at the destination range, so that a sample
// clip management left out of range is written as the nearest extreme rather than wrapping around.
// Clamping before rounding gives the same result because the bounds are integers; the rounding is done by
// truncation and a correction for negative values, which is cheaper here than a call to floor.
std::int32_t quantise(double sample, double low, double high) {
    if (std::isnan(sample)) {
        return 0;
    }
    const double shifted = std::clamp(sample + 0.5, low, high);
    auto value = static_cast<std::int64_t>(shifted);
    if (static_cast<double>(value) > shifted) {
        --value;
    }
    return static_cast<std::int32_t>(value);
}

template <unsigned Bytes, bool BigEndian>
void encode(const double* in, std::uint8_t* out, std::uint64_t frames, std::uint32_t channels,
            std::uint32_t dataChannels, double low, double high, ProgressCountdown& progress) {
    for (std::uint64_t f = 0; f < frames; ++f) {
        const double* frame = in + f * channels;
        for (std::uint32_t c = 0; c < dataChannels; ++c) {
            const auto value = static_cast<std::uint32_t>(quantise(frame[c], low, high));
            for (unsigned b = 0; b < Bytes; ++b) {
                const unsigned shift = 8 * (BigEndian ? Bytes - 1 - b : b);
                out[b] = static_cast<std::uint8_t>(value >> shift);
            }
            out += Bytes;
        }
        progress.tick();
    }
}

template <unsigned Bytes>
void encode(bool bigEndian, const double* in, std::uint8_t* out, std::uint64_t frames, std::uint32_t channels,
            std::uint32_t dataChannels, double low, double high, ProgressCountdown& progress) {
    if (bigEndian) {
        encode<Bytes, true>(in, out, frames, channels, dataChannels, low, high, progress);
    } else {
        encode<Bytes, false>(in, out, frames, channels, dataChannels, low, high, progress);
    }
}

} // namespace

void CreateSrcAudioData(AudioFile& job, ByteBuffer&& data) {
    const std::uint64_t expected =
        static_cast<std::uint64_t>(job.srcFrames) * job.srcChannels * job.srcSampleBytes;
    if (data.size() != expected) {
        reportInternalFault(job.error, "Unexpected dataSize in %s", __func__);
        return;
    }
    job.srcAudioData = std::move(data);
}

void ConvertSrcAudioData(AudioFile& job) {
    const std::uint32_t bytes = job.srcSampleBytes;
    const std::int32_t endianess = job.srcEndianessData;
    if (bytes != 2 && bytes != 3) {
        reportInternalFault(job.error, "Unexpected sample size %u in %s", bytes, __func__);
        return;
    }
    if (endianess != 1 && endianess != 2) {
        reportInternalFault(job.error, "Unknown endianess value %u in %s", static_cast<unsigned>(endianess),
                            __func__);
        return;
    }
    const std::uint64_t samples = static_cast<std::uint64_t>(job.srcFrames) * job.srcChannels;
    if (job.srcAudioData.size() / bytes < samples) {
        reportInternalFault(job.error, "Unexpected dataSize in %s", __func__);
        return;
    }
    if (!allocateBuffer(job, job.audioIn, samples)) {
        return;
    }
    logLine("<Info> -------------------------------------------");
    logLine("<Info> Processing stereo");
    logFormat("<Info>  Convert audio from %u-bit integer into double precision", bytes * 8);
    setStateText(job, "Converting to double precision...");
    job.updateProgressTableText(0);
    ProgressCountdown progress(&job, progressStep(samples), 0);
    const std::uint8_t* in = job.srcAudioData.data();
    const bool bigEndian = endianess == 1;
    if (bytes == 2) {
        bigEndian ? decode16<true>(in, job.audioIn, progress) : decode16<false>(in, job.audioIn, progress);
    } else {
        bigEndian ? decode24<true>(in, job.audioIn, progress) : decode24<false>(in, job.audioIn, progress);
    }
    ByteBuffer().swap(job.srcAudioData);
}

void ChangeSamplePrecision(AudioFile& job) {
    if (job.dstSampleBits == job.srcSampleBits) {
        return;
    }
    if (!bufferHolds(job.audioBuf_0, job.dstFrames, job.srcChannels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    logFormat("<Info>  Convert audio to %u-bit precision", job.dstSampleBits);
    setStateText(job, formatUnsigned("Converting to %u-bit precision...", job.dstSampleBits));
    job.setText(&RowTexts::sampleSizeBitsTableText,
                std::to_string(job.srcSampleBits) + " > " + std::to_string(job.dstSampleBits));
    job.postRefresh();
    const std::uint64_t samples = static_cast<std::uint64_t>(job.dstFrames) * job.srcChannels;
    job.updateProgressTableText(0);
    ProgressCountdown progress(&job, progressStep(samples), 0);
    const double gain =
        std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - static_cast<int>(job.srcSampleBits));
    kernel::gainAdjust(job.audioBuf_0, job.dstFrames, job.srcChannels, gain, progress);
}

void AddDither(AudioFile& job, RandomSource& random) {
    if (!ditherApplies(job)) {
        return;
    }
    if (!bufferHolds(job.audioBuf_2, job.dstFrames, job.dstChannels_2)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    logLine("<Info> Adding dither noise");
    setStateText(job, "Adding dither noise...");
    const std::uint64_t samples = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannels_2;
    job.updateProgressTableText(0);
    ProgressCountdown progress(&job, progressStep(samples), 0);
    // The first difference of uniform noise one LSB wide: triangular, high-pass shaped, within +/-1 LSB.
    // The previous draw carries over from one channel to the next.
    constexpr double kScale = 1.0 / 4294967296.0;
    std::array<std::uint32_t, 4096> draws;
    double previous = 0.0;
    for (std::uint64_t first = 0; first < samples; first += draws.size()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(draws.size(), samples - first));
        random.fill(std::span(draws).first(n));
        double* out = job.audioBuf_2.data() + first;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = static_cast<double>(draws[i]) * kScale - 0.5;
            out[i] += r - previous;
            previous = r;
        }
        progress.tick(n);
    }
}

void ClippingManagement(AudioFile& job, int type) {
    if (type != 4) {
        reportInternalFault(job.error, "Unexpected type %u in %s", static_cast<unsigned>(type), __func__);
        return;
    }
    const std::uint32_t bits = job.dstSampleBits;
    if (bits < 2 || bits > 32) {
        reportInternalFault(job.error, "Unexpected sample bits %u in %s", bits, __func__);
        return;
    }
    if (!bufferHolds(job.audioBuf_2, job.dstFrames, job.dstChannels_2)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    const double highClamp = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    const double lowClamp = -std::ldexp(1.0, static_cast<int>(bits) - 1);
    logLine("<Info> Perform clip management");
    logFormat("<Info>  highClamp = %.1f, lowClamp = %.1f", highClamp, lowClamp);
    setStateText(job, "Clipping management...");

    const std::uint64_t samples = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannels_2;
    const std::span<double> buffer(job.audioBuf_2.data(), static_cast<std::size_t>(samples));
    // The scan and the repair take half of the display each, one count per 2 % of the samples; the step
    // rounds up so that neither half runs past its 50 counts.
    const std::uint64_t halfStep = std::max<std::uint64_t>(1, (samples + 49) / 50);
    job.updateProgressTableText(0);
    ProgressCountdown scan(&job, halfStep, 0);
    std::uint64_t outOfRange = 0;
    double largest = 0.0;
    for (const double sample : buffer) {
        if (sample > highClamp || sample < lowClamp) {
            ++outOfRange;
        }
        largest = std::max(largest, std::fabs(sample));
        scan.tick();
    }
    job.clipPercent =
        samples == 0 ? 0.0 : static_cast<double>(outOfRange) * 100.0 / static_cast<double>(samples);
    job.clipFactor = largest / highClamp;
    job.clipdB = 20.0 * std::log10(job.clipFactor);
    logFormat("<Info>  Maximum absolute value = %.1f (%f dB)", largest, job.clipdB);
    job.updateProgressTableText(50);
    if (outOfRange == 0) {
        job.updateProgressTableText(100);
        return;
    }

    logFormat("<Info>  Clipping threshold is %.3f dB", job.clipThreshold);
    logFormat("<WARNING> %.2f%% of audio samples are out of range. Worst case clipping is %.3f dBFS.",
              job.clipPercent, job.clipdB);
    const std::uint32_t management = storedClipManagement(job);
    const bool aboveThreshold = job.clipdB > job.clipThreshold;
    bool attenuate = false;
    std::int32_t warningBit = 0;
    if (management == 4) {
        logLine("<WARNING>  Attenuating entire audio file to prevent any clipping");
        attenuate = true;
        warningBit = kWarningAttenuated;
    } else if (management == 1 && aboveThreshold) {
        logLine("<WARNING>  Showing clip warning dialog");
        // Without a front end to ask, the dialog's default button answers.
        const ClipAnswer answer =
            job.host != nullptr
                ? job.host->showClippingGainWarning(job.clipPercent, job.clipdB, job.clipThreshold)
                : ClipAnswer{};
        job.clipOption = static_cast<std::int64_t>(answer.choice);
        attenuate = answer.choice == ClipChoice::Attenuate;
        if (attenuate) {
            logLine("<WARNING>  <Attenuate> Attenuating entire audio file to prevent any clipping");
            warningBit = kWarningAttenuated;
        } else {
            logLine("<WARNING>  <Clamp> Clamping processed samples which clip");
            warningBit = kWarningExcessiveClipping;
        }
    } else {
        logLine("<WARNING>  Automatically clamping processed samples which clip");
        if (management == 2 && aboveThreshold) {
            warningBit = kWarningExcessiveClipping;
        }
    }

    ProgressCountdown repair(&job, halfStep, 50);
    if (attenuate) {
        const double factor = job.clipFactor;
        for (double& sample : buffer) {
            sample /= factor;
            repair.tick();
        }
    } else {
        for (double& sample : buffer) {
            sample = std::min(std::max(sample, lowClamp), highClamp);
            repair.tick();
        }
    }
    job.warning |= warningBit;
    job.updateProgressTableText(100);
}

void CreateDstAudioData(AudioFile& job) {
    const std::uint32_t bytes = job.dstSampleBytes;
    const std::int32_t endianess = job.dstEndianessData;
    if (bytes < 2 || bytes > 4) {
        reportInternalFault(job.error, "Unexpected sample size %u in %s", bytes, __func__);
        return;
    }
    if (endianess != 1 && endianess != 2) {
        reportInternalFault(job.error, "Unknown endianess value %u in %s", static_cast<unsigned>(endianess),
                            __func__);
        return;
    }
    if (static_cast<std::uint64_t>(job.dstChannelsStart) + job.dstChannelsData > job.dstChannels_2) {
        reportInternalFault(job.error, "Unexpected channel window in %s", __func__);
        return;
    }
    if (!bufferHolds(job.audioBuf_2, job.dstFrames, job.dstChannels_2)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    if (job.dstSampleBits == 16 || job.dstSampleBits == 24) {
        logFormat("<Info>  Convert audio from double precision to %u-bit integer", job.dstSampleBits);
        setStateText(job, formatUnsigned("Converting to %u-bit...", job.dstSampleBits));
    }
    const std::uint64_t size = static_cast<std::uint64_t>(job.dstFrames) * job.dstChannelsData * bytes;
    // With room for the container around the samples, so that a WAV or AIFF writer can build the file
    // image in this buffer instead of copying the samples into a new one.
    const std::size_t containerRoom = kContainerRoom + job.srcBextChunkData.size() +
                                      job.srcIXMLChunkData.size() + job.srcID3ChunkData.size();
    if (!allocateBuffer(job, job.dstAudioData, static_cast<std::size_t>(size), containerRoom) || size == 0) {
        return;
    }
    // The values the destination can hold: its sample bits when they fit the stored width, else the width.
    const std::uint32_t bits =
        job.dstSampleBits >= 2 && job.dstSampleBits <= bytes * 8 ? job.dstSampleBits : bytes * 8;
    const double high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    const double low = -std::ldexp(1.0, static_cast<int>(bits) - 1);

    job.updateProgressTableText(0);
    ProgressCountdown progress(&job, progressStep(job.dstFrames), 0);
    const double* in = job.audioBuf_2.data() + job.dstChannelsStart;
    std::uint8_t* out = job.dstAudioData.data();
    const bool bigEndian = endianess == 1;
    const std::uint32_t channels = job.dstChannels_2;
    const std::uint32_t dataChannels = job.dstChannelsData;
    switch (bytes) {
    case 2:
        encode<2>(bigEndian, in, out, job.dstFrames, channels, dataChannels, low, high, progress);
        break;
    case 3:
        encode<3>(bigEndian, in, out, job.dstFrames, channels, dataChannels, low, high, progress);
        break;
    default:
        encode<4>(bigEndian, in, out, job.dstFrames, channels, dataChannels, low, high, progress);
        break;
    }
}

} // namespace aurelith
