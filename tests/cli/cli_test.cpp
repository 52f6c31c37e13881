// The analyse, prefs, enhancements and demo commands as a user runs them.

#include "command_line.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

using test::CliRun;
using test::CommandLine;
using test::readText;

TEST_F(CommandLine, AnalyseShowsEachRowAndFailsWhenAnyFileFails) {
    struct Case {
        const char* name;
        ByteBuffer bytes;
        const char* expected;
    };
    const ByteBuffer text{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'};
    const Case cases[] = {
        {"stereo.wav", test::stereoWav(220500),
         "stereo\n  File type    WAV audio\n  State        Ready to convert. \n  Progress     \n"
         "  Duration     00:05\n  Frame rate   44100\n  Channels     2\n  Bit depth    16\n"},
        {"mono.wav", test::stereoWav(44100, 44100, 16, 1),
         "  State        Unsupported number of channels. \n  Progress     \n  Duration     00:01\n"
         "  Frame rate   44100\n  Channels     1\n  Bit depth    16\n"},
        {"low.wav", test::stereoWav(32000, 32000), "  State        Unsupported frame rate. \n"},
        {"twenty.wav", test::WavBuilder().fmtExtensible(2, 48000, 24, 20).data(480, 2, 3).bytes(),
         "  State        Unsupported sample bit depth. \n"},
        {"song.mp3", test::stereoWav(100),
         "  File type    Unsupported\n  State        Invalid file type. \n"},
        {"notes.wav", text, "  State        Invalid file header. \n"},
    };
    std::string all;
    for (const Case& c : cases) {
        test::writeFile(dir / c.name, c.bytes);
        all += std::string(" ") + c.name;
        SCOPED_TRACE(c.name);
        const CliRun single = run(std::string("analyse ") + c.name);
        EXPECT_NE(single.out.find(c.expected), std::string::npos) << single.out;
        EXPECT_EQ(single.exitStatus, c.name == std::string("stereo.wav") ? 0 : 1);
    }
    const CliRun together = run("analyse" + all);
    EXPECT_EQ(together.exitStatus, 1);
    for (const Case& c : cases) {
        EXPECT_NE(together.out.find(c.expected), std::string::npos) << c.name;
    }
}

TEST_F(CommandLine, AnalyseWithMetricsPrintsTheSourceReport) {
    test::writeFile(dir / "a.wav", test::stereoWav(88200));
    const CliRun result = run("analyse --metrics a.wav");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find(
                  "==== SOURCE AUDIO FILE 1 ====\nFile Name = " + (dir / "a.wav").string() +
                  "\nTime = 00:02\nFrames = 88200\nFrame Rate = 44100.0\nChannels = 2\nBit Depth = 16\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CommandLine, APreviouslyConvertedFileIsReportedNotAsked) {
    const ByteBuffer morv = test::morvPayload("v3.0.0", 0x2, 0x400000000);
    test::WavBuilder().fmtPCM(2, 44100, 16).data(10, 2, 2).chunk("MORV", morv).write(dir / "done.wav");
    const CliRun result = run("analyse done.wav");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Ready to convert. Prior conversion: MORAVELL + Hum Removal"),
              std::string::npos);
    EXPECT_NE(
        result.err.find("Warning: This source file has already been processed with MORAVELL + Hum Removal."),
        std::string::npos)
        << result.err;
    EXPECT_NE(readText(dir / "state" / "aurelith" / "aurelith.log")
                  .find("<WARNING> This file has already been processed with MORAVELL + Hum Removal"),
              std::string::npos);
}

TEST_F(CommandLine, UsageErrorsExitWithTwo) {
    for (const char* args :
         {"", "frobnicate", "--bogus analyse a.wav", "analyse", "analyse --csv a.wav", "prefs NoSuchKey",
          "prefs ClipThreshold loud", "prefs ShowFileExt maybe", "enhancements extra", "demo a b",
          "demo --seconds 0", "demo --seconds x", "demo --cd4 --wow"}) {
        SCOPED_TRACE(args);
        const CliRun result = run(args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find("aurelith-cli: "), std::string::npos);
        EXPECT_NE(result.err.find("usage: aurelith-cli"), std::string::npos);
    }
}

TEST_F(CommandLine, PrefsStoresValuesInTheirOwnFormat) {
    const CliRun before = run("prefs");
    EXPECT_NE(before.out.find("ClipThreshold = 2.0  (default)\n"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("FileSuffixPA1 = -pa1  (default)\n"), std::string::npos);
    EXPECT_NE(
        before.out.find("FilterTypeDefaults_2 = 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1  (default)\n"),
        std::string::npos);

    EXPECT_EQ(run("prefs ClipThreshold 1.5").out, "ClipThreshold = 1.500000\n");
    EXPECT_EQ(run("prefs WarnPreprocess no").out, "WarnPreprocess = NO\n");
    EXPECT_EQ(run("prefs ClipThreshold").out, "ClipThreshold = 1.500000\n");
    const CliRun after = run("prefs");
    EXPECT_NE(after.out.find("ClipThreshold = 1.500000\n"), std::string::npos);
    EXPECT_NE(after.out.find("WarnPreprocess = NO\n"), std::string::npos);
    const std::string file = readText(dir / "config" / "Aurelith" / "Aurelith.conf");
    EXPECT_NE(file.find("ClipThreshold=1.500000"), std::string::npos) << file;
    EXPECT_EQ(file.find("FileSuffixPA1"), std::string::npos) << "defaults are never written";
}

TEST_F(CommandLine, EnhancementsListTheCatalogueWithWhatMayFollow) {
    const CliRun result = run("enhancements");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 55);
    EXPECT_NE(result.out.find("PZ1    Phonograph anti-EQ A1 (RIAA)"), std::string::npos);
    EXPECT_NE(result.out.find("VL     Vestrel Loudspeakers                                      20  GR\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CommandLine, DemoWritesANewFileAndNeverReplacesOne) {
    EXPECT_EQ(run("demo drop.wav").exitStatus, 0);
    const std::string eight = readText(dir / "drop.wav");
    EXPECT_EQ(eight.size(), 44u + 8u * 44100u * 4u) << "eight seconds of 16-bit stereo at 44.1 kHz";
    test::writeFile(dir / "drop.wav", ByteBuffer{1, 2, 3});
    EXPECT_EQ(run("demo --seconds 1 drop.wav").exitStatus, 1);
    EXPECT_EQ(readText(dir / "drop.wav"), std::string("\x01\x02\x03"));

    // Into a folder, the demo takes the next free name, as a converted file does.
    for (const char* expected : {"needle-drop.wav", "needle-drop-1.wav"}) {
        const CliRun intoHere = run("demo --seconds 1");
        EXPECT_EQ(intoHere.exitStatus, 0);
        EXPECT_EQ(intoHere.out, "Wrote the demo needle drop to ./" + std::string(expected) + "\n");
    }
    const std::string one = readText(dir / "needle-drop.wav");
    EXPECT_EQ(readText(dir / "needle-drop-1.wav"), one) << "the demo is the same on every run";
    EXPECT_EQ(one.substr(44), eight.substr(44, 44100 * 4)) << "a longer demo begins like a shorter one";
    EXPECT_EQ(run("demo --seconds 1 new/folder").exitStatus, 0);
    EXPECT_EQ(readText(dir / "new" / "folder" / "needle-drop.wav"), one);
    EXPECT_EQ(run("analyse needle-drop.wav").exitStatus, 0);
}

TEST_F(CommandLine, DemoAlsoMakesTheCD4AndWowRecords) {
    const struct {
        const char* args;
        const char* line;
        const char* name;
        std::size_t bytes;
    } cases[] = {
        {"demo --cd4 --seconds 1", "Wrote the CD-4 test record to ./cd4-record.wav\n", "cd4-record.wav",
         44u + 96000u * 6u},
        {"demo --seconds 1 --wow", "Wrote the wow test needle drop to ./wow-needle-drop.wav\n",
         "wow-needle-drop.wav", 44u + 44100u * 4u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun result = run(c.args);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, c.line);
        EXPECT_EQ(readText(dir / c.name).size(), c.bytes);
    }
}

} // namespace
} // namespace aurelith
