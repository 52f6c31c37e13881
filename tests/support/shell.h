#pragma once
// Running the peer tools (sox, ffmpeg, ffprobe) from interop tests.

#include <string>

namespace aurelith::test {

/// Standard output of a shell command (standard error passes through to the test log).
std::string shellOutput(const std::string& command);

/// One field of what `sox --i` reports about a file ("-c" channels, "-r" rate, "-s" samples per channel,
/// "-b" bits), without the line end.
std::string soxInfo(const std::string& option, const std::string& path);

} // namespace aurelith::test
