#pragma once
// Writes a whole file in one step without ever replacing a file that already exists.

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

/// Gives the finished file temporary the name target only when that name is free: renameat2 where the file
/// system supports it, otherwise a hard link (which also refuses an existing name) and removal of the
/// temporary. On failure errno says why; the temporary is left for the caller to remove.
AtomicWriteResult publishWithoutReplacing(const std::string& temporary, const std::string& target);

/// Writes bytes to a temporary file beside path, syncs it and links it into place only if path is free; on
/// failure the errno of the step that failed goes to systemError when given.
AtomicWriteResult writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      int* systemError = nullptr);

} // namespace aurelith
