#pragma once
// Writes files so that no partial file ever carries a name, and never replaces a file that already exists.
// A file is written unnamed (O_TMPFILE) and linked under its name once complete, so that neither a crash, a
// kill -9 nor a power cut can leave anything behind. Where the file system has no unnamed files (vfat, exFAT,
// some network mounts) a hidden temporary stands in: it is removed on every exit path, a second interrupt
// removes it before the process leaves, and the next run into the folder removes one a killed run left.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace aurelith {

enum class AtomicWriteResult {
    written, ///< the file now exists with exactly the given bytes
    exists,  ///< a file of that name already exists; nothing was written
    failed,  ///< the folder cannot be written or the disk failed; nothing was left behind
};

/// A new file in one folder that takes its name only when it is complete; it vanishes unless published.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Creates the empty file in folder with mode 0666 less the umask; false with errno set when it cannot.
    bool create(const std::filesystem::path& folder);

    /// The descriptor to write the file through (open for reading and writing); -1 before create.
    int descriptor() const { return fd_; }

    /// Appends bytes to the file; false with errno set when it cannot.
    bool write(std::span<const std::uint8_t> bytes);

    /// Whether the file is unnamed until published; false when a hidden temporary stands in.
    bool unnamed() const { return fd_ >= 0 && temporary_.empty(); }

    /// Syncs the file and gives it the name target only while that name is free. After exists it may be
    /// published under another name; after failed, errno says why.
    AtomicWriteResult publish(const std::filesystem::path& target);

private:
    int fd_ = -1;
    int slot_ = -1;
    bool synced_ = false;
    bool published_ = false;
    std::string temporary_;
};

/// Writes bytes to a new file at path, which takes the name only when complete and only while it is free; on
/// failure the errno of the step that failed goes to systemError when given.
AtomicWriteResult writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      int* systemError = nullptr);

/// Makes OutputFile use hidden temporaries even where unnamed files work; the environment variable
/// AURELITH_NAMED_TEMPORARIES=1 sets it for a whole process.
void setNamedTemporaries(bool named);

/// Removes every hidden temporary of this process and makes later creates fail. Safe in a signal handler;
/// the process should leave at once afterwards.
void abandonUnpublishedFiles() noexcept;

} // namespace aurelith
