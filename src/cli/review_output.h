#pragma once
// What the review commands (compare, response) share: their numbers on the command line, and the new files
// they write, which never replace a file and are drawn without a display.

#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace aurelith {

/// The number text holds, whole and finite; nothing for anything else.
std::optional<double> parseNumber(const std::string& text);

/// Says on standard error that path exists and returns true when it does: a review file is always new.
bool refuseExisting(const std::filesystem::path& path);

/// Writes bytes to the new file path, which takes the name only when complete; the exit status, with the
/// reason on standard error when it fails.
int writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Writes image as the new PNG file path; the exit status, as writeNewFile.
int writePng(const std::filesystem::path& path, const QImage& image);

/// The application object QPainter's fonts need, on the offscreen platform unless QT_QPA_PLATFORM names
/// another, so that pictures are drawn without a display.
class OffscreenGui {
public:
    /// Chooses the platform and creates the application, which lives as long as this object.
    OffscreenGui();
    OffscreenGui(const OffscreenGui&) = delete;
    OffscreenGui& operator=(const OffscreenGui&) = delete;

private:
    int argc_ = 1;
    char name_[13] = "aurelith-cli";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

} // namespace aurelith
