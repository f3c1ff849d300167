#pragma once
// Small helpers for the file guard tests: every test works in a fresh temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileguard/environment_writes.h"
#include "support/temp_dir.h"

namespace jev::fileguard::test {

namespace fs = std::filesystem;
namespace ew = jev::EnvironmentWrites;

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void makeLink(const std::string& text, const fs::path& at) {
    ASSERT_EQ(::symlink(text.c_str(), at.c_str()), 0) << at;
}

inline std::optional<std::string> linkText(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
    return fs::read_symlink(path, ec).string();
}

inline bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

inline unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Names of the items in a folder, sorted.
inline std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The message of the Failure that `fn` throws ("" when it throws nothing or something else).
template <typename Fn>
std::string failureOf(Fn&& fn) {
    try {
        fn();
    } catch (const ew::Failure& failure) {
        return failure.message();
    } catch (const std::exception& other) {
        return std::string("unexpected error: ") + other.what();
    }
    return "no failure";
}

// A temporary folder whose path is canonical (no link in it), so that resolved paths compare as text.
class Scratch : public ::testing::Test {
protected:
    jev::test::TempDir dir_{"fileguard"};
    fs::path root_ = fs::canonical(dir_.path());
    fs::path at(const std::string& rel) const { return root_ / rel; }
    fs::path file(const std::string& rel, const std::string& text, unsigned mode = 0644) const {
        const fs::path path = root_ / rel;
        fs::create_directories(path.parent_path());
        writeText(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
};

}  // namespace jev::fileguard::test
