#pragma once
// Large sample buffers are touched page by page when they are first filled. Asking the kernel for huge
// pages before that first touch cuts the page faults of a multi-hundred-megabyte buffer by a factor of 512,
// and the kernel's zeroing of fresh pages, the largest cost left, runs on every processor at once when the
// pages are faulted in up front.

#include <cstddef>

namespace aurelith {

/// Advises the kernel to back the whole 2 MiB blocks inside [data, data + bytes) with huge pages.
void adviseHugePages(void* data, std::size_t bytes);

/// Advises huge pages for [data, data + bytes) of a fresh buffer and, when it is large, has every processor
/// fault in a share of its pages; where the kernel cannot, the first write faults them in as usual.
void prepareFreshBuffer(void* data, std::size_t bytes);

} // namespace aurelith
