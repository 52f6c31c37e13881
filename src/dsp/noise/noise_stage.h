#pragma once
// What the noise, hum and groove routines share: the buffers of the slot they run in, coefficient rows keyed
// by processing rate, the checks that turn a call no valid job makes into an internal fault, their title
// line and the progress of a routine made of several passes.

#include "dsp/progress.h"
#include "dsp/rate_table.h"
#include "job/audio_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace aurelith {

/// The buffers of enhancement slot 1 (audioBuf_0 to audioBuf_1) or 2 (audioBuf_1 to audioBuf_2); in and out
/// are the same samples when the slot writes over its input (see slotOutput).
struct SlotBuffers {
    std::uint64_t flag = 0;
    std::span<const double> in;
    std::span<double> out;
    std::uint32_t inChannels = 0;
    std::uint32_t outChannels = 0;
};

/// The first-order section y[n] = b (x[n] +/- x[n-1]) + p y[n-1] at one processing rate.
struct FirstOrderRow {
    double rate;
    double p;
    double b;
};

/// The row for the job's dstFrameRate; an internal fault of routine when the table has none.
template <class Row, std::size_t N>
const Row* rowForJobRate(AudioFile& job, const std::array<Row, N>& table, const char* routine) {
    const Row* row = rowForRate(table, job.dstFrameRate);
    if (row == nullptr) {
        reportInternalFault(job.error, "Destination frame rate %f is unknown in %s", job.dstFrameRate,
                            routine);
    }
    return row;
}

/// Whether flag is exactly one catalogue flag and one of the flags in mask.
bool isOneOf(std::uint64_t flag, std::uint64_t mask);

/// The buffers of slot 1 or 2; any other slot is an internal fault of routine.
std::optional<SlotBuffers> slotBuffers(AudioFile& job, unsigned slot, const char* routine);

/// Whether both buffers of the slot hold dstFrames frames of their channels; an internal fault otherwise.
bool checkBufferSizes(AudioFile& job, std::span<const double> in, std::uint32_t inChannels,
                      std::span<const double> out, std::uint32_t outChannels, const char* routine);

/// Logs "<Info>  <title>", sets the state text "<title>..." and reports progress 0.
void beginRoutine(AudioFile& job, std::string_view title);

/// The countdown of phase index (from 0) of a routine made of phases passes of elements each.
ProgressCountdown phaseProgress(AudioFile& job, std::uint64_t elements, std::uint32_t index,
                                std::uint32_t phases);

} // namespace aurelith
