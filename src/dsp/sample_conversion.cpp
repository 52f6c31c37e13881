#include "dsp/sample_conversion.h"

namespace aurelith {

void CreateSrcAudioData(AudioFile& job, std::span<const std::uint8_t> data) {
    const std::uint64_t expected =
        static_cast<std::uint64_t>(job.srcFrames) * job.srcChannels * job.srcSampleBytes;
    if (data.size() != expected) {
        reportInternalFault(job.error, "Unexpected dataSize in %s", __func__);
        return;
    }
    if (allocateBuffer(job, job.srcAudioData, data.size())) {
        std::copy(data.begin(), data.end(), job.srcAudioData.begin());
    }
}

} // namespace aurelith
