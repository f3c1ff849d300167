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
#include "fileguard/fileguard_fixture.h"
#include "fileguard/managed_text.h"
#include "surfaces/tool_config_files.h"

namespace jev::surfaces::test {

namespace fs = std::filesystem;

// The file guard tests' helpers serve here too: whole files as bytes, modes, presence, a scratch folder.
using fileguard::test::modeOf;
using fileguard::test::present;
inline std::string bytesOf(const fs::path& path) { return fileguard::test::readText(path); }

inline bool isLink(const fs::path& path) { return fileguard::test::linkText(path).has_value(); }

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

class Scratch : public fileguard::test::Scratch {
protected:
    fs::path link(const std::string& rel, const std::string& target) const {
        const fs::path path = root_ / rel;
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        return path;
    }
};

}  // namespace jev::surfaces::test
