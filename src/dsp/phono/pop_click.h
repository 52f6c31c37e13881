#pragma once
// Pop, click and crackle removal: samples far above the local RMS of their channel are grouped into
// events and pulled down below it; crackle mode confines the repair to the band above 2 kHz.

#include "dsp/progress.h"
#include "job/audio_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace aurelith {

namespace kernel {

/// The RMS window, the look-ahead that keeps an event open and the margin added around it, in frames.
struct PopClickLengths {
    std::uint64_t window = 0;
    std::uint64_t lookAhead = 0;
    std::uint64_t margin = 0;
};

/// The lengths at frame rate fs: 20 ms, 0.57 ms and 0.35 ms, each truncated to whole frames.
PopClickLengths popClickLengths(double fs);

/// One detection pass: a sample is a hit when its level ratio exceeds sampleDb (and, with useSide, the
/// side signal (L - R) / 2 exceeds sideDb against the same channel RMS); repaired samples get levelDb.
struct ClickPass {
    double sampleDb = 0.0;
    bool useSide = false;
    double sideDb = 0.0;
    double levelDb = 0.0;
};

/// Sets mark on every frame of each event of the frames flagged hit and returns how many frames it
/// marked; an event still open at the last frame stays unmarked, and no frame is marked by two events.
std::uint64_t markEvents(std::span<std::uint8_t> flags, std::uint8_t hit, std::uint8_t mark,
                         std::uint64_t lookAhead, std::uint64_t margin);

/// The doubles of the work buffer of clickPass over frames at these lengths, split into up to parts.
std::size_t clickPassWork(std::uint64_t frames, const PopClickLengths& lengths, unsigned parts);

/// Runs one pass in place over the flags.size() frames of stereo (more than lengths.window), split into up to
/// parts with the result of one; work holds clickPassWork doubles, flags is overwritten. Returns the hits of
/// channels 0 and 1.
std::array<std::uint64_t, 2> clickPass(std::span<double> stereo, const PopClickLengths& lengths,
                                       const ClickPass& pass, unsigned parts, std::span<std::uint8_t> flags,
                                       std::span<double> work, ProgressCountdown& progress);

} // namespace kernel

/// Repairs the clicks of the stereo buffer in place; crackle selects the band-split mode.
void PopClick_Crackle(AudioFile& job, std::span<double> stereo, bool popClick, bool crackle);

} // namespace aurelith
