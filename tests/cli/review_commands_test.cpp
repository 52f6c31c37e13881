// aurelith-cli response and compare as a user runs them.

#include "command_line.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

namespace aurelith {
namespace {

using test::CliRun;
using test::readText;

// Substring test used on the commands' stdout and stderr.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file that does not load as PNG adds a failure but the test goes on, and the size returned then
// will not match the expected one.
QSize pngSize(const std::filesystem::path& path) {
    QImage image;
    EXPECT_TRUE(image.load(QString::fromStdString(path.string()), "PNG")) << path;
    return image.size();
}

// A parse error adds a failure showing the error and the text; the object returned is then empty,
// so later lookups give undefined values rather than stopping the test.
QJsonObject parseObject(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    return document.object();
}

// One row of a response CSV: frequency in Hz and magnitude in dB.
struct CsvPoint {
    double frequency = 0.0;
    double magnitudeDb = 0.0;
};

// The points of a response CSV after its header line.
std::vector<CsvPoint> csvPoints(const std::string& csv, std::string& header) {
    std::istringstream lines(csv);
    // The header is taken off first and handed back through the out parameter so callers can check
    // its first column name.
    std::getline(lines, header);
    std::vector<CsvPoint> points;
    for (std::string line; std::getline(lines, line);) {
        CsvPoint point;
        // Starts at zero so that a line ending after the frequency fails the comma check.
        char comma = 0;
        std::istringstream fields(line);
        // Reading a double stops at the comma: "1000,-3.5" gives 1000, ',' and -3.5.
        fields >> point.frequency >> comma >> point.magnitudeDb;
        // A malformed line adds a failure but is still kept, so counts of points stay the number
        // of data lines.
        EXPECT_TRUE(fields && comma == ',') << line;
        points.push_back(point);
    }
    return points;
}

// The magnitude at the point nearest frequency.
double magnitudeAt(const std::vector<CsvPoint>& points, double frequency) {
    // Callers pass a non-empty list. Nearness is by frequency ratio, the log distance: for 10 kHz,
    // 11 kHz (|ln 1.1| = 0.095) beats 9 kHz (|ln 0.9| = 0.105). On a tie the earlier point stays.
    const CsvPoint* nearest = &points.front();
    for (const CsvPoint& p : points) {
        if (std::abs(std::log(p.frequency / frequency)) <
            std::abs(std::log(nearest->frequency / frequency))) {
            nearest = &p;
        }
    }
    return nearest->magnitudeDb;
}

// Adds nothing to CommandLine; run and the working folder dir come from it.
class ReviewCommands : public test::CommandLine {};

// Each case must exit with status 2, name its own problem and point to --help, and none may write
// the file it names.
TEST_F(ReviewCommands, UsageErrorsExitWithTwoAndWriteNothing) {
    // A real stereo file for the compare cases to name.
    test::writeFile(dir / "a.wav", test::stereoWav(441));
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"response -1 PA1", "one of --csv FILE and --png FILE"},
        {"response -1 PA1 --csv r.csv --png r.png", "one of --csv FILE and --png FILE"},
        {"response -1 XA1 --csv r.csv", "unknown enhancement code 'XA1'"},
        {"response -2 NO --csv r.csv", "response needs -1 CODE"},
        {"response -1 OV51 -2 OV51 --csv r.csv", "is not supported downstream of Olvani 51 Surround"},
        {"response -1 PA1 --rate fast --csv r.csv", "--rate needs a rate in Hz"},
        {"response -1 PA1 --set NoSuchKey=1 --csv r.csv", "unknown preference 'NoSuchKey'"},
        {"compare a.wav", "compare needs a source and a result"},
        {"compare a.wav a.wav --from 2 --to 1", "--from must come before --to"},
        {"compare a.wav a.wav --png", "--png needs a file"},
        {"compare a.wav a.wav --csv r.csv", "unknown option '--csv' for compare"},
    };
    for (const auto& c : cases) {
        const CliRun result = run(c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.args;
        EXPECT_TRUE(contains(result.err, c.message)) << c.args << "\n" << result.err;
        EXPECT_TRUE(contains(result.err, "Try 'aurelith-cli --help'")) << c.args;
    }
    // Also covers the cases that named r.csv or r.png next to another error.
    EXPECT_FALSE(std::filesystem::exists(dir / "r.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "r.png"));
}

// The RIAA playback curve falls about 26.8 dB from 100 Hz to 10 kHz.
constexpr double kRiaa100HzTo10kHzDb = 26.8;

TEST_F(ReviewCommands, ResponseCsvRunsFromTenHertzToNyquistAtTheRate) {
    std::vector<CsvPoint> curveOnly;
    for (const double rate : {44100.0, 96000.0}) {
        // One file per rate, for example a1-96000.csv.
        const std::string file = "a1-" + std::to_string(static_cast<int>(rate)) + ".csv";
        // The 44.1 kHz run passes no --rate, so it also checks that the default rate gives a
        // Nyquist of 22050 Hz.
        const std::string rateOption = rate == 44100.0 ? "" : " --rate 96000";
        // The code is given in lowercase here, so the command must accept it in either case; the
        // rumble filter is off so the curve is the playback curve alone.
        const CliRun result = run("response -1 pa1" + rateOption + " --set UseRumbleFilter=NO --csv " + file);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        std::string header;
        const std::vector<CsvPoint> points = csvPoints(readText(dir / file), header);
        EXPECT_EQ(header.rfind("frequency", 0), 0u) << header;
        ASSERT_GT(points.size(), 2u);
        // One twentieth of an octave, about 1.0353, with 0.01% slack for rounding: at 44.1 kHz the
        // last point must lie between about 21296 and 22050 Hz.
        const double step = std::pow(2.0, 1.0 / 20.0) * 1.0001;
        EXPECT_NEAR(points.front().frequency, 10.0, 0.1);
        EXPECT_LE(points.back().frequency, rate / 2.0);
        EXPECT_GE(points.back().frequency * step, rate / 2.0) << "the last point is within a step of Nyquist";
        for (std::size_t i = 1; i < points.size(); ++i) {
            EXPECT_GT(points[i].frequency, points[i - 1].frequency);
        }
        // Whole octaves that fit below Nyquist: 10 to 20480 Hz at 44.1 kHz gives 11, and up to
        // 40960 Hz at 96 kHz gives 12.
        for (double low = 10.0; 2.0 * low <= rate / 2.0; low *= 2.0) {
            const auto inOctave = std::count_if(points.begin(), points.end(), [low](const CsvPoint& point) {
                return point.frequency >= low && point.frequency < 2.0 * low;
            });
            EXPECT_GE(inOctave, 20) << "points in the octave from " << low << " Hz at " << rate;
        }
        // A difference of levels, so a constant gain in the chain does not matter; it must come
        // within 1 dB of the playback curve's fall.
        EXPECT_NEAR(magnitudeAt(points, 100.0) - magnitudeAt(points, 10000.0), kRiaa100HzTo10kHzDb, 1.0)
            << "the chain measured is A1";
        if (rate == 44100.0) {
            // Kept as the curve without the rumble filter, to compare with the default run below.
            curveOnly = points;
        }
    }
    // The registered preferences add the rumble filter, which takes from the deep bass: --set changed this
    // run only.
    const CliRun defaults = run("response -1 PA1 --csv defaults.csv");
    ASSERT_EQ(defaults.exitStatus, 0) << defaults.err;
    std::string header;
    const std::vector<CsvPoint> points = csvPoints(readText(dir / "defaults.csv"), header);
    // With the registered preferences the 20 Hz level must be at least 1.5 dB below the filter-off
    // curve.
    EXPECT_LT(magnitudeAt(points, 20.0), magnitudeAt(curveOnly, 20.0) - 1.5);
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "Aurelith" / "Aurelith.conf")) << "nothing stored";
}

TEST_F(ReviewCommands, ResponseWritesNewFilesOnly) {
    // Exit 0 on a new file, with a 1200 by 800 plot.
    const CliRun png = run("response -1 PA1 -2 NO --png plot.png");
    ASSERT_EQ(png.exitStatus, 0) << png.err;
    EXPECT_EQ(pngSize(dir / "plot.png"), QSize(1200, 800));

    const CliRun again = run("response -1 PA1 --png plot.png");
    // An existing output is a runtime failure, status 1, not the usage status 2.
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_TRUE(contains(again.err, "plot.png already exists")) << again.err;
    EXPECT_EQ(pngSize(dir / "plot.png"), QSize(1200, 800)) << "never replaced";

    // The name - sends the CSV to stdout, where the same parser reads it.
    const CliRun toStdout = run("response -1 PA1 --csv -");
    ASSERT_EQ(toStdout.exitStatus, 0) << toStdout.err;
    std::string header;
    // Over 200 points, as about 11 octaves at 20 points each give at 44.1 kHz.
    EXPECT_GT(csvPoints(toStdout.out, header).size(), 200u);
}

// A quiet tone with a click in each channel, 16-bit stereo at 44.1 kHz.
ByteBuffer tonesWithClicks(std::uint32_t frames) {
    ByteBuffer data;
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < 2; ++c) {
            // A 440 Hz tone at 3000 of 32767, about -21 dB of full scale, so the click stands out.
            double sample = 3000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * f / 44100.0);
            // Channel 0 clicks at frame 30000 and channel 1 at frame 50000, about 0.680 s and
            // 1.134 s.
            if (f == 30000 + 20000 * c) {
                // At most 23000 with the tone, within 16-bit range.
                sample += 20000.0;
            }
            // Casting through int16_t keeps the two's-complement pattern of negative samples:
            // -3000 is written as 62536.
            test::putLE16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample))));
        }
    }
    return test::WavBuilder().fmtPCM(2, 44100, 16).chunk("data", data).bytes();
}

class Compare : public ReviewCommands {
protected:
    // Converts a two-second source into folder with enhancement 1 code, the registered preferences (Hi-Res
    // doubles the rate) and options; the result's path.
    std::string converted(const std::string& code, const std::string& folder = "out",
                          const std::string& options = "") {
        // The source is made on the first call and reused by later calls in the same test; 88200
        // frames are two seconds.
        if (!std::filesystem::exists(dir / "a.wav")) {
            test::writeFile(dir / "a.wav", tonesWithClicks(88200));
        }
        // options is appended straight after the folder, so it must start with a space.
        const CliRun result = run("convert -1 " + code + " -o " + folder + options + " a.wav");
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // Returns the first file in the folder, so each call in a test needs its own folder.
        for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
            return entry.path().string();
        }
        return {};
    }
};

TEST_F(Compare, JsonGivesTheAlignmentAndThePngItsPicture) {
    const std::string result =
        converted("NO", "bwf", " -f wav --set CalculateDstR128=YES --set DstBwfMetadata=YES");
    const CliRun compared = run("compare a.wav '" + result + "' --json --png c.png");
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    const QJsonObject json = parseObject(compared.out);
    EXPECT_EQ(json["source"].toString(), "a.wav");
    const QJsonObject alignment = json["alignment"].toObject();
    // Hi-Res in the registered preferences turns 44.1 kHz into 88.2 kHz, a ratio of exactly 2.
    EXPECT_DOUBLE_EQ(alignment["rateRatio"].toDouble(), 2.0);
    EXPECT_EQ(alignment["sourceRate"].toDouble(), 44100.0);
    EXPECT_EQ(alignment["resultRate"].toDouble(), 88200.0);
    EXPECT_EQ(alignment["basis"].toString(), "metadata") << "the coding history names the resampler";
    EXPECT_EQ(alignment["enhancement"].toString(), "None");
    EXPECT_TRUE(alignment["delayFrames"].isDouble());
    EXPECT_TRUE(alignment["gain"].isDouble());
    EXPECT_EQ(json["from"].toDouble(), 0.0);
    // Without --from and --to the span is the whole two-second source.
    EXPECT_NEAR(json["to"].toDouble(), 2.0, 0.01);
    const QJsonArray removed = json["removed"].toArray();
    // One entry per channel, numbered from 1, so the second entry is channel 2.
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(removed[1].toObject()["channel"].toInt(), 2);
    EXPECT_TRUE(removed[0].toObject()["rmsDb"].isDouble());
    ASSERT_TRUE(json["events"].isArray());
    for (const QJsonValue& event : json["events"].toArray()) {
        const double time = event.toObject()["time"].toDouble();
        EXPECT_TRUE(time >= 0.0 && time < 2.0) << time;
    }
    // The compare picture is 1600 by 900, larger than the response plot.
    EXPECT_EQ(pngSize(dir / "c.png"), QSize(1600, 900));

    const CliRun span = run("compare a.wav '" + result + "' --from 0.5 --to 1.5 --json");
    ASSERT_EQ(span.exitStatus, 0) << span.err;
    const QJsonObject spanJson = parseObject(span.out);
    // The span's limits come back exactly as given.
    EXPECT_DOUBLE_EQ(spanJson["from"].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(spanJson["to"].toDouble(), 1.5);

    // Without a coding history the alignment follows from the enhancement and the files' rates and lengths.
    const CliRun summary = run("compare a.wav '" + converted("NO") + "'");
    ASSERT_EQ(summary.exitStatus, 0) << summary.err;
    EXPECT_TRUE(contains(summary.out, "44100 Hz > 88200 Hz")) << summary.out;
    EXPECT_TRUE(contains(summary.out, "from the enhancement")) << summary.out;
    EXPECT_TRUE(contains(summary.out, "Removed      channel 2: RMS ")) << summary.out;
}

// Pop and click removal on a flat curve with every other restoration stage off takes out the two clicks of
// the source and nothing else, so they are the events the JSON lists, at their times within a millisecond.
TEST_F(Compare, JsonListsTheClicksPopAndClickRemovalTookOut) {
    const std::string result =
        converted("PF", "declicked",
                  " --set HiResType=2 --set DitherType=2 --set UseGainRanging=NO --set UseCartridgeBalance=NO"
                  " --set UseDiscEchoRemoval=NO --set UseLpDistortionCancel=NO --set UseKestrinOne=NO"
                  " --set UseRumbleFilter=NO --set PhonographPopClick=2");
    const CliRun compared = run("compare a.wav '" + result + "' --json");
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    const QJsonArray events = parseObject(compared.out)["events"].toArray();
    // The click frames of tonesWithClicks over 44100 Hz: about 0.6803 s and 1.1338 s.
    const double clicks[] = {30000.0 / 44100.0, 50000.0 / 44100.0};
    ASSERT_EQ(events.size(), 2) << compared.out;
    // The events come in time order, which puts the channel 1 click first; JSON channels count
    // from 1.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(events[i].toObject()["time"].toDouble(), clicks[i], 0.001) << compared.out;
        EXPECT_EQ(events[i].toObject()["channel"].toInt(), i + 1) << compared.out;
    }
}

TEST_F(Compare, AResultWithOtherChannelsHasNoRemovedLevelsAndSaysWhy) {
    // OV51 gives six channels from two, so no channel of the result pairs with the source.
    const CliRun compared = run("compare a.wav '" + converted("OV51") + "' --json");
    ASSERT_EQ(compared.exitStatus, 0) << compared.err;
    const QJsonObject json = parseObject(compared.out);
    EXPECT_TRUE(json["removed"].isNull());
    EXPECT_TRUE(contains(json["removedReason"].toString().toStdString(), "6 channels")) << compared.out;
    EXPECT_EQ(json["events"].toArray().size(), 0);
}

TEST_F(Compare, WhatIsNoPairOfTheProductFailsWithTheReason) {
    const std::string result = converted("NO");
    // A stereo file not made from a.wav by the product.
    test::writeFile(dir / "plain.wav", test::stereoWav(88200));
    // Three bytes under the name of the picture, which compare must refuse to replace.
    test::writeFile(dir / "taken.png", ByteBuffer{1, 2, 3});
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"compare a.wav a.wav", "aurelith-cli: cannot compare a.wav with a.wav: "},
        {"compare a.wav plain.wav", "aurelith-cli: cannot compare a.wav with plain.wav: "},
        {"compare a.wav missing.wav", "aurelith-cli: cannot compare a.wav with missing.wav: "},
        {"compare a.wav '" + result + "' --png taken.png", "aurelith-cli: taken.png already exists"},
    };
    for (const auto& c : cases) {
        const CliRun compared = run(c.args);
        EXPECT_EQ(compared.exitStatus, 1) << c.args;
        // The message must start stderr, with the names of both files.
        EXPECT_EQ(compared.err.rfind(c.message, 0), 0u) << c.args << "\n" << compared.err;
        // At least two characters after the prefix, so a reason follows it.
        EXPECT_GT(compared.err.size(), c.message.size() + 1) << c.args << ": the reason follows";
        // A failed compare prints no report.
        EXPECT_TRUE(compared.out.empty()) << c.args;
    }
    EXPECT_EQ(readText(dir / "taken.png"), std::string("\x01\x02\x03")) << "never replaced";
}

} // namespace
} // namespace aurelith
