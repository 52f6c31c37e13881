// Output files: no name until complete, never a replaced file, nothing left behind on any exit path.

#include "core/atomic_write.h"
#include "support/wav_builder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace aurelith {
namespace {

std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

ByteBuffer readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

bool isHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// A pid that no process has: a child that has been waited for.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Runs each test with unnamed files and with the hidden temporaries that stand in for them on file systems
// without unnamed files.
class OutputFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setNamedTemporaries(GetParam()); }
    void TearDown() override { setNamedTemporaries(false); }

    test::TempDir dir;
};

TEST_P(OutputFileTest, HasNoVisibleNameUntilPublishedAndNeverReplacesAFile) {
    const ByteBuffer bytes{1, 2, 3, 4, 5};
    test::writeFile(dir / "taken.wav", ByteBuffer{9});
    {
        OutputFile file;
        ASSERT_TRUE(file.create(dir.path()));
        EXPECT_EQ(file.unnamed(), !GetParam());
        ASSERT_TRUE(file.write(bytes));
        // While it is written the folder shows no new name but, at most, one hidden temporary.
        const std::vector<std::string> during = names(dir.path());
        EXPECT_EQ(std::count_if(during.begin(), during.end(), [](const auto& n) { return !isHidden(n); }), 1);
        EXPECT_LE(during.size(), 2u);

        EXPECT_EQ(file.publish(dir / "taken.wav"), AtomicWriteResult::exists);
        EXPECT_EQ(readAll(dir / "taken.wav"), ByteBuffer{9});
        EXPECT_EQ(file.publish(dir / "free.wav"), AtomicWriteResult::written);
        EXPECT_EQ(file.publish(dir / "again.wav"), AtomicWriteResult::failed);
    }
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"free.wav", "taken.wav"}));
    EXPECT_EQ(readAll(dir / "free.wav"), bytes);
}

TEST_P(OutputFileTest, AFileThatIsNeverPublishedLeavesNothing) {
    {
        OutputFile file;
        ASSERT_TRUE(file.create(dir.path()));
        ASSERT_TRUE(file.write(ByteBuffer(100000, 7)));
    }
    EXPECT_TRUE(names(dir.path()).empty());
    int systemError = 0;
    EXPECT_EQ(writeFileAtomically(dir / "missing" / "out.wav", ByteBuffer{1}, &systemError),
              AtomicWriteResult::failed);
    EXPECT_EQ(systemError, ENOENT);
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST_P(OutputFileTest, FilesAreCreatedUnderTheUmaskLikeEveryUnixTool) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        const mode_t previous = ::umask(mask);
        const std::filesystem::path path = dir / ("mask" + std::to_string(mask));
        const AtomicWriteResult result = writeFileAtomically(path, ByteBuffer{1});
        ::umask(previous);
        ASSERT_EQ(result, AtomicWriteResult::written);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hidden" : "Unnamed"; });

TEST(HiddenTemporaries, OnlyThoseOfRunsThatAreGoneAreSwept) {
    test::TempDir dir;
    setNamedTemporaries(true);
    // This process's own live temporary is locked and stays; a lost one of this pid is swept.
    OutputFile live;
    ASSERT_TRUE(live.create(dir.path()));
    // ".aurelith-write-<pid>-<host>-<random>": the live file gives this machine's mark.
    const std::vector<std::string> created = names(dir.path());
    ASSERT_EQ(created.size(), 1u);
    const std::string pid = std::to_string(::getpid());
    const std::string prefix = ".aurelith-write-" + pid + "-";
    ASSERT_EQ(created[0].rfind(prefix, 0), 0u) << created[0];
    const std::string host = created[0].substr(prefix.size(), 8);
    const std::string lost = prefix + host + "-0000beef";
    const std::string stale = ".aurelith-write-" + std::to_string(deadPid()) + "-" + host + "-0badf00d";
    // A file of a run that is alive (pid 1 always is); one of a run on another machine sharing the folder,
    // whose pid means nothing here; and files that are not a run's temporaries at all.
    const std::string living = ".aurelith-write-1-" + host + "-0badf00d";
    const std::string elsewhere = ".aurelith-write-" + std::to_string(deadPid()) + "-" +
                                  (host == "00000000" ? "11111111" : "00000000") + "-0badf00d";
    const std::string others[] = {".aurelith-write-AbC123", ".aurelith-write-" + pid, elsewhere, "take.wav"};
    for (const std::string& name : {lost, stale, living}) {
        test::writeFile(dir / name, ByteBuffer{1});
    }
    for (const std::string& name : others) {
        test::writeFile(dir / name, ByteBuffer{1});
    }
    const std::vector<std::string> before = names(dir.path());

    OutputFile next;
    ASSERT_TRUE(next.create(dir.path()));
    const std::vector<std::string> after = names(dir.path());
    setNamedTemporaries(false);

    EXPECT_EQ(std::count(after.begin(), after.end(), stale), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), lost), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), living), 1);
    for (const std::string& name : others) {
        EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name;
    }
    // Both live temporaries are there: the earlier one and the new one.
    EXPECT_EQ(after.size(), before.size() - 2 + 1);
}

TEST(HiddenTemporaries, AreRemovedWhenTheProcessIsAbandonedAndNoneCanBeMadeAfter) {
    test::TempDir dir;
    // Abandoning is for good, so it happens in a child process.
    const pid_t child = ::fork();
    if (child == 0) {
        setNamedTemporaries(true);
        OutputFile file;
        const bool created = file.create(dir.path()) && file.write(ByteBuffer(4096, 1));
        const bool wasThere = names(dir.path()).size() == 1;
        abandonUnpublishedFiles();
        OutputFile later;
        const bool refused = !later.create(dir.path()) && errno == ECANCELED;
        ::_exit(created && wasThere && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(names(dir.path()).empty());
}

} // namespace
} // namespace aurelith
