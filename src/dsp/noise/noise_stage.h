#pragma once
// What the noise, hum, groove and phonograph routines share beyond their enhancement slot: coefficient rows
// keyed by processing rate, the checks that turn a call no valid job makes into an internal fault, and the
// progress of a routine made of several passes.

#include "dsp/enhancement_slot.h"
#include "dsp/progress.h"
#include "dsp/rate_table.h"
#include "job/audio_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace aurelith {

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

/// Whether both buffers of the slot hold dstFrames frames of their channels; an internal fault otherwise.
bool checkBufferSizes(AudioFile& job, std::span<const double> in, std::uint32_t inChannels,
                      std::span<const double> out, std::uint32_t outChannels, const char* routine);

/// The countdown of phase index (from 0) of a routine made of phases passes of elements each.
ProgressCountdown phaseProgress(AudioFile& job, std::uint64_t elements, std::uint32_t index,
                                std::uint32_t phases);

} // namespace aurelith
