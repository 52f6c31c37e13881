// The analyse, prefs, enhancements and demo commands as a user runs them.

#include "command_line.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace aurelith {
namespace {

using test::CliRun;
using test::CommandLine;
using test::readText;

// Each file is analysed alone and then all in one run. Alone, only a supported file exits 0. In
// the shared run, one failing file makes it exit 1, while every row is still printed. The stereo
// case has 220500 frames at 44100 per second, which shows as the duration 00:05.
TEST_F(CommandLine, AnalyseShowsEachRowAndFailsWhenAnyFileFails) {
    struct Case {
        const char* name;
        ByteBuffer bytes;
        const char* expected;
    };
    // Ten bytes of plain text under a .wav name, so the name is accepted but the header is not.
    const ByteBuffer text{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'};
    // Each expected text is a fragment searched for in the output, so a case lists only the lines
    // it tests. song.mp3 holds valid WAV bytes and is still refused, so the file type here follows
    // the name rather than the contents.
    const Case cases[] = {
        {"stereo.wav", test::stereoWav(220500),
         "stereo\n  File type    WAV audio\n  State        Ready to convert. \n  Progress     \n"
         "  Duration     00:05\n  Frame rate   44100\n  Channels     2\n  Bit depth    16\n"},
        {"mono.wav", test::stereoWav(44100, 44100, 16, 1),
         "  State        Unsupported number of channels. \n  Progress     \n  Duration     00:01\n"
         "  Frame rate   44100\n  Channels     1\n  Bit depth    16\n"},
        {"low.wav", test::stereoWav(32000, 32000), "  State        Unsupported frame rate. \n"},
        {"thirtytwo.wav", test::WavBuilder().fmtExtensible(2, 48000, 32, 32).data(480, 2, 4).bytes(),
         "  State        Unsupported sample bit depth. \n"},
        {"song.mp3", test::stereoWav(100),
         "  File type    Unsupported\n  State        Invalid file type. \n"},
        {"notes.wav", text, "  State        Invalid file header. \n"},
    };
    // Collects " name" for every case, giving the argument list for the combined run at the end.
    std::string all;
    for (const Case& c : cases) {
        test::writeFile(dir / c.name, c.bytes);
        all += std::string(" ") + c.name;
        SCOPED_TRACE(c.name);
        // A fixture run works in the test folder, so the bare name finds the file just written
        // there.
        const CliRun single = run(std::string("analyse ") + c.name);
        EXPECT_NE(single.out.find(c.expected), std::string::npos) << single.out;
        // Only stereo.wav has the supported channels, frame rate and bit depth; every other case
        // is refused and must exit 1.
        EXPECT_EQ(single.exitStatus, c.name == std::string("stereo.wav") ? 0 : 1);
    }
    // The single run must exit 1 because five of the six files fail, yet the loop below still
    // finds each file's own fragment in its output.
    const CliRun together = run("analyse" + all);
    EXPECT_EQ(together.exitStatus, 1);
    for (const Case& c : cases) {
        EXPECT_NE(together.out.find(c.expected), std::string::npos) << c.name;
    }
}

// The metrics report names the file by its full path under the test folder, and 88200 frames at
// 44100 per second give the time 00:02.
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

// A MORV chunk after the audio data marks the file as converted before. The analysis still
// succeeds, names the earlier conversion in its state, warns on standard error and writes a
// WARNING to the log.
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
    // run sets XDG_STATE_HOME to the test folder's state folder, which is why the log is found
    // there.
    EXPECT_NE(readText(dir / "state" / "aurelith" / "aurelith.log")
                  .find("<WARNING> This file has already been processed with MORAVELL + Hum Removal"),
              std::string::npos);
}

// Every usage error exits 2 with exactly two lines on standard error and prints nothing on
// standard output. The first line carries the program prefix and the reason; the second points at
// --help.
TEST_F(CommandLine, AUsageErrorSaysWhyAndPointsAtHelpInTwoLines) {
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"", "no command given"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"--bogus analyse a.wav", "unknown option '--bogus'"},
        {"analyse", "analyse needs at least one file"},
        {"analyse --csv a.wav", "unknown option '--csv' for analyse"},
        {"prefs NoSuchKey", "unknown preference 'NoSuchKey'"},
        {"prefs ClipThreshold loud", "'loud' is not a valid value for ClipThreshold"},
        {"prefs ShowFileExt maybe", "'maybe' is not a valid value for ShowFileExt (YES or NO)"},
        {"enhancements extra", "enhancements"},
        {"demo a b", "demo"},
        {"demo --seconds 0", "seconds"},
        {"demo --seconds x", "seconds"},
        {"demo --cd4 --wow", "demo makes one kind of file at a time"},
        {"convert --set GrooveDistortion=9 a.wav",
         "'9' is not a valid value for GrooveDistortion (a number from 0 to 4 in steps of 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun result = run(c.args);
        EXPECT_EQ(result.exitStatus, 2);
        // The first newline ends the reason line; the ASSERT stops the case before substr would
        // run from npos.
        const std::size_t end = result.err.find('\n');
        ASSERT_NE(end, std::string::npos) << result.err;
        const std::string first = result.err.substr(0, end);
        // rfind at position 0 succeeds only when the line starts with the prefix, so this is a
        // prefix test.
        EXPECT_EQ(first.rfind("aurelith-cli: ", 0), 0u) << first;
        EXPECT_NE(first.find(c.reason), std::string::npos) << first;
        // An exact comparison of the rest also proves there is no third line.
        EXPECT_EQ(result.err.substr(end + 1), "Try 'aurelith-cli --help' for more information.\n");
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    // Help itself is no error: it exits 0 and writes the usage to standard output.
    const CliRun help = run("--help");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("usage: aurelith-cli", 0), 0u);
}

// Every edge of what the preferences window's controls accept: the value on the edge is stored, the one
// beyond it is refused with the range and leaves the preferences file as it was.
TEST_F(CommandLine, PrefsAcceptsExactlyWhatTheWindowsControlsAccept) {
    // stored is the echo expected after a successful set, or nullptr when the value must be
    // refused; allowed is a piece of the range text the refusal must quote.
    const struct {
        const char* key;
        const char* value;
        const char* stored; ///< nullptr: refused
        const char* allowed;
    } cases[] = {
        {"ClipThreshold", "0", "0.000000", ""},
        {"ClipThreshold", "-0.001", nullptr, "(a number of at least 0, up to three decimals)"},
        {"ClipThreshold", "-1", nullptr, "(a number of at least 0"},
        {"ClipThreshold", "1e3", nullptr, "(a number of at least 0"},
        {"ClipThreshold", "1.2345", "1.235000", ""},
        {"GrooveDistortion", "0", "0.000000", ""},
        {"GrooveDistortion", "4", "4.000000", ""},
        {"GrooveDistortion", "-1", nullptr, "(a number from 0 to 4 in steps of 1)"},
        {"GrooveDistortion", "5", nullptr, "(a number from 0 to 4 in steps of 1)"},
        {"GrooveDistortion", "9", nullptr, "(a number from 0 to 4 in steps of 1)"},
        {"GrooveDistortion", "2.5", nullptr, "(a number from 0 to 4 in steps of 1)"},
        {"GrooveNoise", "-70", "-70.000000", ""},
        {"GrooveNoise", "-30", "-30.000000", ""},
        {"GrooveNoise", "-71", nullptr, "(a number from -70 to -30 in steps of 1)"},
        {"GrooveNoise", "-29", nullptr, "(a number from -70 to -30 in steps of 1)"},
        {"DolbyTone", "-30", "-30.000000", ""},
        {"DolbyTone", "0", "0.000000", ""},
        {"DolbyTone", "-30.5", nullptr, "(a number from -30 to 0 in steps of 0.5)"},
        {"DolbyTone", "0.5", nullptr, "(a number from -30 to 0 in steps of 0.5)"},
        {"AdjustDstR128Level", "-36", "-36.000000", ""},
        {"AdjustDstR128Level", "-6", "-6.000000", ""},
        {"AdjustDstR128Level", "-36.5", nullptr, "(a number from -36 to -6 in steps of 0.5)"},
        {"AdjustDstR128Level", "-5.5", nullptr, "(a number from -36 to -6 in steps of 0.5)"},
        {"AdjustDstR128Level", "-16.3", nullptr, "(a number from -36 to -6 in steps of 0.5)"},
        {"LpDistortionStylusRadius", "2", "2.000000", ""},
        {"LpDistortionStylusRadius", "25", "25.000000", ""},
        {"LpDistortionStylusRadius", "1", nullptr, "(a number from 2 to 25 in steps of 1)"},
        {"LpDistortionStylusRadius", "26", nullptr, "(a number from 2 to 25 in steps of 1)"},
        {"TonearmSwayWow", "0", "0.000000", ""},
        {"TonearmSwayWow", "1.3", "1.300000", ""},
        {"TonearmSwayWow", "5", "5.000000", ""},
        {"TonearmSwayWow", "-0.1", nullptr, "(a number from 0 to 5 in steps of 0.1)"},
        {"TonearmSwayWow", "5.1", nullptr, "(a number from 0 to 5 in steps of 0.1)"},
        {"StartDiameterWow", "50", "50.000000", ""},
        {"StartDiameterWow", "300", "300.000000", ""},
        {"StartDiameterWow", "49", nullptr, "(a number from 50 to 300 in steps of 1)"},
        {"StopDiameterWow", "301", nullptr, "(a number from 50 to 300 in steps of 1)"},
        {"ClipManagement", "4", "4", ""},
        {"ClipManagement", "3", nullptr,
         "(one of 1 (Show the clipping warning), 2 (Clamp the samples which "
         "clip), 4 (Attenuate the entire audio file))"},
        {"HiResType", "2", "2", ""},
        {"HiResType", "0", nullptr, "(one of 1 (On), 2 (Off))"},
        {"DitherType", "3", nullptr, "(one of 1 (On), 2 (Off))"},
        {"ResamplerQuality", "2", "2", ""},
        {"ResamplerQuality", "1", "1", ""},
        {"ResamplerQuality", "0", nullptr, "(one of 1 (Standard), 2 (Transparent))"},
        {"ResamplerQuality", "3", nullptr, "(one of 1 (Standard), 2 (Transparent))"},
        {"AmbisonicUhjRegime", "5", "5", ""},
        {"AmbisonicUhjRegime", "6", nullptr, "5 (In-phase))"},
        {"PhonographRegime", "5", nullptr, "4 (Vertical (L \u2212 R)))"},
        {"CaptureSpeed", "6", "6", ""},
        {"CaptureSpeed", "7", nullptr, "6 (25 to 33.3 RPM))"},
        {"PhonographPopClick", "4", nullptr, "3 (Crackle removal))"},
        {"PhonographScratch", "0", nullptr, "(one of 1 (Off), 2 (Needle-scratch removal)"},
        {"RotationalSpeedWow", "4", nullptr, "3 (78 RPM))"},
        {"PitchCorrectionWow", "3", nullptr, "2 (Adjustable geometry))"},
        {"PopClickCD4", "3", nullptr, "(one of 1 (Off), 2 (Pop-click removal))"},
        {"OutputCD4", "3", nullptr, "(one of 1 (Quadraphonic), 2 (Subcarrier monitor))"},
        {"UseHumRemoval", "on", "YES", ""},
        {"UseHumRemoval", "2", nullptr, "(YES or NO)"},
        {"Mode", "16384", "16384", ""},
        {"Mode", "3", nullptr, "16384 (Tape)"},
        {"OutputFormatType", "8192", "8192", ""},
        {"OutputFormatType", "16384", nullptr, "8192 (WAV sR))"},
        {"DestinationFolderOption", "3", nullptr,
         "(one of 1 (Next to the source file), 2 (Destination folder))"},
        {"FilterType_1", "3", nullptr, "(the flag of an enhancement the enhancement-1 list offers)"},
        {"MemoryBudgetMB", "0", "0", ""},
        {"MemoryBudgetMB", "4096", "4096", ""},
        {"MemoryBudgetMB", "100", nullptr, "(0 (automatic) or a whole number of MB from 256 to 1048576)"},
        {"MemoryBudgetMB", "2000000", nullptr, "from 256 to 1048576"},
        {"MemoryBudgetMB", "-1", nullptr, "from 256 to 1048576"},
    };
    // The preferences file lives under the XDG_CONFIG_HOME that run sets. Among the cases, "1e3"
    // is refused although it is not below 0. "1.2345" is kept as 1.235000, rounded to three
    // decimals and echoed with six.
    const std::filesystem::path file = dir / "config" / "Aurelith" / "Aurelith.conf";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        // Read before each case, since an accepted earlier case may have changed the file; a
        // refusal is judged against this snapshot.
        const std::string before = readText(file);
        const CliRun result = run(std::string("prefs ") + c.key + " " + c.value);
        if (c.stored != nullptr) {
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            // Numeric keys echo six decimals and choice keys echo the bare number. YES/NO keys
            // echo the word, so "on" for UseHumRemoval becomes "YES".
            EXPECT_EQ(result.out, std::string(c.key) + " = " + c.stored + "\n");
            // An accepted value needs no check of the refusal message below.
            continue;
        }
        EXPECT_EQ(result.exitStatus, 2);
        // The message must begin with the prefix, the offending value in quotes, the key and the
        // opening bracket of the allowed range.
        EXPECT_EQ(result.err.rfind("aurelith-cli: '" + std::string(c.value) + "' is not a valid value for " +
                                       c.key + " (",
                                   0),
                  0u)
            << result.err;
        EXPECT_NE(result.err.find(c.allowed), std::string::npos) << result.err;
        // A refused value leaves the file byte for byte as it was.
        EXPECT_EQ(readText(file), before) << "nothing stored";
    }
}

// Listing all preferences marks untouched ones "(default)". Setting or querying a single key
// prints its stored form without that mark, and only values that were set are written to the file.
TEST_F(CommandLine, PrefsStoresValuesInTheirOwnFormat) {
    const CliRun before = run("prefs");
    EXPECT_NE(before.out.find("ClipThreshold = 2.0  (default)\n"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("FileSuffixPA1 = -pa1  (default)\n"), std::string::npos);
    EXPECT_NE(
        before.out.find("FilterTypeDefaults_2 = 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1  (default)\n"),
        std::string::npos);

    // Setting echoes the value in its stored form: 1.5 becomes 1.500000 and "no" becomes "NO".
    EXPECT_EQ(run("prefs ClipThreshold 1.5").out, "ClipThreshold = 1.500000\n");
    EXPECT_EQ(run("prefs WarnPreprocess no").out, "WarnPreprocess = NO\n");
    // Naming a key without a value reads it back.
    EXPECT_EQ(run("prefs ClipThreshold").out, "ClipThreshold = 1.500000\n");
    const CliRun after = run("prefs");
    EXPECT_NE(after.out.find("ClipThreshold = 1.500000\n"), std::string::npos);
    EXPECT_NE(after.out.find("WarnPreprocess = NO\n"), std::string::npos);
    // The file holds key=value with no spaces around the sign.
    const std::string file = readText(dir / "config" / "Aurelith" / "Aurelith.conf");
    EXPECT_NE(file.find("ClipThreshold=1.500000"), std::string::npos) << file;
    EXPECT_EQ(file.find("FileSuffixPA1"), std::string::npos) << "defaults are never written";
}

// Each refused name gets one line on standard error with its reason, yet still a row on standard
// output, and any refusal makes the run exit 1.
TEST_F(CommandLine, EveryRefusedFileSaysWhyOnStandardError) {
    test::writeFile(dir / "a.wav", test::stereoWav(4410));
    test::writeFile(dir / "notes.txt", ByteBuffer{'h', 'i'});
    std::filesystem::create_directory(dir / "folder");
    // A named pipe with a .wav name, so the name is acceptable but the file is not a regular one.
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // ./a.wav and ../<folder name>/a.wav both lead to the same a.wav as the first argument, giving
    // two repeated names.
    const CliRun result = run("analyse a.wav folder/ missing.wav notes.txt pipe.wav ./a.wav ../" +
                              dir.path().filename().string() + "/a.wav");
    EXPECT_EQ(result.exitStatus, 1);
    for (const char* line : {
             "aurelith-cli: \u201cfolder\u201d was not added: it is a folder",
             "aurelith-cli: \u201cmissing.wav\u201d cannot be read: No such file or directory\n",
             "aurelith-cli: \u201cnotes.txt\u201d was not added: only WAV, AIFF, AIFF-C and FLAC files",
             "aurelith-cli: \u201cpipe.wav\u201d cannot be read: it is not a regular file\n",
         }) {
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    }
    // A file given again under another name is taken once, and that is said once per extra name.
    const std::string again = "aurelith-cli: \u201ca.wav\u201d was given before: it is taken once\n";
    // Searching again from just past the first hit proves the line appears at least twice, once
    // for each repeat.
    const std::size_t first = result.err.find(again);
    ASSERT_NE(first, std::string::npos) << result.err;
    EXPECT_NE(result.err.find(again, first + 1), std::string::npos) << result.err;
    // The first row opens the output with "a", so any "a" row after a newline would be a second
    // one.
    EXPECT_EQ(result.out.find("\na\n"), std::string::npos) << "one row for a.wav, the first";
    for (const char* row : {"a\n", "\nfolder\n", "\nmissing\n", "\nnotes\n", "\npipe\n"}) {
        EXPECT_NE(result.out.find(row), std::string::npos) << row << result.out;
    }
    // A repeat is reported but is not a failure; only refused files set exit status 1.
    const CliRun twice = run("analyse a.wav a.wav");
    EXPECT_EQ(twice.exitStatus, 0) << "a name given twice is no failure";
}

// A FLAC is written and then a damaged copy of it is read. The FLAC library's state and error
// texts must reach the log and never standard error.
TEST_F(CommandLine, LibraryDiagnosticsGoToTheLogAndNotToStandardError) {
    test::writeFile(dir / "a.wav", test::stereoWav(44100));
    // HiResType=2 keeps the source rate; the output takes the source stem plus -no and the flac
    // extension.
    const CliRun encoded = run("convert -1 NO -f flac -o out --set HiResType=2 a.wav");
    ASSERT_EQ(encoded.exitStatus, 0) << encoded.err;
    ByteBuffer flac;
    {
        const std::string text = readText(dir / "out" / "a-no.flac");
        flac.assign(text.begin(), text.end());
    }
    // XOR with 0x5A on 16 bytes from the middle damages the audio while leaving the file's start
    // intact.
    for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 16; ++i) {
        flac[i] ^= 0x5A;
    }
    test::writeFile(dir / "damaged.flac", flac);
    // Its exit status is not checked; only where its messages go.
    const CliRun decoded = run("convert -1 NO -f wav -o out --set HiResType=2 damaged.flac");
    for (const CliRun* result : {&encoded, &decoded}) {
        EXPECT_EQ(result->err.find("state:"), std::string::npos) << result->err;
        EXPECT_EQ(result->err.find("FLAC__"), std::string::npos) << result->err;
        EXPECT_EQ(result->err.find("callback"), std::string::npos) << result->err;
    }
    const std::string log = readText(dir / "state" / "aurelith" / "aurelith.log");
    // Log lines carry a level tag after a closing bracket: Info for the encoder state and WARNING
    // for the decoder's error callback.
    EXPECT_NE(log.find("] <Info>  state: FLAC__STREAM_ENCODER_UNINITIALIZED\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] <WARNING> Got error callback: FLAC__STREAM_DECODER_ERROR_STATUS_"),
              std::string::npos)
        << log;
}

// The bytes behind %XX escapes.
std::string percentDecoded(const std::string& text) {
    // Decodes each "%XX" to the byte of hex XX and copies every other character unchanged. A '%'
    // without two characters after it is copied as it is. For "caf%E9" the result ends in the
    // single byte 0xE9.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The name holds the Latin-1 byte 0xE9, which is not valid UTF-8. JSON shows it with a replacement
// character and also gives the exact bytes percent-escaped, but only for such a name.
TEST_F(CommandLine, JsonGivesTheExactBytesOfANameThatIsNotUtf8) {
    // "café 100%.wav" with the é in Latin-1, as an old file system may hold it.
    const std::string name = "caf\xe9 100%.wav";
    test::writeFile(dir / name, test::stereoWav(4410));
    test::writeFile(dir / "plain.wav", test::stereoWav(4410));
    // The single quotes keep the space and the raw byte inside one shell argument.
    const CliRun result = run("analyse --json 'caf\xe9 100%.wav' plain.wav");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << result.out;
    const QJsonObject bad = document.array().at(0).toObject();
    const QJsonObject plain = document.array().at(1).toObject();
    // The invalid byte becomes U+FFFD in the readable field.
    EXPECT_EQ(bad["inputFile"].toString().toStdString(), (dir / "caf\ufffd 100%.wav").string());
    const std::string bytes = bad["inputFileBytes"].toString().toStdString();
    EXPECT_EQ(percentDecoded(bytes), (dir / name).string()) << bytes;
    // The escapes turn 0xE9 into %E9, the space into %20 and the '%' itself into %25, so decoding
    // them gives the original bytes back.
    EXPECT_TRUE(bytes.ends_with("/caf%E9%20100%25.wav")) << bytes;
    // This field escapes only the stem shown in the table, with no folder and no extension.
    EXPECT_EQ(bad["sourceNameTableTextBytes"].toString().toStdString(), "caf%E9%20100%25");
    EXPECT_FALSE(plain.contains("inputFileBytes")) << "a UTF-8 name needs no second form";
}

TEST_F(CommandLine, EnhancementsListTheCatalogueWithWhatMayFollow) {
    const CliRun result = run("enhancements");
    EXPECT_EQ(result.exitStatus, 0);
    // The listing must run to exactly 55 lines, counted by newlines.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 55);
    EXPECT_NE(result.out.find("PZ1    Phonograph anti-EQ A1 (RIAA)"), std::string::npos);
    // The columns are padded with spaces to fixed widths, so the whole row is compared, trailing
    // fields and spacing included.
    EXPECT_NE(result.out.find("VL     Vestrel Loudspeakers                                      20  GR\n"),
              std::string::npos)
        << result.out;
}

// The demo never overwrites. A named file that exists makes it exit 1 and stay untouched. With no
// name it takes the next free name in the folder.
TEST_F(CommandLine, DemoWritesANewFileAndNeverReplacesOne) {
    EXPECT_EQ(run("demo drop.wav").exitStatus, 0);
    const std::string eight = readText(dir / "drop.wav");
    // 44 header bytes plus 8 s × 44100 frames × 4 bytes per frame (two 16-bit channels) is 1411244
    // bytes, so the default length is eight seconds.
    EXPECT_EQ(eight.size(), 44u + 8u * 44100u * 4u) << "eight seconds of 16-bit stereo at 44.1 kHz";
    test::writeFile(dir / "drop.wav", ByteBuffer{1, 2, 3});
    // The existing three bytes must survive a demo aimed at the same name.
    EXPECT_EQ(run("demo --seconds 1 drop.wav").exitStatus, 1);
    EXPECT_EQ(readText(dir / "drop.wav"), std::string("\x01\x02\x03"));

    // Into a folder, the demo takes the next free name, as a converted file does.
    for (const char* expected : {"needle-drop.wav", "needle-drop-1.wav"}) {
        // Without a name the demo writes into the working folder, which run makes the test folder.
        const CliRun intoHere = run("demo --seconds 1");
        EXPECT_EQ(intoHere.exitStatus, 0);
        EXPECT_EQ(intoHere.out, "Wrote the demo needle drop to ./" + std::string(expected) + "\n");
    }
    const std::string one = readText(dir / "needle-drop.wav");
    EXPECT_EQ(readText(dir / "needle-drop-1.wav"), one) << "the demo is the same on every run";
    // The one-second file's audio equals the first 44100 × 4 = 176400 bytes after the eight-second
    // file's header.
    EXPECT_EQ(one.substr(44), eight.substr(44, 44100 * 4)) << "a longer demo begins like a shorter one";
    // A folder that does not exist yet is made, nested levels included.
    EXPECT_EQ(run("demo --seconds 1 new/folder").exitStatus, 0);
    EXPECT_EQ(readText(dir / "new" / "folder" / "needle-drop.wav"), one);
    // The demo file must pass the analysis it is meant for.
    EXPECT_EQ(run("analyse needle-drop.wav").exitStatus, 0);
}

// --cd4 and --wow pick other records with their own default names, and --seconds works before or
// after the kind. The expected sizes are one second each: 96000 frames of 6 bytes for the CD-4
// record and 44100 frames of 4 bytes for the wow drop.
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
