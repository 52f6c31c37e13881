#include "core/atomic_write.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace aurelith {
namespace {

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

AtomicWriteResult publishWithoutReplacing(const std::string& temporary, const std::string& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return AtomicWriteResult::written;
    }
    if (errno == EEXIST) {
        return AtomicWriteResult::exists;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return AtomicWriteResult::failed;
    }
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return AtomicWriteResult::written;
    }
    return errno == EEXIST ? AtomicWriteResult::exists : AtomicWriteResult::failed;
}

AtomicWriteResult writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      int* systemError) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return AtomicWriteResult::exists;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string pattern = (folder / ".aurelith-write-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        if (systemError != nullptr) {
            *systemError = errno;
        }
        return AtomicWriteResult::failed;
    }
    const std::string temporary(name.data());
    const bool ok = writeAll(fd, bytes) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (ok && !closed) {
        error = errno;
    }
    AtomicWriteResult result = AtomicWriteResult::failed;
    if (ok && closed) {
        result = publishWithoutReplacing(temporary, path.string());
        error = errno;
    }
    if (result == AtomicWriteResult::failed && systemError != nullptr) {
        *systemError = error;
    }
    if (result != AtomicWriteResult::written) {
        ::unlink(temporary.c_str());
    }
    return result;
}

} // namespace aurelith
