// The parts of the command line that run inside the process: the session, the terminal question, the live
// progress line, the JSON of the rows and the demo's recording curve.

#include "cli/cli_session.h"
#include "cli/clip_prompt.h"
#include "cli/demo.h"
#include "cli/json_report.h"
#include "core/log.h"
#include "support/wav_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace aurelith {
namespace {

// Builds a stereo 16-bit 44.1 kHz WAV whose samples switch between the two full-scale values every
// 20 frames, so every sample sits at the clip limit. 4410 frames make a tenth of a second.
ByteBuffer fullScaleSquare(std::uint32_t frames) {
    ByteBuffer data;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint16_t v = (f / 20) % 2 == 0 ? 0x7FFF : 0x8000;
        test::putLE16(data, v);
        test::putLE16(data, v);
    }
    return test::WavBuilder().fmtPCM(2, 44100, 16).chunk("data", data).bytes();
}

TEST(CliSession, AKeptClippingAnswerIsStoredForLaterRunsWhileTheRunsOwnValuesAreNot) {
    setLogToSyslog(false);
    test::TempDir dir;
    test::writeFile(dir / "one.wav", fullScaleSquare(4410));
    test::writeFile(dir / "two.wav", fullScaleSquare(4410));
    const std::filesystem::path ini = dir / "prefs.ini";
    int asked = 0;
    {
        CliSessionOptions options;
        options.preferencesFile = ini;
        // A threshold of 0.01 ensures both square-wave files count as clipping.
        options.settings = {{"ClipThreshold", std::string("0.010000")}};
        options.answerClipping = [&asked](const std::string&) {
            ++asked;
            // Answers Clamp and asks for the answer to be kept, so only the first file should ask.
            return ClipAnswer{ClipChoice::Clamp, true};
        };
        CliSession session(std::move(options));
        session.addFile((dir / "one.wav").string());
        session.addFile((dir / "two.wav").string());
        session.waitForAnalyses();
        session.convertAll();
        for (const auto& job : session.rows()) {
            EXPECT_EQ(job->state, kStateConverted);
            // rfind at position 0 acts as a prefix test; the percentage that follows varies.
            EXPECT_EQ(job->rowTexts().stateTableText.rfind("Excessive clipping in converted file (", 0), 0u);
        }
    }
    EXPECT_EQ(asked, 1) << "the second file follows the kept answer";
    QSettingsPreferenceStore stored(ini);
    EXPECT_EQ(stored.readString("ClipManagement"), "2");
    // The empty string stands for a key that was never written.
    EXPECT_EQ(stored.readString("ClipThreshold"), "") << "--set values stay with their run";
    EXPECT_EQ(stored.readString("FilterType_1"), "") << "so do the choices the start-up makes";
}

TEST(ClipPrompt, ReadsTheAnswerAndWhetherToKeepIt) {
    const struct {
        const char* typed;
        ClipChoice choice;
        bool kept;
    } cases[] = {
        {"c\ny\n", ClipChoice::Clamp, true},        {"  Clamp\n no\n", ClipChoice::Clamp, false},
        {"x\nA\nY\n", ClipChoice::Attenuate, true}, {"\n\n", ClipChoice::Attenuate, false},
        {"", ClipChoice::Attenuate, false},         {"c", ClipChoice::Attenuate, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::FILE* in = std::tmpfile();
        char* shown = nullptr;
        std::size_t shownSize = 0;
        // open_memstream collects the output in a buffer that stays valid after fclose and must be
        // released with free.
        std::FILE* out = open_memstream(&shown, &shownSize);
        ASSERT_TRUE(in != nullptr && out != nullptr);
        std::fputs(c.typed, in);
        std::rewind(in);
        const ClipAnswer answer = askClippingOnTerminal(in, out, "Note that 1.00% of audio samples...");
        std::fclose(in);
        std::fclose(out);
        EXPECT_EQ(answer.choice, c.choice);
        EXPECT_EQ(answer.alwaysDoThis, c.kept);
        // The output must begin with the warning text and the question; what follows is not
        // checked.
        EXPECT_EQ(std::string(shown).rfind(
                      "\nWarning\nNote that 1.00% of audio samples...\n[A]ttenuate / [c]lamp? ", 0),
                  0u);
        std::free(shown);
    }
}

TEST(ProgressLine, ShowsTheBarAndNeverOutgrowsTheTerminal) {
    RowTexts texts;
    texts.sourceNameTableText = "take";
    texts.stateTableText = "Hi-Res upconversion...";
    texts.progressTableText = "45%";
    // At width 80 the bar has 20 cells, and 45% fills 9 of them. With no progress text the bar and
    // percentage are left out.
    EXPECT_EQ(liveProgressLine(texts, 80), "take: Hi-Res upconversion... [#########-----------] 45%");
    texts.progressTableText = "";
    EXPECT_EQ(liveProgressLine(texts, 80), "take: Hi-Res upconversion...");

    texts.sourceNameTableText = "caf\xc3\xa9";
    // The cut behaves as one byte less than the width. At 5, four bytes fit, which would split the
    // two-byte é, so the line stops at "caf". At 6, all five bytes fit.
    EXPECT_EQ(liveProgressLine(texts, 4), "caf") << "cut before the column the cursor would wrap at";
    EXPECT_EQ(liveProgressLine(texts, 5), "caf") << "never inside a character";
    EXPECT_EQ(liveProgressLine(texts, 6), "caf\xc3\xa9");
}

TEST(RowsJson, AnyFileNameGivesValidJson) {
    // The name mixes a quote, a backslash, a control byte, valid UTF-8 and two bytes that are not
    // UTF-8.
    const std::string name = "/music/\"odd\\ \x01 caf\xc3\xa9 \xff\xfe.wav";
    const std::vector<std::shared_ptr<AudioFile>> rows{std::make_shared<AudioFile>(name, true, false)};
    rows[0]->srcMetrics = {"Time = 00:01", "tab\there"};
    rows[0]->ccc = std::numeric_limits<double>::infinity();
    rows[0]->rmsRatio = 0.5;
    rows[0]->srcLoudnessValue = -23.25;
    rows[0]->srcMaxTruePeakLevel = -std::numeric_limits<double>::infinity();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(rowsJson(rows)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject row = document.array()[0].toObject();
    EXPECT_EQ(row["inputFile"].toString(),
              QString::fromUtf8("/music/\"odd\\ \x01 caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd.wav"));
    EXPECT_EQ(row["srcMetrics"].toArray()[1].toString(), "tab\there");
    // Infinities have no JSON number and come out as null, as does a value that was never
    // measured.
    EXPECT_TRUE(row["ccc"].isNull());
    EXPECT_EQ(row["rmsRatio"].toDouble(), 0.5);
    EXPECT_EQ(row["srcLoudnessValue"].toDouble(), -23.25);
    EXPECT_TRUE(row["dstLoudnessValue"].isNull()) << "not measured";
    EXPECT_TRUE(row["srcMaxTruePeakLevel"].isNull()) << "the true peak of silence has no JSON number";
    // An empty row list still gives a JSON array followed by a newline.
    EXPECT_EQ(rowsJson({}), "[]\n");
}

TEST(RowsJson, NamesTheResamplerThatChangedTheRate) {
    const struct {
        std::int32_t used;
        QJsonValue resampler;
    } cases[] = {
        {0, QJsonValue::Null},
        {1, QStringLiteral("Standard")},
        {2, QStringLiteral("Transparent")},
    };
    // resamplerUsed 0 gives null, 1 gives "Standard" and 2 gives "Transparent".
    for (const auto& c : cases) {
        const auto job = std::make_shared<AudioFile>("/music/a.wav", true, false);
        job->resamplerUsed = c.used;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(rowsJson({job})));
        EXPECT_EQ(document.array()[0].toObject()["resampler"], c.resampler) << c.used;
    }
}

// The gain of the recording curve at a frequency, from a sine passed through it.
double curveGainDb(double frequency) {
    constexpr double kRate = 44100.0;
    // One second of interleaved stereo at 44.1 kHz; both channels carry the same sine.
    std::vector<double> frames(2 * 44100);
    for (std::size_t n = 0; n < frames.size() / 2; ++n) {
        frames[2 * n] = frames[2 * n + 1] = std::sin(2.0 * std::numbers::pi * frequency * n / kRate);
    }
    riaaPreEmphasis(frames, kRate);
    double peak = 0.0;
    // Only the second half, from 0.5 s on, is measured, so the filter's start-up transient is left
    // out.
    for (std::size_t i = frames.size() / 2; i < frames.size(); ++i) {
        peak = std::max(peak, std::abs(frames[i]));
    }
    // The peak in dB; at 1 kHz it should be 0, so the curve is normalised there.
    return 20.0 * std::log10(peak);
}

TEST(DemoNeedleDrop, CarriesTheRiaaRecordingCurve) {
    // The published curve, relative to 1 kHz; the bilinear design bends it only in the top octaves.
    const struct {
        double frequency;
        double gainDb;
    } points[] = {{20.0, -19.27}, {100.0, -13.09}, {1000.0, 0.0}, {2000.0, 2.61}};
    for (const auto& p : points) {
        EXPECT_NEAR(curveGainDb(p.frequency), p.gainDb, 0.1) << p.frequency << " Hz";
    }
    // Above 2 kHz only bounds are checked, since there the design departs from the published
    // values.
    EXPECT_GT(curveGainDb(10000.0), 13.0);
    EXPECT_LT(curveGainDb(20000.0), 40.0) << "the treble stays finite";
}

} // namespace
} // namespace aurelith
