// Descriptive metadata through real conversions: a WAV with Broadcast Wave fields and a LIST/INFO title goes
// to FLAC, on to AIFF-C and back to WAV, each step through the analysis and conversion passes; every step
// keeps the description, the title and every coding-history line, adds its own line and rescales the time
// reference with the rate. ffprobe and metaflac show what was carried.

#include "formats/wav_reader.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/shell.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include "core/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace aurelith::test {
namespace {

constexpr std::uint32_t kFrames = 44100;
const std::string kSourceHistory = "A=ANALOGUE,M=stereo,T=Deck\r\nA=PCM,F=44100,W=16,M=stereo,T=Recorder\r\n";

ByteBuffer bextPayload() {
    ByteBuffer payload(602, 0);
    const std::string description = "Side A, take 2";
    std::copy(description.begin(), description.end(), payload.begin());
    // One hour after midnight at 44.1 kHz.
    for (int i = 0; i < 8; ++i) {
        payload[338 + i] = static_cast<std::uint8_t>(std::uint64_t{158760000} >> (8 * i));
    }
    payload.insert(payload.end(), kSourceHistory.begin(), kSourceHistory.end());
    return payload;
}

// A list of tags with one title entry of odd length and its pad byte.
const ByteBuffer kListInfo = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 11,  0,   0, 0,
                              'T', 'a', 'k', 'e', ' ', 't', 'i', 't', 'l', 'e', 0, 0};

class MetadataThroughConversions : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffprobe", "metaflac"}) {
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        host.setPreference("WarnPreprocess", "NO");
    }

    // Converts source with no enhancement into outputFormat (hi-res on, as registered) and returns the
    // output.
    std::filesystem::path convert(const std::filesystem::path& source, std::int32_t outputFormat) {
        AudioFile job(source.string(), false, false);
        PassSettings pass;
        pass.destinationPath = dir.path().string();
        pass.destinationPathFollows = false;
        pass.destinationFileSuffix = "-no";
        pass.outputFormatType = outputFormat;
        pass.host = &host;
        pass.passLock = &analyseLock;
        AnalyseFileThread(job, pass);
        EXPECT_EQ(job.error, 0) << job.rowTexts().stateTableText;
        pass.passLock = &processLock;
        job.allowCancel();
        ProcessFileThread(job, pass);
        EXPECT_EQ(job.state, kStateConverted) << job.rowTexts().stateTableText;
        return job.rowTexts().destinationNameTableText;
    }

    TempDir dir;
    RecordingHost host;
    LogCapture log;
    std::mutex analyseLock;
    std::mutex processLock;
};

TEST_F(MetadataThroughConversions, WavToFlacToAifcToWavKeepsDescriptionTitleAndHistory) {
    WavBuilder wav;
    wav.fmtPCM(2, 44100, 16).data(kFrames, 2, 2).chunk("bext", bextPayload()).chunk("LIST", kListInfo);
    wav.write(dir / "take.wav");

    const std::filesystem::path flac = convert(dir / "take.wav", kFileTypeFLAC);
    const std::filesystem::path aifc = convert(flac, kFileTypeAIFC);
    const std::filesystem::path back = convert(aifc, kFileTypeWAV);
    ASSERT_TRUE(std::filesystem::exists(back));

    // Hi-res doubles 44.1 kHz once, with the resampler the line names; each conversion adds its own line.
    const std::string line =
        std::string("A=PCM,F=88200,W=24,M=stereo,T=Aurelith ") + kShortVersionString + "; None\r\n";
    const std::string doubled = std::string("A=PCM,F=88200,W=24,M=stereo,T=Aurelith ") + kShortVersionString +
                                "; None; Standard resampler\r\n";
    AudioFile result(back.string(), false, false);
    AnalyseWAV(result, true);
    ASSERT_EQ(result.error, 0);
    ASSERT_GE(result.srcBextChunkData.size(), 610u);
    const ByteBuffer& bext = result.srcBextChunkData;
    EXPECT_EQ(std::string(bext.begin() + 8, bext.begin() + 22), "Side A, take 2");
    EXPECT_EQ(readLE32(&bext[346]) | std::uint64_t{readLE32(&bext[350])} << 32, 317520000u);
    EXPECT_EQ(std::string(bext.begin() + 610, bext.end()), kSourceHistory + doubled + line + line);
    EXPECT_EQ(result.srcListInfoChunkData, chunkBytes("LIST", kListInfo));

    // What the peers see: the WAV's description, title and time reference, and the FLAC's carried chunks.
    const std::string tags =
        shellOutput("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + back.string() + "'");
    EXPECT_NE(tags.find("TAG:title=Take title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:comment=Side A, take 2"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:time_reference=317520000"), std::string::npos) << tags;
    const std::string blocks =
        shellOutput("metaflac --list --block-type=APPLICATION '" + flac.string() + "'");
    EXPECT_NE(blocks.find("bext"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("LIST"), std::string::npos) << blocks;
}

} // namespace
} // namespace aurelith::test
