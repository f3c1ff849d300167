/*
 * Makes filesystem items that are not ordinary files, describes a folder's contents as comparable
 * text, and arms a process-wide alarm against blocked reads. A test walks the table from
 * oddFileKinds() and calls each maker on an unused path. Comparing diskState() from before and
 * after a call shows whether anything changed. HangGuard stores the running test's name ahead of
 * time, so that its signal handler only has to write it out.
 */
#include "support/odd_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace jev::test {

namespace {

// The makers return void because ASSERT_* leaves the function with a bare return; a failure ends
// the maker, not the calling test.
void makeFifo(const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at << ": " << std::strerror(errno); }

// The link itself looks small and harmless to lstat(), but opening it follows to a device that
// never reaches end of file.
void makeLinkToDevZero(const fs::path& at) {
    ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0) << at << ": " << std::strerror(errno);
}

// The file inside keeps the folder from being empty, so a plain rmdir() on it fails.
void makeFolder(const fs::path& at) {
    fs::create_directory(at);
    std::FILE* inner = std::fopen((at / "inner").c_str(), "w");
    ASSERT_NE(inner, nullptr) << at;
    std::fclose(inner);
}

// 64 GiB that take no room on disk: a reader that believes the size or reads to the end never finishes.
void makeSparseGiant(const fs::path& at) {
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << at << ": " << std::strerror(errno);
    // Starting from off_t keeps the product, 68,719,476,736, out of int arithmetic, where it would
    // overflow.
    const int rc = ::ftruncate(fd, off_t{64} * 1024 * 1024 * 1024);
    // Saved because close() may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(rc, 0) << at << ": " << std::strerror(err);
}

// A bound unix socket; the address goes through the folder's descriptor when the whole path is too long for it.
void makeSocket(const fs::path& at) {
    const int dir = ::open(at.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0) << at;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = at.native();
    // Equal length is already too long, as the terminating zero needs a place. The replacement
    // reads like "/proc/self/fd/7/name", so its length no longer depends on the folder's depth;
    // `dir` must stay open until bind() has resolved it.
    if (name.size() >= sizeof address.sun_path)
        name = "/proc/self/fd/" + std::to_string(dir) + "/" + at.filename().string();
    ASSERT_LT(name.size(), sizeof address.sun_path) << at;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int rc = ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    ::close(sock);  // the socket file stays
    ::close(dir);
    ASSERT_EQ(rc, 0) << at << ": " << std::strerror(err);
}

// Filled before the alarm is set, since a signal handler may neither allocate nor ask GoogleTest
// for the name.
char g_hungTest[512];

// Keeps to calls allowed in a signal handler. _exit() skips destructors and exit handlers, which
// could block on whatever the stuck test holds.
extern "C" void onHang(int) {
    static const char kPrefix[] = "\nHangGuard: the test did not finish in time (a reader blocked?): ";
    [[maybe_unused]] ssize_t ignored = ::write(2, kPrefix, sizeof kPrefix - 1);
    ignored = ::write(2, g_hungTest, std::strlen(g_hungTest));
    ignored = ::write(2, "\n", 1);
    ::_exit(3);
}

}  // namespace

const std::vector<OddFileKind>& oddFileKinds() {
    static const std::vector<OddFileKind> kinds = {
        {"fifo", makeFifo},
        {"link to /dev/zero", makeLinkToDevZero},
        {"folder", makeFolder},
        {"sparse 64 GiB file", makeSparseGiant},
        {"unix socket", makeSocket},
    };
    return kinds;
}

void swapInFifo(const fs::path& target) {
    // Made in the target's own folder, so that rename() stays within one filesystem and can
    // replace the target in a single step.
    const fs::path fifo = target.parent_path() / (".swap-fifo-" + target.filename().string());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo << ": " << std::strerror(errno);
    ASSERT_EQ(::rename(fifo.c_str(), target.c_str()), 0) << target << ": " << std::strerror(errno);
}

// An empty folder gives an empty text, and an error in the walk ends the list where it stands.
// Modification times go down to the nanosecond, so a rewrite with the same size usually shows as
// well.
std::string diskState(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        char line[128];
        // The octal mode includes the kind of item: a regular file with 0644 prints 100644, a fifo
        // with 0600 prints 10600.
        std::snprintf(line, sizeof line, " mode=%o size=%lld mtime=%lld.%09ld", static_cast<unsigned>(info.st_mode),
                      static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                      info.st_mtim.tv_nsec);
        lines.push_back(fs::relative(it->path(), folder).string() + line);
    }
    // Directory iteration has no fixed order; sorting makes two descriptions of the same state
    // equal.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// A process has one alarm and one SIGALRM handler, so guards must not overlap: a second one
// replaces the first one's deadline and name, and whichever goes first disarms both.
HangGuard::HangGuard(unsigned seconds) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "(no test)";
    std::snprintf(g_hungTest, sizeof g_hungTest, "%s", name.c_str());
    struct sigaction action {};
    action.sa_handler = onHang;
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

HangGuard::~HangGuard() {
    ::alarm(0);
    ::signal(SIGALRM, SIG_DFL);
}

}  // namespace jev::test
