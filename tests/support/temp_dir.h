#pragma once
// Per-test scratch folders, reading a file back, and environment variables that are put back when the test ends.
#include <filesystem>
#include <optional>
#include <string>

namespace jev::test {

// A fresh folder (mode 0700) under $TMPDIR or /tmp, removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "jevtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }
    // Writes a file below the folder (parents created); answers its path.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& contents,
                                unsigned mode = 0644) const;

private:
    std::filesystem::path path_;
};

// The whole file as it is on disk; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// A folder of links to the system tools that the runtime's scripts use, and nothing else: put on PATH, it
// keeps a real docker (or any other program) out of a script's reach.
std::filesystem::path scriptToolsFolder(const std::filesystem::path& root);

// Sets (or, with no value, unsets) an environment variable, and restores the previous state on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The AI tools' programs the app finds while this lives are those in one folder (stand-ins, or none at all),
// whatever this computer has installed: the app's tool path names only that folder. PATH holds the folder before
// the system's own, for the programs a test runs itself.
class ScopedToolFolder {
public:
    ScopedToolFolder();  // no tool at all: an empty folder of its own
    explicit ScopedToolFolder(const std::filesystem::path& folder);

private:
    std::optional<TempDir> empty_;
    ScopedEnv path_;
    ScopedEnv tools_;
};

}  // namespace jev::test
