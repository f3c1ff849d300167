#pragma once
// Items that stand where a reader expects a regular file: the table that every reader's test runs through, a
// description of a folder to show that a refusal changed nothing on disk, and a hard time limit so that a reader
// that blocks fails its test instead of hanging the suite.
#include <filesystem>
#include <string>
#include <vector>

namespace jev::test {

struct OddFileKind {
    const char* name;
    // Makes the item at the path, where nothing is yet.
    void (*make)(const std::filesystem::path& at);
};

// A fifo without a writer, a link to /dev/zero, a folder, a sparse 64 GiB file, a unix socket.
const std::vector<OddFileKind>& oddFileKinds();

// Makes a fifo at `at` and renames it over `target`, so that `target` is a fifo from one moment to the next.
void swapInFifo(const std::filesystem::path& target);

// Every item below `folder` (not following links) with its kind, size, mode and modification time, one a line.
std::string diskState(const std::filesystem::path& folder);

// Ends the test binary, failing, with a line on stderr when it is still alive `seconds` after this was made;
// disarmed when it goes.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds = 30);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace jev::test
