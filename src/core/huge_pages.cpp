#include "core/huge_pages.h"

#include "core/parallel.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace aurelith {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Below this a buffer is faulted in faster than threads start.
constexpr std::size_t kParallelFaultBytes = std::size_t{64} << 20;

} // namespace

void adviseHugePages(void* data, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) {
        // Only advice: where the kernel has no huge pages the buffer simply keeps ordinary ones.
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

void prepareFreshBuffer(void* data, std::size_t bytes) {
    adviseHugePages(data, bytes);
    const unsigned parts =
        std::min<unsigned>(parallelParts(), static_cast<unsigned>(bytes / kParallelFaultBytes));
    if (parts < 2) {
        return;
    }
    // Shares start on huge-page boundaries, so that no huge page is faulted in by two processors; the pages
    // before the first boundary go with the first share.
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto end = begin + bytes;
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t pages = (end - aligned) / kHugePage;
    const std::uintptr_t pageSize = static_cast<std::uintptr_t>(::getpagesize());
    runParallel(parts, [&](unsigned part) {
        const std::uintptr_t from =
            part == 0 ? begin & ~(pageSize - 1) : aligned + pages * part / parts * kHugePage;
        const std::uintptr_t to = part + 1 == parts ? end : aligned + pages * (part + 1) / parts * kHugePage;
        if (to > from) {
            // Only a head start: a kernel without this advice (before Linux 5.14) leaves it to the first
            // write.
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        }
    });
}

} // namespace aurelith
