// Pinned output samples: every enhancement, and the chains of them that users run most, converted by
// aurelith-cli from short sources made here, with a hash of the output's audio pinned in a table.
//
// What the table guards: work on how the samples travel (in blocks, through files on disk, split between
// processors) must not change a single output sample. Each row is one conversion with dither off; its hash
// covers the output's rate, channels, depth and every sample, but not the metadata (which holds dates and
// the version). A changed hash therefore means the conversion now writes different audio. Update a pin only
// when the output was meant to change, and say so in the commit.
//
// Nothing random may run: dither is off (DitherType 2), and the groove model's surface noise, which draws
// from the system generator, is off by its -70 dBFS setting; Groove is pinned with its stylus distortion
// only. The sources are checked against pins of their own first, so that a change in how they are made
// is not mistaken for a change of the enhancements.
//
// The pins hold for an optimised build on an x86-64 processor with fused multiply-adds, as they were made:
// the rate converter then fuses its products and sums, and the phonograph and hum filters after it can carry
// that last-digit difference into a sample's rounding. An unoptimised build or another processor skips the
// rows rather than fail them.

#include "cli/demo.h"
#include "command_line.h"
#include "support/shell.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <ostream>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using test::CliRun;

// The audio of a file as the hash sees it: its format and its samples as signed integers.
struct Audio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::vector<std::int32_t> samples;
};

std::uint32_t le(const ByteBuffer& bytes, std::size_t at, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value |= std::uint32_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

// Reads the format and the data chunk of a PCM WAV file by walking its chunks; the metadata chunks are
// skipped. An unreadable file gives no samples and a failure.
Audio readWavAudio(const std::filesystem::path& path) {
    const ByteBuffer bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return ByteBuffer(std::istreambuf_iterator<char>(in), {});
    }();
    Audio audio;
    std::uint32_t sampleBytes = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = le(bytes, at + 4, 4);
        const std::size_t payload = at + 8;
        if (payload + size > bytes.size()) {
            break;
        }
        if (id == "fmt " && size >= 16) {
            audio.channels = le(bytes, payload + 2, 2);
            audio.rate = le(bytes, payload + 4, 4);
            audio.bits = le(bytes, payload + 14, 2);
            sampleBytes = audio.channels == 0 ? 0 : le(bytes, payload + 12, 2) / audio.channels;
        } else if (id == "data" && sampleBytes > 0) {
            for (std::size_t i = payload; i + sampleBytes <= payload + size; i += sampleBytes) {
                const unsigned shift = 32 - 8 * sampleBytes;
                audio.samples.push_back(static_cast<std::int32_t>(le(bytes, i, sampleBytes) << shift) >>
                                        shift);
            }
            return audio;
        }
        at = payload + size + (size & 1);
    }
    ADD_FAILURE() << "no PCM format and data chunk in " << path;
    return audio;
}

// FNV-1a over the format and the samples, as 16 hexadecimal digits.
std::string hashOf(const Audio& audio) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&](std::uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            hash = (hash ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
        }
    };
    add(audio.rate);
    add(audio.channels);
    add(audio.bits);
    for (std::int32_t sample : audio.samples) {
        add(static_cast<std::uint32_t>(sample));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string describe(const Audio& audio) {
    const std::uint32_t frames =
        audio.channels == 0 ? 0 : static_cast<std::uint32_t>(audio.samples.size() / audio.channels);
    return std::to_string(audio.rate) + " Hz, " + std::to_string(audio.channels) + " channels, " +
           std::to_string(audio.bits) + " bits, " + std::to_string(frames) + " frames";
}

// A fixed generator, so that the noise and the clicks of the sources are the same on every run.
class FixedNoise {
public:
    double symmetric() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) * 0x1p-52 - 1.0;
    }

private:
    std::uint64_t state_ = 0x5eed;
};

// A stereo record of music at rate and bits: a plucked melody on the left, a swelling chord on the right,
// a bass line in both, with mains hum, rumble, hiss and a dozen clicks; the first 0.3 s are near silence,
// so that gain ranging and the noise stages have a quiet passage to act on.
ByteBuffer musicWav(std::uint32_t rate, std::uint16_t bits, double seconds) {
    constexpr double melody[] = {440.0, 493.9, 523.3, 587.3, 659.3, 587.3, 523.3, 493.9};
    constexpr double pi2 = 2.0 * std::numbers::pi;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    FixedNoise noise;
    std::vector<double> left(frames);
    std::vector<double> right(frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double hiss = 0.003 * noise.symmetric();
        const double hissRight = 0.003 * noise.symmetric();
        if (t < 0.3) {
            left[f] = hiss / 30.0;
            right[f] = hissRight / 30.0;
            continue;
        }
        const double note = melody[static_cast<int>(t * 4.0) % 8];
        const double pluck = std::exp(-6.0 * std::fmod(t, 0.25));
        const double swell = 0.6 + 0.4 * std::sin(pi2 * 0.7 * t);
        const double bass = 0.15 * std::sin(pi2 * 110.0 * t) + 0.05 * std::sin(pi2 * 55.0 * t);
        const double hum = 0.003 * std::sin(pi2 * 50.0 * t) + 0.001 * std::sin(pi2 * 150.0 * t);
        const double rumble = 0.01 * std::sin(pi2 * 12.0 * t);
        left[f] = 0.2 * pluck *
                      (std::sin(pi2 * note * t) + 0.4 * std::sin(pi2 * 2 * note * t) +
                       0.2 * std::sin(pi2 * 3 * note * t)) +
                  bass + hum + rumble + hiss;
        right[f] = 0.08 * swell *
                       (std::sin(pi2 * 261.6 * t) + std::sin(pi2 * 329.6 * t) + std::sin(pi2 * 392.0 * t) +
                        0.3 * std::sin(pi2 * 5000.0 * t)) +
                   0.8 * bass + hum + rumble + hissRight;
    }
    for (int click = 0; click < 12; ++click) {
        const double when = 0.35 + (seconds - 0.4) * (noise.symmetric() + 1.0) / 2.0;
        const auto at = static_cast<std::uint32_t>(when * rate);
        const double height = 0.5 * noise.symmetric();
        for (std::uint32_t k = 0; k < 4 && at + k < frames; ++k) {
            (click % 3 == 0 ? right : left)[at + k] += height * std::pow(0.5, k);
        }
    }

    const double fullScale = std::ldexp(1.0, bits - 1);
    ByteBuffer data;
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (double value : {left[f], right[f]}) {
            const auto sample = static_cast<std::int32_t>(std::clamp(
                std::lround(value * fullScale), -std::lround(fullScale), std::lround(fullScale) - 1));
            for (unsigned i = 0; i < bits / 8u; ++i) {
                data.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(sample) >> (8 * i)));
            }
        }
    }
    return test::WavBuilder().fmtPCM(2, rate, bits).chunk("data", data).bytes();
}

// The sources of the rows, each with the hash its samples were made with.
enum class Source { music44, music48, music192, cd4Record, wowRecord };

struct SourceFile {
    Source source;
    const char* name;
    ByteBuffer (*make)();
    const char* hash;
};

const SourceFile kSources[] = {
    {Source::music44, "music44.wav", [] { return musicWav(44100, 16, 3.0); }, "16d11ca294bfd2fb"},
    {Source::music48, "music48.wav", [] { return musicWav(48000, 24, 2.0); }, "b6fc898aa0f3fd44"},
    {Source::music192, "music192.wav", [] { return musicWav(192000, 24, 1.5); }, "b5eb3b4d89b29b30"},
    {Source::cd4Record, "cd4-record.wav", [] { return demoCD4RecordWav(3.0); }, "e90b2745e988d51f"},
    {Source::wowRecord, "wow-record.wav", [] { return demoWowNeedleDropWav(6.0); }, "5dd59c0ac82e4f19"},
};

const SourceFile& sourceFile(Source source) {
    for (const SourceFile& file : kSources) {
        if (file.source == source) {
            return file;
        }
    }
    return kSources[0];
}

// One conversion: a name for the test, its source, the convert arguments besides the fixed ones, and the
// hash of its output's audio.
struct Row {
    const char* name;
    Source source;
    std::string args;
    const char* hash;
};

// Every enhancement on its own, with every other preference at its registered default: Hi-Res on (so the
// 44.1 kHz source is processed and written at 88.2 kHz, 24 bits), and the phonograph curves with their
// default restoration chain (gain ranging, cartridge balance, disc echo removal, pop-click removal, LP
// distortion cancellation, Kestrin ONE, rumble filter). The CD-4 decoders need their 96 kHz record. Equal
// pins are meant: MORAVELL MS1 and Twin-Quads are one process under two names, and None and Hi-Res both only
// double the rate here.
struct Pin {
    const char* code;
    const char* hash;
};

const Pin kEnhancements[] = {
    {"NO", "22db829408e776dd"},    {"MV", "6f1bc37ec9cb6333"},   {"MS1", "dd031bc2912449ae"},
    {"BM", "39228cd73e1ebb4a"},    {"IR", "8c3ed7924077f787"},   {"VD", "7e6443b301d21d1e"},
    {"TQ", "dd031bc2912449ae"},    {"MVT", "de6e89daf025c25f"},  {"OV51", "86940f4b5eef7cd6"},
    {"OV50", "41e3ae733dd05449"},  {"OV40", "35c512a8fa4911d8"}, {"OV20", "bb393c065af9e496"},
    {"VL", "bf36fee084c0d0b3"},    {"VH", "4e29712ba27d147d"},   {"QS", "b273c48c7d14c129"},
    {"SQ", "c538292785de9058"},    {"MH", "a226af020ab89ae7"},   {"CD4", "a03f662872d31051"},
    {"CD4HQ", "6df8ecb0bb1d0cd6"}, {"UHJ", "f5104c723368ceea"},  {"PA1", "646f6ee06e082d04"},
    {"PA2", "a31a7f30138398d0"},   {"PA3", "ff28757d8f9fb502"},  {"PB1", "8fba4e0a6a852435"},
    {"PB2", "46246a5339b1b8ad"},   {"PC", "cddba2ab7c81602b"},   {"PD", "bcfcfe600a21f31f"},
    {"PE", "e6a1c3515f5020b2"},    {"PF", "6fd0daaa630dcf66"},   {"PG", "b64344254a319807"},
    {"PH", "a56a6f7f0314d092"},    {"PJ", "592c1733cd087426"},   {"PK", "595c7d43f5d41ab6"},
    {"PP1", "219312d75f2dc783"},   {"PP2", "bee6345883d8ec34"},  {"PP3", "67798cf984239022"},
    {"PS", "b1702f0310df2538"},    {"PZ1", "fbd89a4f59ff38c8"},  {"CD", "b94b012d3eb4d1ed"},
    {"TA", "fb831d8fdc8231f4"},    {"TB", "4eda88e7152f1f1f"},   {"TC", "579445b8ab1045f9"},
    {"TD", "8c5909f489853ac5"},    {"RF", "83445b78e11bbb29"},   {"KO", "9dd8e8c1cc61896d"},
    {"CNR", "6a201d6c6de1057d"},   {"C22", "300f67fbe0d82e4e"},  {"CS51", "802da9cdf1689356"},
    {"CS40", "181a46d44f2e1ef2"},  {"GR", "6ee00505e89b1953"},   {"HUM", "14a0064e0f1a30e7"},
    {"HUMB", "afbeaab306c15da4"},  {"HR", "22db829408e776dd"},   {"UNL", "719c6f0431d7084c"},
};

std::vector<Row> enhancementRows() {
    std::vector<Row> rows;
    for (const Pin& pin : kEnhancements) {
        const bool cd4 = std::string(pin.code).rfind("CD4", 0) == 0;
        rows.push_back({pin.code, cd4 ? Source::cd4Record : Source::music44,
                        std::string("-1 ") + pin.code + " -2 NO -f wav", pin.hash});
    }
    return rows;
}

// The chains that matter beyond single enhancements: the restoration stages the defaults leave off, the
// rate plans (Hi-Res off, 48 and 192 kHz sources, half-speed and wind-up captures), two enhancements in
// turn, six-channel and split outputs, the other containers (which must carry the same samples as WAV),
// clip management and loudness normalisation, which act on the whole file at once. Equal pins are meant here
// too: other containers carry the WAV row's samples, None with Hi-Res off writes the source unchanged, and
// the attenuation row repeats what the fixed --clip answer gives the anti-RIAA row alone.
const Row kChains[] = {
    {"NeedleDropEveryRestorationStage", Source::music44,
     "-1 PA1 -2 NO -f wav --set PhonographScratch=3 --set UseVuzid2ResponseCorrection=YES "
     "--set UseHumRemoval=YES --set UseHumRemovalBassCompensation=YES --set PhonographPopClick=3",
     "500ee5b186f3a6ee"},
    {"NeedleDropScratchRemovalMonoRegime", Source::music44,
     "-1 PB2 -2 NO -f wav --set PhonographScratch=2 --set PhonographRegime=2 --set UseHumRemoval=YES",
     "40c93d6d984553c2"},
    {"NeedleDropRestorationOffHiResOff", Source::music44,
     "-1 PA1 -2 NO -f wav --set HiResType=2 --set UseGainRanging=NO --set UseCartridgeBalance=NO "
     "--set UseDiscEchoRemoval=NO --set PhonographPopClick=1 --set UseLpDistortionCancel=NO "
     "--set UseKestrinOne=NO --set UseRumbleFilter=NO",
     "cbd08726d7a73653"},
    {"NeedleDropWowCorrection", Source::wowRecord, "-1 PA1 -2 NO -f wav --set UseWowCorrection=YES",
     "e2fa2e206521fe9f"},
    {"NeedleDropHalfSpeedAt96k", Source::cd4Record, "-1 PA1 -2 NO -f wav --set CaptureSpeed=2",
     "06ff4608215e3ecb"},
    {"NeedleDropHalfSpeedAt44k", Source::music44, "-1 PA1 -2 NO -f wav --set CaptureSpeed=2",
     "36ad4da6f200b21b"},
    {"WindUpTo78Rpm", Source::music44, "-1 PG -2 NO -f wav --set CaptureSpeed=3", "067ab9d1a6fdd05d"},
    {"WindUpFrom25Rpm", Source::music48, "-1 PH -2 NO -f wav --set CaptureSpeed=6", "124676b78cbfd258"},
    {"NoneHiResOff", Source::music44, "-1 NO -2 NO -f wav --set HiResType=2", "16d11ca294bfd2fb"},
    {"MoravellHiResOff", Source::music44, "-1 MV -2 NO -f wav --set HiResType=2", "8a1fa3648b948d8d"},
    {"HiResEnhancementWithHiResOff", Source::music44, "-1 HR -2 NO -f wav --set HiResType=2",
     "22db829408e776dd"},
    {"CassetteAt48kHiResOff", Source::music48, "-1 CNR -2 NO -f wav --set HiResType=2", "382a10d5ec590025"},
    {"TapeAt48kHiResOn", Source::music48, "-1 TB -2 NO -f wav", "e3f221ed39cdcdd7"},
    {"MoravellAt192k", Source::music192, "-1 MV -2 NO -f wav", "e3a2f5ca21e7562d"},
    {"NeedleDropAt192k", Source::music192, "-1 PA1 -2 NO -f wav", "c70cd13936065a7f"},
    {"Olvani51At192k", Source::music192, "-1 OV51 -2 NO -f wav", "74fa290e97f63c47"},
    {"NeedleDropThenMoravell", Source::music44, "-1 PA1 -2 MV -f wav", "9c8a029e8762b5d5"},
    {"NeedleDropThenQsSixChannels", Source::music44, "-1 PA1 -2 QS -f wav", "509e96df782913a4"},
    {"NeedleDropThenCinemaSurroundCentrePair", Source::music44, "-1 PB1 -2 CS51 -f wav-clfe",
     "3f58b820198f12c0"},
    {"CdDeEmphasisThenGroove", Source::music44, "-1 CD -2 GR -f wav", "41e705af686daf61"},
    {"UhjThenUnlimitingRegime3", Source::music44, "-1 UHJ -2 UNL -f wav --set AmbisonicUhjRegime=3",
     "0bacf7679a34872b"},
    {"HiResThenOlvani51RearPair", Source::music44, "-1 HR -2 OV51 -f wav-slsr", "ab5c3731cc0401ac"},
    {"KestrinOneThenTSym", Source::music44, "-1 KO -2 MVT -f wav", "8ef20c29ff6db04e"},
    {"Olvani51LeftOnly", Source::music44, "-1 OV51 -2 NO -f wav-l", "a23676b664625958"},
    {"SqLfeOnly", Source::music44, "-1 SQ -2 NO -f wav-lfe", "b13228d157e64b65"},
    {"Cd4SubcarrierMonitor", Source::cd4Record,
     "-1 CD4 -2 NO -f wav --set OutputCD4=2 --set UseHumRemovalCD4=YES --set UseVuzid2CrosstalkCD4=YES",
     "453596c5dc832137"},
    {"NeedleDropAsFlac", Source::music44, "-1 PA1 -2 NO -f flac", "646f6ee06e082d04"},
    {"NeedleDropAsAiffC", Source::music44, "-1 PA1 -2 NO -f aiffc", "646f6ee06e082d04"},
    {"MoravellHiResOffAsAiff", Source::music44, "-1 MV -2 NO -f aiff --set HiResType=2", "8a1fa3648b948d8d"},
    {"MoravellHiResOffAsAiffC", Source::music44, "-1 MV -2 NO -f aiffc --set HiResType=2",
     "8a1fa3648b948d8d"},
    {"AntiRiaaClamped", Source::music44, "-1 PZ1 -2 NO -f wav --set ClipManagement=2", "0f91f2a5c54d628e"},
    {"AntiRiaaAttenuated", Source::music44, "-1 PZ1 -2 NO -f wav --set ClipManagement=4", "fbd89a4f59ff38c8"},
    {"LoudnessNormalised", Source::music44,
     "-1 MV -2 NO -f wav --set CalculateDstR128=YES --set AdjustDstR128=YES --set AdjustDstR128Level=-20",
     "845c1086dc219f04"},
};

// Arguments every row shares: dither and the groove noise off, and an answer for the clipping question.
constexpr const char* kFixedArgs = "--set DitherType=2 --set GrooveNoise=-70 --clip=attenuate -o out";

class OutputHash : public test::CommandLine, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        if (!AURELITH_OPTIMISED_CLI) {
            GTEST_SKIP() << "the pins were made by an optimised build of aurelith-cli";
        }
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("fma")) {
            GTEST_SKIP() << "the pins were made on a processor with fused multiply-adds";
        }
#else
        GTEST_SKIP() << "the pins were made on an x86-64 processor";
#endif
    }

    // Converts the row's source and returns its output's audio, decoded by the flac tool or sox when the
    // output is not WAV.
    Audio convert(const Row& row) {
        const SourceFile& source = sourceFile(row.source);
        test::writeFile(dir / source.name, source.make());
        const CliRun result = run("convert " + row.args + " " + kFixedArgs + " " + source.name);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  ", 0) == 0) {
                rowTexts += line + "\n";
            }
        }
        std::vector<std::filesystem::path> outputs;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
            outputs.push_back(entry.path());
        }
        if (outputs.size() != 1) {
            ADD_FAILURE() << "expected one output, found " << outputs.size() << "\n" << result.out;
            return {};
        }
        const std::filesystem::path output = outputs.front();
        if (output.extension() == ".wav") {
            return readWavAudio(output);
        }
        const std::filesystem::path decoded = dir / "decoded.wav";
        const std::string command =
            output.extension() == ".flac"
                ? "flac --silent --decode --force -o '" + decoded.string() + "' '" + output.string() + "'"
                : "sox '" + output.string() + "' '" + decoded.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readWavAudio(decoded);
    }

    // The final texts of the converted row, shown with a changed hash: its warnings often tell what changed.
    std::string rowTexts;

    // Checks the row's output against its pin, naming the row and its settings when it differs.
    void expectPinned(const Row& row, const char* runNote = "") {
        const Audio audio = convert(row);
        const std::string hash = hashOf(audio);
        EXPECT_EQ(hash, row.hash) << "The output samples of " << row.name << runNote << " changed.\n"
                                  << "  settings: " << row.args << " " << kFixedArgs << " on "
                                  << sourceFile(row.source).name << "\n"
                                  << "  output:   " << describe(audio) << "\n"
                                  << "  row:\n"
                                  << rowTexts
                                  << "A changed hash means this conversion now writes different audio; "
                                     "update the pin only for an intended change of output.";
    }
};

// Shows a row by its name and settings where GoogleTest lists a failed row.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name << " (" << row.args << ")";
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

TEST(OutputHashSources, AreTheOnesThePinsWereMadeFrom) {
    test::TempDir dir;
    for (const SourceFile& source : kSources) {
        test::writeFile(dir / source.name, source.make());
        const Audio audio = readWavAudio(dir / source.name);
        EXPECT_EQ(hashOf(audio), source.hash)
            << "The source " << source.name << " (" << describe(audio)
            << ") is made differently now; every pin made from it is void until remade.";
    }
}

TEST(OutputHashTable, CoversEveryEnhancementTheCommandLineLists) {
    test::TempDir dir;
    const std::string listing = test::shellOutput(AURELITH_CLI " enhancements");
    std::vector<std::string> listed;
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        listed.push_back(line.substr(0, line.find(' ')));
    }
    std::vector<std::string> pinned;
    for (const Pin& pin : kEnhancements) {
        pinned.emplace_back(pin.code);
    }
    EXPECT_EQ(listed, pinned) << listing;
}

class EnhancementOutputHash : public OutputHash {};

TEST_P(EnhancementOutputHash, IsPinned) {
    expectPinned(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Alone, EnhancementOutputHash, ::testing::ValuesIn(enhancementRows()), rowName);

// Keeps this process, and the command lines it starts, on the first processor it may use while it lives.
class OneProcessor {
public:
    OneProcessor() {
        if (::sched_getaffinity(0, sizeof all_, &all_) != 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        active_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() {
        if (active_) {
            ::sched_setaffinity(0, sizeof all_, &all_);
        }
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool active() const { return active_; }

private:
    cpu_set_t all_{};
    bool active_ = false;
};

class ChainOutputHash : public OutputHash {};

TEST_P(ChainOutputHash, IsPinned) {
    expectPinned(GetParam());
}

// The same conversions on one processor: the stages that split their frames between processors must give
// the same samples however many parts they make.
TEST_P(ChainOutputHash, IsTheSameOnOneProcessor) {
    const OneProcessor pinnedToOne;
    ASSERT_TRUE(pinnedToOne.active());
    expectPinned(GetParam(), " on one processor");
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainOutputHash, ::testing::ValuesIn(kChains), rowName);

} // namespace
} // namespace aurelith
