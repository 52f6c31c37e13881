/*
 * Runs shell commands for interop tests and returns what they print, with soxInfo trimming one sox
 * field for comparison.
 */
#include "support/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace aurelith::test {

std::string shellOutput(const std::string& command) {
    // With pclose as the deleter, the pipe is closed and the command waited for on every return
    // path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        out.append(chunk, got);
    }
    return out;
}

std::string soxInfo(const std::string& option, const std::string& path) {
    std::string out = shellOutput("sox --i " + option + " '" + path + "'");
    // Trailing CR and LF are dropped, so an output of "44100\n" compares equal to "44100".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

} // namespace aurelith::test
