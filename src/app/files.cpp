#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "app/log.h"
#include "platform/crypto.h"
#include "platform/regular_file.h"

namespace jev {
namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

void setError(std::string* error, int err) {
    if (error) *error = errnoText(err);
}

}  // namespace

bool writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode, std::string* error) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        setError(error, EISDIR);
        return false;
    }
    int fd = -1;
    fs::path temp;
    // The temporary carries the final mode from its creation (O_EXCL: never an existing file or link), so
    // the contents are never visible to anyone the final file would not admit.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder / ("." + name + ".tmp-" + crypto::randomHex(6));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        setError(error, errno);
        return false;
    }
    auto fail = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        setError(error, err);
        return false;
    };
    // The umask may have taken bits away; set exactly the mode asked for.
    if (::fchmod(fd, mode & 07777) != 0) return fail(errno);
    if (!writeAll(fd, bytes)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // Make the rename itself durable. Some file systems refuse fsync on a folder; the file is in place anyway.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool writeFileAtomicPrivate(const fs::path& path, std::string_view bytes, std::string* error) {
    return writeFileAtomic(path, bytes, 0600, error);
}

std::optional<std::string> readFile(const fs::path& path, std::string* error, bool* missing,
                                    std::uint64_t maxBytes) {
    ReadProblem problem;
    auto text = readRegularFile(path, maxBytes, Links::follow, &problem);
    if (missing) *missing = !text && problem.missing();
    if (!text && error) *error = problem.description;
    return text;
}

std::optional<std::string> readOwnFile(const fs::path& path, std::string* error, bool* missing,
                                       std::uint64_t maxBytes) {
    // The causes already logged, per path. Our own files are few, so this stays small.
    static std::mutex lock;
    static std::map<std::string, std::set<int>> logged;
    ReadProblem problem;
    auto text = readRegularFile(path, maxBytes, Links::follow, &problem);
    if (missing) *missing = !text && problem.missing();
    if (!text && error) *error = problem.description;
    if (text || problem.missing()) {
        std::lock_guard guard(lock);
        logged.erase(path.string());
        return text;
    }
    bool first = false;
    {
        std::lock_guard guard(lock);
        first = logged[path.string()].insert(problem.code).second;
    }
    if (first) logLine("[files] could not read " + path.string() + ": " + problem.description);
    return text;
}

}  // namespace jev
