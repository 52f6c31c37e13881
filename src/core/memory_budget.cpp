#include "core/memory_budget.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace aurelith {
namespace {

// A limit file's value: a number of bytes, or nothing for "max" (v2) or a value so large it means none (v1).
std::optional<std::uint64_t> readLimit(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const unsigned long long value = std::stoull(text, &used);
        constexpr unsigned long long kUnlimited = 1ull << 62;
        if (used != text.size() || value >= kUnlimited) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The smallest limit in the file called name, from the group's folder up to root, both included.
std::optional<std::uint64_t> smallestOnPath(const std::filesystem::path& root, const std::string& group,
                                            const char* name) {
    std::optional<std::uint64_t> smallest;
    std::filesystem::path relative = std::filesystem::path(group).relative_path().lexically_normal();
    for (;;) {
        // A path that climbs out of the mount (a group outside this namespace) is not followed.
        if (!relative.empty() && *relative.begin() == "..") {
            break;
        }
        if (const auto limit = readLimit(root / relative / name)) {
            smallest = std::min(smallest.value_or(*limit), *limit);
        }
        if (relative.empty() || relative == ".") {
            break;
        }
        relative = relative.parent_path();
    }
    return smallest;
}

} // namespace

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
}

std::optional<std::uint64_t> cgroupMemoryLimitIn(const std::filesystem::path& root,
                                                 const std::string& membership) {
    std::istringstream lines(membership);
    std::string line;
    std::optional<std::uint64_t> smallest;
    while (std::getline(lines, line)) {
        // hierarchy-id:controllers:path; v2 has the id 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        std::optional<std::uint64_t> limit;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // A hybrid layout mounts the unified hierarchy beside the v1 controllers.
            const bool hybrid = !std::filesystem::exists(root / "cgroup.controllers") &&
                                std::filesystem::exists(root / "unified" / "cgroup.controllers");
            limit = smallestOnPath(hybrid ? root / "unified" : root, group, "memory.max");
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            limit = smallestOnPath(root / "memory", group, "memory.limit_in_bytes");
        }
        if (limit) {
            smallest = std::min(smallest.value_or(*limit), *limit);
        }
    }
    return smallest;
}

std::optional<std::uint64_t> cgroupMemoryLimit() {
    std::ifstream in("/proc/self/cgroup");
    std::stringstream membership;
    membership << in.rdbuf();
    return cgroupMemoryLimitIn("/sys/fs/cgroup", membership.str());
}

std::uint64_t memoryBudgetBytes(std::int32_t preferenceMB) {
    if (preferenceMB > 0) {
        return static_cast<std::uint64_t>(preferenceMB) << 20;
    }
    std::uint64_t budget = physicalMemoryBytes() / 4;
    if (const auto limit = cgroupMemoryLimit()) {
        budget = std::min(budget, *limit);
    }
    return budget;
}

} // namespace aurelith
