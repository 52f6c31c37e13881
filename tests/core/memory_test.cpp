// The memory budget read from the machine and its control group, and buffers spilled beyond it.

#include "core/memory_budget.h"
#include "core/spill.h"
#include "support/wav_builder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <sys/resource.h>
#include <thread>

namespace aurelith {
namespace {

// One mebibyte, 2^20 bytes, the unit for the limits and block sizes below.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Creates the parent folders first so the nested group paths can be written in one call. Each
// value ends in a newline, as the kernel's files do.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

TEST(MemoryBudget, ControlGroupLimitIsTheSmallestOnTheGroupsPath) {
    test::TempDir root;
    const std::filesystem::path r = root.path();
    // A cgroup.controllers file at a root marks it as a unified hierarchy. hybrid/unified gets an
    // empty one so that subfolder is taken as the unified tree.
    writeFile(r / "cgroup.controllers", "cpu memory");
    writeFile(r / "batch/memory.max", "800000000");
    writeFile(r / "batch/job/memory.max", "max");
    writeFile(r / "v1/memory/runner/memory.limit_in_bytes", "300000000");
    writeFile(r / "v1/memory/memory.limit_in_bytes", "9223372036854771712");
    writeFile(r / "hybrid/unified/cgroup.controllers", "");
    writeFile(r / "hybrid/unified/box/memory.max", "500000000");
    // root is the hierarchy's mount and membership the text of a process's group list. limit is
    // the value expected back.
    struct Case {
        std::filesystem::path root;
        std::string membership;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {r, "0::/batch/job\n", 800000000},
        {r, "0::/\n", std::nullopt},
        {r, "0::/elsewhere\n", std::nullopt},
        {r, "0::/../batch\n", std::nullopt},
        {r / "v1", "4:memory:/runner\n3:cpu:/\n0::/\n", 300000000},
        {r / "v1", "4:cpuacct,memory:/runner\n", 300000000},
        {r / "v1", "4:memory:/\n", std::nullopt},
        {r / "hybrid", "0::/box\n", 500000000},
        {r, "nonsense\n\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // A failure names the root and membership of the case that broke.
        EXPECT_EQ(cgroupMemoryLimitIn(c.root, c.membership), c.limit) << c.root << " " << c.membership;
    }
}

TEST(MemoryBudget, AutomaticBudgetIsBoundedAndASetOneIsTaken) {
    // An argument of 0 asks for the automatic budget. It must be positive, at most a quarter of
    // physical memory, and within any group limit.
    const std::uint64_t automatic = memoryBudgetBytes(0);
    EXPECT_GT(automatic, 0u);
    EXPECT_LE(automatic, physicalMemoryBytes() / 4);
    if (const auto limit = cgroupMemoryLimit()) {
        EXPECT_LE(automatic, *limit);
    }
    // A set budget is taken in MiB: 300 gives 314572800 bytes.
    EXPECT_EQ(memoryBudgetBytes(300), 300 * kMiB);
}

bool spillable(const std::filesystem::path& folder) {
    return spillSpace(folder).has_value();
}

// With the scope's second argument at 1 MiB, a 128-byte vector stays on the heap while a 4 MiB one
// is spilled. Vectors made before or after the scope are not spilled.
TEST(Spill, LargeBlocksGoToAnUnlinkedFileOnlyWhileAScopeIsActive) {
    test::TempDir folder;
    if (!spillable(folder.path())) {
        GTEST_SKIP() << "the temporary folder's file system takes no unlinked files";
    }
    SpillVector<double> before(kMiB);
    EXPECT_FALSE(isSpilled(before.data()));
    {
        SpillScope scope(folder.path(), kMiB, 64 * kMiB);
        SpillVector<double> small(16);
        SpillVector<double> large(kMiB / 2);
        EXPECT_FALSE(isSpilled(small.data()));
        ASSERT_TRUE(isSpilled(large.data()));
        // Spilled memory reads as zero, as a fresh vector's does.
        EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](double v) { return v == 0.0; }));
        std::iota(large.begin(), large.end(), 0.0);
        // A copy made inside the scope is spilled too and holds equal contents.
        SpillVector<double> copy = large;
        EXPECT_TRUE(isSpilled(copy.data()));
        EXPECT_EQ(copy, large);
        // Nothing of it has a name in the folder.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
    SpillVector<double> after(kMiB);
    EXPECT_FALSE(isSpilled(after.data()));
}

TEST(Spill, TheWatcherKeepsResidentMemoryNearItsTargetAndTheDataIntact) {
    test::TempDir folder;
    if (!spillable(folder.path())) {
        GTEST_SKIP() << "the temporary folder's file system takes no unlinked files";
    }
    const std::uint64_t baseline = residentBytes();
    // 512 MiB of doubles, 67108864 elements, well above the 32 MiB over baseline the watcher aims
    // for.
    const std::size_t count = 512 * kMiB / sizeof(double);
    SpillScope scope(folder.path(), kMiB, baseline + 32 * kMiB);
    SpillVector<double> data(count);
    std::iota(data.begin(), data.end(), 0.0);
    // The watcher looks every few milliseconds; give it time to see the written pages.
    for (int wait = 0; wait < 200 && residentBytes() > baseline + 256 * kMiB; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(residentBytes(), baseline + 256 * kMiB);
    // The stride of 4099 elements samples pages across the whole buffer to show that data pushed
    // out comes back unchanged.
    for (std::size_t i = 0; i < count; i += 4099) {
        ASSERT_EQ(data[i], static_cast<double>(i));
    }
}

// A block the folder cannot take fails like memory that is not there, rather than going to the heap, which
// would take the process past its budget.
TEST(Spill, ABlockTheFolderCannotTakeIsAnAllocationFailure) {
    test::TempDir folder;
    if (!spillable(folder.path())) {
        GTEST_SKIP() << "the temporary folder's file system takes no unlinked files";
    }
    // A file-size limit makes the reservation of the block fail as a full disk would.
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
    // With SIGXFSZ ignored, going past the file-size limit makes the call fail instead of ending
    // the process.
    const auto keptSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = kept;
    // A 1 MiB soft limit cannot hold the 8 MiB block of kMiB doubles.
    small.rlim_cur = kMiB;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    {
        SpillScope scope(folder.path(), kMiB, 64 * kMiB);
        try {
            SpillVector<double> large(kMiB);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, keptSignal);
    EXPECT_TRUE(failed);
}

TEST(Spill, MemoryFileSystemsAndMissingFoldersTakeNoSpill) {
    // A missing folder and the memory-backed /dev/shm give no spill space.
    EXPECT_FALSE(spillSpace("/no/such/folder").has_value());
    if (std::filesystem::exists("/dev/shm")) {
        EXPECT_FALSE(spillSpace("/dev/shm").has_value());
    }
}

} // namespace
} // namespace aurelith
