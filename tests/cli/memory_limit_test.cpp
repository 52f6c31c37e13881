// Conversions inside a memory control group far smaller than their whole-file buffers, as on a shared
// machine or in a container: they spill instead of being killed, and refuse at once a limit too small.

#include "command_line.h"
#include "support/wav_builder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace aurelith {
namespace {

using test::readText;

// A memory control group of its own, removed again when the test ends.
class MemoryGroup {
public:
    explicit MemoryGroup(std::uint64_t limitBytes) {
        const std::string name = "aurelith-test-" + std::to_string(::getpid());
        const std::filesystem::path v2 = "/sys/fs/cgroup";
        const std::filesystem::path v1 = "/sys/fs/cgroup/memory";
        std::string limitFile;
        if (std::filesystem::exists(v2 / "cgroup.controllers") &&
            readText(v2 / "cgroup.subtree_control").find("memory") != std::string::npos) {
            path_ = v2 / name;
            limitFile = "memory.max";
        } else if (std::filesystem::exists(v1 / "memory.limit_in_bytes")) {
            path_ = v1 / name;
            limitFile = "memory.limit_in_bytes";
        } else {
            return;
        }
        std::error_code ec;
        if (!std::filesystem::create_directory(path_, ec)) {
            path_.clear();
            return;
        }
        std::ofstream(path_ / limitFile) << limitBytes;
    }
    ~MemoryGroup() {
        if (!path_.empty()) {
            std::filesystem::remove(path_);
        }
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    bool usable() const { return !path_.empty(); }
    // A shell prefix that moves itself into the group and then runs the command that follows.
    std::string launcher() const {
        return "sh -c 'echo $$ > \"" + (path_ / "cgroup.procs").string() + "\" && exec \"$0\" \"$@\"'";
    }

private:
    std::filesystem::path path_;
};

// The samples of a WAV file (its tags carry the time of the conversion).
std::string dataChunk(const std::string& wav) {
    const std::size_t at = wav.find("data");
    if (at == std::string::npos || at + 8 > wav.size()) {
        return {};
    }
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) {
        size = size << 8 | static_cast<unsigned char>(wav[at + 4 + static_cast<std::size_t>(i)]);
    }
    return wav.substr(at + 8, size);
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class MemoryLimit : public test::CommandLine {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "making a memory control group needs root";
        }
        // Three minutes of the 44.1 kHz needle drop: its doubled buffers need about 900 MB.
        ASSERT_EQ(run("demo --seconds 180 .").exitStatus, 0);
    }
};

TEST_F(MemoryLimit, AConversionFarLargerThanItsGroupSpillsAndWritesWhatItWritesWithoutOne) {
    const std::string convert = "convert -f wav --set DitherType=2 -o ";
    ASSERT_EQ(run(convert + "free needle-drop.wav").exitStatus, 0);
    MemoryGroup group(320 * kMiB);
    if (!group.usable()) {
        GTEST_SKIP() << "no memory control group can be made here";
    }
    const test::CliRun capped = run(convert + "capped needle-drop.wav", group.launcher());
    ASSERT_EQ(capped.exitStatus, 0) << capped.out << capped.err;
    EXPECT_NE(readText(dir / "state/aurelith/aurelith.log").find("beyond the budget of 320 MB"),
              std::string::npos);
    const std::string written = dataChunk(readText(dir / "capped/needle-drop-no.wav"));
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(written == dataChunk(readText(dir / "free/needle-drop-no.wav")));
}

TEST_F(MemoryLimit, AGroupBelowWhatAConversionNeedsFailsItBeforeAnyWork) {
    MemoryGroup group(200 * kMiB);
    if (!group.usable()) {
        GTEST_SKIP() << "no memory control group can be made here";
    }
    const test::CliRun result = run("convert -f wav -o out needle-drop.wav", group.launcher());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(
        result.out.find("Memory allocation error. The memory limit of this process is 200 MB, below the "
                        "256 MB a conversion needs."),
        std::string::npos)
        << result.out << result.err;
    EXPECT_TRUE(!std::filesystem::exists(dir / "out") || std::filesystem::is_empty(dir / "out"));
}

} // namespace
} // namespace aurelith
