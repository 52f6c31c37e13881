#include "cli/review_output.h"

#include "cli/commands.h"
#include "core/atomic_write.h"

#include <QBuffer>
#include <QByteArray>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace aurelith {

std::optional<double> parseNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || last != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool refuseExisting(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return false;
    }
    std::fprintf(stderr, "aurelith-cli: %s already exists; choose a new name\n", path.c_str());
    return true;
}

int writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    int systemError = 0;
    switch (writeFileAtomically(path, bytes, &systemError)) {
    case AtomicWriteResult::written:
        return kExitSuccess;
    case AtomicWriteResult::exists:
        // Taken since the command began.
        refuseExisting(path);
        return kExitFailure;
    case AtomicWriteResult::failed:
        break;
    }
    std::fprintf(stderr, "aurelith-cli: cannot write %s: %s\n", path.c_str(), std::strerror(systemError));
    return kExitFailure;
}

int writePng(const std::filesystem::path& path, const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A spectrogram hardly compresses: a light zlib level writes it in half the time for a file a few per
    // cent larger.
    constexpr int kPngQuality = 80;
    if (image.isNull() || !image.save(&buffer, "PNG", kPngQuality)) {
        std::fprintf(stderr, "aurelith-cli: cannot encode the picture as PNG\n");
        return kExitFailure;
    }
    return writeNewFile(
        path, {reinterpret_cast<const std::uint8_t*>(png.constData()), static_cast<std::size_t>(png.size())});
}

OffscreenGui::OffscreenGui() {
    // Without a platform the plugin looks for a display and aborts the process when there is none; one the
    // user named is kept.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

} // namespace aurelith
