#include "dsp/sample_conversion.h"

#include "core/job_host.h"
#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "dsp/split_frames.h"
#include "job/catalogue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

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

bool bufferHolds(const SampleBuffer& buffer, std::uint64_t frames, std::uint64_t channels) {
    return channels == 0 || frames <= buffer.size() / channels;
}

// Elements between two progress counts.
constexpr std::uint64_t kChunk = 1 << 15;

// Runs body(at, n) over the elements [begin, end) in chunks and counts each chunk.
template <class Body>
void inChunks(std::uint64_t begin, std::uint64_t end, PartProgress& progress, const Body& body) {
    for (std::uint64_t at = begin; at < end; at += kChunk) {
        const auto n = static_cast<std::size_t>(std::min(kChunk, end - at));
        body(at, n);
        progress.count(n);
    }
}

// ---- The sample loops

// The loops run over whole blocks whose length the compiler knows, so that it vectorises them without a
// scalar remainder; only the end of a range is a shorter block. Each loop is a Kernel with
// run(at, count, arguments...) for the elements at ... at + count - 1.
constexpr std::size_t kBlock = 1024;
using WholeBlock = std::integral_constant<std::size_t, kBlock>;

template <class Kernel, class... Args>
[[gnu::always_inline]] inline void inBlocks(std::size_t n, Args... args) {
    std::size_t at = 0;
    for (; n - at >= kBlock; at += kBlock) {
        Kernel::run(at, WholeBlock(), args...);
    }
    if (at < n) {
        Kernel::run(at, n - at, args...);
    }
}

template <class Kernel, class... Args> void inBlocksGeneric(std::size_t n, Args... args) {
    inBlocks<Kernel>(n, args...);
}

#if defined(__x86_64__)
// The same loops in wider registers where the processor has them. Every kernel is exact (conversions,
// comparisons, one rounding per arithmetic operation, no contraction without fma), so both give the same
// bits.
template <class Kernel, class... Args>
[[gnu::target("avx2")]] void inBlocksAvx2(std::size_t n, Args... args) {
    inBlocks<Kernel>(n, args...);
}

bool haveAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// Runs Kernel over the elements [0, n).
template <class Kernel, class... Args> void over(std::size_t n, Args... args) {
#if defined(__x86_64__)
    static const bool avx2 = haveAvx2();
    if (avx2) {
        inBlocksAvx2<Kernel>(n, args...);
        return;
    }
#endif
    inBlocksGeneric<Kernel>(n, args...);
}

constexpr std::uint32_t swapBytes(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

constexpr std::uint16_t swapBytes(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Samples of Bytes (2 or 3) bytes in either order into doubles: the bytes fill the top of a 32-bit word and
// an arithmetic shift brings them down with their sign.
template <unsigned Bytes, bool BigEndian> struct Decode {
    template <class Count>
    [[gnu::always_inline]] static void run(std::size_t at, Count count, const std::uint8_t* __restrict in,
                                           double* __restrict out) {
        in += at * Bytes;
        out += at;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t first = in[Bytes * i];
            const std::uint32_t second = in[Bytes * i + 1];
            std::uint32_t word = 0;
            if constexpr (Bytes == 2) {
                word = BigEndian ? first << 24 | second << 16 : second << 24 | first << 16;
            } else {
                const std::uint32_t third = in[Bytes * i + 2];
                word = BigEndian ? first << 24 | second << 16 | third << 8
                                 : third << 24 | second << 16 | first << 8;
            }
            out[i] = static_cast<std::int32_t>(word) >> (32 - 8 * Bytes);
        }
    }
};

using DecodeRange = void (*)(std::size_t, const std::uint8_t*, double*);

template <unsigned Bytes> DecodeRange decodeRange(bool bigEndian) {
    return bigEndian ? over<Decode<Bytes, true>, const std::uint8_t*, double*>
                     : over<Decode<Bytes, false>, const std::uint8_t*, double*>;
}

// A 32-bit draw as uniform noise one LSB wide, in [-0.5, 0.5).
[[gnu::always_inline]] inline double uniformNoise(std::uint32_t draw) {
    constexpr double kScale = 1.0 / 4294967296.0;
    return static_cast<double>(draw) * kScale - 0.5;
}

// First-difference dither: noise[k + 1] becomes draw k as uniform noise (noise[0] holds the draw before the
// first), and sample k gets noise[k + 1] - noise[k].
struct Dither {
    template <class Count>
    [[gnu::always_inline]] static void run(std::size_t at, Count count, const std::uint32_t* __restrict draws,
                                           double* __restrict noise, double* __restrict out) {
        for (std::size_t i = 0; i < count; ++i) {
            noise[at + i + 1] = uniformNoise(draws[at + i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            out[at + i] += noise[at + i + 1] - noise[at + i];
        }
    }
};

// Running results of the clip scan in independent lanes, so that the loop vectorises; a part's lanes fill
// cache lines of their own.
constexpr std::size_t kLanes = 8;
struct alignas(64) ClipScan {
    std::uint64_t outOfRange[kLanes] = {};
    double largest[kLanes] = {};
};

// The larger of two magnitudes; a NaN never replaces the running value.
[[gnu::always_inline]] inline double larger(double running, double magnitude) {
    return running < magnitude ? magnitude : running;
}

struct Scan {
    [[gnu::always_inline]] static void note(double sample, double low, double high, std::uint64_t& outOfRange,
                                            double& largest) {
        // At most one of the two holds, and neither for NaN. Only finite samples measure the peak: an
        // infinite one would make the attenuation silence every other sample.
        outOfRange += static_cast<std::uint64_t>(sample > high) + static_cast<std::uint64_t>(sample < low);
        const double magnitude = std::fabs(sample);
        largest = larger(largest, magnitude <= std::numeric_limits<double>::max() ? magnitude : 0.0);
    }

    template <class Count>
    [[gnu::always_inline]] static void run(std::size_t at, Count count, const double* __restrict in,
                                           double low, double high, ClipScan* __restrict scan) {
        in += at;
        std::uint64_t outOfRange[kLanes];
        double largest[kLanes];
        for (std::size_t l = 0; l < kLanes; ++l) {
            outOfRange[l] = scan->outOfRange[l];
            largest[l] = scan->largest[l];
        }
        std::size_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                note(in[i + l], low, high, outOfRange[l], largest[l]);
            }
        }
        for (; i < count; ++i) {
            note(in[i], low, high, outOfRange[0], largest[0]);
        }
        for (std::size_t l = 0; l < kLanes; ++l) {
            scan->outOfRange[l] = outOfRange[l];
            scan->largest[l] = largest[l];
        }
    }
};

// The repair passes: std::min(std::max(sample, low), high) (a NaN stays) and a division by the peak factor.
struct Clamp {
    template <class Count>
    [[gnu::always_inline]] static void run(std::size_t at, Count count, double* buffer, double low,
                                           double high) {
        buffer += at;
        for (std::size_t i = 0; i < count; ++i) {
            double sample = buffer[i];
            sample = sample < low ? low : sample;
            sample = high < sample ? high : sample;
            buffer[i] = sample;
        }
    }
};

struct Attenuate {
    template <class Count>
    [[gnu::always_inline]] static void run(std::size_t at, Count count, double* buffer, double factor) {
        buffer += at;
        for (std::size_t i = 0; i < count; ++i) {
            buffer[i] /= factor;
        }
    }
};

// Rounds to the nearest integer (halves upwards) and saturates at the destination range, so that a sample
// clip management left out of range is written as the nearest extreme rather than wrapping around; NaN gives
// 0. This is floor(sample + 0.5) clamped to [low, high] (integer bounds, so clamping first changes nothing),
// without a branch so that the loops vectorise: the clamp turns NaN into low, which converts safely, and a
// mask clears it afterwards; the conversion truncates, which one less corrects for negative non-integers.
[[gnu::always_inline]] inline std::int32_t quantise(double sample, double low, double high) {
    double shifted = sample + 0.5;
    const std::int32_t number = -static_cast<std::int32_t>(shifted == shifted);
    shifted = shifted >= low ? shifted : low;
    shifted = shifted <= high ? shifted : high;
    const auto value = static_cast<std::int32_t>(shifted);
    const auto truncatedUp = static_cast<std::int32_t>(static_cast<double>(value) > shifted);
    return (value - truncatedUp) & number;
}

// Samples into rounded, saturated two's-complement integers of Bytes bytes in either order.
template <unsigned Bytes, bool BigEndian> struct Encode {
    static constexpr bool kSwap = BigEndian != (std::endian::native == std::endian::big);

    template <class Count>
    [[gnu::always_inline]] static void run(std::size_t at, Count count, const double* __restrict in,
                                           std::uint8_t* __restrict out, double low, double high) {
        in += at;
        out += at * Bytes;
        if constexpr (Bytes == 2) {
            for (std::size_t i = 0; i < count; ++i) {
                auto word = static_cast<std::uint16_t>(quantise(in[i], low, high));
                word = kSwap ? swapBytes(word) : word;
                std::memcpy(out + 2 * i, &word, 2);
            }
        } else if constexpr (Bytes == 4) {
            for (std::size_t i = 0; i < count; ++i) {
                auto word = static_cast<std::uint32_t>(quantise(in[i], low, high));
                word = kSwap ? swapBytes(word) : word;
                std::memcpy(out + 4 * i, &word, 4);
            }
        } else {
            std::int32_t values[kBlock];
            for (std::size_t i = 0; i < count; ++i) {
                values[i] = quantise(in[i], low, high);
            }
            for (std::size_t i = 0; i < count; ++i) {
                const auto word = static_cast<std::uint32_t>(values[i]);
                out[3 * i + (BigEndian ? 2 : 0)] = static_cast<std::uint8_t>(word);
                out[3 * i + 1] = static_cast<std::uint8_t>(word >> 8);
                out[3 * i + (BigEndian ? 0 : 2)] = static_cast<std::uint8_t>(word >> 16);
            }
        }
    }
};

using EncodeRange = void (*)(std::size_t, const double*, std::uint8_t*, double, double);

template <unsigned Bytes> EncodeRange encodeRange(bool bigEndian) {
    return bigEndian ? over<Encode<Bytes, true>, const double*, std::uint8_t*, double, double>
                     : over<Encode<Bytes, false>, const double*, std::uint8_t*, double, double>;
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

} // namespace

void CreateSrcAudioData(AudioFile& job, ByteBuffer&& data) {
    const std::uint64_t expected =
        static_cast<std::uint64_t>(job.srcFrames) * job.srcChannels * job.srcSampleBytes;
    if (data.size() != expected) {
        reportInternalFault(job.error, "Unexpected dataSize in %s", __func__);
        return;
    }
    // The analysis refuses a file without frames; one that has lost them since is refused the same way.
    if (expected == 0) {
        logLine("<ERROR> The file holds no audio frames");
        job.error |= kErrorInvalidAudioData;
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
    const bool bigEndian = endianess == 1;
    const DecodeRange decode = bytes == 2 ? decodeRange<2>(bigEndian) : decodeRange<3>(bigEndian);
    const std::uint8_t* in = job.srcAudioData.data();
    double* out = job.audioIn.data();
    const std::uint64_t channels = job.srcChannels;
    splitFrames(partsFor(job.srcFrames), job.srcFrames, channels, progress,
                [&](unsigned, std::uint64_t first, std::uint64_t last, PartProgress& part) {
                    inChunks(first * channels, last * channels, part,
                             [&](std::uint64_t at, std::size_t n) { decode(n, in + at * bytes, out + at); });
                });
    ByteBuffer().swap(job.srcAudioData);
}

void ChangeSamplePrecision(AudioFile& job) {
    if (job.dstSampleBits == job.srcSampleBits) {
        // Samples of fewer valid bits are already held at the output's depth; the row still says so.
        if (shownSourceBits(job) != job.dstSampleBits) {
            job.setText(&RowTexts::sampleSizeBitsTableText,
                        std::to_string(shownSourceBits(job)) + " > " + std::to_string(job.dstSampleBits));
            job.postRefresh();
        }
        return;
    }
    if (!bufferHolds(job.audioBuf_0, job.dstFrames, job.srcChannels)) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    logFormat("<Info>  Convert audio to %u-bit precision", job.dstSampleBits);
    setStateText(job, formatUnsigned("Converting to %u-bit precision...", job.dstSampleBits));
    job.setText(&RowTexts::sampleSizeBitsTableText,
                std::to_string(shownSourceBits(job)) + " > " + std::to_string(job.dstSampleBits));
    job.postRefresh();
    const std::uint64_t samples = static_cast<std::uint64_t>(job.dstFrames) * job.srcChannels;
    job.updateProgressTableText(0);
    ProgressCountdown progress(&job, progressStep(samples), 0);
    const double gain =
        std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - static_cast<int>(job.srcSampleBits));
    const std::span<double> buffer(job.audioBuf_0);
    const std::uint64_t channels = job.srcChannels;
    splitFrames(partsFor(job.dstFrames), job.dstFrames, channels, progress,
                [&](unsigned, std::uint64_t first, std::uint64_t last, PartProgress& part) {
                    // The part counts for the stage; the kernel's own countdown never runs out.
                    ProgressCountdown uncounted(nullptr, std::numeric_limits<std::uint64_t>::max(), 0);
                    inChunks(first * channels, last * channels, part, [&](std::uint64_t at, std::size_t n) {
                        kernel::gainAdjust(buffer.subspan(at, n), n, 1, gain, uncounted);
                    });
                });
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
    // The previous draw carries over from one channel to the next. Split between the processors, each later
    // part draws one more value to stand before its first sample, which leaves the noise statistically the
    // same; a source of known values (or a short buffer) keeps the one chain in its order.
    const unsigned parts = &random == &systemRandomSource() ? partsFor(job.dstFrames) : 1;
    const std::uint64_t channels = job.dstChannels_2;
    double* buffer = job.audioBuf_2.data();
    splitFrames(parts, job.dstFrames, channels, progress,
                [&](unsigned part, std::uint64_t first, std::uint64_t last, PartProgress& partProgress) {
                    constexpr std::size_t kDraws = 4096;
                    std::array<std::uint32_t, kDraws> draws;
                    std::array<double, kDraws + 1> noise;
                    noise[0] = 0.0;
                    if (part > 0) {
                        random.fill(std::span(draws).first(1));
                        noise[0] = uniformNoise(draws[0]);
                    }
                    const std::uint64_t end = last * channels;
                    for (std::uint64_t at = first * channels; at < end; at += kDraws) {
                        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kDraws, end - at));
                        random.fill(std::span(draws).first(n));
                        over<Dither>(n, draws.data(), noise.data(), buffer + at);
                        noise[0] = noise[n];
                        partProgress.count(n);
                    }
                });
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
    const unsigned parts = partsFor(job.dstFrames);
    const std::uint64_t channels = job.dstChannels_2;
    std::array<ClipScan, kMaxParts> scans{};
    splitFrames(parts, job.dstFrames, channels, scan,
                [&](unsigned part, std::uint64_t first, std::uint64_t last, PartProgress& progress) {
                    inChunks(first * channels, last * channels, progress,
                             [&](std::uint64_t at, std::size_t n) {
                                 over<Scan>(n, static_cast<const double*>(buffer.data() + at), lowClamp,
                                            highClamp, &scans[part]);
                             });
                });
    // Counts and maxima come out the same in any order.
    std::uint64_t outOfRange = 0;
    double largest = 0.0;
    for (const ClipScan& part : std::span(scans).first(parts)) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            outOfRange += part.outOfRange[l];
            largest = larger(largest, part.largest[l]);
        }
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
    // When only infinite samples are out of range the finite peak is within it: attenuating by less than
    // nothing would amplify, so the music stays as it is and the integer conversion saturates the rest.
    const double factor = std::max(job.clipFactor, 1.0);
    splitFrames(parts, job.dstFrames, channels, repair,
                [&](unsigned, std::uint64_t first, std::uint64_t last, PartProgress& progress) {
                    inChunks(first * channels, last * channels, progress,
                             [&](std::uint64_t at, std::size_t n) {
                                 if (attenuate) {
                                     over<Attenuate>(n, buffer.data() + at, factor);
                                 } else {
                                     over<Clamp>(n, buffer.data() + at, lowClamp, highClamp);
                                 }
                             });
                });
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
    const EncodeRange encode = bytes == 2   ? encodeRange<2>(bigEndian)
                               : bytes == 3 ? encodeRange<3>(bigEndian)
                                            : encodeRange<4>(bigEndian);
    const std::uint64_t channels = job.dstChannels_2;
    const std::uint64_t dataChannels = job.dstChannelsData;
    const std::uint64_t chunkFrames = std::max<std::uint64_t>(1, kChunk / dataChannels);
    splitFrames(partsFor(job.dstFrames), job.dstFrames, 1, progress,
                [&](unsigned, std::uint64_t first, std::uint64_t last, PartProgress& part) {
                    if (dataChannels == channels) {
                        inChunks(first, last, part, [&](std::uint64_t at, std::size_t n) {
                            encode(n * channels, in + at * channels, out + at * channels * bytes, low, high);
                        });
                        return;
                    }
                    // A window of the channels: gathered into whole blocks, then converted as one run.
                    std::array<double, kBlock> window;
                    std::size_t held = 0;
                    std::uint8_t* to = out + first * dataChannels * bytes;
                    for (std::uint64_t chunk = first; chunk < last; chunk += chunkFrames) {
                        const std::uint64_t end = std::min(last, chunk + chunkFrames);
                        for (std::uint64_t frame = chunk; frame < end; ++frame) {
                            for (std::uint64_t c = 0; c < dataChannels; ++c) {
                                window[held++] = in[frame * channels + c];
                                if (held == window.size()) {
                                    encode(held, window.data(), to, low, high);
                                    to += held * bytes;
                                    held = 0;
                                }
                            }
                        }
                        part.count(end - chunk);
                    }
                    encode(held, window.data(), to, low, high);
                });
}

} // namespace aurelith
