// aurelith-cli doubling a 44.1 kHz file made by sox with the Transparent resampler, against sox's own very
// high quality rate change of the same file.

#include "command_line.h"
#include "support/shell.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace aurelith {
namespace {

class TransparentResamplerThroughSox : public test::CommandLine {
protected:
    void SetUp() override {
        if (std::system("command -v sox >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
        }
    }

    // The peak level in dB of full scale that `sox stats` reports for the command's audio.
    static double peakDb(const std::string& soxCommand) {
        std::istringstream report(test::shellOutput(soxCommand + " -n stats 2>&1"));
        for (std::string line; std::getline(report, line);) {
            if (line.rfind("Pk lev dB", 0) == 0) {
                return std::stod(line.substr(line.find_last_of(' ') + 1));
            }
        }
        ADD_FAILURE() << "no peak level from: " << soxCommand;
        return 0.0;
    }
};

TEST_F(TransparentResamplerThroughSox, HiResOutputMatchesSoxVeryHighQualityRate) {
    // Three seconds of tones across the band at 24 bits, well below full scale, faded in and out: an abrupt
    // start would put energy into the transition bands, where the two resamplers' filters differ by design.
    ASSERT_EQ(
        std::system(
            ("cd '" + dir.path().string() +
             "' && sox -n -r 44100 -b 24 -c 2 in.wav synth 3 sine 997 sine 15013 vol 0.4 fade 0.05 3 0.05")
                .c_str()),
        0);

    // Dither off (DitherType=2): the output is the resampled audio itself.
    const test::CliRun conversion = run("convert -1 NO -f wav -o out --set HiResType=1 "
                                        "--set ResamplerQuality=2 --set DitherType=2 in.wav");
    ASSERT_EQ(conversion.exitStatus, 0) << conversion.out << conversion.err;
    const std::string out = (dir / "out" / "in-no.wav").string();
    EXPECT_EQ(test::soxInfo("-r", out), "88200");
    EXPECT_EQ(test::soxInfo("-b", out), "24");
    EXPECT_EQ(test::soxInfo("-c", out), "2");
    EXPECT_EQ(test::soxInfo("-s", out), std::to_string(2 * 3 * 44100));

    const std::string ref = (dir / "ref.wav").string();
    ASSERT_EQ(
        std::system(("sox -D '" + (dir / "in.wav").string() + "' -b 24 '" + ref + "' rate -v 88200").c_str()),
        0);
    EXPECT_GT(peakDb("sox '" + out + "'"), -10.0) << "the output holds the tones";
    const double difference = peakDb("sox -m -v 1 '" + out + "' -v -1 '" + ref + "'");
    EXPECT_LT(difference, -100.0);
}

} // namespace
} // namespace aurelith
