#include "dsp/stereo/stereo_correction_none.h"

#include "dsp/filter_primitives.h"
#include "dsp/progress.h"
#include "job/catalogue.h"

namespace aurelith {

void StereoCorrectionNone(AudioFile& job, unsigned slot) {
    const bool first = slot == 1;
    const std::uint64_t flag = first ? job.filterType_1 : job.filterType_2;
    const SampleBuffer& in = first ? job.audioBuf_0 : job.audioBuf_1;
    SampleBuffer& out = slotOutput(job, first ? 1 : 2);
    const std::uint32_t channels = first ? job.dstChannels_1 : job.dstChannels_2;
    if (flag == kFlagHiRes) {
        logLine("<Info>  Hi-Res upconversion");
        job.setText(&RowTexts::stateTableText, "Hi-Res upconversion...");
    } else {
        logLine("<Info>  None");
        job.setText(&RowTexts::stateTableText, "None...");
    }
    job.postRefresh();
    // The input of slot 2 already has the output's channels (a six-channel result passes through); slot 1
    // is stereo in and out whenever this routine serves it.
    job.updateProgressTableText(0);
    if (&out == &in) {
        // The slot writes over its input: the conversion hands the input on as the output.
        if (in.size() != static_cast<std::size_t>(job.dstFrames) * channels) {
            reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
            return;
        }
        job.updateProgressTableText(100);
        return;
    }
    CopyBuffer(job, in, out, job.dstFrames, channels, progressStep(job.dstFrames), 0);
}

} // namespace aurelith
