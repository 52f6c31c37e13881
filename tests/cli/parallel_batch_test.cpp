// A batch spread by GNU parallel, one aurelith-cli run per file, three at a time into one folder, as the
// README's "Large batches" shows: names that collide still give distinct whole outputs, the JSON lines of
// all runs land in one log, and parallel's exit status counts the failed file.

#include "command_line.h"
#include "job/audio_file.h"
#include "support/aiff_builder.h"
#include "support/shell.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace aurelith {
namespace {

bool hasTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class ParallelBatch : public test::CommandLine {
protected:
    void SetUp() override {
        if (!hasTool("parallel")) {
            GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it)";
        }
        if (!hasTool("sox")) {
            GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
        }
    }
};

TEST_F(ParallelBatch, TwelveRunsIntoOneFolderGiveDistinctWholeOutputsAndOneLogLinePerFile) {
    // Three folders of the same four names, the third in AIFF, which names its outputs alike too. Every
    // file has its own length, so an output that another run overwrote or cut short would show it.
    std::map<std::string, std::uint32_t> framesOf;
    std::vector<std::string> inputs;
    std::uint32_t frames = 2205;
    for (const std::string folder : {"a", "b", "c"}) {
        std::filesystem::create_directories(dir / folder);
        for (int take = 1; take <= 4; ++take) {
            const std::string ext = folder == "c" ? ".aiff" : ".wav";
            const std::string name = folder + "/take" + std::to_string(take) + ext;
            frames += 100;
            test::writeFile(dir / name, folder == "c" ? test::stereoAiff(frames) : test::stereoWav(frames));
            framesOf[(dir / name).string()] = frames;
            inputs.push_back(name);
        }
    }
    const std::string bad = "b/take3.wav";
    test::writeFile(dir / bad, ByteBuffer{'R', 'I', 'F', 'F', 0, 0});
    framesOf.erase((dir / bad).string());

    std::string files;
    for (const std::string& name : inputs) {
        files += " " + name;
    }
    // HOME is the test's, so that parallel's own files stay inside it.
    const std::string command =
        "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
        "' XDG_CONFIG_HOME=config XDG_STATE_HOME=state parallel --will-cite -j 3 " +
        AURELITH_CLI " convert -1 NO -f flac -o out --set HiResType=2 --json-lines {} ::: " + files +
        " >>batch.jsonl 2>err.txt </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "parallel counts the one failed run\n"
                                      << test::readText(dir / "err.txt");

    // Every line is one whole object; the bad file's is the one failure.
    std::istringstream log(test::readText(dir / "batch.jsonl"));
    std::set<std::string> reported;
    int failed = 0;
    for (std::string line; std::getline(log, line);) {
        QJsonParseError error;
        const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        const std::string input = row["inputFile"].toString().toStdString();
        reported.insert(input);
        if (input == (dir / bad).string()) {
            ++failed;
            EXPECT_EQ(row["state"].toInt(), kStateAnalysed);
            EXPECT_EQ(row["stateTableText"].toString(), "Invalid file header. ");
        } else {
            EXPECT_EQ(row["state"].toInt(), kStateConverted) << line;
        }
    }
    EXPECT_EQ(reported.size(), 12U);
    EXPECT_EQ(failed, 1);

    // Eleven outputs, no leftover temporaries, each the whole of a distinct source.
    std::multiset<std::uint32_t> outputFrames;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        EXPECT_EQ(entry.path().extension(), ".flac") << entry.path();
        outputFrames.insert(
            static_cast<std::uint32_t>(std::stoul(test::soxInfo("-s", entry.path().string()))));
    }
    std::multiset<std::uint32_t> sourceFrames;
    for (const auto& [name, count] : framesOf) {
        sourceFrames.insert(count);
    }
    EXPECT_EQ(outputFrames, sourceFrames);
    for (const std::string name : {"take1-no.flac", "take1-no-1.flac", "take1-no-2.flac"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / "out" / name)) << name;
    }
}

} // namespace
} // namespace aurelith
