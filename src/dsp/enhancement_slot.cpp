/*
 * Helpers shared by the enhancement routines. They pick the input and output buffers and channel
 * counts of slot 1 or 2, check them before a routine touches the samples, show its title, and set
 * the channels text of a six-channel result.
 */
#include "dsp/enhancement_slot.h"

#include <string>

namespace aurelith {

std::optional<EnhancementSlot> enhancementSlot(AudioFile& job, unsigned slot, const char* routine) {
    if (slot == 1) {
        return EnhancementSlot{job.filterType_1, job.audioBuf_0,    slotOutput(job, 1),
                               job.srcChannels,  job.dstChannels_1, job.dstFrames};
    }
    // Slot 2 is chained onto slot 1: it takes slot 1's output and its dstChannels_1 channels as
    // its input.
    if (slot == 2) {
        return EnhancementSlot{job.filterType_2,  job.audioBuf_1,    slotOutput(job, 2),
                               job.dstChannels_1, job.dstChannels_2, job.dstFrames};
    }
    // After the fault is reported, nullopt tells the caller to stop.
    reportInternalFault(job.error, "Unexpected enhancement number in %s", routine);
    return std::nullopt;
}

void beginRoutine(AudioFile& job, std::string_view title) {
    logLine("<Info>  " + std::string(title));
    job.setText(&RowTexts::stateTableText, std::string(title) + "...");
    job.postRefresh();
    job.updateProgressTableText(0);
}

bool checkSlotChannels(AudioFile& job, const EnhancementSlot& slot, std::uint32_t outChannels,
                       const char* routine) {
    // The input is read two samples per frame: a six-channel input would be read with the wrong stride.
    if (slot.inChannels != 2) {
        reportInternalFault(job.error, "The number of channels must be 2 in %s", routine);
        return false;
    }
    if (slot.outChannels != outChannels) {
        reportInternalFault(job.error, "The number of channels must be %u in %s", outChannels, routine);
        return false;
    }
    // The sizes are divided rather than frames multiplied, so a large frame count cannot overflow
    // the comparison.
    if (slot.in.size() / 2 < slot.frames || slot.out.size() / outChannels < slot.frames) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", routine);
        return false;
    }
    return true;
}

void setSixChannelText(AudioFile& job, std::string_view layout) {
    // The output format codes fall into three groups: the first returns without touching the text
    // or posting a refresh.
    switch (job.outputFormatType) {
    case 32:
    case 64:
    case 128:
        return;
    case 256:
    case 512:
    case 1024:
    case 2048:
    case 4096:
    case 8192:
        job.setText(&RowTexts::channelsTableText, "2 > 1");
        break;
    default:
        job.setText(&RowTexts::channelsTableText, "2 > " + std::string(layout));
        break;
    }
    job.postRefresh();
}

} // namespace aurelith
