#include "app/row_colour.h"

#include "job/catalogue.h"

namespace aurelith {
namespace {

constexpr std::uint64_t kNoneMark = 1ull << kCatalogue[0].markBit;

} // namespace

RowColour rowColour(const AudioFile& job) {
    if (job.error != 0) {
        return RowColour::red;
    }
    if (job.state == kStateConverting) {
        return RowColour::green;
    }
    // Remarks outrank completion, so a converted row with warnings stays orange. A prior-conversion mark
    // of None alone records a file that was only converted, which is no remark.
    const std::uint64_t marks = job.warning_1;
    if ((marks != 0 && marks != kNoneMark) || (job.warning != 0 && marks != kNoneMark)) {
        return RowColour::orange;
    }
    if (job.state == kStateConverted) {
        return RowColour::green;
    }
    return RowColour::standard;
}

} // namespace aurelith
