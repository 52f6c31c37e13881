/*
 * Runs the analysis pass of one job on its own thread. Under the pass lock it checks that the job
 * starts without errors or warnings, reads the source header with the reader for its container,
 * and shows the format in the job's row. It then validates the parameters and rebuilds the source
 * report from the basic, bext, iXML and Vorbis blocks. Reading runs only when no error is set
 * beforehand, and the report is built only when the read set none. The pass ends by committing its
 * output, showing either the ready text or the composed error text, and marking the job analysed.
 */
#include "pipeline/analysis_pass.h"

#include "core/job_host.h"
#include "core/thread_priority.h"
#include "formats/aiff_reader.h"
#include "formats/flac_reader.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "metrics/basic_metrics.h"
#include "metrics/metadata_reports.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace aurelith {
namespace {

// Calls the reader of the job's container; false when the container has no reader.
bool readSource(AudioFile& job, bool headerOnly) {
    // AIFF and AIFC share one reader; every reader gets the same headerOnly flag.
    switch (job.srcFileType) {
    case kFileTypeWAV:
        AnalyseWAV(job, headerOnly);
        return true;
    case kFileTypeAIFF:
    case kFileTypeAIFC:
        AnalyseAIFC(job, headerOnly);
        return true;
    case kFileTypeFLAC:
        AnalyseFLAC(job, headerOnly);
        return true;
    default:
        return false;
    }
}

// The extension without its dot, for the log: "take.wav" gives "wav", and a path without an
// extension gives an empty string.
std::string extensionOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

void setFormatTexts(AudioFile& job) {
    char text[64];
    job.setText(&RowTexts::durationTableText, durationText(job.srcFrames, job.srcFrameRate));
    // %.0f drops the fraction: 44100.0 shows as "44100".
    std::snprintf(text, sizeof text, "%.0f", job.srcFrameRate);
    job.setText(&RowTexts::frameRateTableText, text);
    job.setText(&RowTexts::channelsTableText, std::to_string(job.srcChannels));
    job.setText(&RowTexts::sampleSizeBitsTableText, std::to_string(shownSourceBits(job)));
    job.postRefresh();
}

} // namespace

// Every failed check adds its own error bit rather than stopping at the first failure, so the log
// lists all problems at once.
void ValidateAudioParameters(AudioFile& job) {
    if (job.srcChannels != 2) {
        logLine("<ERROR> Channels must be 2");
        job.error |= kErrorUnsupportedChannels;
    }
    if (job.srcSampleBits != 16 && job.srcSampleBits != 24) {
        logFormat("<ERROR> Sample size (%u) is not supported", job.srcSampleBits);
        job.error |= kErrorUnsupportedBitDepth;
    }
    const double rate = job.srcFrameRate;
    // Exact comparisons: only these six rates pass.
    if (rate != 44100.0 && rate != 48000.0 && rate != 88200.0 && rate != 96000.0 && rate != 176400.0 &&
        rate != 192000.0) {
        logLine("<ERROR> Frame rate is not supported");
        job.error |= kErrorUnsupportedFrameRate;
    }
    if (job.srcEndianessData == 0) {
        logLine("<ERROR> Audio data endianess is unknown");
        job.error |= kErrorInvalidAudioData;
    }
    // A file without a single whole frame has nothing to convert; it is refused here rather than fail in
    // some later stage.
    if (job.srcFrames == 0) {
        logLine("<ERROR> The file holds no audio frames");
        job.error |= kErrorInvalidAudioData;
    }
}

// Each catalogue entry whose mark bit is set in warning_1 adds a "Prior conversion" title. Titles
// from warning_2 follow only when a bit other than bit 0 is set, preceded by ". " when bit 0 is
// set too. Entries with mark bit 0 are skipped, so bit 0 never names an entry.
std::string readyText(const AudioFile& job) {
    std::string text = "Ready to convert. ";
    const std::uint64_t marks1 = job.warning_1;
    const std::uint64_t marks2 = job.warning_2;
    const std::uint64_t noneMark = 1;
    for (const Enhancement& e : kCatalogue) {
        if (e.markBit != 0 && (marks1 >> e.markBit & 1) != 0) {
            text += "Prior conversion: ";
            text += e.title;
        }
    }
    if ((marks2 & ~noneMark) != 0) {
        if ((marks2 & noneMark) != 0) {
            text += ". ";
        }
        for (const Enhancement& e : kCatalogue) {
            if (e.markBit != 0 && (marks2 >> e.markBit & 1) != 0) {
                text += " + ";
                text += e.title;
            }
        }
    }
    return text + job.warningTexts(false);
}

// Thread body of one analysis; it always leaves the job in kStateAnalysed, whether or not it
// failed.
void AnalyseFileThread(AudioFile& job, const PassSettings& settings) {
    setCurrentThreadPriority(0.5);
    job.takeSettings(settings);
    job.state = kStateAnalysing;
    // Without a lock the pass still composes its error text and marks the job analysed, so it does
    // not stay in the analysing state.
    if (settings.passLock == nullptr) {
        reportInternalFault(job.error, "Missing pass lock in %s", __func__);
        job.composeErrorText();
        job.postRefresh();
        job.state = kStateAnalysed;
        return;
    }
    // Held until the function returns, so passes that share this lock run one at a time.
    std::lock_guard passLock(*settings.passLock);

    // A cancel may arrive while the pass waits for its lock; any other error this early is a fault.
    if ((job.error & ~kErrorCancelled) != 0) {
        reportInternalFault(job.error, "There is an error too early in the thread in %s", __func__);
    }
    // The pass expects to add every warning itself, so any warning already present is reported as
    // a fault.
    if (job.warning != 0 || job.warning_1 != 0 || job.warning_2 != 0) {
        reportInternalFault(job.error, "There is a warning too early in the thread in %s", __func__);
    }
    job.setText(&RowTexts::stateTableText, "Analysing...");
    job.postRefresh();

    if (job.host != nullptr) {
        // Without a host, warnPreprocess keeps the value it had.
        job.warnPreprocess = job.host->readPreference("WarnPreprocess") == "YES";
    }
    logLine("<Info> ===============================================================");
    logFormat("<Info> Analysing audio file: %s", job.inputFile.c_str());

    if (job.error == 0) {
        const std::string extension = extensionOf(job.inputFile);
        // An unsupported type and a type that has no reader both set kErrorInvalidFileType, but
        // each logs its own message.
        if (job.srcFileType == kFileTypeUnsupported) {
            logFormat("<ERROR> File extension '%s' is NOT supported.", extension.c_str());
            job.error |= kErrorInvalidFileType;
        } else {
            logFormat("<Info>  File extension '%s' is supported.", extension.c_str());
            if (!readSource(job, true)) {
                logLine("<ERROR> Analysis of this file extension is NOT supported");
                job.error |= kErrorInvalidFileType;
            }
        }
    }

    if (job.error == 0) {
        setFormatTexts(job);
        ValidateAudioParameters(job);
        // The block functions append, so all three reports are emptied first; otherwise an earlier
        // analysis would stay in front of the new blocks.
        job.srcMetrics.clear();
        job.midMetrics.clear();
        job.dstMetrics.clear();
        // Calling order is report order: basic metrics first, then bext, iXML and Vorbis.
        AnalyseAudioMetricsBasic(job, kStageSource);
        AnalyseAudioMetricsBEXT(job, kStageSource);
        AnalyseAudioMetricsIXML(job, kStageSource);
        AnalyseAudioMetricsVorbis(job, kStageSource);
    }
    // From here on the analysis is over: a cancel that comes later no longer applies to it.
    if (!job.commitOutput()) {
        // A failed commit is treated as a cancel of this pass.
        job.error |= kErrorCancelled;
    }
    if (job.error == 0) {
        job.setText(&RowTexts::stateTableText, readyText(job));
    } else {
        job.composeErrorText();
    }
    job.postRefresh();
    // Set last, after the row text is final and the refresh is posted.
    job.state = kStateAnalysed;
}

} // namespace aurelith
