#pragma once
// The shared body of the reader fuzz harnesses.

#include "job/audio_file.h"

#include <cstddef>
#include <cstdint>

namespace aurelith {

/// Runs reader on data as a file, headers only and then with the samples; always returns 0.
int fuzzReader(const std::uint8_t* data, std::size_t size, void (*reader)(AudioFile&, bool));

} // namespace aurelith
