// AIFF and AIFF-C files made by other programs, analysed as a dropped file would be and then read with
// their samples: the format facts and row texts must be the ones the maker reports, and the samples the
// ones sox decodes. sox writes AIFF and AIFF-C "NONE" but cannot write "sowt", so ffmpeg makes that one.

#include "formats/aiff_reader.h"
#include "pipeline/analysis_pass.h"
#include "support/shell.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace aurelith::test {
namespace {

struct Case {
    const char* name;
    const char* tool;
    const char* extension;
    const char* makeArguments; // after the tool, before the output path
    std::int32_t fileType;
    const char* fileTypeText;
    std::int32_t dataOrder;
    std::uint32_t bits;
    double rate;
};

// Parameters show as their names in test failures.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::uint32_t kFrames = 4410;

const Case kCases[] = {
    {"sox_aiff_16_44100", "sox", "aif", "-r 44100 -c 2 -n -b 16 -t aiff", kFileTypeAIFF, "AIFF audio", 1, 16,
     44100.0},
    {"sox_aiff_24_88200", "sox", "aiff", "-r 88200 -c 2 -n -b 24 -t aiff", kFileTypeAIFF, "AIFF audio", 1, 24,
     88200.0},
    {"sox_aifc_none_24_96000", "sox", "aifc", "-r 96000 -c 2 -n -b 24 -t aifc", kFileTypeAIFC, "AIFF-C audio",
     1, 24, 96000.0},
    {"ffmpeg_aifc_sowt_16_48000", "ffmpeg", "aifc",
     "-hide_banner -loglevel error -f lavfi -i anoisesrc=r=48000:a=0.5 -af atrim=end_sample=4410 -ac 2 -c:a "
     "pcm_s16le "
     "-f aiff",
     kFileTypeAIFC, "AIFF-C audio", 2, 16, 48000.0},
};

using test::shellOutput;

// The file made by the case's tool: noise, so every sample byte matters.
std::string makeCommand(const Case& c, const std::string& path) {
    if (std::string_view(c.tool) == "sox") {
        return std::string("sox ") + c.makeArguments + " '" + path + "' synth " + std::to_string(kFrames) +
               "s whitenoise vol 0.5";
    }
    return std::string("ffmpeg ") + c.makeArguments + " -y '" + path + "'";
}

// The job's samples as little-endian bytes, the form sox prints them in.
ByteBuffer littleEndianSamples(const AudioFile& job) {
    ByteBuffer bytes = job.srcAudioData;
    if (job.srcEndianessData == 1) {
        const std::size_t width = job.srcSampleBytes;
        for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + width));
        }
    }
    return bytes;
}

class MadeByOtherTools : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string check = std::string("command -v ") + GetParam().tool + " >/dev/null 2>&1";
        if (std::system(check.c_str()) != 0) {
            GTEST_SKIP() << GetParam().tool << " is not installed (scripts/install-deps.sh installs it)";
        }
        host.setPreference("WarnPreprocess", "YES");
    }

    TempDir dir;
    RecordingHost host;
    std::mutex lock;
};

TEST_P(MadeByOtherTools, AnalysedAndReadLikeTheMakerWroteThem) {
    const Case& c = GetParam();
    const std::string path = (dir / (std::string(c.name) + "." + c.extension)).string();
    ASSERT_EQ(std::system(makeCommand(c, path).c_str()), 0);

    AudioFile job(path, true, false);
    EXPECT_EQ(job.srcFileType, kFileTypeAIFC);
    PassSettings settings;
    settings.passLock = &lock;
    settings.host = &host;
    AnalyseFileThread(job, settings);
    const RowTexts texts = job.rowTexts();
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(texts.stateTableText, "Ready to convert. ");
    EXPECT_EQ(texts.fileTypeTableText, c.fileTypeText);
    EXPECT_EQ(texts.frameRateTableText, std::to_string(static_cast<unsigned>(c.rate)));
    EXPECT_EQ(texts.channelsTableText, "2");
    EXPECT_EQ(texts.sampleSizeBitsTableText, std::to_string(c.bits));
    EXPECT_EQ(job.srcFileType, c.fileType);
    EXPECT_EQ(job.srcFrameRate, c.rate);
    EXPECT_EQ(job.srcFrames, kFrames);
    EXPECT_EQ(job.srcEndianessData, c.dataOrder);

    AnalyseAIFC(job, false);
    ASSERT_EQ(job.error, 0);
    const std::string raw =
        shellOutput("sox '" + path + "' -t raw -e signed -b " + std::to_string(c.bits) + " -L -");
    const ByteBuffer samples = littleEndianSamples(job);
    ASSERT_EQ(samples.size(), std::size_t{kFrames} * 2 * (c.bits / 8));
    ASSERT_EQ(raw.size(), samples.size());
    EXPECT_TRUE(
        std::equal(samples.begin(), samples.end(), reinterpret_cast<const std::uint8_t*>(raw.data())));
}

INSTANTIATE_TEST_SUITE_P(Makers, MadeByOtherTools, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace aurelith::test
