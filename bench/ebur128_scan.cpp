// Measures a WAV file with libebur128 as a reference peer of the loudness meter: the same values (integrated,
// range, true peak, largest momentary and short-term loudness), read from the same decoded samples, and the
// processor time libebur128 took.
//
//   aurelith_ebur128_scan FILE.wav

#include "core/log.h"
#include "dsp/sample_conversion.h"
#include "formats/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <ebur128.h>
#include <vector>

int main(int argc, char** argv) {
    using namespace aurelith;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
        return 2;
    }
    setLogToSyslog(false);
    AudioFile job(argv[1], true, true);
    AnalyseWAV(job, false);
    ConvertSrcAudioData(job);
    if (job.error != 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], errorTexts(job.error).c_str());
        return 1;
    }
    const unsigned channels = job.srcChannels;
    const auto rate = static_cast<unsigned long>(job.srcFrameRate);
    const double scale = 1.0 / std::ldexp(1.0, static_cast<int>(job.srcSampleBits) - 1);
    for (double& v : job.audioIn) {
        v *= scale;
    }

    const std::clock_t start = std::clock();
    const int mode =
        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;
    ebur128_state* state = ebur128_init(channels, rate, mode);
    if (state == nullptr) {
        std::fprintf(stderr, "libebur128 refused %u channels at %lu Hz\n", channels, rate);
        return 1;
    }
    // Fed 100 ms at a time and read after each step, as a meter showing its maxima would be.
    const std::size_t hop = rate / 10;
    double maxMomentary = -HUGE_VAL;
    double maxShortTerm = -HUGE_VAL;
    double value = 0.0;
    for (std::size_t first = 0, hops = 1; first < job.srcFrames; first += hop, ++hops) {
        const std::size_t n = std::min<std::size_t>(hop, job.srcFrames - first);
        ebur128_add_frames_double(state, job.audioIn.data() + first * channels, n);
        if (hops >= 4 && ebur128_loudness_momentary(state, &value) == EBUR128_SUCCESS) {
            maxMomentary = std::max(maxMomentary, value);
        }
        if (hops >= 30 && ebur128_loudness_shortterm(state, &value) == EBUR128_SUCCESS) {
            maxShortTerm = std::max(maxShortTerm, value);
        }
    }
    double integrated = 0.0;
    double range = 0.0;
    double peak = 0.0;
    ebur128_loudness_global(state, &integrated);
    ebur128_loudness_range(state, &range);
    for (unsigned c = 0; c < channels; ++c) {
        double channelPeak = 0.0;
        ebur128_true_peak(state, c, &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    ebur128_destroy(&state);
    const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("integrated %.3f LUFS  range %.3f LU  true peak %.3f dBTP  momentary %.3f LUFS  "
                "short-term %.3f LUFS  cpu %.4f s\n",
                integrated, range, 20 * std::log10(peak), maxMomentary, maxShortTerm, took);
    return 0;
}
