/*
 * Checks atomic writing and whole-file reading in a real temporary folder. The write cases look at
 * mode bits and at what is left in the folder after success or failure; the read case tells a
 * missing file from one that exists but cannot be read.
 */
#include "app/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

std::size_t entryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(FilesAtomicWrite, PrivateFileIsCreated0600AndReplaced) {
    test::TempDir dir;
    const fs::path target = dir / "state.json";
    // The old file starts as 0644, so the 0600 below shows that its mode is not inherited.
    dir.write("state.json", "old", 0644);
    std::string error;
    ASSERT_TRUE(writeFileAtomicPrivate(target, "secret", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(target), "secret");
    EXPECT_EQ(entryCount(dir.path()), 1u);  // no temporary left beside it
}

TEST(FilesAtomicWrite, KeepsTheRequestedModeDespiteUmask) {
    test::TempDir dir;
    // This mask would cut 0644 down to 0600. It belongs to the whole process, so it is put back
    // before an ASSERT can leave the test.
    const mode_t old = ::umask(077);
    const bool ok = writeFileAtomic(dir / "page.html", "<p>", 0644);
    ::umask(old);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FilesAtomicWrite, FailureLeavesNoTemporary) {
    test::TempDir dir;
    fs::create_directories(dir / "target" / "inside");  // a non-empty folder where the file should go
    std::string error;
    EXPECT_FALSE(writeFileAtomicPrivate(dir / "target", "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(dir / "target"));
    EXPECT_EQ(entryCount(dir.path()), 1u);

    EXPECT_FALSE(writeFileAtomicPrivate(dir / "no-such-folder" / "f", "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(FilesReadFile, MissingIsNotUnreadable) {
    test::TempDir dir;
    std::string error;
    bool missing = false;
    EXPECT_FALSE(readFile(dir / "absent", &error, &missing));
    EXPECT_TRUE(missing);

    fs::create_directory(dir / "folder");
    // Starts as true, so the check below proves that readFile clears the flag.
    missing = true;
    error.clear();
    EXPECT_FALSE(readFile(dir / "folder", &error, &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(error.empty());

    // The explicit length keeps all four bytes; without it the string would end at the NUL after
    // "a".
    const std::string bytes("a\0b\xFF", 4);
    dir.write("bin", bytes);
    EXPECT_EQ(readFile(dir / "bin", nullptr, &missing), bytes);
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace jev
