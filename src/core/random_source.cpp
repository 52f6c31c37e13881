#include "core/random_source.h"

#include <stdlib.h>

namespace aurelith {
namespace {

class ArcRandomSource final : public RandomSource {
public:
    std::uint32_t next() override { return arc4random(); }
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
