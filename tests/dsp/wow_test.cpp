#include "dsp/phono/wow.h"

#include "cli/demo.h"
#include "dsp/sample_conversion.h"
#include "formats/wav_reader.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/signals.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace aurelith {
namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = std::numbers::pi;
// Frames between two crossings of the detection signal at 33 1/3 rpm: half a revolution.
constexpr double kHalfRevolution33 = kRate * 60.0 / 66.66666666666667;

// A needle drop of a steady 3150 Hz tone on a record that turns once every revolution seconds and runs
// fast and slow by depth once per turn. The surface noise, mostly common to both groove walls, leans 10 %
// towards the right wall while the record runs fast: the signature the detection traces.
std::vector<double> needleDrop(double seconds, double revolution, double depth = 0.005) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<double> stereo(2 * frames);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-600.0, 600.0);
    double phase = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double swing = std::sin(2.0 * kPi * static_cast<double>(n) / (revolution * kRate));
        const double tone = 8000.0 * std::sin(phase);
        phase = std::fmod(phase + 2.0 * kPi * 3150.0 * (1.0 + depth * swing) / kRate, 2.0 * kPi);
        const double surface = noise(random);
        stereo[2 * n] = tone + (1.0 - 0.1 * swing) * (surface + 0.1 * noise(random));
        stereo[2 * n + 1] = tone + (1.0 + 0.1 * swing) * (surface + 0.1 * noise(random));
    }
    return stereo;
}

// The largest relative deviation from 3150 Hz of the left channel between the two times (in seconds), its
// frequency taken from the rising zero crossings over windows of 50 ms (five blocks of the correction).
double peakDeviation(const std::vector<double>& stereo, double firstSecond, double lastSecond) {
    std::vector<double> crossings;
    const auto last = static_cast<std::size_t>(lastSecond * kRate);
    for (auto n = static_cast<std::size_t>(firstSecond * kRate) + 1; n < last; ++n) {
        const double a = stereo[2 * (n - 1)];
        const double b = stereo[2 * n];
        if (a < 0.0 && b >= 0.0) {
            crossings.push_back(static_cast<double>(n - 1) + a / (a - b));
        }
    }
    double peak = 0.0;
    std::size_t start = 0;
    for (std::size_t k = 1; k < crossings.size(); ++k) {
        if (crossings[k] - crossings[start] >= 0.05 * kRate) {
            const double frequency =
                static_cast<double>(k - start) / (crossings[k] - crossings[start]) * kRate;
            peak = std::max(peak, std::fabs(frequency / 3150.0 - 1.0));
            start = k;
        }
    }
    return peak;
}

std::unique_ptr<AudioFile> wowJob(std::size_t frames, std::int32_t speed, double sway, double startDiameter,
                                  double stopDiameter) {
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false);
    job->dstFrameRate = kRate;
    job->dstFrames = static_cast<std::uint32_t>(frames);
    job->useWowCorrection = true;
    job->rotationalSpeedWow = speed;
    job->tonearmSwayWow = sway;
    job->startDiameterWow = startDiameter;
    job->stopDiameterWow = stopDiameter;
    return job;
}

// ---- The whole stage on needle drops ----

TEST(WowCorrection, LocksOnTheRevolutionItIsSetToAndAtLeastHalvesTheWow) {
    // An off-centre 12-inch record: 0.5 % is a sway of 1.5 mm at a diameter of 300 mm.
    struct Case {
        double revolution;
        std::int32_t speed;
        double seconds;
    };
    // 12 and 30 seconds end on a short last window whose crossings the window before has placed.
    for (const Case c :
         {Case{1.8, 1, 16.0}, Case{1.8, 1, 12.0}, Case{1.8, 1, 30.0}, Case{60.0 / 78.0, 3, 10.0}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.seconds);
        auto stereo = needleDrop(c.seconds, c.revolution);
        const auto original = stereo;
        auto job = wowJob(stereo.size() / 2, c.speed, 1.5, 300.0, 300.0);
        test::LogCapture log;
        WowCorrection(*job, stereo);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(job->warning, 0);
        EXPECT_EQ(log.countStartingWith("<Info>  Extra frames to add for wow correction = "), 1u);
        // The filters of the detection settle over the first and last seconds.
        const double before = peakDeviation(original, 2.0, c.seconds - 2.0);
        const double after = peakDeviation(stereo, 2.0, c.seconds - 2.0);
        EXPECT_NEAR(before, 0.005, 0.0003);
        EXPECT_LT(after, 0.5 * before);
    }
}

TEST(WowCorrection, A78RpmRecordAnalysedAt33FailsAndKeepsItsAudio) {
    auto stereo = needleDrop(10.0, 60.0 / 78.0);
    const auto original = stereo;
    auto job = wowJob(stereo.size() / 2, 1, 1.5, 300.0, 300.0);
    test::LogCapture log;
    WowCorrection(*job, stereo);
    EXPECT_TRUE(log.contains("<WARNING> Cannot detect any Wow! to correct in ControlSinWaveFit"));
    EXPECT_EQ(job->warning, kWarningWowNotDetected);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(stereo, original);
}

TEST(WowCorrection, WithoutSwayTheLockedTrackComesOutAsItWent) {
    auto stereo = needleDrop(16.0, 1.8);
    const auto original = stereo;
    auto job = wowJob(stereo.size() / 2, 1, 0.0, 300.0, 120.0);
    WowCorrection(*job, stereo);
    EXPECT_EQ(job->warning, 0);
    EXPECT_EQ(stereo, original);
}

TEST(WowCorrection, RefusesSettingsThatCouldDropMoreFramesThanABlockHas) {
    struct Case {
        std::int32_t speed;
        double sway;
        double startDiameter;
        double stopDiameter;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case c :
         {Case{1, 1.0, 0.0, 0.0}, Case{1, 1.0, 1.0, 1.0}, Case{1, 1.0, 300.0, -5.0}, Case{1, 2.0, 300.0, 1.0},
          Case{1, -301.0, 300.0, 300.0}, Case{1, 1.0, nan, 120.0},
          Case{1, 1.0, std::numeric_limits<double>::infinity(), 120.0}, Case{4, 1.0, 300.0, 120.0}}) {
        SCOPED_TRACE(testing::Message()
                     << c.speed << " " << c.sway << " " << c.startDiameter << " " << c.stopDiameter);
        auto stereo = needleDrop(1.0, 1.8);
        const auto original = stereo;
        auto job = wowJob(stereo.size() / 2, c.speed, c.sway, c.startDiameter, c.stopDiameter);
        test::LogCapture log;
        WowCorrection(*job, stereo);
        EXPECT_EQ(log.countStartingWith("<WARNING> Wow! settings out of range (rotational speed "), 1u);
        EXPECT_EQ(job->warning, kWarningWowSettingsOutOfRange);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(stereo, original);
    }
}

TEST(WowCorrection, MemoryThatCannotBeHadLeavesTheAudioWithTheMemoryError) {
    // A locked needle drop reaches every allocation of the stage: detection, lock and the meter.
    const auto original = needleDrop(12.0, 1.8);
    for (std::int64_t allowed = 0;; ++allowed) {
        SCOPED_TRACE(testing::Message() << "allocation " << allowed << " fails");
        auto stereo = original;
        auto job = wowJob(stereo.size() / 2, 1, 1.5, 300.0, 300.0);
        allocationsBeforeFailure = allowed;
        WowCorrection(*job, stereo);
        const bool failed = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        if (!failed) {
            EXPECT_EQ(job->error, 0);
            EXPECT_NE(stereo, original);
            break;
        }
        EXPECT_EQ(job->error, kErrorMemoryAllocation);
        EXPECT_EQ(stereo, original);
    }
}

TEST(WowCorrection, AShortBufferOrAnUnknownRateIsAnInternalFault) {
    std::vector<double> stereo(2 * 1000, 1.0);
    auto shortBuffer = wowJob(1001, 1, 1.0, 300.0, 300.0);
    WowCorrection(*shortBuffer, stereo);
    EXPECT_EQ(shortBuffer->error, kErrorUnknown);

    auto oddRate = wowJob(1000, 1, 1.0, 300.0, 300.0);
    oddRate->dstFrameRate = 22050.0;
    WowCorrection(*oddRate, stereo);
    EXPECT_EQ(oddRate->error, kErrorUnknown);
    EXPECT_EQ(stereo, std::vector<double>(2 * 1000, 1.0));
}

// ---- The guard: a correction that does not lower the speed modulation is not applied ----

// A record at rate: a pilot tone, fast and slow by depth once per 33 1/3 revolution, under notes that lean
// alternately to the left and the right every beat seconds, each with a hi-hat of noise on its side, over
// surface noise common to both walls. A beat near half a revolution swings the channels' noise once per
// revolution, which the detection can mistake for wow.
struct Record {
    unsigned seed;
    double pilot;
    double beat;
    double lean;
};

std::vector<double> pilotRecord(const Record& r, double rate, double seconds, double depth = 0.0) {
    constexpr std::array<double, 5> kScale{220.0, 247.5, 275.0, 330.0, 366.7};
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto beatFrames = static_cast<std::size_t>(r.beat * rate);
    std::vector<double> stereo(2 * frames);
    std::mt19937 random(r.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double pitch = 0.0;
    double pilotPhase = 0.0;
    bool left = false;
    for (std::size_t n = 0; n < frames; ++n) {
        if (n % beatFrames == 0) {
            pitch = kScale[random() % kScale.size()] * static_cast<double>(1 + random() % 2);
            left = !left;
        }
        const double t = static_cast<double>(n % beatFrames) / rate;
        // Eight harmonics falling as 1/h, each from the one below by the angle-sum rule.
        const double angle = 2.0 * kPi * pitch * t;
        const double sin1 = std::sin(angle);
        const double cos1 = std::cos(angle);
        double sinH = sin1;
        double cosH = cos1;
        double note = sin1;
        for (int h = 2; h <= 8; ++h) {
            const double next = sinH * cos1 + cosH * sin1;
            cosH = cosH * cos1 - sinH * sin1;
            sinH = next;
            note += sinH / h;
        }
        note *= 3000.0 * std::exp(-t / 0.3);
        const double hat = 2000.0 * std::exp(-t / 0.05) * unit(random);
        const double surface = 300.0 * unit(random);
        const double swing = std::sin(2.0 * kPi * static_cast<double>(n) / (1.8 * rate));
        const double pilot = 2000.0 * std::sin(pilotPhase);
        pilotPhase = std::fmod(pilotPhase + 2.0 * kPi * r.pilot * (1.0 + depth * swing) / rate, 2.0 * kPi);
        const double toLeft = left ? 1.0 + r.lean : 1.0 - r.lean;
        stereo[2 * n] = pilot + toLeft * (note + hat) + surface + 30.0 * unit(random);
        stereo[2 * n + 1] = pilot + (2.0 - toLeft) * (note + hat) + surface + 30.0 * unit(random);
    }
    return stereo;
}

// The meter's figure for a track at rate, smoothed over an eighth of a 33 1/3 revolution.
double speedModulation(std::span<const double> stereo, double rate) {
    const std::uint64_t frames = stereo.size() / 2;
    std::vector<double> work(kernel::wowMeterWork(frames, rate));
    const auto tone = kernel::wowSteadyTone(stereo, frames, rate, work);
    const auto smoothing = static_cast<std::uint64_t>(1.8 * rate / 8.0);
    const auto figure =
        tone ? kernel::wowSpeedModulation(stereo, frames, rate, *tone, smoothing, work) : std::nullopt;
    return figure.value_or(std::numeric_limits<double>::quiet_NaN());
}

TEST(WowSpeedMeter, ReadsTheRmsSpeedErrorOfThePilotUnderTheMusic) {
    // A sine of depth d has an RMS of d / sqrt(2); averaging over an eighth of its period keeps
    // sin(pi / 8) / (pi / 8) of it.
    const double kept = std::sin(kPi / 8.0) / (kPi / 8.0) / std::sqrt(2.0);
    struct Case {
        double rate;
        Record record;
        double depth;
    };
    for (const Case c :
         {Case{44100.0, {1, 3150.0, 0.9, 0.5}, 0.005}, Case{88200.0, {4, 440.0, 0.95, 0.6}, 0.005},
          Case{44100.0, {5, 6000.0, 0.6, 0.9}, 0.001}, Case{88200.0, {7, 3150.0, 1.2, 0.7}, 0.02},
          Case{44100.0, {9, 3150.0, 0.92, 0.2}, 0.0}}) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.record.pilot << " Hz pilot, depth " << c.depth);
        const double figure = speedModulation(pilotRecord(c.record, c.rate, 6.0, c.depth), c.rate);
        EXPECT_NEAR(figure, kept * c.depth, 0.03 * kept * c.depth + 0.00005);
    }
    // Too short for the transform, too short to settle, or silent: no figure, so no correction is kept.
    for (const auto& [frames, level] :
         {std::pair{4000.0, 1.0}, std::pair{10000.0, 1.0}, std::pair{88200.0, 0.0}}) {
        SCOPED_TRACE(frames);
        std::vector<double> stereo = pilotRecord({1, 3150.0, 0.9, 0.5}, 44100.0, frames / 44100.0);
        std::transform(stereo.begin(), stereo.end(), stereo.begin(), [level](double x) { return level * x; });
        EXPECT_TRUE(std::isnan(speedModulation(stereo, 44100.0)));
    }
}

// The samples of a WAV file as doubles, with its rate.
std::pair<SampleBuffer, double> readWav(const std::string& path) {
    AudioFile file(path, false, false);
    AnalyseWAV(file, false);
    ConvertSrcAudioData(file);
    EXPECT_EQ(file.error, 0) << path;
    return {file.audioIn, file.srcFrameRate};
}

TEST(WowCorrection, TheDemoRecordIsStillCorrectedAtTheDefaultRateAndAtItsOwn) {
    test::TempDir dir;
    test::writeFile(dir / "wow-needle-drop.wav", demoWowNeedleDropWav(12.0));
    const auto [source, sourceRate] = readWav((dir / "wow-needle-drop.wav").string());
    const double before = speedModulation(source, sourceRate);
    EXPECT_NEAR(before, 0.0034, 0.0001);
    test::RecordingHost host;
    host.setPreference("ClipManagement", "2");
    std::mutex analyseLock;
    std::mutex processLock;
    // Hi-Res (on by default, and needed by LP distortion cancellation) processes at 88.2 kHz.
    for (const bool hiRes : {true, false}) {
        SCOPED_TRACE(hiRes ? "Hi-Res" : "44.1 kHz");
        AudioFile job((dir / "wow-needle-drop.wav").string(), false, false);
        PassSettings pass;
        pass.filterType_1 = test::flag("PA1");
        pass.hiResType = hiRes ? 1 : 2;
        pass.useLpDistortionCancel = hiRes;
        pass.useWowCorrection = true;
        pass.tonearmSwayWow = 1.5;
        pass.startDiameterWow = pass.stopDiameterWow = 300.0;
        pass.destinationPath = dir.path().string();
        pass.destinationPathFollows = false;
        pass.destinationFileSuffix = hiRes ? "-hires" : "-flat";
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(job, pass);
        pass.passLock = &processLock;
        test::LogCapture log;
        ProcessFileThread(job, pass);
        EXPECT_EQ(job.rowTexts().stateTableText, "Complete.");
        EXPECT_EQ(log.countStartingWith("<Info>  Wow! speed modulation (RMS, tone at "), 1u);
        const auto [result, rate] = readWav(job.rowTexts().destinationNameTableText);
        EXPECT_EQ(rate, hiRes ? 88200.0 : 44100.0);
        EXPECT_LT(speedModulation(result, rate), 0.001);
    }
}

TEST(WowCorrection, NeverMakesAWowFreeRecordWorse) {
    // Twelve records without wow; those whose notes swing between the channels about once per revolution
    // make the detection lock, and the correction it drives would add wow of its own.
    const Record records[] = {
        {1, 3150.0, 0.9, 0.5},  {2, 1000.0, 0.9, 0.8}, {3, 3150.0, 0.85, 0.3}, {4, 440.0, 0.95, 0.6},
        {5, 6000.0, 0.88, 0.9}, {6, 3150.0, 0.6, 0.5}, {7, 1000.0, 1.2, 0.7},  {8, 2500.0, 0.45, 0.4},
        {9, 3150.0, 0.92, 0.2}, {10, 800.0, 0.9, 1.0}, {11, 4000.0, 1.8, 0.6}, {12, 3150.0, 0.3, 0.5},
    };
    for (const double rate : {44100.0, 88200.0}) {
        std::size_t refused = 0;
        for (const Record& r : records) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, record " << r.seed);
            auto stereo = pilotRecord(r, rate, 6.0);
            const auto original = stereo;
            auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false);
            job->dstFrameRate = rate;
            job->dstFrames = static_cast<std::uint32_t>(stereo.size() / 2);
            job->useWowCorrection = true;
            test::LogCapture log;
            WowCorrection(*job, stereo);
            EXPECT_EQ(job->error, 0);
            EXPECT_EQ(job->warning, kWarningWowNotDetected);
            EXPECT_EQ(stereo, original);
            if (log.contains("<WARNING> Wow! correction would not reduce the speed modulation, so it is not "
                             "applied")) {
                ++refused;
                EXPECT_EQ(log.countStartingWith("<Info>  Wow! speed modulation (RMS, tone at "), 1u);
            }
        }
        EXPECT_GT(refused, 0u) << rate;
    }
}

// ---- Locking ----

// A detection signal of half period halfPeriod frames, shifted by half a frame so that no sample is zero.
std::vector<double> detectionSine(std::size_t frames, double halfPeriod) {
    std::vector<double> stereo(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        stereo[2 * n] = stereo[2 * n + 1] = std::sin(kPi * (static_cast<double>(n) + 0.5) / halfPeriod);
    }
    return stereo;
}

TEST(ControlSinWaveFit, LocksOnCrossingsHalfARevolutionApartWithTheOppositeSign) {
    struct Case {
        int crossings;
        bool spuriousPair;
    };
    // 13 crossings end in a window of three points; 11 in a window of the last point alone, which has no
    // slope of its own. A spurious pair 10 % of a half revolution apart, in the middle of one, is removed.
    for (const Case c : {Case{13, false}, Case{11, false}, Case{13, true}}) {
        SCOPED_TRACE(testing::Message() << c.crossings << (c.spuriousPair ? " with a spurious pair" : ""));
        const auto frames = static_cast<std::size_t>((c.crossings + 0.7) * kHalfRevolution33);
        const auto clean = detectionSine(frames, kHalfRevolution33);
        auto detection = clean;
        if (c.spuriousPair) {
            const auto middle = static_cast<std::size_t>(6.5 * kHalfRevolution33);
            const auto half = static_cast<std::size_t>(0.05 * kHalfRevolution33);
            for (std::size_t n = middle - half; n < middle + half; ++n) {
                detection[2 * n] = -detection[2 * n];
            }
        }
        std::vector<double> control(2 * frames, 7.0);
        auto job = wowJob(frames, 1, 1.0, 300.0, 300.0);
        test::LogCapture log;
        ASSERT_TRUE(ControlSinWaveFit(*job, detection, control, frames, 2));
        EXPECT_EQ(job->warning, 0);
        EXPECT_EQ(log.countStartingWith("<Info> Wow! removed rogue point "), c.spuriousPair ? 2u : 0u);
        // A value that is not a number makes worst one too.
        double worst = 0.0;
        for (std::size_t i = 0; i < control.size(); ++i) {
            const double error = std::fabs(control[i] + clean[i]);
            worst = error <= worst ? worst : error;
        }
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(ControlSinWaveFit, FailsAndLeavesTheControlAloneWhenTheCrossingsDoNotFit) {
    const auto frames = static_cast<std::size_t>(12.5 * kHalfRevolution33);
    struct Case {
        const char* name;
        std::vector<double> detection;
    };
    const Case cases[] = {
        {"78 rpm", detectionSine(frames, kRate * 60.0 / 156.0)},
        {"no crossing", std::vector<double>(2 * frames, 1.0)},
        {"one crossing", detectionSine(frames, 1.5 * static_cast<double>(frames))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> control(2 * frames, 7.0);
        auto job = wowJob(frames, 1, 1.0, 300.0, 300.0);
        test::LogCapture log;
        EXPECT_FALSE(ControlSinWaveFit(*job, c.detection, control, frames, 2));
        EXPECT_TRUE(log.contains("<WARNING> Cannot detect any Wow! to correct in ControlSinWaveFit"));
        EXPECT_EQ(job->warning, kWarningWowNotDetected);
        EXPECT_EQ(control, std::vector<double>(2 * frames, 7.0));
    }
}

TEST(WowRogueCrossings, OnlyPairsOfShortIntervalsAreRemoved) {
    // True crossings every half revolution from 1 to 20, and spurious ones (in half revolutions) among them.
    struct Case {
        const char* name;
        std::vector<double> spurious;
        std::vector<double> flagged;
        std::vector<double> removed;
    };
    const Case cases[] = {
        {"a pair in the middle of a half revolution", {3.45, 3.55}, {3.45, 3.55}, {3.45, 3.55}},
        {"a pair just after a true crossing", {3.05, 3.15}, {3.05}, {}},
        {"a spurious first crossing", {0.9}, {0.9}, {0.9}},
        {"a spurious last crossing", {20.1}, {20.1}, {20.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> positions = c.spurious;
        for (int k = 1; k <= 20; ++k) {
            positions.push_back(k);
        }
        std::sort(positions.begin(), positions.end());
        const auto marks = [&](const std::vector<double>& chosen) {
            std::vector<std::uint8_t> v;
            for (const double p : positions) {
                v.push_back(std::find(chosen.begin(), chosen.end(), p) != chosen.end());
            }
            return v;
        };
        const std::size_t n = positions.size();
        std::vector<double> crossings(n);
        std::transform(positions.begin(), positions.end(), crossings.begin(),
                       [](double p) { return p * kHalfRevolution33; });
        std::vector<double> periods(n);
        std::vector<double> deviations(n);
        std::vector<std::uint8_t> rogue(n, 9);
        kernel::wowCrossingPeriods(crossings, periods, deviations);
        kernel::wowFlagRogueCrossings(deviations, rogue);
        EXPECT_EQ(rogue, marks(c.flagged));
        kernel::wowPairRogueCrossings(rogue);
        EXPECT_EQ(rogue, marks(c.removed));
    }
}

// ---- Correction ----

// Frame f of the ramp holds f on the left and -f on the right.
std::vector<double> ramp(std::size_t frames) {
    std::vector<double> stereo(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        stereo[2 * f] = static_cast<double>(f);
        stereo[2 * f + 1] = -static_cast<double>(f);
    }
    return stereo;
}

TEST(WowCorrect, RepeatsOrDropsEvenlySpacedFramesOfEveryWholeBlock) {
    // Two blocks of 441 frames and a partial one of 100. With the control at +1, a sway of 1 mm and a
    // diameter of 294 mm every whole block repeats round(1.5) = 2 frames, at offsets 0 and 220; at -1 it
    // drops them. The partial block is never corrected.
    constexpr std::size_t kFrames = 2 * 441 + 100;
    struct Case {
        double control;
        double sway;
        double diameter;
        std::int64_t extra;
        // Which input frame each output frame holds, at a few output frames (-1: silence).
        std::vector<std::pair<std::size_t, double>> samples;
    };
    const Case cases[] = {
        {1.0,
         1.0,
         294.0,
         4,
         {{0, 0},
          {1, 0},
          {2, 1},
          {221, 220},
          {222, 220},
          {223, 221},
          {442, 440},
          {443, 441},
          {444, 441},
          {665, 661},
          {666, 662},
          {885, 881},
          {886, 882},
          {981, 977}}},
        {-1.0,
         1.0,
         294.0,
         -4,
         {{0, 1},
          {218, 219},
          {219, 221},
          {438, 440},
          {439, 442},
          {657, 660},
          {658, 662},
          {877, 881},
          {878, 882},
          {977, 981},
          {978, -1},
          {981, -1}}},
        // Sway equal to the diameter: every frame of a whole block repeated, or every one dropped.
        {1.0, 300.0, 300.0, 882, {{0, 0}, {1, 0}, {2, 1}, {881, 440}, {882, 441}, {981, 490}}},
        {-1.0, 300.0, 300.0, -882, {{0, 882}, {99, 981}, {100, -1}, {981, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " " << c.sway);
        const auto in = ramp(kFrames);
        const std::vector<double> control(2 * kFrames, c.control);
        std::vector<double> out(2 * kFrames, 7.0);
        const WowCorrectionSettings settings{441, c.sway, c.diameter, c.diameter};
        EXPECT_EQ(kernel::wowExtraFrames(control, kFrames, settings), c.extra);
        ProgressCountdown progress(nullptr, 1, 0);
        kernel::wowCorrect(in, out, control, kFrames, settings, progress);
        EXPECT_EQ(progress.count(), 3u);
        for (const auto& [at, frame] : c.samples) {
            SCOPED_TRACE(at);
            EXPECT_EQ(out[2 * at], frame < 0 ? 0.0 : frame);
            EXPECT_EQ(out[2 * at + 1], frame < 0 ? 0.0 : -frame);
        }
    }
}

TEST(WowCorrect, TheDiameterMovesFromStartToStopBlockByBlock) {
    // Four blocks from 300 mm towards 100 mm: 300, 250, 200 and 150 mm repeat round(1.47), round(1.76),
    // round(2.21) and round(2.94) frames.
    const std::vector<double> control(2 * 4 * 441, 1.0);
    EXPECT_EQ(kernel::wowExtraFrames(control, 4 * 441, {441, 1.0, 300.0, 100.0}), 1 + 2 + 2 + 3);
}

} // namespace
} // namespace aurelith
