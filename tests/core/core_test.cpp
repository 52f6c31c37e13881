/*
 * Tests the core utilities one at a time: writing a new file without ever replacing one, the log
 * file's line format, syslog priority and size-limited rotation, the internal fault reporter, the
 * random sources, MD5 over messages fed whole or in pieces, the parallel runner and the version
 * check. Tests that write a log point it at a file in a fresh temporary folder and detach it with
 * setLogFile({}) before reading it back. The TempDir and LogCapture helpers from the test support
 * code give each test its own folder and a record of the logged lines.
 */
#include "core/atomic_write.h"
#include "core/internal_fault.h"
#include "core/log.h"
#include "core/md5.h"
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
#include <regex>
#include <string>
#include <string_view>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace aurelith {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty buffer, so a
// comparison against expected bytes fails rather than throwing.
ByteBuffer readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteBuffer(std::istreambuf_iterator<char>(in), {});
}

TEST(AtomicWrite, WritesANewFileAndNeverReplacesOne) {
    test::TempDir dir;
    const ByteBuffer first{1, 2, 3};
    const ByteBuffer second{9, 9};
    // The first write creates the file and reports written, and the second, with other bytes,
    // reports exists and leaves the first bytes in place.
    EXPECT_EQ(writeFileAtomically(dir / "out.wav", first), AtomicWriteResult::written);
    EXPECT_EQ(readAll(dir / "out.wav"), first);
    EXPECT_EQ(writeFileAtomically(dir / "out.wav", second), AtomicWriteResult::exists);
    EXPECT_EQ(readAll(dir / "out.wav"), first);
    // Neither attempt leaves a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A write into a folder that does not exist fails, hands back the system error through the
// optional out parameter, and creates no folder.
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
    // A symlink to a missing target still counts as a taken name, and the write does not follow
    // the link to create its target.
    EXPECT_EQ(writeFileAtomically(dir / "link.wav", ByteBuffer{1}), AtomicWriteResult::exists);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

std::string readText(const std::filesystem::path& path) {
    const ByteBuffer bytes = readAll(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Log, TheFileGetsEachLineBehindItsTimeAndProcessObserversGetItUnchanged) {
    test::TempDir dir;
    test::LogCapture capture;
    // The state folder is not made by the test, so setting the log file or logging to it has to
    // create it.
    setLogFile(dir / "state" / "aurelith.log");
    logFormat("<Info>  Frame rate = %.1f", 44100.0);
    logLine("<ERROR> Cannot open file");
    setLogFile({});
    // Observers get the line exactly as logged, with no time or process in front.
    EXPECT_TRUE(capture.contains("<Info>  Frame rate = 44100.0"));
    // "2024-03-05 14:07:09.031 [4711] " in front of the line as it was logged.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)" + std::to_string(getpid()) +
                          R"(\] )");
    const std::string text = readText(dir / "state" / "aurelith.log");
    std::smatch first;
    ASSERT_TRUE(std::regex_search(text, first, line)) << text;
    // The time and process id are at the very start of the file, and the first logged line follows
    // right after them.
    EXPECT_EQ(first.position(), 0);
    EXPECT_EQ(
        text.substr(static_cast<std::size_t>(first.length())).rfind("<Info>  Frame rate = 44100.0\n", 0), 0u)
        << text;
    EXPECT_TRUE(text.ends_with("] <ERROR> Cannot open file\n")) << text;
}

// Only a tag at the very start of the line sets the priority: a line with no tag, or with a tag
// after a leading space, logs at info.
TEST(Log, SyslogPriorityFollowsThePrefix) {
    const struct {
        const char* line;
        int priority;
    } cases[] = {
        {"<ERROR> Memory allocation", LOG_ERR},
        {"<WARNING> Clip threshold abc is not a valid number, so reverting to previous value", LOG_WARNING},
        {"<Info> Reading user defaults...", LOG_INFO},
        {"<Info>  state: FLAC__STREAM_ENCODER_UNINITIALIZED", LOG_INFO},
        {"a line without a prefix", LOG_INFO},
        {" <ERROR> not at the start", LOG_INFO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(syslogPriority(c.line), c.priority) << c.line;
    }
}

TEST(Log, AFullFileIsMovedAsideOnceAndBegunAnew) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "aurelith.log";
    const std::filesystem::path older = dir / "aurelith.log.1";
    const std::string filler(60, 'x');
    // Each line takes about 105 bytes with its time and process: five fit in 600, six do not.
    setLogFile(file, 600);
    for (int i = 0; i < 5; ++i) {
        logLine("<Info> first " + filler);
    }
    EXPECT_FALSE(std::filesystem::exists(older));
    // The second batch starts a new file after the first is moved to the .1 name, and the third
    // batch moves the second batch over that name, so the first lines are lost.
    for (int i = 0; i < 5; ++i) {
        logLine("<Info> second " + filler);
    }
    for (int i = 0; i < 5; ++i) {
        logLine("<Info> third " + filler);
    }
    setLogFile({});
    // The limit holds for both files, and only one older file is kept: the first lines are gone.
    EXPECT_LE(std::filesystem::file_size(file), 600u);
    EXPECT_LE(std::filesystem::file_size(older), 600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "aurelith.log.2"));
    const std::string current = readText(file);
    const std::string previous = readText(older);
    EXPECT_EQ(previous.find("first"), std::string::npos) << previous;
    EXPECT_NE(previous.find("second"), std::string::npos) << previous;
    EXPECT_NE(current.find("third"), std::string::npos) << current;
    EXPECT_EQ(current.find("second"), std::string::npos) << current;

    // A file another process has already moved aside is not moved again over the older one: the lines go
    // on into the newer file under the name.
    setLogFile(file, 600);
    // Simulates another process rotating: the name now points at a new 10-byte file while the
    // logger is still set to the path.
    std::filesystem::rename(file, dir / "moved-by-another");
    test::writeFile(file, ByteBuffer(10, 'y'));
    const std::string previousBefore = readText(older);
    logLine("<Info> fourth " + filler);
    setLogFile({});
    EXPECT_EQ(readText(older), previousBefore);
    EXPECT_EQ(readText(dir / "moved-by-another").find("fourth"), std::string::npos);
    EXPECT_NE(readText(file).find("fourth"), std::string::npos);
}

TEST(Log, DefaultFileFollowsTheXdgStateHome) {
    // The last argument 1 overwrites any value already set; the variable is removed afterwards so
    // later tests see the environment unchanged.
    setenv("XDG_STATE_HOME", "/var/tmp/state-home", 1);
    EXPECT_EQ(defaultLogFilePath(), "/var/tmp/state-home/aurelith/aurelith.log");
    unsetenv("XDG_STATE_HOME");
}

TEST(InternalFault, LogsAndSetsTheUnknownErrorBitOnly) {
    test::LogCapture capture;
    // The value starts with another bit set; the report must OR in bit 0 and keep that bit, giving
    // 0x21.
    std::atomic<std::int32_t> error{0x20};
    reportInternalFault(error, "Unexpected enhancement number in %s", "StereoEnhancement");
    EXPECT_EQ(error, 0x21);
    EXPECT_TRUE(capture.contains("<ERROR> Unexpected enhancement number in StereoEnhancement"));
}

TEST(RandomSource, SequenceRepeatsAndSystemSourceVaries) {
    // The sequence source repeats its list: 5, 7, 5, and fill goes on from where next stopped,
    // giving 7, 5, 7.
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
    // Nine equal 32-bit draws from a varying source are very unlikely, so up to eight more draws
    // must include one that differs from the first.
    for (int i = 0; i < 8 && !varied; ++i) {
        varied = system.next() != a;
    }
    EXPECT_TRUE(varied);
}

TEST(Md5, GivesTheReferenceDigestsHoweverTheMessageIsCut) {
    struct Case {
        std::string_view message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Two lowercase hex digits per byte, the high nibble first, for comparing with the digest
    // strings.
    const auto hex = [](const std::array<std::uint8_t, 16>& digest) {
        std::string text;
        for (const std::uint8_t byte : digest) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.message.data());
        // Whole, then in pieces of every size up to a block and a half, which crosses each boundary case.
        Md5 whole;
        whole.update({bytes, c.message.size()});
        EXPECT_EQ(hex(whole.finish()), c.digest);
        // Pieces of 1 to 96 bytes, one and a half 64-byte blocks, capped at the message length;
        // the empty message is only fed whole.
        for (std::size_t piece = 1; piece <= 96 && piece <= c.message.size(); ++piece) {
            Md5 cut;
            for (std::size_t at = 0; at < c.message.size(); at += piece) {
                // The last piece takes what is left: an 80-byte message cut in 30s is fed as 30,
                // 30 and 20 bytes.
                cut.update({bytes + at, std::min(piece, c.message.size() - at)});
            }
            EXPECT_EQ(hex(cut.finish()), c.digest) << "pieces of " << piece;
        }
    }
}

TEST(Parallel, RunsEveryPartOnceAndWaitsForAll) {
    EXPECT_GE(parallelParts(), 1u);
    // With zero parts the callback must never run; with five, each index from 0 to 4 must run
    // exactly once before runParallel returns.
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
    // The short version string must parse as three dot-separated numbers.
    ASSERT_EQ(std::sscanf(kShortVersionString, "%u.%u.%u", &major, &minor, &patch), 3);
    // Passes only above 2.0.13: 2.0.14, 2.1.0 and 3.0.0 pass, 2.0.13 and 1.9.99 fail.
    EXPECT_TRUE(major > 2 || (major == 2 && (minor > 0 || patch > 13)));
}

} // namespace
} // namespace aurelith
