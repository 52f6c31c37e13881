#include "core/random_source.h"

#include <array>
#include <stdlib.h>

namespace aurelith {
namespace {

// arc4random costs a system call per value here; drawing a block at a time keeps dither and groove noise
// cheap. Each thread draws from its own block, so the source stays safe to share.
class ArcRandomSource final : public RandomSource {
public:
    std::uint32_t next() override {
        thread_local std::array<std::uint32_t, 4096> block;
        thread_local std::size_t used = block.size();
        if (used == block.size()) {
            arc4random_buf(block.data(), sizeof block);
            used = 0;
        }
        return block[used++];
    }
};

} // namespace

RandomSource& systemRandomSource() {
    static ArcRandomSource source;
    return source;
}

std::uint32_t SequenceRandomSource::next() {
    if (values_.empty()) {
        return 0;
    }
    const std::uint32_t value = values_[position_];
    position_ = (position_ + 1) % values_.size();
    return value;
}

} // namespace aurelith
