// convert --json-lines: each file's object on a line of its own, written as the file ends, so that the lines
// of many runs can be appended into one log.

#include "cli/json_report.h"
#include "command_line.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <sstream>
#include <vector>

namespace aurelith {
namespace {

QJsonObject parsedObject(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

TEST(JsonLines, ARowsLineIsTheArraysObjectOnOneLine) {
    // Line ends inside the texts must not break the line; a name that is not UTF-8 keeps its Bytes member.
    auto job = std::make_shared<AudioFile>("/music/two\nlines \xff.wav", true, false);
    job->srcMetrics = {"Time = 00:01", "tab\there"};
    job->dstMetrics = {"line\nbreak"};
    job->srcLoudnessValue = -23.25;
    job->rmsRatio = 0.5;
    const std::string line = rowJsonLine(*job);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(line.back(), '\n');

    const QJsonObject fromLine = parsedObject(line);
    QJsonParseError error;
    const QJsonDocument array = QJsonDocument::fromJson(QByteArray::fromStdString(rowsJson({job})), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(fromLine, array.array()[0].toObject());
    EXPECT_EQ(fromLine["inputFileBytes"].toString(), "/music/two%0Alines%20%FF.wav");
}

using ConvertJsonLines = test::CommandLine;

TEST_F(ConvertJsonLines, EachFileGetsItsLineAsItEndsAndNothingElseReachesStandardOutput) {
    test::writeFile(dir / "good.wav", test::stereoWav(4410));
    test::writeFile(dir / "bad.wav", ByteBuffer{'R', 'I', 'F', 'F', 0, 0});
    // --metrics adds nothing: the objects hold the reports.
    const test::CliRun result =
        run("convert -1 NO -f wav -o out --set HiResType=2 --json-lines --metrics good.wav bad.wav");
    EXPECT_EQ(result.exitStatus, 1);
    const std::vector<std::string> out = lines(result.out);
    ASSERT_EQ(out.size(), 2U) << result.out;
    // The bad file ends at its analysis, before the good one is converted, and its line comes first.
    const QJsonObject bad = parsedObject(out[0]);
    EXPECT_EQ(bad["sourceNameTableText"].toString(), "bad");
    EXPECT_EQ(bad["stateTableText"].toString(), "Invalid file header. ");
    const QJsonObject good = parsedObject(out[1]);
    EXPECT_EQ(good["state"].toInt(), kStateConverted);
    EXPECT_EQ(good["stateTableText"].toString(), "Complete.");
    EXPECT_FALSE(good["dstMetrics"].toArray().isEmpty());
    EXPECT_NE(result.err.find("good: Complete."), std::string::npos) << "progress stays on standard error";
}

} // namespace
} // namespace aurelith
