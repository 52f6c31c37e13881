#pragma once
// Large sample buffers are touched page by page when they are first filled; asking the kernel for huge
// pages before that first touch cuts the page faults of a multi-hundred-megabyte buffer by a factor of 512.

#include <cstddef>

namespace aurelith {

/// Advises the kernel to back the whole 2 MiB blocks inside [data, data + bytes) with huge pages.
void adviseHugePages(void* data, std::size_t bytes);

} // namespace aurelith
