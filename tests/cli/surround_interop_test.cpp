// aurelith-cli turning a stereo file made by sox into Olvani 51 surround, the whole six channels and the
// C+LFE pair on its own, read back by sox.

#include "command_line.h"
#include "support/shell.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using test::CliRun;

std::string soxInfo(const std::string& option, const std::filesystem::path& path) {
    return test::soxInfo(option, path.string());
}

// The 24-bit samples sox decodes from path, after its effects (for example "remix 3 4").
std::vector<std::int32_t> soxSamples(const std::filesystem::path& path, const std::string& effects = "") {
    const std::string raw =
        test::shellOutput("sox '" + path.string() + "' -t raw -e signed -b 24 -L - " + effects);
    std::vector<std::int32_t> samples;
    for (std::size_t i = 0; i + 3 <= raw.size(); i += 3) {
        const auto b = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<std::uint8_t>(raw[i + k]));
        };
        samples.push_back(static_cast<std::int32_t>((b(0) << 8 | b(1) << 16 | b(2) << 24)) >> 8);
    }
    return samples;
}

class OlvaniSurroundThroughSox : public test::CommandLine, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        if (std::system("command -v sox >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
        }
    }
};

TEST_P(OlvaniSurroundThroughSox, SixChannelsAndTheCentrePairKeepRateAndDuration) {
    const unsigned rate = GetParam();
    const std::string frames = std::to_string(2 * rate);
    // Two seconds of two tones at half scale, so that no surround channel clips and asks for attenuation.
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && sox -n -r " + std::to_string(rate) +
                           " -b 24 -c 2 src.wav synth 2 sine 440 sine 660 vol 0.5")
                              .c_str()),
              0);

    // HiResType=2 (Off) keeps 44.1 and 48 kHz from being doubled.
    const CliRun six = run("convert -1 OV51 -f wav -o six --set HiResType=2 src.wav");
    ASSERT_EQ(six.exitStatus, 0) << six.out << six.err;
    EXPECT_NE(six.out.find("  Channels     2 > 5.1\n"), std::string::npos) << six.out;
    const std::filesystem::path sixPath = dir / "six" / "src-ov51.wav";
    EXPECT_EQ(soxInfo("-c", sixPath), "6");
    EXPECT_EQ(soxInfo("-r", sixPath), std::to_string(rate));
    EXPECT_EQ(soxInfo("-b", sixPath), "24");
    EXPECT_EQ(soxInfo("-s", sixPath), frames);

    const CliRun pair = run("convert -1 OV51 -f wav-clfe -o pair --set HiResType=2 src.wav");
    ASSERT_EQ(pair.exitStatus, 0) << pair.out << pair.err;
    EXPECT_NE(pair.out.find("  File type    WAV audio > WAV C+LFE\n"), std::string::npos) << pair.out;
    const std::filesystem::path pairPath = dir / "pair" / "src-ov51.wav";
    EXPECT_EQ(soxInfo("-c", pairPath), "2");
    EXPECT_EQ(soxInfo("-r", pairPath), std::to_string(rate));
    EXPECT_EQ(soxInfo("-b", pairPath), "24");
    EXPECT_EQ(soxInfo("-s", pairPath), frames);

    // The pair is channels 3 and 4 (C, LFE) of the six, up to the dither of the two runs (1 LSB each).
    const std::vector<std::int32_t> centre = soxSamples(sixPath, "remix 3 4");
    const std::vector<std::int32_t> split = soxSamples(pairPath);
    ASSERT_EQ(split.size(), 2 * std::size_t{2 * rate});
    ASSERT_EQ(centre.size(), split.size());
    std::int32_t worst = 0;
    std::int32_t peakC = 0;
    std::int32_t peakLFE = 0;
    for (std::size_t i = 0; i < split.size(); i += 2) {
        worst = std::max({worst, std::abs(split[i] - centre[i]), std::abs(split[i + 1] - centre[i + 1])});
        peakC = std::max(peakC, std::abs(split[i]));
        peakLFE = std::max(peakLFE, std::abs(split[i + 1]));
    }
    EXPECT_LE(worst, 2);
    EXPECT_GT(peakC, 10000) << "the centre carries the tones";
    EXPECT_GT(peakLFE, 1000) << "and so does the LFE";
}

INSTANTIATE_TEST_SUITE_P(Rates, OlvaniSurroundThroughSox, ::testing::Values(44100u, 48000u, 88200u, 96000u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "Hz";
                         });

} // namespace
} // namespace aurelith
