// aurelith-cli stopped at every phase of a conversion (SIGTERM, SIGHUP, a double Ctrl-C, SIGKILL), and
// several runs converting into one folder at once: the folder only ever holds whole outputs.

#include "formats/aiff_reader.h"
#include "formats/wav_reader.h"
#include "support/shell.h"
#include "support/wav_builder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <numbers>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here so the CliProcess constructor can copy the test's own environment into each
// spawned run.
extern char** environ;

namespace aurelith {
namespace {

using namespace std::chrono_literals;

// The sample rate of both source files and the rate used to turn seconds into frames.
constexpr std::uint32_t kRate = 44100;
// Long enough that reading, processing and encoding each take a good part of a second.
constexpr std::uint32_t kLongFrames = 120 * kRate;
// Two seconds, 88200 frames: short enough that the concurrent and follow-up runs finish quickly.
constexpr std::uint32_t kShortFrames = 2 * kRate;

// Builds a 16-bit stereo WAV of a 440 Hz tone at amplitude 8000, with the second channel shifted
// by one radian; each frame is 2 channels × 2 bytes, hence the reserve of frames × 4, e.g. 120 s
// gives 5292000 frames and 21168000 bytes.
ByteBuffer quietSine(std::uint32_t frames) {
    ByteBuffer data;
    data.reserve(static_cast<std::size_t>(frames) * 4);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < 2; ++c) {
            // Rounded to the nearest integer, then cast through int16 to uint16, so a negative
            // sample such as -8000 is written as its two's-complement bytes; 8000 stays well
            // inside the 16-bit range.
            test::putLE16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(
                                    8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * f / kRate + c)))));
        }
    }
    return test::WavBuilder().fmtPCM(2, kRate, 16).chunk("data", data).bytes();
}

// Goes by the exit status of the shell's command -v, which is 0 only when the name resolves to a
// runnable command.
bool hasTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// One aurelith-cli run in a folder of its own preferences and log, whose standard error the test reads.
class CliProcess {
public:
    // Spawns the CLI with standard input from /dev/null, standard output into a fresh file under
    // home, and standard error into a pipe the test reads; the XDG variables keep the run's
    // preferences and log inside home.
    CliProcess(const std::filesystem::path& home, const std::vector<std::string>& args,
               bool namedTemporaries) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // rfind at position 0 is a prefix test: any inherited AURELITH_NAMED_TEMPORARIES is
            // dropped, so only the namedTemporaries argument decides whether the run sees it.
            if (std::string_view(*e).rfind("AURELITH_NAMED_TEMPORARIES=", 0) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env.push_back("XDG_STATE_HOME=" + (home / "state").string());
        if (namedTemporaries) {
            env.emplace_back("AURELITH_NAMED_TEMPORARIES=1");
        }
        std::vector<std::string> argv{AURELITH_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        // Both ends are close-on-exec; dup2 onto descriptor 2 gives the child a copy without that
        // flag, so the child keeps the pipe only as its standard error.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // runs_ is shared by every CliProcess in the test binary, so runs sharing one home get
        // distinct files, e.g. out-1.txt, out-2.txt, and concurrent runs never truncate each
        // other's report.
        out_ = home / ("out-" + std::to_string(++runs_) + ".txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        // Builds the null-terminated char* array that posix_spawn expects, pointing into the
        // strings; argv and env must stay alive until the spawn call returns.
        const auto pointers = [](std::vector<std::string>& strings) {
            std::vector<char*> p;
            for (std::string& s : strings) {
                p.push_back(s.data());
            }
            p.push_back(nullptr);
            return p;
        };
        std::vector<char*> argp = pointers(argv);
        std::vector<char*> envp = pointers(env);
        // On failure pid_ is reset to -1 so the destructor sends no kill; err_ is still set below
        // and is closed by the destructor.
        if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        err_ = pipeFds[0];
    }

    // A run still going when the object dies, for instance after a failed ASSERT, is killed and
    // reaped so that no process or zombie outlives the test; wait() clears pid_, so finished runs
    // skip this.
    ~CliProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) {
            ::close(err_);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads standard error until a line holds one of texts; false when the run ends first.
    bool waitForLine(std::initializer_list<std::string_view> texts) {
        // from marks the end of the last line already scanned, so lines are not checked again
        // after more output arrives; a partial last line is checked only once its newline comes
        // in.
        for (std::size_t from = 0;;) {
            for (std::size_t end; (end = stderr_.find('\n', from)) != std::string::npos; from = end + 1) {
                const std::string_view line(stderr_.data() + from, end - from);
                for (std::string_view text : texts) {
                    if (line.find(text) != std::string_view::npos) {
                        return true;
                    }
                }
            }
            // A false result from readSome means standard error reached its end, i.e. the run
            // exited, or the run stayed silent for a minute.
            if (!readSome()) {
                return false;
            }
        }
    }

    void signal(int number) const { ::kill(pid_, number); }

    // Waits for the run to end and returns its wait status.
    int wait() {
        // Standard error is drained to its end before waitpid, so the child never blocks on a full
        // pipe and err() holds everything the run wrote.
        while (readSome()) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // Reads the standard-output report back through the shell's cat.
    std::string out() const { return test::shellOutput("cat '" + out_.string() + "'"); }
    const std::string& err() const { return stderr_; }

private:
    // Appends what standard error has; false at its end or after a minute without a word.
    bool readSome() {
        // Waits at most 60000 ms for data or hang-up on the read end.
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) {
            ADD_FAILURE() << "aurelith-cli said nothing for a minute:\n" << stderr_;
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(err_, chunk, sizeof chunk);
        // 0 is end of file, meaning every writer, i.e. the run, has closed the pipe; a read error
        // ends reading the same way.
        if (n <= 0) {
            return false;
        }
        stderr_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Counter shared by all instances for the whole test binary.
    static inline int runs_ = 0;
    pid_t pid_ = -1;
    int err_ = -1;
    std::filesystem::path out_;
    std::string stderr_;
};

// The error_code overload makes a missing folder yield an empty list instead of throwing, as when
// a stopped run never created its output folder.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        found.push_back(entry.path());
    }
    return found;
}

// The frames of a finished output, read back: our own readers for WAV and AIFF, the flac tool's test and
// its count for FLAC; 0 when the file is not whole.
std::uint64_t wholeFrames(const std::filesystem::path& path) {
    // For FLAC, flac -t decodes and verifies the whole file, and a non-zero exit counts as not
    // whole; the "0" prefix makes empty metaflac output parse as 0 rather than throw.
    if (path.extension() == ".flac") {
        if (std::system(("flac -t -s '" + path.string() + "' 2>/dev/null").c_str()) != 0) {
            return 0;
        }
        return std::stoull("0" + test::shellOutput("metaflac --show-total-samples '" + path.string() + "'"));
    }
    // Any extension other than .wav goes to the AIFF-C reader, which covers both the aiff and
    // aiffc outputs.
    AudioFile job(path.string(), false, false);
    if (path.extension() == ".wav") {
        AnalyseWAV(job, false);
    } else {
        AnalyseAIFC(job, false);
    }
    // The uint64 first operand keeps the product from overflowing 32 bits; a file is whole only
    // when the reader reports no error and the data holds exactly frames × channels × sample
    // bytes, e.g. 10 stereo 3-byte frames need 60 bytes.
    const std::uint64_t bytes = std::uint64_t{job.srcFrames} * job.srcChannels * job.srcSampleBytes;
    return job.error == 0 && job.srcAudioData.size() == bytes ? job.srcFrames : 0;
}

// Every name in folder is a whole output of frames; there is no hidden file. Returns the outputs.
std::vector<std::filesystem::path> expectOnlyWholeOutputs(const std::filesystem::path& folder,
                                                          std::uint64_t frames) {
    // A leading dot marks the hidden temporaries, such as .aurelith-write-…, so any such name
    // fails the first check.
    std::vector<std::filesystem::path> outputs = entries(folder);
    for (const auto& path : outputs) {
        EXPECT_NE(path.filename().string()[0], '.') << "left behind: " << path;
        EXPECT_EQ(wholeFrames(path), frames) << path;
    }
    return outputs;
}

// Hi-Res, on with the registered preferences, doubles the frames.
constexpr std::uint64_t kLongOutputFrames = 2 * std::uint64_t{kLongFrames};
// 2 × 88200 = 176400 frames expected in each short output.
constexpr std::uint64_t kShortOutputFrames = 2 * std::uint64_t{kShortFrames};

// Sources are written once for the whole suite and shared by every test, while dir is a fresh
// folder for each test.
class Interrupt : public ::testing::Test {
protected:
    // Allocated with new so the folder outlives each test; TearDownTestSuite deletes it.
    static void SetUpTestSuite() {
        sources_ = new test::TempDir;
        test::writeFile(*sources_ / "long.wav", quietSine(kLongFrames));
        test::writeFile(*sources_ / "short.wav", quietSine(kShortFrames));
    }
    static void TearDownTestSuite() {
        delete sources_;
        sources_ = nullptr;
    }
    // wholeFrames needs both flac and metaflac, so every test is skipped without them.
    void SetUp() override {
        if (!hasTool("flac") || !hasTool("metaflac")) {
            GTEST_SKIP() << "flac is not installed (scripts/install-deps.sh installs it)";
        }
    }

    static std::filesystem::path source(const char* name) { return *sources_ / name; }

    static inline test::TempDir* sources_ = nullptr;
    test::TempDir dir;
};

// The lines that show a phase has begun; the plain progress display may merge a short state into the next.
const std::initializer_list<std::string_view> kReading{"Reading file...",
                                                       "Converting to double precision..."};
// waitForLine matches a line holding any of these texts, so either message marks the phase.
const std::initializer_list<std::string_view> kProcessing{"Hi-Res upconversion...",
                                                          "Converting to 24-bit precision..."};
const std::initializer_list<std::string_view> kWriting{"Writing file..."};
const std::initializer_list<std::string_view> kEncoding{"Encoding file..."};

// The four ways a run is stopped in these tests.
enum class Stop { term, hangUp, doubleInterrupt, kill };

// Only used to label traces; the final return covers values outside the four enumerators.
const char* stopName(Stop stop) {
    switch (stop) {
    case Stop::term:
        return "SIGTERM";
    case Stop::hangUp:
        return "SIGHUP";
    case Stop::doubleInterrupt:
        return "SIGINT twice";
    case Stop::kill:
        return "SIGKILL";
    }
    return "";
}

// The double interrupt sends SIGINT, waits 2 ms, and sends it again, so the second signal arrives
// while the run is still busy.
void stopRun(CliProcess& run, Stop stop) {
    switch (stop) {
    case Stop::term:
        run.signal(SIGTERM);
        break;
    case Stop::hangUp:
        run.signal(SIGHUP);
        break;
    case Stop::doubleInterrupt:
        run.signal(SIGINT);
        std::this_thread::sleep_for(2ms);
        run.signal(SIGINT);
        break;
    case Stop::kill:
        run.signal(SIGKILL);
        break;
    }
}

// phase points at one of the kReading, kProcessing, kWriting or kEncoding lists, so the test can
// tell the writing phase by comparing addresses.
struct StopCase {
    const char* format;
    const std::initializer_list<std::string_view>* phase;
    const char* phaseName;
    Stop stop;
    bool namedTemporaries;
};

// Each case converts long.wav, waits for its phase line, stops the run, and checks that the output
// folder holds nothing partial or hidden.
TEST_F(Interrupt, AStoppedRunLeavesOnlyWholeOutputsAndNoHiddenFile) {
    const StopCase cases[] = {
        {"wav", &kReading, "reading", Stop::term, false},
        {"wav", &kProcessing, "processing", Stop::hangUp, false},
        {"wav", &kWriting, "writing", Stop::doubleInterrupt, false},
        {"wav", &kProcessing, "processing", Stop::kill, false},
        {"aiff", &kProcessing, "processing", Stop::term, false},
        {"aiff", &kReading, "reading", Stop::doubleInterrupt, false},
        {"aiff", &kWriting, "writing", Stop::hangUp, false},
        {"aiff", &kWriting, "writing", Stop::kill, false},
        {"flac", &kEncoding, "encoding", Stop::term, false},
        {"flac", &kEncoding, "encoding", Stop::hangUp, false},
        {"flac", &kEncoding, "encoding", Stop::doubleInterrupt, false},
        {"flac", &kEncoding, "encoding", Stop::kill, false},
        {"flac", &kReading, "reading", Stop::kill, false},
        // Where the file system has no unnamed files, the hidden temporary is removed on every exit path.
        {"wav", &kWriting, "writing", Stop::doubleInterrupt, true},
        {"flac", &kEncoding, "encoding", Stop::doubleInterrupt, true},
        {"flac", &kEncoding, "encoding", Stop::term, true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ", " + stopName(c.stop) + " while " + c.phaseName +
                     (c.namedTemporaries ? ", hidden temporaries" : ""));
        // &c - cases is the case's index, giving each case its own output folder, e.g. wav-0 or
        // flac-12.
        const std::filesystem::path out = dir / (std::string(c.format) + "-" + std::to_string(&c - cases));
        CliProcess run(dir.path(),
                       {"convert", "-f", c.format, "-o", out.string(), source("long.wav").string()},
                       c.namedTemporaries);
        // false when the run ends before the phase line appears; the signal is sent either way.
        const bool reached = run.waitForLine(*c.phase);
        stopRun(run, c.stop);
        const int status = run.wait();
        const std::vector<std::filesystem::path> outputs = expectOnlyWholeOutputs(out, kLongOutputFrames);
        // A killed run must report death by signal, unless it never reached the phase and may have
        // exited on its own first.
        if (c.stop == Stop::kill) {
            EXPECT_TRUE(WIFSIGNALED(status) || !reached) << run.err();
        }
        // Writing a WAV or AIFF image takes moments, and the run may have published its whole output by the
        // time the signal is read. Every other phase has seconds of work ahead, so the run is cancelled.
        if (c.phase == &kWriting && !outputs.empty()) {
            continue;
        }
        // Cases that reached here must have seen their phase and left no output at all.
        EXPECT_TRUE(reached) << run.err();
        EXPECT_TRUE(outputs.empty());
        // Every stop other than SIGKILL must end in a normal exit with status 1.
        if (c.stop != Stop::kill) {
            ASSERT_TRUE(WIFEXITED(status)) << run.err();
            EXPECT_EQ(WEXITSTATUS(status), 1) << run.err();
        }
        if (c.stop == Stop::term || c.stop == Stop::hangUp) {
            // After SIGTERM or SIGHUP the standard-output report must show the run's state as
            // Cancelled.
            EXPECT_NE(run.out().find("  State        Cancelled. \n"), std::string::npos) << run.out();
        }
    }
}

// A FLAC run with hidden temporaries is killed mid-encoding; a later WAV run into the same folder
// must clear the leftover and leave only its own output.
TEST_F(Interrupt, TheNextRunRemovesAHiddenTemporaryThatAKilledRunLeft) {
    const std::filesystem::path out = dir / "out";
    {
        CliProcess killed(dir.path(),
                          {"convert", "-f", "flac", "-o", out.string(), source("long.wav").string()}, true);
        ASSERT_TRUE(killed.waitForLine(kEncoding)) << killed.err();
        killed.signal(SIGKILL);
        killed.wait();
    }
    // SIGKILL gives no chance to clean up, so exactly one hidden temporary must remain.
    const std::vector<std::filesystem::path> left = entries(out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().string().rfind(".aurelith-write-", 0), 0u) << left[0];

    CliProcess next(dir.path(), {"convert", "-f", "wav", "-o", out.string(), source("short.wav").string()},
                    true);
    const int status = next.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << next.err();
    const std::vector<std::filesystem::path> now = entries(out);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].filename(), "short-no.wav");
}

// Starts 2, then 4, runs of the same short conversion into one folder for each format, then checks
// that each finishes under its own destination.
TEST_F(Interrupt, SimultaneousRunsIntoOneFolderAllCompleteUnderDistinctNames) {
    for (const char* format : {"wav", "aiff", "aiffc", "flac"}) {
        for (const int runs : {2, 4}) {
            SCOPED_TRACE(std::string(format) + " x" + std::to_string(runs));
            const std::filesystem::path out = dir / (std::string(format) + std::to_string(runs));
            std::vector<std::unique_ptr<CliProcess>> started;
            for (int i = 0; i < runs; ++i) {
                started.push_back(std::make_unique<CliProcess>(
                    dir.path(),
                    std::vector<std::string>{"convert", "-f", format, "-o", out.string(),
                                             source("short.wav").string()},
                    false));
            }
            std::set<std::string> destinations;
            for (const auto& run : started) {
                const int status = run->wait();
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0) << run->err();
                const std::string text = run->out();
                const std::size_t at = text.find("  Destination  ");
                ASSERT_NE(at, std::string::npos) << text;
                // 15 is the length of "  Destination  "; the text from there to the line end is
                // the path the run reports.
                destinations.insert(text.substr(at + 15, text.find('\n', at) - at - 15));
            }
            // Fewer distinct destinations than runs would mean two runs reported the same file.
            EXPECT_EQ(destinations.size(), static_cast<std::size_t>(runs));
            const std::vector<std::filesystem::path> outputs =
                expectOnlyWholeOutputs(out, kShortOutputFrames);
            EXPECT_EQ(outputs.size(), static_cast<std::size_t>(runs));
            for (const auto& path : outputs) {
                // Each listed file must match a reported destination exactly, including the folder
                // part of the path.
                EXPECT_EQ(destinations.count(path.string()), 1u) << path;
            }
        }
    }
}

// On a file system without unnamed files (vfat, as on USB drives) the hidden temporary stands in: a run
// stopped by SIGKILL leaves it, the next run removes it, and outputs still never replace a file.
TEST_F(Interrupt, OnVfatTheHiddenTemporaryIsRemovedByTheNextRun) {
    // A 64 MiB vfat image is loop-mounted at mountPoint, owned by the test's user; this needs
    // root, mkfs.vfat and loop devices.
    const std::filesystem::path image = dir / "vfat.img";
    const std::filesystem::path mountPoint = dir / "usb";
    std::filesystem::create_directories(mountPoint);
    const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.vfat '" + image.string() +
                             "' >/dev/null 2>&1 && mount -o loop,uid=" + std::to_string(::getuid()) + " '" +
                             image.string() + "' '" + mountPoint.string() + "' 2>/dev/null";
    // The skip comes before anything is mounted, so no unmount is needed on that path.
    if (::geteuid() != 0 || !hasTool("mkfs.vfat") || std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a vfat image here (needs root, dosfstools and loop devices with vfat); "
                        "the hidden temporaries are tested through AURELITH_NAMED_TEMPORARIES instead";
    }
    // Detaches the mount on every exit from the test, failed ASSERTs included; MNT_DETACH unmounts
    // even while files are still open.
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    {
        CliProcess killed(dir.path(),
                          {"convert", "-f", "flac", "-o", mountPoint.string(), source("long.wav").string()},
                          false);
        ASSERT_TRUE(killed.waitForLine(kEncoding)) << killed.err();
        killed.signal(SIGKILL);
        killed.wait();
    }
    // The killed FLAC run must leave exactly one entry behind.
    EXPECT_EQ(entries(mountPoint).size(), 1u);
    // Two runs of the same source into one folder must both succeed, ending with two whole
    // outputs, so the second never replaces the first.
    for (int i = 0; i < 2; ++i) {
        CliProcess next(dir.path(),
                        {"convert", "-f", "wav", "-o", mountPoint.string(), source("short.wav").string()},
                        false);
        const int status = next.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << next.err();
    }
    const std::vector<std::filesystem::path> outputs = expectOnlyWholeOutputs(mountPoint, kShortOutputFrames);
    EXPECT_EQ(outputs.size(), 2u);
}

} // namespace
} // namespace aurelith
