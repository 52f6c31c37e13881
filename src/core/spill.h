#pragma once
// Whole-file buffers that outgrow the memory budget live in an unlinked file instead of anonymous memory:
// its pages are the kernel's page cache, which it writes out and takes back under pressure, so resident
// memory no longer grows with a recording's duration.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace aurelith {

/// Allocates bytes from the active spill scope when they reach its threshold, else nullptr; throws
/// std::bad_alloc when the scope's folder cannot take them.
void* allocateFromSpillScope(std::size_t bytes);

/// Releases p when it is a spilled block and returns true; false leaves p to the heap.
bool releaseSpilled(void* p);

/// True when p lies in a spilled block.
bool isSpilled(const void* p);

/// An allocator that spills large blocks while a SpillScope is active and uses the heap otherwise.
template <class T> struct SpillAllocator {
    using value_type = T;
    SpillAllocator() = default;
    template <class U> SpillAllocator(const SpillAllocator<U>&) noexcept {}
    /// Storage for n elements: spilled when the scope takes it, else from the heap.
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        if (void* p = allocateFromSpillScope(n * sizeof(T))) {
            return static_cast<T*>(p);
        }
        return std::allocator<T>().allocate(n);
    }
    /// Returns storage for n elements to wherever it came from.
    void deallocate(T* p, std::size_t n) noexcept {
        if (!releaseSpilled(p)) {
            std::allocator<T>().deallocate(p, n);
        }
    }
    /// All instances share one state.
    template <class U> bool operator==(const SpillAllocator<U>&) const noexcept { return true; }
};

/// A vector whose large storage may be spilled.
template <class T> using SpillVector = std::vector<T, SpillAllocator<T>>;

/// While alive, blocks of at least threshold bytes are spilled into an unlinked file in folder, and a
/// watcher keeps the process's resident memory near residentTarget by dropping spilled pages from it (they
/// stay in the file and the page cache). One scope at a time.
class SpillScope {
public:
    /// Starts spilling into folder.
    SpillScope(const std::filesystem::path& folder, std::size_t threshold, std::uint64_t residentTarget);
    /// Stops spilling; blocks still alive stay spilled until released.
    ~SpillScope();
    SpillScope(const SpillScope&) = delete;
    SpillScope& operator=(const SpillScope&) = delete;

private:
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

/// The process's resident memory in bytes, as the kernel counts it now.
std::uint64_t residentBytes();

/// The bytes free for spilling in folder; nothing where it cannot hold an unlinked file or is memory
/// itself (tmpfs, ramfs), which would gain nothing.
std::optional<std::uint64_t> spillSpace(const std::filesystem::path& folder);

} // namespace aurelith
