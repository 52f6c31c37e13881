// FLAC files against the reference tools: what the writer makes is tested by flac, listed by metaflac and
// read by ffprobe; what flac and metaflac make is analysed and converted.

#include "formats/flac_writer.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace aurelith::test {
namespace {

// Frame count of every stream in this file: the writer's job, the WAV that flac encodes, and the
// duration_ts that ffprobe must report.
constexpr std::uint32_t kFrames = 4321;

// Standard output of a shell command, and whether it exited with status 0.
struct Output {
    std::string text;
    bool succeeded = false;
};

// Runs command through the shell and collects only its standard output; standard error is left to
// the test's own stream. pclose returns the wait status, which is zero only for a normal exit with
// status 0. If popen fails, a failure is recorded and an empty, unsuccessful Output is returned.
Output run(const std::string& command) {
    Output out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    // Reads in 64 KiB chunks until fread returns 0 and appends the exact count, so binary output
    // such as raw decoded samples keeps its zero bytes.
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.text.append(chunk, got);
    }
    out.succeeded = ::pclose(pipe) == 0;
    return out;
}

// Single quotes make the shell take the path as one word with no expansion, so spaces in temporary
// paths are harmless.
std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Sample c of frame i: spread over the signed range of bits, negatives included.
ByteBuffer signalBytes(std::uint32_t bits, std::uint32_t width) {
    ByteBuffer out;
    const std::int64_t range = std::int64_t{1} << bits;
    for (std::size_t i = 0; i < std::size_t{kFrames} * 2; ++i) {
        const auto v =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(i * 40503 + 12345) % range - range / 2);
        for (std::uint32_t b = 0; b < width; ++b) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        }
    }
    return out;
}

class FlacInterop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"flac", "metaflac", "ffprobe"}) {
            // `command -v` exits non-zero when the tool is not on the PATH. GTEST_SKIP in SetUp
            // keeps the test body from running.
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        host.setPreference("WarnPreprocess", "NO");
        host.setPreference("ClipManagement", "2");
    }

    // A 24-bit destination at 48 kHz with every kind of metadata the writer carries.
    std::filesystem::path writeWithEverything() {
        // The job is filled in directly with destination fields, so no source is analysed before
        // the writer runs.
        AudioFile job("/nowhere/source.wav", true, true);
        job.dstFileType = kFileTypeFLAC;
        job.dstEndianessValues = 2;
        job.dstEndianessData = 2;
        job.dstChannelsData = 2;
        job.dstSampleBits = 24;
        // Samples sit in 4-byte little-endian containers holding 24 significant bits, matching
        // signalBytes(24, 4).
        job.dstSampleBytes = 4;
        job.dstFrames = kFrames;
        job.dstFrameRate = 48000.0;
        job.dstAudioData = signalBytes(24, 4);
        job.filterType_1 = findEnhancementByCode("HR")->flag;
        job.filterType_2 = 1;
        // Together with dstBwfMetadata this yields the bext application block, as the writer
        // tests' broadcastWave case shows. With MORV, iXML and ID3 that makes the four application
        // blocks the first test expects.
        job.calculateDstR128 = true;
        job.dstBwfMetadata = true;
        job.srcIXMLChunkData = chunkBytes("iXML", ByteBuffer{'<', 'x', '/', '>'});
        job.srcID3ChunkData = chunkBytes("ID3 ", ByteBuffer{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
        // The second entry holds a second '=', so the export check shows the entry comes back
        // unsplit.
        job.srcVorbisComments = std::vector<std::string>{"TITLE=Ünïcödé", "NOTE=a=b"};
        job.srcPictureChunkDict =
            PictureBlock{3, "image/png", "front", 1, 1, 24, 0, ByteBuffer{0x89, 'P', 'N', 'G'}};
        // The writer refuses to replace an existing file. Each test has its own TempDir and calls
        // this once.
        const std::filesystem::path out = dir / "everything.flac";
        CreateDestBufferFLAC(job, out);
        EXPECT_EQ(job.error, 0);
        return out;
    }

    // Analyses and converts the file at source into the folder out with no enhancement and no hi-res.
    std::unique_ptr<AudioFile> convert(const std::filesystem::path& source, std::int32_t outputFormat) {
        std::filesystem::create_directories(dir / "out");
        auto job = std::make_unique<AudioFile>(source.string(), false, false);
        PassSettings pass;
        pass.destinationPath = (dir / "out").string();
        pass.destinationPathFollows = false;
        pass.destinationFileSuffix = "-no";
        pass.outputFormatType = outputFormat;
        pass.hiResType = 0;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(*job, pass);
        // The state table text is printed only when the expectation fails, to show why the
        // analysis stopped.
        EXPECT_EQ(job->error, 0) << job->rowTexts().stateTableText;
        pass.passLock = &processLock;
        job->allowCancel(); // as the queue does when it queues the job for conversion
        ProcessFileThread(*job, pass);
        EXPECT_EQ(job->state, kStateConverted) << job->rowTexts().stateTableText;
        return job;
    }

    // A fresh temporary folder per test, removed with the fixture.
    TempDir dir;
    RecordingHost host;
    LogCapture capture;
    // Each pass locks its own mutex, supplied through PassSettings::passLock.
    std::mutex analyseLock;
    std::mutex processLock;
};

TEST_F(FlacInterop, FlacTestsOurOutputAndMetaflacListsItsBlocksInOrder) {
    const std::filesystem::path out = writeWithEverything();
    // `flac -t` decodes and verifies the file without writing output; -s keeps it quiet, so only
    // the exit status is used.
    EXPECT_TRUE(run("flac -t -s " + quoted(out)).succeeded);

    const Output list = run("metaflac --list " + quoted(out));
    ASSERT_TRUE(list.succeeded);
    std::vector<std::string> types;
    std::vector<std::string> applications;
    std::istringstream lines(list.text);
    // True only for the line straight after a "METADATA block #" heading, because it is reassigned
    // on every line. A picture block's later "  type: " line, the picture type, is therefore not
    // taken for a block type.
    bool blockStarts = false;
    for (std::string line; std::getline(lines, line);) {
        // The line after each block's heading names its type; a picture's own type line comes later. The
        // heading may follow an application block's raw contents on the same line.
        if (blockStarts && line.rfind("  type: ", 0) == 0) {
            // Takes the text between the parentheses, e.g. "  type: 0 (STREAMINFO)" gives
            // "STREAMINFO".
            types.push_back(line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1));
        }
        blockStarts = line.find("METADATA block #") != std::string::npos;
        if (line.rfind("  application ID: ", 0) == 0) {
            // 18 is the length of "  application ID: ", so what remains is the ID as metaflac
            // prints it.
            applications.push_back(line.substr(18));
        }
    }
    EXPECT_EQ(types,
              (std::vector<std::string>{"STREAMINFO", "APPLICATION", "APPLICATION", "APPLICATION",
                                        "APPLICATION", "PADDING", "VORBIS_COMMENT", "PADDING", "PICTURE"}));
    // metaflac prints the four-byte ID in hex; all four application blocks carry the same ID.
    EXPECT_EQ(applications, std::vector<std::string>(4, "72696666")) << "the ID \"riff\"";
    // Tags come back one per line, in the order written, with UTF-8 and the inner '=' unchanged.
    EXPECT_EQ(run("metaflac --export-tags-to=- " + quoted(out)).text, "TITLE=Ünïcödé\nNOTE=a=b\n");

    // Raw decoding writes headerless 3-byte signed little-endian samples. Equality with
    // signalBytes(24, 3) shows the writer dropped only the unused top byte of each 4-byte
    // container.
    const Output raw = run("flac -d -s -c --force-raw-format --endian=little --sign=signed " + quoted(out));
    EXPECT_TRUE(raw.succeeded);
    EXPECT_EQ(ByteBuffer(raw.text.begin(), raw.text.end()), signalBytes(24, 3));
}

TEST_F(FlacInterop, FfprobeReadsOurOutput) {
    const std::filesystem::path out = writeWithEverything();
    // `-v error` hides ffprobe's banner and notices. With noprint_wrappers the default writer
    // prints plain key=value lines.
    const Output probe = run("ffprobe -v error -select_streams a:0 -show_entries "
                             "stream=codec_name,sample_rate,channels,bits_per_raw_sample,duration_ts "
                             "-of default=noprint_wrappers=1 " +
                             quoted(out));
    ASSERT_TRUE(probe.succeeded);
    // Each search includes the newline, so a longer value that merely starts with the expected one
    // does not match.
    EXPECT_NE(probe.text.find("codec_name=flac\n"), std::string::npos) << probe.text;
    EXPECT_NE(probe.text.find("sample_rate=48000\n"), std::string::npos) << probe.text;
    EXPECT_NE(probe.text.find("channels=2\n"), std::string::npos) << probe.text;
    EXPECT_NE(probe.text.find("bits_per_raw_sample=24\n"), std::string::npos) << probe.text;
    // Expected to equal kFrames, the frame count the writer was given.
    EXPECT_NE(probe.text.find("duration_ts=4321\n"), std::string::npos) << probe.text;
}

TEST_F(FlacInterop, FilesMadeByFlacAndMetaflacAreAnalysedAndConverted) {
    const ByteBuffer wav = stereoWav(kFrames, 96000, 24);
    writeFile(dir / "take.wav", wav);
    const ByteBuffer png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    writeFile(dir / "cover.png", png);
    // -f lets flac overwrite an existing output. The tags are given in the order the later checks
    // expect.
    ASSERT_TRUE(run("flac -s -f --tag=TITLE=Take --tag='ARTIST=Ünïcödé' -o " + quoted(dir / "take.flac") +
                    " " + quoted(dir / "take.wav"))
                    .succeeded);
    // The picture specification reads type|MIME|description|dimensions|file, and the file is the
    // 8-byte PNG written above.
    ASSERT_TRUE(run("metaflac '--import-picture-from=3|image/png|front|1x1x24|" +
                    (dir / "cover.png").string() + "' " + quoted(dir / "take.flac"))
                    .succeeded);

    auto toWav = convert(dir / "take.flac", kFileTypeWAV);
    ASSERT_TRUE(toWav->srcVorbisComments.has_value());
    // The analysis keeps the comments in file order, the order flac wrote the --tag options.
    EXPECT_EQ(*toWav->srcVorbisComments, (std::vector<std::string>{"TITLE=Take", "ARTIST=Ünïcödé"}));
    ASSERT_TRUE(toWav->srcPictureChunkDict.has_value());
    EXPECT_EQ(toWav->srcPictureChunkDict->data, png);
    // The original WAV and the converted WAV are read by the same call, so their sample bytes can
    // be compared directly.
    AudioFile original((dir / "take.wav").string(), false, false);
    AnalyseWAV(original, false);
    AudioFile converted(toWav->rowTexts().destinationNameTableText, false, false);
    AnalyseWAV(converted, false);
    EXPECT_EQ(converted.error, 0);
    EXPECT_EQ(converted.srcFrameRate, 96000.0);
    // With no enhancement and no hi-res, FLAC to WAV must keep every sample bit for bit.
    EXPECT_EQ(converted.srcAudioData, original.srcAudioData);

    auto toFlac = convert(dir / "take.flac", kFileTypeFLAC);
    const std::filesystem::path out = toFlac->rowTexts().destinationNameTableText;
    EXPECT_TRUE(run("flac -t -s " + quoted(out)).succeeded);
    // A FLAC-to-FLAC conversion carries the source's tags, in order, into the new file.
    EXPECT_EQ(run("metaflac --export-tags-to=- " + quoted(out)).text, "TITLE=Take\nARTIST=Ünïcödé\n");
    // --export-picture-to=- writes the picture's data bytes to standard output.
    const Output picture = run("metaflac --export-picture-to=- " + quoted(out));
    EXPECT_EQ(ByteBuffer(picture.text.begin(), picture.text.end()), png);
}

} // namespace
} // namespace aurelith::test
