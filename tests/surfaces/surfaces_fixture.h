#pragma once
// Helpers of the surface tests: a fresh canonical folder per test, files written and read back as bytes, modes,
// modification times, and the sentence of whatever a call throws.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fileguard/environment_writes.h"
#include "fileguard/managed_text.h"
#include "support/temp_dir.h"
#include "surfaces/tool_config_files.h"

namespace jev::surfaces::test {

namespace fs = std::filesystem;

inline std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

inline bool isLink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

inline bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Sets a file's modification time to a fixed moment in the past, so that any later write shows.
inline void ageFile(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
}

// The sentence of what `fn` throws; "no error" when it throws nothing.
template <typename Fn>
std::string sentenceOf(Fn&& fn) {
    try {
        fn();
    } catch (const SetupRequestFailure& failure) {
        return failure.message();
    } catch (const EnvironmentWrites::Failure& failure) {
        return failure.message();
    } catch (const std::exception& other) {
        return std::string("other error: ") + other.what();
    }
    return "no error";
}

class Scratch : public ::testing::Test {
protected:
    jev::test::TempDir dir_{"surfaces"};
    fs::path root_ = fs::canonical(dir_.path());
    fs::path at(const std::string& rel) const { return root_ / rel; }
    fs::path file(const std::string& rel, const std::string& text, unsigned mode = 0644) const {
        const fs::path path = root_ / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    fs::path link(const std::string& rel, const std::string& target) const {
        const fs::path path = root_ / rel;
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        return path;
    }
};

}  // namespace jev::surfaces::test
