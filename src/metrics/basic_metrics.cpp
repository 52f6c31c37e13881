/*
 * Builds the basic block of a metric report for one stage and writes it into the job's source, mid
 * or destination report. AnalyseAudioMetricsBasic picks the report from the stage and reads
 * frames, rate, channels and bit depth from the job. It appends them through appendLogged, which
 * also sends each line to the log. The destination block adds the enhancement, date and processing
 * lines, and the source block adds a metadata summary. The time helpers turn frames and rate into
 * whole seconds and "MM:SS" text.
 */
#include "metrics/basic_metrics.h"

#include "job/catalogue.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace aurelith {
namespace {

// Only the three single stage values select a report; a combination such as kStageSource |
// kStageMid falls to the default and yields nullptr.
std::vector<std::string>* reportOf(AudioFile& job, unsigned stage) {
    switch (stage) {
    case kStageSource:
        return &job.srcMetrics;
    case kStageMid:
        return &job.midMetrics;
    case kStageDestination:
        return &job.dstMetrics;
    default:
        return nullptr;
    }
}

// Appends a line to the report and logs it as a detail line.
void appendLogged(std::vector<std::string>& report, const char* format, auto... values) {
    // snprintf cuts a line at 255 characters plus the terminator rather than writing past the
    // buffer.
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    report.emplace_back(text);
    logLine(std::string("<Info>  ") + text);
}

void appendMetadataSummary(AudioFile& job, std::vector<std::string>& report) {
    const unsigned long id3 = job.srcID3ChunkData.size();
    const unsigned long bext = job.srcBextChunkData.size();
    const unsigned long ixml = job.srcIXMLChunkData.size();
    // The Vorbis figure counts comments, not bytes, as its report line shows.
    const unsigned long vorbis = job.srcVorbisComments ? job.srcVorbisComments->size() : 0;
    const unsigned long picture = job.srcPictureChunkDict ? job.srcPictureChunkDict->data.size() : 0;
    // Without metadata of any kind, neither the heading nor the log line is written.
    if (id3 + bext + ixml + vorbis + picture == 0) {
        return;
    }
    logLine("<Info> Analysing the source audio metadata");
    report.emplace_back("---- Metadata ----");
    const struct {
        unsigned long value;
        const char* format;
    } lines[] = {
        {id3, "ID3v2 = %lu bytes"},
        {bext, "BWF (bext) = %lu bytes"},
        {ixml, "BWF (iXML) = %lu bytes"},
        {vorbis, "FLAC Vorbis Comments = %lu"},
        {picture, "FLAC Picture = %lu bytes"},
    };
    // Only kinds with a nonzero value get a line, and these lines go to the report only, not to
    // the log.
    for (const auto& line : lines) {
        if (line.value != 0) {
            char text[64];
            std::snprintf(text, sizeof text, line.format, line.value);
            report.emplace_back(text);
        }
    }
}

// The resampler that changed the rate, as the report names it.
const char* resamplerText(std::int32_t used) {
    switch (used) {
    case kResamplerStandard:
        return "Standard";
    case kResamplerTransparent:
        return "Transparent (libsoxr VHQ, linear phase)";
    default:
        // Any other value, including 0 for a pass without a rate change, reads None.
        return "None";
    }
}

} // namespace

std::uint64_t wholeSeconds(std::uint64_t frames, double rate) {
    // NaN, infinities, zero and negative rates all give 0 instead of being divided by.
    if (!std::isfinite(rate) || rate <= 0.0) {
        return 0;
    }
    // Example: 441000 frames at 44100 give exactly 10, and 5,000,000 frames give 113.37, truncated
    // to 113.
    const double seconds = std::trunc(static_cast<double>(frames) / rate);
    // A rate of a tiny fraction of a frame per second is not audio; keep the quotient representable.
    constexpr double kLimit = 4294967295.0;
    return seconds < kLimit ? static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(kLimit);
}

std::string durationText(std::uint64_t frames, double rate) {
    const std::uint64_t seconds = wholeSeconds(frames, rate);
    char text[48];
    // 113 seconds print as "01:53"; minutes do not wrap at 60, so 6000 seconds print "100:00".
    std::snprintf(text, sizeof text, "%02lu:%02lu", static_cast<unsigned long>(seconds / 60),
                  static_cast<unsigned long>(seconds % 60));
    return text;
}

std::string currentDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this local struct instead of a static one shared between callers.
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

void AnalyseAudioMetricsBasic(AudioFile& job, unsigned stage) {
    std::vector<std::string>* report = reportOf(job, stage);
    if (report == nullptr) {
        return;
    }
    // The destination values are the default; the mid stage differs only in its channel count, and
    // the source stage replaces all four values.
    std::uint32_t frames = job.dstFrames;
    double rate = job.dstFrameRate;
    std::uint32_t bits = job.dstSampleBits;
    std::uint32_t channels = stage == kStageMid ? job.dstChannels_1 : job.dstChannelsData;
    if (stage == kStageSource) {
        frames = job.srcFrames;
        rate = job.srcFrameRate;
        channels = job.srcChannels;
        bits = job.srcSampleBits;
    }
    if (stage == kStageDestination) {
        logLine("<Info> Analysing the destination audio basic metrics");
        // These two lines open the destination block and go to the report only, not to the log.
        report->push_back("Enhancement = " + job.rowTexts().filterTableText);
        report->push_back("Date = " + currentDateText());
    }
    appendLogged(*report, "Time = %s", durationText(frames, rate).c_str());
    appendLogged(*report, "Frames = %u", frames);
    appendLogged(*report, "Frame Rate = %.1f", rate);
    appendLogged(*report, "Channels = %u", channels);
    appendLogged(*report, "Bit Depth = %u", bits);
    if (stage == kStageDestination) {
        // Enabled when the HR flag is set in the first enhancement or hiResType is 1; reported as
        // used only when upsampleType is 2.
        const bool hiResEnabled = (job.filterType_1 & kFlagHiRes) != 0 || job.hiResType == 1;
        report->push_back(std::string("Hi-Res enabled = ") + (hiResEnabled ? "YES" : "NO"));
        report->push_back(std::string("Hi-Res used = ") + (job.upsampleType == 2 ? "YES" : "NO"));
        report->push_back(std::string("Resampler = ") + resamplerText(job.resamplerUsed));
        // Dither reads On only for ditherType 1; every other value reads Off.
        report->push_back(std::string("Dither = ") + (job.ditherType == 1 ? "On" : "Off"));
    }
    if (stage == kStageSource) {
        appendMetadataSummary(job, *report);
    }
}

} // namespace aurelith
