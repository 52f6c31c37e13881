#include "core/atomic_write.h"
#include "core/internal_fault.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/random_source.h"
#include "core/version.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace aurelith {
namespace {

ByteBuffer readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

TEST(AtomicWrite, WritesANewFileAndNeverReplacesOne) {
    test::TempDir dir;
    const ByteBuffer first{1, 2, 3};
    const ByteBuffer second{9, 9};
    EXPECT_EQ(writeFileAtomically(dir / "out.wav", first), AtomicWriteResult::written);
    EXPECT_EQ(readAll(dir / "out.wav"), first);
    EXPECT_EQ(writeFileAtomically(dir / "out.wav", second), AtomicWriteResult::exists);
    EXPECT_EQ(readAll(dir / "out.wav"), first);
    // Neither attempt leaves a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, FailsCleanlyWhenTheFolderIsMissing) {
    test::TempDir dir;
    int systemError = 0;
    EXPECT_EQ(writeFileAtomically(dir / "missing" / "out.wav", ByteBuffer{1}, &systemError),
              AtomicWriteResult::failed);
    EXPECT_EQ(systemError, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(AtomicWrite, TreatsADanglingLinkAsAnExistingName) {
    test::TempDir dir;
    std::filesystem::create_symlink(dir / "nowhere", dir / "link.wav");
    EXPECT_EQ(writeFileAtomically(dir / "link.wav", ByteBuffer{1}), AtomicWriteResult::exists);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(Log, ObserversAndTheFileSinkSeeTheLineUnchanged) {
    test::TempDir dir;
    test::LogCapture capture;
    setLogFile(dir / "state" / "aurelith.log");
    logFormat("<Info>  Frame rate = %.1f", 44100.0);
    setLogFile({});
    EXPECT_TRUE(capture.contains("<Info>  Frame rate = 44100.0"));
    const ByteBuffer file = readAll(dir / "state" / "aurelith.log");
    EXPECT_EQ(std::string(file.begin(), file.end()), "<Info>  Frame rate = 44100.0\n");
}

TEST(Log, DefaultFileFollowsTheXdgStateHome) {
    setenv("XDG_STATE_HOME", "/var/tmp/state-home", 1);
    EXPECT_EQ(defaultLogFilePath(), "/var/tmp/state-home/aurelith/aurelith.log");
    unsetenv("XDG_STATE_HOME");
}

TEST(InternalFault, LogsAndSetsTheUnknownErrorBitOnly) {
    test::LogCapture capture;
    std::atomic<std::int32_t> error{0x20};
    reportInternalFault(error, "Unexpected enhancement number in %s", "StereoEnhancement");
    EXPECT_EQ(error, 0x21);
    EXPECT_TRUE(capture.contains("<ERROR> Unexpected enhancement number in StereoEnhancement"));
}

TEST(RandomSource, SequenceRepeatsAndSystemSourceVaries) {
    SequenceRandomSource sequence({5, 7});
    EXPECT_EQ(sequence.next(), 5u);
    EXPECT_EQ(sequence.next(), 7u);
    EXPECT_EQ(sequence.next(), 5u);
    std::array<std::uint32_t, 3> drawn{};
    sequence.fill(drawn);
    EXPECT_EQ(drawn, (std::array<std::uint32_t, 3>{7, 5, 7}));
    RandomSource& system = systemRandomSource();
    const std::uint32_t a = system.next();
    bool varied = false;
    for (int i = 0; i < 8 && !varied; ++i) {
        varied = system.next() != a;
    }
    EXPECT_TRUE(varied);
}

TEST(Parallel, RunsEveryPartOnceAndWaitsForAll) {
    EXPECT_GE(parallelParts(), 1u);
    for (unsigned parts : {0u, 1u, 2u, 5u}) {
        std::vector<std::atomic<int>> runs(parts);
        runParallel(parts, [&runs](unsigned part) { runs[part].fetch_add(1); });
        for (const std::atomic<int>& count : runs) {
            EXPECT_EQ(count.load(), 1) << parts << " parts";
        }
    }
}

TEST(Version, IsNewEnoughForTheWideMetadataFields) {
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(kShortVersionString, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_TRUE(major > 2 || (major == 2 && (minor > 0 || patch > 13)));
}

} // namespace
} // namespace aurelith
