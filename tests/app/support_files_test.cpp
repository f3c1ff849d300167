// SupportFiles on its own: the .env is read again exactly when the file's identity changes, so an edit is seen
// by the next read however it was made, and an unchanged file is answered from memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/support_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

// Sets the file's modification time to `at` (nanoseconds kept), as a rewrite within one tick would leave it.
void setModified(const fs::path& p, timespec at) {
    timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

timespec modifiedOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim;
}

// A deploy folder whose .env says K=1111, and the files over it.
struct EnvFixture {
    jev::test::TempDir root{"supportfiles"};
    fs::path deploy = [this] {
        fs::create_directories(root / "deploy");
        write(root / "deploy" / ".env", "K=1111\n");
        return root / "deploy";
    }();
    jev::SupportFiles files;
    EnvFixture() { files.setDeployDir(deploy); }
};

}  // namespace

TEST(SupportFiles, AnEditedEnvIsSeenByTheNextReadHoweverItWasMade) {
    struct Case {
        const char* name;
        // Changes the .env (which says K=1111) in `deploy`; answers what K must read afterwards.
        std::optional<std::string> (*change)(const fs::path& deploy);
    } cases[] = {
        {"rewritten in place, same size, one nanosecond later",
         [](const fs::path& d) -> std::optional<std::string> {
             const timespec before = modifiedOf(d / ".env");
             write(d / ".env", "K=2222\n");
             setModified(d / ".env", timespec{before.tv_sec, (before.tv_nsec + 1) % 1000000000});
             return "2222";
         }},
        {"rewritten with another size",
         [](const fs::path& d) -> std::optional<std::string> {
             write(d / ".env", "K=33333\n");
             return "33333";
         }},
        {"replaced by a rename, same size and time",
         [](const fs::path& d) -> std::optional<std::string> {
             const timespec before = modifiedOf(d / ".env");
             write(d / ".env.new", "K=4444\n");
             setModified(d / ".env.new", before);
             fs::rename(d / ".env.new", d / ".env");
             return "4444";
         }},
        {"removed",
         [](const fs::path& d) -> std::optional<std::string> {
             fs::remove(d / ".env");
             return std::nullopt;
         }},
        {"replaced by a folder",
         [](const fs::path& d) -> std::optional<std::string> {
             fs::remove(d / ".env");
             fs::create_directory(d / ".env");
             return std::nullopt;
         }},
        {"turned into text that is not UTF-8",
         [](const fs::path& d) -> std::optional<std::string> {
             write(d / ".env", "K=1111\nX=caf\xE9\n");
             return std::nullopt;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvFixture f;
        auto& [root, deploy, files] = f;
        ASSERT_EQ(files.envValue("K"), std::optional<std::string>("1111"));
        const auto expected = c.change(deploy);
        EXPECT_EQ(files.envValue("K"), expected);
        // Written back, the first value is seen again.
        if (fs::is_directory(deploy / ".env")) fs::remove(deploy / ".env");
        write(deploy / ".env", "K=1111\n");
        EXPECT_EQ(files.envValue("K"), std::optional<std::string>("1111"));
    }
}

TEST(SupportFiles, AnUnchangedEnvIsAnsweredFromMemoryAndAnotherDeployFolderIsReadAfresh) {
    EnvFixture f;
    auto& [root, deploy, files] = f;
    ASSERT_EQ(files.envValue("K"), std::optional<std::string>("1111"));

    // Same inode, size and modification time: to the cache this is the file it read, so it is not read again.
    const timespec before = modifiedOf(deploy / ".env");
    {
        std::fstream f(deploy / ".env", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2);
        f << "9999";
    }
    setModified(deploy / ".env", before);
    EXPECT_EQ(files.envValue("K"), std::optional<std::string>("1111"));

    const fs::path other = root / "other";
    fs::create_directories(other);
    write(other / ".env", "K=5555\n");
    files.setDeployDir(other);
    EXPECT_EQ(files.envValue("K"), std::optional<std::string>("5555"));
    files.setDeployDir(std::nullopt);
    EXPECT_EQ(files.envValue("K"), std::nullopt);
}
