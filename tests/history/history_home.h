#pragma once
// A fresh operator home and support folder for one test, files written into them with a chosen time, and the
// cache transcripts read back.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace jev::test {

class HistoryHome {
public:
    HistoryHome()
        : home_(dir_ / "home"),
          support_(dir_ / "support"),
          homeEnv_("JEV_DOMO_HOME_DIR", home_.string()),
          supportEnv_("JEV_DOMO_SUPPORT_DIR", support_.string()) {
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(support_);
    }

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& support() const { return support_; }

    // Writes a file below the home (folders created) and, when given, sets its modification time (seconds since
    // 1970). Answers its path.
    std::filesystem::path file(const std::filesystem::path& rel, const std::string& contents = "{}\n",
                               long long modified = -1) const {
        const std::filesystem::path at = home_ / rel;
        std::filesystem::create_directories(at.parent_path());
        dir_.write(std::filesystem::relative(at, dir_.path()), contents);
        if (modified >= 0) setTime(at, modified);
        return at;
    }

    static void setTime(const std::filesystem::path& at, long long modified, long nanoseconds = 0) {
        const struct timespec times[2] = {{static_cast<time_t>(modified), nanoseconds},
                                          {static_cast<time_t>(modified), nanoseconds}};
        ::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    static struct timespec modifiedAt(const std::filesystem::path& at) {
        struct stat info {};
        ::stat(at.c_str(), &info);
        return info.st_mtim;
    }

private:
    TempDir dir_{"jevhistory"};
    std::filesystem::path home_;
    std::filesystem::path support_;
    ScopedEnv homeEnv_;
    ScopedEnv supportEnv_;
};

// A cache transcript's lines, each parsed (key order does not count); fails the parse on a line that is not JSON.
inline std::vector<nlohmann::json> cacheLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> parsed;
    const std::string text = readText(file);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        parsed.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return parsed;
}

}  // namespace jev::test
