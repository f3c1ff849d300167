/*
 * Wraps the Linux file calls that guarded writes and rollbacks are built from, turning failures
 * into an errno or an exception. Operations known to the failure seam ask FailureInjector first,
 * so a test can put an error in place of the real call, and paths with a NUL byte are refused
 * before the kernel sees them. Small helpers for flushing and writing return an errno, which lets
 * the copy and the durable write clean up before they throw. Descriptors are held by a small
 * owning class, so an early exit closes them.
 */
#include "fileguard/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/log.h"
#include "fileguard/environment_writes.h"
#include "fileguard/failure_injector.h"
#include "platform/crypto.h"
#include "platform/regular_file.h"

#ifndef RENAME_NOREPLACE
// Fallbacks for system headers that lack the renameat2 flags. The values 1 and 2 belong to the
// kernel's interface and must stay as they are.
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace jev::fileguard::sys {

using testing::FailureInjector;
using testing::Operation;

namespace {

// std::system_error appends the text of the error itself, so `what` names only the action and the
// path.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// An item that is not a regular file, or is past the ceiling, is refused in a sentence of our own; anything else
// is an error of the operating system.
[[noreturn]] void failRead(const ReadProblem& problem, const std::string& what) {
    if (problem.refused) throw EnvironmentWrites::Failure(what + ": " + problem.description);
    fail(problem.code, what);
}

// c_str() would end at the first NUL, so a path "a\0b" would act on "a", another file.
bool holdsNul(const Path& path) { return path.native().find('\0') != std::string::npos; }

// The seam first, then the NUL check that the kernel's C strings need.
int precheck(Operation operation, const Path& first, const Path& second = {}) {
    if (const int injected = FailureInjector::check(operation, first, second)) return injected;
    if (holdsNul(first) || holdsNul(second)) return EINVAL;
    return 0;
}

// Sole owner of a descriptor, with -1 for none. It cannot be copied, because two owners would
// close the same number twice, and the second close could hit a file opened in between.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);  // a close error after fsync tells nothing more
        fd_ = -1;
    }

private:
    int fd_;
};

// Returns 0 or an errno. A flush interrupted by a signal is repeated; the seam is asked once,
// before the first try.
int fsyncChecked(int fd, const Path& path) {
    if (const int injected = FailureInjector::check(Operation::fsync, path, {})) return injected;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// write may take fewer bytes than it is offered: if 4 of 10 are taken, the next round offers 6
// from offset 4. `path` serves only the seam, which is asked once per call, thus once per block in
// copyRegularFile.
int writeAllChecked(int fd, std::string_view bytes, const Path& path) {
    if (const int injected = FailureInjector::check(Operation::write, path, {})) return injected;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string errnoText(int error) { return std::strerror(error); }

// Looks at a link itself, while statPath follows it: for a dangling link this answers 0 and
// statPath ENOENT.
int lstatPath(const Path& path, struct stat& info) {
    if (holdsNul(path)) return EINVAL;
    return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

int statPath(const Path& path, struct stat& info) {
    if (holdsNul(path)) return EINVAL;
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

std::string readLink(const Path& path) {
    if (holdsNul(path)) fail(EINVAL, "Could not read the symbolic link " + path.string());
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) fail(errno, "Could not read the symbolic link " + path.string());
        // readlink cuts a long text without an error and adds no NUL. Only an answer shorter than
        // the buffer is known to be whole; one that fills it is read again with twice the room,
        // 4096 and then 8192 bytes.
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// An existing `to` gives EEXIST and both items stay, with no gap between a check and the rename.
int renameNoReplace(const Path& from, const Path& to) {
    if (const int err = precheck(Operation::renameExclusive, from, to)) return err;
    return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Swaps the two names in one step; both must exist.
int renameExchange(const Path& a, const Path& b) {
    if (const int err = precheck(Operation::renameSwap, a, b)) return err;
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

void syncFolderAfterChange(const Path& folder) {
    int err = holdsNul(folder) ? EINVAL : 0;
    if (!err) {
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            err = errno;
        else
            err = fsyncChecked(fd.get(), folder);
    }
    if (err) logLine("[fileguard] Could not flush folder " + folder.string() + " to disk: " + errnoText(err));
}

void syncFile(const Path& path) {
    const std::string what = "Could not flush " + path.string() + " to disk";
    if (holdsNul(path)) fail(EINVAL, what);
    // O_NOFOLLOW makes a link at the last component fail. A read-only descriptor is enough for
    // fsync.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, what);
    if (const int err = fsyncChecked(fd.get(), path)) fail(err, what);
}

// Unlike makeDirectories, this fails with EEXIST if something is already there. The process umask
// can take bits away from `mode`.
void makeDirectory(const Path& path, unsigned mode) {
    if (const int err = precheck(Operation::mkdir, path)) fail(err, "Could not create the folder " + path.string());
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
        fail(errno, "Could not create the folder " + path.string());
}

bool missingFolder(const Path& path) {
    struct stat info {};
    // Other errors, such as a parent that may not be searched, answer false, and so does a
    // dangling link.
    return lstatPath(path, info) == ENOENT;
}

void makeDirectories(const Path& path) {
    struct stat info {};
    if (statPath(path, info) == 0 && S_ISDIR(info.st_mode)) return;
    const Path parent = path.parent_path();
    // Makes parents first: for /a/b/c with only /a present it goes up to /a, then makes b and c.
    // The root is its own parent, and the comparison ends the climb there.
    if (!parent.empty() && parent != path) makeDirectories(parent);
    if (const int err = precheck(Operation::mkdir, path)) fail(err, "Could not create the folder " + path.string());
    if (::mkdir(path.c_str(), 0777) != 0) {
        // Saved before statPath, whose own system call may overwrite errno.
        const int err = errno;
        // Someone else may have made it meanwhile; a folder (or a link to one) is what was asked for.
        if (err == EEXIST && statPath(path, info) == 0 && S_ISDIR(info.st_mode)) return;
        fail(err, "Could not create the folder " + path.string());
    }
}

// The link's text is stored as given and its target need not exist; an item already at `path` is
// an error.
void makeSymlink(const std::string& text, const Path& path) {
    const std::string what = "Could not create the symbolic link " + path.string();
    if (const int err = precheck(Operation::symlink, path)) fail(err, what);
    if (text.find('\0') != std::string::npos) fail(EINVAL, what);
    if (::symlink(text.c_str(), path.c_str()) != 0) fail(errno, what);
}

void changeMode(const Path& path, unsigned mode) {
    const std::string what = "Could not set the permissions of " + path.string();
    if (const int err = precheck(Operation::chmod, path)) fail(err, what);
    // chmod follows links, so for a link it is the target's mode that changes.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) fail(errno, what);
}

void copyRegularFile(const Path& from, const Path& to) {
    const std::string what = "Could not copy " + from.string() + " to " + to.string();
    if (const int err = precheck(Operation::copy, from, to)) fail(err, what);
    ReadProblem problem;
    struct stat info {};
    Fd source(openRegularFile(from, EnvironmentWrites::kMaxGuardedFileBytes, Links::refuse, problem, &info));
    if (source.get() < 0) failRead(problem, what);
    // O_EXCL refuses an existing item. That failure throws before the clean-up below, so the
    // unlink there removes only a file created here.
    Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) fail(errno, what);
    bool copied = readBlocks(source.get(), EnvironmentWrites::kMaxGuardedFileBytes, [&](std::string_view block) {
        return writeAllChecked(target.get(), block, to);
    }, problem);
    // The mask drops the file type and keeps permission, set-id and sticky bits: 0100644 becomes
    // 0644. fchmod ignores the umask. Nothing is flushed here, so a caller that needs the copy to
    // last calls syncFile.
    if (copied && ::fchmod(target.get(), info.st_mode & 07777) != 0) {
        const int err = errno;
        problem = ReadProblem{err, errnoText(err), false};
        copied = false;
    }
    if (!copied) {
        target.reset();
        ::unlink(to.c_str());
        failRead(problem, what);
    }
}

void writeFileDurably(const Path& path, std::string_view bytes, unsigned mode) {
    const std::string what = "Could not write " + path.string();
    if (holdsNul(path)) fail(EINVAL, what);
    const Path folder = path.parent_path();
    // For "settings.json" this is ".settings.json.jev-write-<uuid>". It lies in the same folder
    // because rename cannot cross file systems.
    const Path temp = folder / ("." + path.filename().string() + ".jev-write-" + crypto::uuid(false));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail(errno, what);
    // Held until it is renamed or removed: a temporary that nobody holds was left by a writer that died, and the
    // next transaction on this folder removes it.
    int locked = 0;
    do {
        locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // From here the first error skips the remaining steps and leads to the one clean-up below. The
    // seam sees the final path for the write, but the temporary's path for chmod and fsync.
    int err = writeAllChecked(fd.get(), bytes, path);
    if (!err) {
        if (const int injected = FailureInjector::check(Operation::chmod, temp, {}))
            err = injected;
        else if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
            err = errno;
    }
    // Flushed after the mode is set and before the rename; otherwise a crash could leave the final
    // name on a file whose bytes never reached the disk.
    if (!err) err = fsyncChecked(fd.get(), temp);
    if (!err) {
        err = FailureInjector::check(Operation::rename, temp, path);
        if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    }
    // Up to here `path` still holds its old content, so removing the temporary undoes everything.
    if (err) {
        ::unlink(temp.c_str());
        fail(err, what);
    }
    // Closing gives up the lock, which is no longer needed because the file now bears its final
    // name.
    fd.reset();
    syncFolderAfterChange(folder);
}

std::string readFileNoFollow(const Path& path) {
    ReadProblem problem;
    auto text = readRegularFile(path, EnvironmentWrites::kMaxGuardedFileBytes, Links::refuse, &problem);
    if (!text) failRead(problem, "Could not read " + path.string());
    return std::move(*text);
}

void removeQuietly(const Path& path) {
    std::error_code ignored;
    // Removes a link itself, not what it points to; a missing item is no error.
    std::filesystem::remove_all(path, ignored);
}

}  // namespace jev::fileguard::sys
