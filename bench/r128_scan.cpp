// Measures the R128 loudness of a WAV file the way a conversion measures its source, without the rest of
// the pipeline, and prints the values and the processor time the measurement took. With --music it writes the
// music-like test signal the loudness benchmarks share instead.
//
//   aurelith_r128_scan FILE.wav
//   aurelith_r128_scan --music RATE SECONDS FILE.wav

#include "core/log.h"
#include "dsp/sample_conversion.h"
#include "formats/wav_reader.h"
#include "metrics/basic_metrics.h"
#include "metrics/r128_loudness.h"
#include "music_signal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace {

void put(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>(value >> (8 * i)));
    }
}

int writeMusic(double rate, double seconds, const char* path) {
    const std::vector<double> x = aurelith::test::musicLikeSignal(rate, seconds);
    const auto dataBytes = static_cast<std::uint32_t>(x.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, 2, 2);
    put(out, static_cast<std::uint32_t>(rate), 4);
    put(out, static_cast<std::uint32_t>(rate) * 4, 4);
    put(out, 4, 2);
    put(out, 16, 2);
    out.write("data", 4);
    put(out, dataBytes, 4);
    for (double v : x) {
        put(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 2);
    }
    return out ? 0 : 1;
}

int scan(const char* path) {
    using namespace aurelith;
    setLogToSyslog(false);
    AudioFile job(path, true, true);
    AnalyseWAV(job, false);
    ConvertSrcAudioData(job);
    if (job.error != 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, errorTexts(job.error).c_str());
        return 1;
    }
    job.calculateSrcR128 = true;
    const std::clock_t start = std::clock();
    AnalyseAudioMetricsR128(job, kStageSource);
    const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    // A value the audio does not allow prints as nan.
    const auto shown = [](const std::optional<double>& v) {
        return v.value_or(std::numeric_limits<double>::quiet_NaN());
    };
    std::printf("integrated %.3f LUFS  range %.3f LU  true peak %.3f dBTP  momentary %.3f LUFS  "
                "short-term %.3f LUFS  cpu %.4f s\n",
                shown(job.srcLoudnessValue), shown(job.srcLoudnessRange), shown(job.srcMaxTruePeakLevel),
                shown(job.srcMaxMomentaryLoudness), shown(job.srcMaxShortTermLoudness), took);
    return job.error == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        return scan(argv[1]);
    }
    if (argc == 5 && std::string(argv[1]) == "--music") {
        return writeMusic(std::atof(argv[2]), std::atof(argv[3]), argv[4]);
    }
    std::fprintf(stderr, "usage: %s FILE.wav | --music RATE SECONDS FILE.wav\n", argv[0]);
    return 2;
}
