// aurelith-cli convert as a user runs it.

#include "command_line.h"
#include "formats/wav_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>

namespace aurelith {
namespace {

using test::CliRun;
using test::readText;

// A 16-bit stereo WAV at 44.1 kHz whose samples sample(frame, channel) gives.
ByteBuffer pcm16(std::uint32_t frames, const std::function<std::int16_t(std::uint32_t, unsigned)>& sample) {
    // Samples go in frame order, left then right, each as two little-endian bytes; the cast to
    // uint16 keeps a negative sample's two's complement bits.
    ByteBuffer data;
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < 2; ++c) {
            test::putLE16(data, static_cast<std::uint16_t>(sample(f, c)));
        }
    }
    // The buffer becomes the data chunk after a format chunk for 2 channels, 44100 frames per
    // second and 16 bits.
    return test::WavBuilder().fmtPCM(2, 44100, 16).chunk("data", data).bytes();
}

// A 440 Hz sine with a peak of 8000, about −12.2 dBFS. The right channel starts one radian later
// than the left, so the channels differ but have the same amplitude.
ByteBuffer quietSine(std::uint32_t frames) {
    return pcm16(frames, [](std::uint32_t f, unsigned c) {
        return static_cast<std::int16_t>(
            std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * f / 44100.0 + c)));
    });
}

// A sine of frequency at a peak of level dBFS, the same in both channels.
ByteBuffer sine(std::uint32_t frames, double frequency, double level) {
    // Converts dBFS to a linear peak: −1 dBFS gives 32768 × 10^(−1/20) ≈ 29205, and −20 dBFS about
    // 3277.
    const double amplitude = 32768.0 * std::pow(10.0, level / 20.0);
    return pcm16(frames, [=](std::uint32_t f, unsigned) {
        return static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency * f / 44100.0)));
    });
}

// Full scale square waves: any band-limited rate doubling overshoots them, so they clip.
ByteBuffer fullScaleSquare(std::uint32_t frames) {
    // Each half period is 20 frames, a 40-frame period, so at 44100 frames per second the tone is
    // 1102.5 Hz. Its levels sit at both ends of the 16-bit range.
    return pcm16(frames,
                 [](std::uint32_t f, unsigned) { return std::int16_t((f / 20) % 2 == 0 ? 32767 : -32768); });
}

struct Audio {
    double rate = 0.0;
    std::uint32_t bits = 0;
    std::uint32_t frames = 0;
    ByteBuffer samples;
};

// Reads a written WAV back through the program's own analysis. A nonzero error is reported as a
// test failure, but the fields are still returned.
Audio readWav(const std::filesystem::path& path) {
    AudioFile job(path.string(), false, false);
    AnalyseWAV(job, false);
    EXPECT_EQ(job.error, 0) << path;
    return {job.srcFrameRate, job.srcSampleBits, job.srcFrames, job.srcAudioData};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Fixture for conversions; the preferences file sits under the XDG_CONFIG_HOME that run points
// into the test folder.
class Convert : public test::CommandLine {
protected:
    std::filesystem::path preferencesFile() const { return dir / "config" / "Aurelith" / "Aurelith.conf"; }
};

// With the default HiResType the rate doubles from 44100 to 88200 and the output is 24-bit, so
// 4410 source frames become 8820.
TEST_F(Convert, WithTheRegisteredPreferencesNoneBecomesHiRes) {
    test::writeFile(dir / "a.wav", quietSine(4410));
    const CliRun result = run("convert -1 no -f WAV -o out a.wav");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "  State        Complete.\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "  Frame rate   44100 > 88200\n"));
    EXPECT_TRUE(contains(result.out, "  Destination  " + (dir / "out" / "a-no.wav").string() + "\n"));
    const Audio out = readWav(dir / "out" / "a-no.wav");
    EXPECT_EQ(out.rate, 88200.0);
    EXPECT_EQ(out.bits, 24u);
    EXPECT_EQ(out.frames, 2u * 4410u);
    // Standard error here is err.txt, not a terminal, so progress is written as plain lines of the
    // file's stem and its state.
    EXPECT_TRUE(contains(result.err, "a: Complete.\n"))
        << "plain progress lines when standard error is a file";
}

// With HiResType=2 the output keeps rate, depth and frame count, and its sample bytes match the
// source exactly. An existing a-no.wav is left alone and the next free name, a-no-1.wav, is used.
TEST_F(Convert, WithoutHiResTheSamplesAreTheSourcesUnderTheNextFreeName) {
    test::writeFile(dir / "a.wav", test::stereoWav(4410));
    std::filesystem::create_directory(dir / "out");
    test::writeFile(dir / "out" / "a-no.wav", ByteBuffer{1, 2, 3});
    const CliRun result = run("convert -1 NO -f wav -o out --set HiResType=2 a.wav");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(readText(dir / "out" / "a-no.wav"), std::string("\x01\x02\x03")) << "never overwritten";
    const Audio source = readWav(dir / "a.wav");
    const Audio out = readWav(dir / "out" / "a-no-1.wav");
    EXPECT_EQ(out.rate, 44100.0);
    EXPECT_EQ(out.bits, 16u);
    EXPECT_EQ(out.frames, 4410u);
    EXPECT_TRUE(out.samples == source.samples) << "bit for bit";
}

// --set changes only the run. --save stores the run's choices, and a later run without options
// takes them.
TEST_F(Convert, ChoicesApplyToTheRunUnlessSaved) {
    test::writeFile(dir / "a.wav", quietSine(441));
    EXPECT_EQ(run("convert -1 NO -f wav -o out --set HiResType=2 a.wav").exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(preferencesFile())) << "nothing of the run is stored";
    // The stored value is still the default 1, and the single-key query shows no "(default)" mark.
    EXPECT_EQ(run("prefs HiResType").out, "HiResType = 1\n");

    // -f aiff is stored as OutputFormatType=4. -o saved/ is stored as DestinationFolderOption=2
    // with the absolute folder, without its trailing slash.
    const CliRun saved = run("convert -1 NO -f aiff -o saved/ --set HiResType=2 --save a.wav");
    EXPECT_EQ(saved.exitStatus, 0) << saved.err;
    const std::string stored = readText(preferencesFile());
    for (const std::string& line :
         {std::string("HiResType=2"), std::string("OutputFormatType=4"),
          std::string("DestinationFolderOption=2"), "DestinationFolder=" + (dir / "saved").string()}) {
        EXPECT_TRUE(contains(stored, line + "\n")) << line << "\n" << stored;
    }

    // A run without choices takes the stored ones.
    const CliRun plain = run("convert a.wav");
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_TRUE(contains(plain.out, "  Frame rate   44100\n")) << plain.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "saved" / "a-no-1.aif"));
}

// Every case runs behind "--save -o out", so an accepted command could make the out folder or the
// preferences file; the checks after the loop prove neither appears.
TEST_F(Convert, UsageErrorsExitWithTwoAndTouchNothing) {
    test::writeFile(dir / "a.wav", quietSine(441));
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"-1 NO -2 MV a.wav", "MORAVELL is not supported downstream of None"},
        {"-1 pa1 -2 GR a.wav", "Groove is not supported downstream of Phonograph EQ A1 (RIAA)"},
        {"-1 xyz a.wav", "unknown enhancement code 'xyz' ('aurelith-cli enhancements' lists them)"},
        {"-f mp3 a.wav", "unknown output format 'mp3' (one of unchanged, wav, aiff, aiffc, flac, wav-lr"},
        {"-1 NO -f wav-lr a.wav", "WAV L+R needs an enhancement with six channels; None gives two"},
        {"-1 MV -2 GR -f wav-c a.wav",
         "WAV C needs an enhancement with six channels; MORAVELL + Groove gives two"},
        {"--set NoSuchKey=1 a.wav", "unknown preference 'NoSuchKey'"},
        {"--set HiResType=loud a.wav", "'loud' is not a valid value for HiResType"},
        {"--set ResamplerQuality=3 a.wav",
         "'3' is not a valid value for ResamplerQuality (one of 1 (Standard), 2 (Transparent))"},
        {"--set HiResType a.wav", "--set needs KEY=VALUE"},
        {"--clip=maybe a.wav", "--clip takes =attenuate or =clamp"},
        {"-o out --next-to-source a.wav", "-o and --next-to-source exclude each other"},
        {"--json --json-lines a.wav", "--json and --json-lines exclude each other"},
        {"-o a.wav a.wav", "is not a folder"},
        {"--bogus a.wav", "unknown option '--bogus' for convert"},
        {"-1", "-1 needs an enhancement code"},
        {"-1 NO --save", "convert needs at least one file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // In the "-o a.wav" case this second -o follows the prefix's -o out and is refused because
        // a.wav is a file; in the "-1" case the option ends the line with no code after it.
        const CliRun result = run(std::string("convert --save -o out ") + c.args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_TRUE(contains(result.err, "aurelith-cli: ")) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_TRUE(contains(result.err, "Try 'aurelith-cli --help' for more information.\n"));
        EXPECT_TRUE(result.out.empty());
    }
    // Neither the output folder nor the preferences file may exist after all the refused commands.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_FALSE(std::filesystem::exists(preferencesFile()));
}

// Both files fail in each case: the run exits 1, every row's state says why, its destination shows
// "--", and nothing is written.
TEST_F(Convert, AFailedConversionShowsItsErrorInItsRowAndWritesNothing) {
    test::writeFile(dir / "a.wav", quietSine(441));
    test::writeFile(dir / "b.wav", quietSine(441));
    const struct {
        const char* args;
        const char* state;
    } cases[] = {
        // The analysis accepts any rate; the CD-4 decoder needs 96 kHz.
        {"-1 CD4 -f wav -o out", "Unsupported frame rate. "},
        // The destination is checked when Convert is pressed, and the row says why it cannot be written.
        {"-1 NO -f wav --set DestinationFolderOption=2 --set DestinationFolder=a.wav/out",
         "Cannot save file. Not a directory: a.wav/out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun result = run(std::string("convert ") + c.args + " a.wav b.wav");
        EXPECT_EQ(result.exitStatus, 1);
        for (const char* name : {"a\n", "b\n"}) {
            const std::size_t row = result.out.find(name);
            ASSERT_NE(row, std::string::npos) << result.out;
            // The state line must be the first "  State" line after the row's name, so the match
            // is this row's own state and not a later row's.
            EXPECT_EQ(result.out.find("  State        " + std::string(c.state) + "\n", row),
                      result.out.find("  State", row))
                << result.out;
            EXPECT_EQ(result.out.find("  Destination  --\n", row), result.out.find("  Destination", row));
        }
    }
    // The first case's -o made out; it must still hold no file after both cases.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Uses EXPECT rather than ASSERT so it can return a value; text that is not a JSON array yields an
// empty array after the recorded failure.
QJsonArray parseArray(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    EXPECT_TRUE(document.isArray());
    return document.array();
}

// --json gives one object per file in argument order, the missing file included, so there are
// three rows and exit status 1.
TEST_F(Convert, JsonHoldsOneObjectPerFile) {
    test::writeFile(dir / "a.wav", quietSine(4410));
    test::writeFile(dir / "silent.wav", pcm16(4410, [](std::uint32_t, unsigned) { return std::int16_t{0}; }));
    const CliRun result = run("convert --json --metrics -1 NO -f wav -o out a.wav silent.wav missing.wav");
    EXPECT_EQ(result.exitStatus, 1) << "a file failed";
    const QJsonArray rows = parseArray(result.out);
    ASSERT_EQ(rows.size(), 3);

    const QJsonObject a = rows[0].toObject();
    EXPECT_EQ(a["inputFile"].toString().toStdString(), (dir / "a.wav").string());
    EXPECT_EQ(a["sourceNameTableText"].toString(), "a");
    EXPECT_EQ(a["stateTableText"].toString(), "Complete.");
    // The state number is checked with its text: 8 goes with "Complete." here and 4 with "Cannot
    // open file. " below.
    EXPECT_EQ(a["state"].toInt(), 8);
    EXPECT_EQ(a["destinationNameTableText"].toString().toStdString(), (dir / "out" / "a-no.wav").string());
    EXPECT_EQ(a["frameRateTableText"].toString(), "44100 > 88200");
    EXPECT_EQ(a["resampler"].toString(), "Standard") << "hi-res doubled the rate with the default resampler";
    // 4410 frames at 44100 per second is 0.1 s, which shows as 00:00.
    EXPECT_EQ(a["srcMetrics"].toArray()[0].toString(), "Time = 00:00");
    EXPECT_FALSE(a["dstMetrics"].toArray().isEmpty());
    EXPECT_TRUE(a["midMetrics"].toArray().isEmpty());
    // quietSine gives both channels the same peak, so the left/right RMS ratio is close to 1.
    EXPECT_NEAR(a["rmsRatio"].toDouble(), 1.0, 0.05);
    EXPECT_TRUE(a["ccc"].isDouble());
    EXPECT_TRUE(a["dstLoudnessValue"].isNull()) << "R128 is off by default: nothing was measured";

    // All-zero samples leave that ratio without a value, so it is null rather than a number.
    EXPECT_TRUE(rows[1].toObject()["rmsRatio"].isNull()) << "silence has no left/right ratio";
    EXPECT_EQ(rows[2].toObject()["stateTableText"].toString(), "Cannot open file. ");
    EXPECT_EQ(rows[2].toObject()["state"].toInt(), 4);

    const CliRun analysed = run("analyse --json a.wav");
    EXPECT_EQ(analysed.exitStatus, 0);
    const QJsonArray analysedRows = parseArray(analysed.out);
    ASSERT_EQ(analysedRows.size(), 1);
    EXPECT_EQ(analysedRows[0].toObject()["stateTableText"].toString(), "Ready to convert. ");
    // An analysis does not resample, so the resampler field is null.
    EXPECT_TRUE(analysedRows[0].toObject()["resampler"].isNull()) << "an analysis changes no rate";
}

// The five loudness fields of the bext chunk of a written WAV, or nothing when it has none.
std::optional<std::array<std::int16_t, 5>> bextLoudness(const std::filesystem::path& path) {
    // A bext chunk of fewer than 430 bytes gives nothing; otherwise the five fields are read at
    // byte offsets 420 to 429.
    AudioFile job(path.string(), false, false);
    AnalyseWAV(job, true);
    EXPECT_EQ(job.error, 0) << path;
    if (job.srcBextChunkData.size() < 430) {
        return std::nullopt;
    }
    std::array<std::int16_t, 5> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::uint8_t* at = &job.srcBextChunkData[420 + 2 * i];
        // Two bytes combine low byte first, and the cast makes them signed, so bytes 0x00 0x80
        // give −32768.
        fields[i] = static_cast<std::int16_t>(at[0] | at[1] << 8);
    }
    return fields;
}

// The number of a report line "<prefix><number> <unit>".
double reportFigure(const QJsonArray& report, const QString& prefix) {
    // The number is the text after the prefix up to the first space, so "… = -0.98 dBTP" gives
    // −0.98. With no such line, a failure is added and 0.0 returned.
    for (const QJsonValue& line : report) {
        if (line.toString().startsWith(prefix)) {
            return line.toString().mid(prefix.size()).section(' ', 0, 0).toDouble();
        }
    }
    ADD_FAILURE() << "no line " << prefix.toStdString();
    return 0.0;
}

// Shared options: keep the rate, measure R128 loudness of source and output, and write metadata
// into the output's bext chunk. The trailing space lets file names be appended.
constexpr const char* kMeasureLoudness =
    "convert --json -1 NO -f wav -o out --set HiResType=2 --set CalculateSrcR128=YES "
    "--set CalculateDstR128=YES --set DstBwfMetadata=YES ";

// The sample peak is the lower bound that every reported true peak must reach, in JSON, in both
// reports and in bext.
TEST_F(Convert, TrueLoudnessIsNeverBelowTheSamplePeak) {
    // At 19 kHz the interpolation of a 44.1 kHz signal reads low; the sample peak still bounds the true peak.
    const ByteBuffer tone = sine(44100, 19000.0, -1.0);
    test::writeFile(dir / "tone.wav", tone);
    std::int16_t largest = 0;
    // Reads every 16-bit sample after the 44-byte header and keeps the largest magnitude.
    for (std::size_t i = 44; i + 1 < tone.size(); i += 2) {
        largest = std::max<std::int16_t>(
            largest,
            static_cast<std::int16_t>(std::abs(static_cast<std::int16_t>(tone[i] | tone[i + 1] << 8))));
    }
    // Converts back to dBFS; the generator aimed at −1 dBFS, and the ASSERT guards that premise.
    const double samplePeak = 20.0 * std::log10(largest / 32768.0);
    ASSERT_NEAR(samplePeak, -1.0, 0.05);

    const CliRun result = run(std::string(kMeasureLoudness) + "tone.wav");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const QJsonObject row = parseArray(result.out)[0].toObject();
    for (const char* key : {"srcMaxTruePeakLevel", "dstMaxTruePeakLevel"}) {
        // JSON carries full precision, so it gets only 1e-9 of slack; the text reports are rounded
        // and get 0.0005.
        EXPECT_GE(row[key].toDouble(), samplePeak - 1e-9) << key;
    }
    for (const char* report : {"srcMetrics", "dstMetrics"}) {
        EXPECT_GE(reportFigure(row[report].toArray(), "Maximum True Peak Level = "), samplePeak - 0.0005)
            << report;
    }
    const auto bext = bextLoudness(dir / "out" / "tone-no.wav");
    ASSERT_TRUE(bext);
    // bext holds hundredths of a dB, so −1.0 dB is −100; index 2 is the true peak.
    EXPECT_GE((*bext)[2], std::lround(100.0 * samplePeak));
}

// Each clip management mode writes an adjusted file, which is then converted again as a source so
// its loudness is measured afresh. The figures written for the first output must match that new
// measurement.
TEST_F(Convert, LoudnessWrittenAfterClipManagementIsThatOfTheFile) {
    // A quiet tone with full-scale clicks: normalising it pushes the clicks far over full scale, and clip
    // management then attenuates or clamps what the normalisation made.
    const ByteBuffer quiet = sine(8 * 44100, 440.0, -40.0);
    ByteBuffer clicked = quiet;
    for (std::size_t second = 1; second < 8; ++second) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            // The first frame of seconds 1 to 7 becomes 0x7FFF in both channels. At second 1 these
            // are bytes 176444 to 176447: 44 header bytes plus 44100 frames of 4 bytes.
            clicked[44 + second * 44100 * 4 + byte] = byte % 2 == 0 ? 0xFF : 0x7F;
        }
    }
    test::writeFile(dir / "clicks.wav", clicked);
    const char* keys[] = {"LoudnessValue", "MaxTruePeakLevel", "MaxMomentaryLoudness",
                          "MaxShortTermLoudness"};
    // "4" attenuates and "2" clamps, as the ClipManagement preference lists those values.
    for (const char* management : {"4", "2"}) {
        SCOPED_TRACE(std::string("ClipManagement=") + management);
        const std::string out = std::string("out") + management;
        const CliRun adjusted = run("convert --json -1 NO -f wav -o " + out +
                                    " --set HiResType=2 --set CalculateDstR128=YES --set DstBwfMetadata=YES "
                                    "--set AdjustDstR128=YES --set ClipManagement=" +
                                    management + " clicks.wav");
        ASSERT_EQ(adjusted.exitStatus, 0) << adjusted.err;
        const QJsonObject written = parseArray(adjusted.out)[0].toObject();
        // The written file is read back with CalculateSrcR128, so its src figures are measured
        // from the output itself.
        const CliRun measured =
            run(std::string(
                    "convert --json -1 NO -f wav -o again --set HiResType=2 --set CalculateSrcR128=YES ") +
                out + "/clicks-no.wav");
        ASSERT_EQ(measured.exitStatus, 0) << measured.err;
        const QJsonObject file = parseArray(measured.out)[0].toObject();
        for (const char* key : keys) {
            // The dst figures of the first run must equal the src figures of the second within
            // 0.01.
            EXPECT_NEAR(written[QString("dst") + key].toDouble(), file[QString("src") + key].toDouble(), 0.01)
                << key;
        }
        EXPECT_NEAR(reportFigure(written["dstMetrics"].toArray(), "Loudness Value = "),
                    file["srcLoudnessValue"].toDouble(), 0.01);
        const auto bext = bextLoudness(dir / out / "clicks-no.wav");
        ASSERT_TRUE(bext);
        // bext stores hundredths, so the value times 100 must match within 1.
        EXPECT_NEAR((*bext)[0], 100.0 * file["srcLoudnessValue"].toDouble(), 1.0);
    }
}

// A field without a figure is null in JSON and shows "--" in the reports, and a loudness that was
// not measured is kNotSet in bext.
TEST_F(Convert, LoudnessThatWasNotMeasuredIsNeverShownAsANumber) {
    constexpr std::int16_t kNotSet = 0x7FFF;
    constexpr std::int16_t kMeasured = 1; // any value but "not set"
    // short is 13230 frames, 0.3 s; twoSeconds is 88200 frames, 2 s; silent is 4 s. In 0.3 s only
    // the true peak has a figure. In 2 s the value, true peak and maximum momentary do, but not
    // the range or the maximum short-term.
    const struct {
        const char* name;
        ByteBuffer audio;
        // Loudness value, range, true peak, maximum momentary and short-term; nothing when not measured.
        std::array<bool, 5> measured;
        std::array<std::int16_t, 5> bext; // kMeasured where the field holds a measurement
    } cases[] = {
        {"short",
         sine(13230, 1000.0, -20.0),
         {false, false, true, false, false},
         {kNotSet, kNotSet, kMeasured, kNotSet, kNotSet}},
        {"twoSeconds",
         sine(88200, 1000.0, -20.0),
         {true, false, true, true, false},
         {kMeasured, kNotSet, kMeasured, kMeasured, kNotSet}},
        // Silence is measured, but has no gated loudness and no range; its true peak is minus infinity,
        // which JSON cannot hold and bext stores as its lowest value.
        {"silent",
         pcm16(4 * 44100, [](std::uint32_t, unsigned) { return std::int16_t{0}; }),
         {false, false, false, true, true},
         {kNotSet, kNotSet, -32768, -10000, -10000}},
    };
    const char* keys[] = {"LoudnessValue", "LoudnessRange", "MaxTruePeakLevel", "MaxMomentaryLoudness",
                          "MaxShortTermLoudness"};
    // The true peak has no "--" line to look for, since silence reports it as −inf instead, so its
    // entry is empty and skipped below.
    const char* lines[] = {"Loudness Value = -- LUFS", "Loudness Range = -- LU", "",
                           "Maximum Momentary Loudness = -- LUFS", "Maximum Short-Term Loudness = -- LUFS"};
    std::string files;
    for (const auto& c : cases) {
        test::writeFile(dir / (std::string(c.name) + ".wav"), c.audio);
        files += std::string(" ") + c.name + ".wav";
    }
    // Normalisation must not start from a loudness that was not measured.
    const CliRun result = run(std::string(kMeasureLoudness) + "--set AdjustDstR128=YES" + files);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const QJsonArray rows = parseArray(result.out);
    ASSERT_EQ(rows.size(), 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject row = rows[static_cast<qsizetype>(i)].toObject();
        for (std::size_t f = 0; f < 5; ++f) {
            for (const char* stage : {"src", "dst"}) {
                EXPECT_EQ(row[QString(stage) + keys[f]].isDouble(), c.measured[f]) << stage << keys[f];
            }
            for (const char* report : {"srcMetrics", "dstMetrics"}) {
                if (*lines[f] != '\0') {
                    // A report holds the "--" line exactly when that figure was not measured.
                    EXPECT_EQ(row[report].toArray().contains(QString(lines[f])), !c.measured[f])
                        << report << " " << lines[f];
                }
            }
        }
        // "Loudness adjusted" appears in the state only when a loudness value was there to adjust
        // from.
        EXPECT_EQ(row["stateTableText"].toString().contains("Loudness adjusted"), c.measured[0]);
        const auto bext = bextLoudness(dir / "out" / (std::string(c.name) + "-no.wav"));
        ASSERT_TRUE(bext);
        for (std::size_t f = 0; f < 5; ++f) {
            // For measured fields any value but kNotSet passes; every other field must match
            // exactly.
            if (c.bext[f] == kMeasured) {
                EXPECT_NE((*bext)[f], kNotSet) << keys[f];
            } else {
                EXPECT_EQ((*bext)[f], c.bext[f]) << keys[f];
            }
        }
    }
    // Silence's true peak reaches the report as −inf dBTP.
    EXPECT_TRUE(rows[2].toObject()["dstMetrics"].toArray().contains("Maximum True Peak Level = -inf dBTP"));

    // Without R128 nothing is measured at all.
    const CliRun plain = run("convert --json -1 NO -f wav -o plain --set HiResType=2 twoSeconds.wav");
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    const QJsonObject row = parseArray(plain.out)[0].toObject();
    EXPECT_TRUE(row["resampler"].isNull()) << "without hi-res the rate stays as it was";
    for (const char* stage : {"src", "dst"}) {
        for (const char* key : keys) {
            EXPECT_TRUE(row[QString(stage) + key].isNull()) << stage << key;
        }
    }
}

// A full-scale square, with ClipThreshold=0.01 and the default rate doubling, clips past the
// threshold, so the clipping question always comes up. --clip answers it. Without --clip the run
// has no terminal to ask, as standard input is /dev/null, and it attenuates.
TEST_F(Convert, TheClippingQuestionIsAnsweredByClipOrElseByTheDefaultButton) {
    test::writeFile(dir / "square.wav", fullScaleSquare(4410));
    const struct {
        const char* option;
        const char* state;
        const char* said;
    } cases[] = {
        {"--clip=clamp", "  State        Excessive clipping in converted file (",
         "Clamping, as --clip asks.\n"},
        {"--clip=attenuate", "  State        Attenuated by ", "Attenuating, as --clip asks.\n"},
        {"", "  State        Attenuated by ", "No terminal to ask: attenuating, the default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const CliRun result = run(std::string("convert -1 NO -f wav -o out --set ClipThreshold=0.01 ") +
                                  c.option + " square.wav");
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(contains(result.out, c.state)) << result.out;
        // Every case warns on standard error, whatever the answer.
        EXPECT_TRUE(contains(result.err, "Warning: Note that ")) << result.err;
        EXPECT_TRUE(contains(result.err, c.said)) << result.err;
    }
    // An answer from --clip or from the default is not written to the preferences.
    EXPECT_FALSE(std::filesystem::exists(preferencesFile()))
        << "an answer not asked to be kept is not stored";
}

} // namespace
} // namespace aurelith
