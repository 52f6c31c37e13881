#include "core/spill.h"

#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace aurelith {
namespace {

struct Block {
    void* begin;
    std::size_t bytes;
};

struct Active {
    std::filesystem::path folder;
    std::size_t threshold;
};

std::mutex gMutex;
std::vector<Block> gBlocks;
std::optional<Active> gActive;
// How many blocks are alive, read without the lock so that heap blocks cost nothing while none is.
std::atomic<std::size_t> gLiveBlocks{0};

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// An address range of bytes that starts on a huge-page boundary, reserved and inaccessible; nullptr when
// the address space has no room. The page cache keeps large folios of a file where the file system can,
// and they are mapped whole only at such an address.
void* reserveAligned(std::size_t bytes) {
    const std::size_t span = bytes + kHugePage;
    void* reserved = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        return nullptr;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) {
        ::munmap(reserved, aligned - begin);
    }
    const std::uintptr_t end = begin + span;
    const std::uintptr_t used = aligned + ((bytes + kHugePage - 1) & ~(kHugePage - 1));
    if (end > used) {
        ::munmap(reinterpret_cast<void*>(used), end - used);
    }
    return reinterpret_cast<void*>(aligned);
}

// A fresh unlinked file in folder of bytes, mapped; its blocks are reserved first, so that a full disk is
// found now instead of as a fault on the write of some later page.
void* mapUnlinkedFile(const std::filesystem::path& folder, std::size_t bytes) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    void* p = MAP_FAILED;
    // What went wrong is kept for the caller: the cleaning up must not overwrite it.
    int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    void* at = error == 0 ? reserveAligned(bytes) : nullptr;
    if (error == 0 && at == nullptr) {
        error = errno;
    }
    if (at != nullptr) {
        p = ::mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (p == MAP_FAILED) {
            error = errno;
            ::munmap(at, (bytes + kHugePage - 1) & ~(kHugePage - 1));
        }
    }
    ::close(fd);
    errno = error;
    if (p == MAP_FAILED) {
        return nullptr;
    }
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer may still mark these addresses as a heap block of its own that it has unmapped.
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
    return p;
}

void dropResidentPages() {
    std::lock_guard lock(gMutex);
    for (const Block& block : gBlocks) {
        // The pages stay in the file and, while memory allows, in the page cache; a later access maps them
        // again.
        ::madvise(block.begin, block.bytes, MADV_DONTNEED);
    }
}

} // namespace

void* allocateFromSpillScope(std::size_t bytes) {
    std::lock_guard lock(gMutex);
    if (!gActive || bytes < gActive->threshold || bytes == 0) {
        return nullptr;
    }
    void* p = mapUnlinkedFile(gActive->folder, bytes);
    if (p == nullptr) {
        // The heap would take the conversion past its budget, where a control group kills it without a word.
        logFormat("<ERROR> Working space in %s: %s", gActive->folder.c_str(), std::strerror(errno));
        throw std::bad_alloc();
    }
    gBlocks.push_back({p, bytes});
    gLiveBlocks.fetch_add(1);
    return p;
}

bool releaseSpilled(void* p) {
    if (gLiveBlocks.load() == 0) {
        return false;
    }
    std::lock_guard lock(gMutex);
    const auto found =
        std::find_if(gBlocks.begin(), gBlocks.end(), [p](const Block& b) { return b.begin == p; });
    if (found == gBlocks.end()) {
        return false;
    }
    // The whole reservation: the tail of the last huge page was reserved with the block.
    ::munmap(found->begin, (found->bytes + kHugePage - 1) & ~(kHugePage - 1));
    gBlocks.erase(found);
    gLiveBlocks.fetch_sub(1);
    return true;
}

bool isSpilled(const void* p) {
    if (gLiveBlocks.load() == 0) {
        return false;
    }
    std::lock_guard lock(gMutex);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return std::any_of(gBlocks.begin(), gBlocks.end(), [at](const Block& b) {
        const auto begin = reinterpret_cast<std::uintptr_t>(b.begin);
        return at >= begin && at < begin + b.bytes;
    });
}

std::uint64_t residentBytes() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (n <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2) {
        return 0;
    }
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

std::optional<std::uint64_t> spillSpace(const std::filesystem::path& folder) {
    struct statfs kind {};
    struct statvfs space {};
    if (::statfs(folder.c_str(), &kind) != 0 || ::statvfs(folder.c_str(), &space) != 0 ||
        kind.f_type == TMPFS_MAGIC || kind.f_type == RAMFS_MAGIC) {
        return std::nullopt;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::nullopt;
    }
    ::close(fd);
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

struct SpillScope::Watcher {
    std::uint64_t target;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    void run() {
        constexpr auto kPeriod = std::chrono::milliseconds(20);
        // Resident memory that dropping spilled pages does not lower (the heap, the code) must not make the
        // watcher drop them on every turn.
        std::uint64_t trigger = target;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, kPeriod, [this] { return stop; })) {
            if (residentBytes() > trigger) {
                dropResidentPages();
                trigger = std::max(target, residentBytes() + target / 2);
            }
        }
    }
};

SpillScope::SpillScope(const std::filesystem::path& folder, std::size_t threshold,
                       std::uint64_t residentTarget)
    : watcher_(std::make_unique<Watcher>()) {
    {
        std::lock_guard lock(gMutex);
        gActive = Active{folder, std::max<std::size_t>(threshold, 1)};
    }
    watcher_->target = residentTarget;
    watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
}

SpillScope::~SpillScope() {
    {
        std::lock_guard lock(watcher_->mutex);
        watcher_->stop = true;
    }
    watcher_->wake.notify_all();
    watcher_->thread.join();
    std::lock_guard lock(gMutex);
    gActive.reset();
}

} // namespace aurelith
