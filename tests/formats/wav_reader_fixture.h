#pragma once
// Runs the WAV reader over file images that a test builds, each in a fresh file, with the log captured.

#include "formats/wav_reader.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace aurelith::test {

class WavReaderFixture {
protected:
    /// Writes bytes to a new file and returns a job for it, not yet read.
    std::unique_ptr<AudioFile> makeJob(const ByteBuffer& bytes) {
        const std::filesystem::path path = dir_ / ("source" + std::to_string(++files_) + ".wav");
        writeFile(path, bytes);
        return std::make_unique<AudioFile>(path.string(), true, true);
    }

    /// Writes bytes to a new file and reads it once.
    std::unique_ptr<AudioFile> read(const ByteBuffer& bytes, bool headerOnly = true) {
        auto job = makeJob(bytes);
        AnalyseWAV(*job, headerOnly);
        return job;
    }

    /// Whether some logged line starts with prefix.
    bool logged(std::string_view prefix) const { return log_.countStartingWith(prefix) > 0; }

    TempDir dir_;
    LogCapture log_;

private:
    int files_ = 0;
};

/// count bytes of a ramp, distinguishable from any header field.
inline ByteBuffer filler(std::size_t count, std::uint8_t start = 0) {
    ByteBuffer b(count);
    for (std::size_t i = 0; i < count; ++i) {
        b[i] = static_cast<std::uint8_t>(start + i);
    }
    return b;
}

/// bytes with text written over them at offset.
inline ByteBuffer patched(ByteBuffer bytes, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

} // namespace aurelith::test
