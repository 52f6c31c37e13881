#pragma once
// The command line as a user runs it: a real process with its own preference and log folders.

#include "support/wav_builder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace aurelith::test {

struct CliRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CommandLine : public ::testing::Test {
protected:
    // Runs aurelith-cli with args (already quoted) in the test folder, with preferences and log inside it;
    // through launcher (a command that ends by running its arguments) when one is given.
    CliRun run(const std::string& args, const std::string& launcher = {}) {
        const std::string command = "cd '" + dir.path().string() + "' && XDG_CONFIG_HOME='" +
                                    (dir / "config").string() + "' XDG_STATE_HOME='" +
                                    (dir / "state").string() + "' " + launcher + " " AURELITH_CLI " " + args +
                                    " </dev/null >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        CliRun result;
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(dir / "out.txt");
        result.err = readText(dir / "err.txt");
        return result;
    }

    test::TempDir dir;
};

} // namespace aurelith::test
