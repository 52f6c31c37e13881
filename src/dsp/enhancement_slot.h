#pragma once
// What every enhancement routine shares: the buffers of the slot it runs in, the checks that turn a call no
// valid job makes into an internal fault, its title line and the channels text of a six-channel result.

#include "job/audio_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace aurelith {

/// The buffers of one slot: slot 1 reads audioBuf_0 and writes audioBuf_1 with dstChannels_1 channels,
/// slot 2 reads audioBuf_1 and writes audioBuf_2 with dstChannels_2 channels, under that slot's flag (in and
/// out are the same samples when the slot writes over its input, see slotOutput).
struct EnhancementSlot {
    std::uint64_t flag = 0;
    std::span<const double> in;
    std::span<double> out;
    std::uint32_t inChannels = 0;
    std::uint32_t outChannels = 0;
    std::uint64_t frames = 0;
};

/// The entry of a routine's table of enhancements whose flag is flag, or nullptr.
template <class Variant, std::size_t N>
const Variant* variantForFlag(const std::array<Variant, N>& table, std::uint64_t flag) {
    for (const Variant& variant : table) {
        if (variant.flag == flag) {
            return &variant;
        }
    }
    return nullptr;
}

/// The job's buffers for slot; a slot other than 1 or 2 is an internal fault of routine.
std::optional<EnhancementSlot> enhancementSlot(AudioFile& job, unsigned slot, const char* routine);

/// Logs "<Info>  <title>", sets the state text "<title>..." and reports progress 0.
void beginRoutine(AudioFile& job, std::string_view title);

/// Whether the slot reads stereo, writes outChannels channels and both buffers hold its frames; reports the
/// internal fault of routine otherwise.
bool checkSlotChannels(AudioFile& job, const EnhancementSlot& slot, std::uint32_t outChannels,
                       const char* routine);

/// Shows how a six-channel result is written: "2 > 1" for one channel per file, the layout ("2 > 5.1", ...)
/// for whole files, the text unchanged for channel pairs; posts a refresh when it changes it.
void setSixChannelText(AudioFile& job, std::string_view layout);

} // namespace aurelith
