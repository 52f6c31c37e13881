// Audition of the Compare lanes: what the pull device hands the sink, and real playback through a
// PulseAudio daemon with a null sink, started by the test, so that no sound card is needed.

#include "gui/lane_player.h"
#include "support/wav_builder.h"

#include <QAudioFormat>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace aurelith {
namespace {

// A lane of frames frames whose every sample of channel c is values[c].
Lane constantLane(const char* title, std::vector<float> values, std::uint64_t frames) {
    Lane lane;
    lane.title = title;
    lane.channels = static_cast<std::uint32_t>(values.size());
    for (std::uint64_t f = 0; f < frames; ++f) {
        lane.audio.insert(lane.audio.end(), values.begin(), values.end());
    }
    return lane;
}

// Source stereo, Result mono, Removed stereo: each lane tells itself apart by its values.
ComparePair threeLanes(double rate, std::uint64_t frames) {
    ComparePair pair;
    pair.rate = rate;
    pair.lanes.push_back(constantLane("Source", {0.25f, -0.25f}, frames));
    pair.lanes.push_back(constantLane("Result", {0.5f}, frames));
    pair.lanes.push_back(constantLane("Removed", {1.5f, -1.5f}, frames));
    pair.hasRemoved = true;
    return pair;
}

template <class T> std::vector<T> readFrames(LaneSource& source, std::size_t frames) {
    std::vector<T> samples(frames * 2);
    const qint64 read =
        source.read(reinterpret_cast<char*>(samples.data()), static_cast<qint64>(samples.size() * sizeof(T)));
    samples.resize(static_cast<std::size_t>(std::max<qint64>(0, read)) / sizeof(T));
    return samples;
}

TEST(LaneSource, ALaneSwitchTakesEffectAtTheNextReadAndKeepsThePosition) {
    const ComparePair pair = threeLanes(48000.0, 100);
    LaneSource source(pair, QAudioFormat::Float);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    EXPECT_EQ(readFrames<float>(source, 2), (std::vector<float>{0.25f, -0.25f, 0.25f, -0.25f}));
    source.setLane(1);
    EXPECT_EQ(readFrames<float>(source, 2), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}))
        << "a mono lane sounds on both sides";
    EXPECT_EQ(source.frame(), 4u);
    EXPECT_EQ(source.frameAtOutput(3), 3u);

    // A move of the playhead shows in the record of where the output came from.
    source.setFrame(90);
    EXPECT_EQ(readFrames<float>(source, 20).size(), 20u) << "only the 10 frames left to the end";
    EXPECT_EQ(source.frameAtOutput(4), 90u);
    EXPECT_EQ(source.frameAtOutput(13), 99u);
    EXPECT_TRUE(source.atEnd());
    EXPECT_TRUE(readFrames<float>(source, 4).empty());
}

TEST(LaneSource, ALoopWrapsWithinOneReadAndSixteenBitSamplesClamp) {
    const ComparePair pair = threeLanes(44100.0, 100);
    LaneSource source(pair, QAudioFormat::Int16);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    source.setLane(2);
    source.setFrame(48);
    source.setLoop(FrameRange(40, 50));

    const std::vector<std::int16_t> samples = readFrames<std::int16_t>(source, 15);
    ASSERT_EQ(samples.size(), 30u) << "a loop never runs dry";
    EXPECT_EQ(samples[0], 32767) << "1.5 is clamped to full scale";
    EXPECT_EQ(samples[1], -32767);
    EXPECT_EQ(source.frame(), 43u) << "48 and 49, 40 to 49, then 40 to 42";
    EXPECT_EQ(source.frameAtOutput(1), 49u);
    EXPECT_EQ(source.frameAtOutput(2), 40u);
    EXPECT_FALSE(source.atEnd());
}

// A PulseAudio daemon of the test's own with a null sink, reached through its socket; Qt's audio on Linux
// talks to PulseAudio, so the sink plays as on a sound card, in real time.
class NullSinkPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<test::TempDir>();
        const std::filesystem::path socket = *folder / "native";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable :
             {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"}) {
            environment.insert(variable, QString::fromStdString(folder->path().string()));
        }
        daemon = std::make_unique<QProcess>();
        daemon->setProcessEnvironment(environment);
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon->setStandardOutputFile(QProcess::nullDevice());
        daemon->start("pulseaudio",
                      {"--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                       "--log-level=error", "--load=module-null-sink sink_name=aurelith_test",
                       QString::fromStdString("--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                              socket.string())});
        const auto ready = [&] {
            return std::filesystem::exists(socket) || daemon->state() == QProcess::NotRunning;
        };
        if (!daemon->waitForStarted(5000) || !QTest::qWaitFor(ready, 10000) ||
            !std::filesystem::exists(socket)) {
            skipReason = "no PulseAudio daemon could be started here (is the pulseaudio package installed?)";
            return;
        }
        // Set before the first use of Qt's audio in this process, which connects once.
        qputenv("PULSE_SERVER", QByteArray("unix:") + socket.c_str());
    }

    static void TearDownTestSuite() {
        if (daemon && daemon->state() != QProcess::NotRunning) {
            daemon->terminate();
            if (!daemon->waitForFinished(5000)) {
                daemon->kill();
                daemon->waitForFinished(5000);
            }
        }
        daemon.reset();
        folder.reset();
    }

    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
    }

    static double seconds(std::uint64_t frames) { return static_cast<double>(frames) / kRate; }

    static constexpr double kRate = 48000.0;
    static inline std::unique_ptr<test::TempDir> folder;
    static inline std::unique_ptr<QProcess> daemon;
    static inline std::string skipReason;
};

TEST_F(NullSinkPlayback, SwitchingLanesWhilePlayingKeepsThePositionAndTheEndStopsPlaying) {
    const ComparePair pair = threeLanes(kRate, static_cast<std::uint64_t>(kRate * 1.2));
    LanePlayer player(pair);
    ASSERT_EQ(player.unavailableReason(), "") << "the null sink is the default output device";
    std::vector<bool> changes;
    QObject::connect(&player, &LanePlayer::playingChanged, [&](bool playing) { changes.push_back(playing); });

    player.setPosition(static_cast<std::uint64_t>(kRate * 0.1));
    player.play();
    ASSERT_TRUE(player.isPlaying());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seconds(player.position()) >= 0.6; }, 10000))
        << "the playhead follows what the device has played: " << seconds(player.position()) << " s";

    const double before = seconds(player.position());
    player.setLane(2);
    const double after = seconds(player.position());
    EXPECT_LT(std::abs(after - before), 0.05);
    // Once the sink has played what it held of the old lane, the new one goes on from there, never back.
    std::uint64_t last = player.position();
    bool backwards = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::uint64_t now = player.position();
            backwards = backwards || now < last;
            last = now;
            return seconds(now) >= after + 0.2;
        },
        10000))
        << "playing goes on in the other lane";
    EXPECT_FALSE(backwards);
    EXPECT_TRUE(player.isPlaying());

    player.pause();
    const std::uint64_t paused = player.position();
    QTest::qWait(150);
    EXPECT_EQ(player.position(), paused);

    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000)) << "the lanes end";
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(player.position(), static_cast<std::uint64_t>(kRate * 0.1)) << "back where playing started";
}

} // namespace
} // namespace aurelith
