#include "app/destination_check.h"

#include "core/atomic_write.h"
#include "core/space_text.h"
#include "pipeline/conversion_plan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>

namespace aurelith {
namespace {

std::string reasonFor(const std::string& what, const std::filesystem::path& folder) {
    return what + ": " + folder.string();
}

// Why outputs cannot be written into folder; it is created first when create is set.
std::optional<std::string> folderProblem(const std::filesystem::path& folder, bool create) {
    std::error_code ec;
    if (create && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return reasonFor(ec.default_error_condition().message(), folder);
        }
        logFormat("<Info> Destination folder created: %s", folder.c_str());
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return reasonFor(std::strerror(errno), folder);
    }
    if (!S_ISDIR(info.st_mode)) {
        return reasonFor(std::strerror(ENOTDIR), folder);
    }
    // Only a file made there tells for certain: permissions, a read-only mount, a full inode table.
    OutputFile probe;
    if (!probe.create(folder)) {
        return reasonFor(std::strerror(errno), folder);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> DestinationCheck::refuse(const AudioFile& job, const JobSettings& settings) {
    const std::filesystem::path folder = destinationFolder(job.inputFile, settings);
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        // Only the configured folder is made; a source's own folder exists unless the source is gone, which
        // the conversion reports as the source's error.
        known = folders_.emplace(folder, folderProblem(folder, !settings.destinationPathFollows)).first;
    }
    if (known->second) {
        return known->second;
    }
    struct stat info {};
    struct statvfs space {};
    // A file system that gives no size (ramfs, some network and FUSE mounts) cannot be judged.
    if (::stat(folder.c_str(), &info) != 0 || ::statvfs(folder.c_str(), &space) != 0 || space.f_blocks == 0) {
        return std::nullopt;
    }
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    auto available = free_.find(device);
    if (available == free_.end()) {
        available = free_.emplace(device, static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize).first;
    }
    const std::uint64_t needed = estimatedOutputBytes(job, settings);
    if (needed > available->second) {
        return spaceShortfallText(needed, available->second);
    }
    available->second -= needed;
    return std::nullopt;
}

void failSaveAtOnce(AudioFile& job, const std::string& reason) {
    logFormat("<ERROR> %s", reason.c_str());
    job.error |= kErrorCannotSaveFile;
    job.composeErrorText();
    job.appendText(&RowTexts::stateTableText, reason);
    job.state = kStateConversionFailed;
    job.postRefresh();
}

} // namespace aurelith
