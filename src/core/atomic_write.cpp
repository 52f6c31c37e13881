#include "core/atomic_write.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelith {
namespace {

// Hidden temporaries are named ".aurelith-write-<pid>-<host>-<random>"; the writer holds an exclusive flock
// on its file for as long as the file lives, so that no other run takes a live temporary for a stale one.
// The host's mark keeps runs on other machines sharing the folder (where a lock may not be seen and a pid
// means nothing) from ever judging the file.
constexpr const char* kTemporaryPrefix = ".aurelith-write-";

// Eight hexadecimal digits of this machine's name (FNV-1a), fixed for the process.
const std::string& hostMark() {
    static const std::string mark = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::uint32_t hash = 2166136261u;
        for (const char* c = host; *c != '\0'; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
        }
        char text[9];
        std::snprintf(text, sizeof text, "%08x", hash);
        return std::string(text);
    }();
    return mark;
}

// The hidden temporaries this process has open, in a form a signal handler may read: a slot is claimed
// (1), then its name written and marked ready (2) before the file is created, so the name is never missing
// from the table while the file exists.
struct PendingName {
    std::atomic<int> state{0};
    char path[PATH_MAX]{};
};
constexpr int kFree = 0;
constexpr int kClaimed = 1;
constexpr int kReady = 2;
std::array<PendingName, 64> pendingNames;
// Set once the process is leaving on a signal: no temporary may be created after its table was emptied.
std::atomic<bool> abandoned{false};
// Threads between publishing a name in the table and learning whether their file exists.
std::atomic<int> creating{0};
// Creating and locking a temporary is one step for the stale-temporary sweep of this process.
std::mutex sweepLock;

// -1 until read from the environment, then 0 for unnamed files where possible, 1 for hidden temporaries.
std::atomic<int> namedMode{-1};

bool namedTemporaries() {
    int mode = namedMode.load();
    if (mode < 0) {
        const char* value = std::getenv("AURELITH_NAMED_TEMPORARIES");
        int expected = -1;
        namedMode.compare_exchange_strong(expected, value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0);
        mode = namedMode.load();
    }
    return mode == 1;
}

int claimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (std::size_t i = 0; i < pendingNames.size(); ++i) {
        int expected = kFree;
        if (pendingNames[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(pendingNames[i].path, path.c_str(), path.size() + 1);
            pendingNames[i].state.store(kReady);
            return static_cast<int>(i);
        }
    }
    errno = EMFILE;
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) {
        pendingNames[static_cast<std::size_t>(slot)].state.store(kFree);
        slot = -1;
    }
}

// The pid in the name of a temporary written on this machine, or 0 when the name is not one of this
// machine's temporaries.
pid_t writerOf(const char* name) {
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(name + prefix, &end, 10);
    if (end == name + prefix || *end != '-' || pid <= 0 || pid > INT_MAX) {
        return 0;
    }
    const std::string& mark = hostMark();
    const bool here = std::strncmp(end + 1, mark.c_str(), mark.size()) == 0 && end[1 + mark.size()] == '-';
    return here ? static_cast<pid_t>(pid) : 0;
}

bool isAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Removes the temporaries that runs killed before they could remove them: those whose writer is gone (or is
// this process) and whose lock nobody holds. A live writer's file is always locked, so it is never taken.
void removeStaleTemporaries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = writerOf(entry->d_name);
        if (writer == 0 || (writer != ::getpid() && isAlive(writer))) {
            continue;
        }
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// The errors with which a file system says it has no unnamed files.
bool noUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Links the unnamed file under target, which fails with EEXIST when the name is taken. The /proc route works
// for every user; the descriptor route needs a capability but no /proc.
bool linkUnnamed(int fd, const std::string& target) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // Without /proc the link itself is missing; any other error is the target's.
    if (errno != ENOENT) {
        return false;
    }
    return ::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0;
}

// Moves the temporary to target only while target is free: renameat2 where the file system has it, else a
// hard link (which also refuses an existing name) and removal of the temporary.
bool renameWithoutReplacing(const std::string& temporary, const std::string& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    if (::link(temporary.c_str(), target.c_str()) != 0) {
        return false;
    }
    ::unlink(temporary.c_str());
    return true;
}

// A new name lives in its folder only once the folder's entry is on disk too.
void syncFolder(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
    releaseSlot(slot_);
}

bool OutputFile::create(const std::filesystem::path& folder) {
    if (fd_ >= 0) {
        errno = EBUSY;
        return false;
    }
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    if (!namedTemporaries()) {
        fd_ = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            return true;
        }
        if (!noUnnamedFiles(errno)) {
            return false;
        }
    }
    const std::lock_guard lock(sweepLock);
    removeStaleTemporaries(where);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%ld-%s-%08x", kTemporaryPrefix, static_cast<long>(::getpid()),
                      hostMark().c_str(), ::arc4random());
        const std::string path = (where / name).string();
        creating.fetch_add(1);
        if (abandoned.load()) {
            creating.fetch_sub(1);
            errno = ECANCELED;
            return false;
        }
        slot_ = claimSlot(path);
        if (slot_ < 0) {
            creating.fetch_sub(1);
            return false;
        }
        fd_ = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int error = errno;
        creating.fetch_sub(1);
        if (fd_ >= 0) {
            temporary_ = path;
            // A fresh file nobody else has opened: the lock cannot be refused.
            ::flock(fd_, LOCK_EX | LOCK_NB);
            return true;
        }
        releaseSlot(slot_);
        if (error != EEXIST) {
            errno = error;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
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

AtomicWriteResult OutputFile::publish(const std::filesystem::path& target) {
    if (fd_ < 0 || published_) {
        errno = EBADF;
        return AtomicWriteResult::failed;
    }
    if (!synced_) {
        if (::fsync(fd_) != 0) {
            return AtomicWriteResult::failed;
        }
        synced_ = true;
    }
    const bool linked =
        temporary_.empty() ? linkUnnamed(fd_, target.string()) : renameWithoutReplacing(temporary_, target);
    if (!linked) {
        return errno == EEXIST ? AtomicWriteResult::exists : AtomicWriteResult::failed;
    }
    published_ = true;
    temporary_.clear();
    releaseSlot(slot_);
    syncFolder(target);
    return AtomicWriteResult::written;
}

AtomicWriteResult writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      int* systemError) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return AtomicWriteResult::exists;
    }
    OutputFile file;
    AtomicWriteResult result = AtomicWriteResult::failed;
    if (file.create(path.parent_path()) && file.write(bytes)) {
        result = file.publish(path);
    }
    if (result == AtomicWriteResult::failed && systemError != nullptr) {
        *systemError = errno;
    }
    return result;
}

void setNamedTemporaries(bool named) {
    namedMode.store(named ? 1 : 0);
}

void abandonUnpublishedFiles() noexcept {
    abandoned.store(true);
    // A thread that is creating a temporary right now finishes within moments; waiting at most a second
    // also ends the wait should the signal have interrupted that very thread.
    const timespec pause{0, 1000000};
    for (int waited = 0; waited < 1000 && creating.load() > 0; ++waited) {
        ::nanosleep(&pause, nullptr);
    }
    for (PendingName& pending : pendingNames) {
        if (pending.state.load() == kReady) {
            ::unlink(pending.path);
        }
    }
}

} // namespace aurelith
