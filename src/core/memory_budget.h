#pragma once
// How much memory a conversion may hold resident: the user's budget, or one derived from the machine and
// the control group the process runs in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace aurelith {

/// The smallest budget a conversion can run in: its fixed buffers, the encoders and a window of spilled
/// pages.
inline constexpr std::uint64_t kMinimumBudget = std::uint64_t{256} << 20;

/// The largest budget a user may set, in MiB.
inline constexpr std::int32_t kMaximumBudgetMB = 1 << 20;

/// The machine's physical memory in bytes.
std::uint64_t physicalMemoryBytes();

/// The memory limit of the process's control group (the smallest on its path, cgroup v2 or v1), if any.
std::optional<std::uint64_t> cgroupMemoryLimit();

/// The limit read under a cgroup file-system root for the membership text of /proc/self/cgroup.
std::optional<std::uint64_t> cgroupMemoryLimitIn(const std::filesystem::path& root,
                                                 const std::string& membership);

/// The budget for a preference in MB: that many MiB, or for 0 the smaller of a quarter of physical memory and
/// the control group's limit.
std::uint64_t memoryBudgetBytes(std::int32_t preferenceMB);

} // namespace aurelith
