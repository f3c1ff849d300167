// Opening and reading files that may not be regular files, and the defaults file as one of their readers.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/defaults.h"
#include "platform/log.h"
#include "support/odd_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

using test::oddFileKinds;

// An ordinary read-only open of a fifo waits for a writer, and /dev/zero never comes to an end, so
// a reader that merely opened and read would hang here instead of returning a wrong value.
TEST(RegularFile, EveryItemThatIsNotARegularFileWithinTheCeilingIsRefusedAtOnce) {
    test::HangGuard guard;
    test::TempDir dir;
    struct Expected {
        int code;
        bool refused;
    };
    // By kind, in the order of the table: fifo, link to /dev/zero, folder, sparse giant, socket (which open()
    // itself refuses).
    const Expected expected[] = {{EINVAL, true}, {EINVAL, true}, {EISDIR, true}, {EFBIG, true}, {ENXIO, false}};
    // The loop indexes expected by the place of each kind in the table, so a kind added there
    // without a row here stops the test before it reads past the array.
    ASSERT_EQ(oddFileKinds().size(), std::size(expected));
    for (std::size_t i = 0; i < oddFileKinds().size(); ++i) {
        const auto& kind = oddFileKinds()[i];
        SCOPED_TRACE(kind.name);
        const fs::path path = dir / ("item" + std::to_string(i));
        kind.make(path);
        // Taken after the item is made, so the later comparison shows only what the read itself
        // changed.
        const std::string before = test::diskState(dir.path());
        ReadProblem problem;
        EXPECT_EQ(readRegularFile(path, kFileReadLimit, Links::follow, &problem), std::nullopt);
        EXPECT_EQ(problem.code, expected[i].code) << problem.description;
        // The flag separates an item that was turned down for what it is from a plain system
        // error: the socket fails in open(), so its row expects false.
        EXPECT_EQ(problem.refused, expected[i].refused);
        // The item is there, so a caller that treats a missing file as a fresh start must not take
        // this path.
        EXPECT_FALSE(problem.missing());
        EXPECT_FALSE(problem.description.empty());
        EXPECT_EQ(test::diskState(dir.path()), before);
    }
}

TEST(RegularFile, ReadsARegularFileUpToItsCeilingAndNoFurther) {
    test::TempDir dir;
    const fs::path path = dir.write("f", "12345");
    // The ceiling is inclusive: five bytes pass a limit of 5, while a limit of 4 gives no text at
    // all rather than the first four bytes.
    EXPECT_EQ(readRegularFile(path, 5), "12345");
    ReadProblem problem;
    EXPECT_EQ(readRegularFile(path, 4, Links::follow, &problem), std::nullopt);
    EXPECT_EQ(problem.code, EFBIG);
    EXPECT_TRUE(problem.refused);
    // An empty file is a success with an empty string, distinct from the nullopt of a failure,
    // even with a ceiling of 0.
    EXPECT_EQ(readRegularFile(dir.write("empty", ""), 0), "");

    // The same problem object still holds EFBIG from the refusal above, so this also shows that a
    // new failure replaces the old one.
    EXPECT_EQ(readRegularFile(dir / "absent", 5, Links::follow, &problem), std::nullopt);
    EXPECT_TRUE(problem.missing());
    EXPECT_EQ(readRegularFile(dir / "f" / "below", 5, Links::follow, &problem), std::nullopt);
    EXPECT_TRUE(problem.missing());  // ENOTDIR: nothing there either
}

TEST(RegularFile, ALinkIsFollowedOnlyWhenTheReaderSaysSo) {
    test::TempDir dir;
    dir.write("f", "text");
    // The target is relative and resolves against the link's own folder, so it reaches the file
    // written above.
    fs::create_symlink("f", dir / "link");
    EXPECT_EQ(readRegularFile(dir / "link", 100, Links::follow), "text");
    ReadProblem problem;
    EXPECT_EQ(readRegularFile(dir / "link", 100, Links::refuse, &problem), std::nullopt);
    // ELOOP is what open() reports for a symbolic link under O_NOFOLLOW; it must not count as
    // missing, since a link does stand at that path.
    EXPECT_EQ(problem.code, ELOOP);
    EXPECT_FALSE(problem.missing());
}

TEST(RegularFile, AFileThatGrowsPastTheCeilingAfterItWasOpenedIsRefused) {
    test::TempDir dir;
    const fs::path path = dir.write("growing", "small");
    ReadProblem problem;
    // Opening succeeds because the file holds 5 bytes at this moment, well under 1000, so only a
    // check during the reading can catch the growth that follows.
    const int fd = openRegularFile(path, 1000, Links::refuse, problem);
    ASSERT_GE(fd, 0) << problem.description;
    // The temporary stream closes at the end of this statement, so all 2005 bytes are in the file
    // before the reading starts.
    std::ofstream(path, std::ios::app) << std::string(2000, 'x');
    std::size_t handed = 0;
    EXPECT_FALSE(readBlocks(fd, 1000, [&](std::string_view block) {
        handed += block.size();
        return 0;
    }, problem));
    ::close(fd);
    EXPECT_EQ(problem.code, EFBIG);
    EXPECT_LE(handed, 1000u);  // nothing past the ceiling reached the reader
}

TEST(RegularFile, ASinksErrorStopsTheReading) {
    test::TempDir dir;
    const fs::path path = dir.write("f", std::string(200000, 'x'));  // more than one block
    ReadProblem problem;
    const int fd = openRegularFile(path, kFileReadLimit, Links::refuse, problem);
    ASSERT_GE(fd, 0);
    int calls = 0;
    // The sink returns 0 to go on or an errno value to stop. Only the first call fails, so a
    // reader that ignored the result would go on to a second block and raise calls to 2.
    EXPECT_FALSE(readBlocks(fd, kFileReadLimit, [&](std::string_view) { return ++calls == 1 ? ENOSPC : 0; }, problem));
    ::close(fd);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(problem.code, ENOSPC);
    // The failure belongs to the sink and not to the file, so it is passed on by its code without
    // being marked as a refusal.
    EXPECT_FALSE(problem.refused);
}

TEST(RegularFile, TheDefaultsFileReadsAsUnreadableAndStaysAsItIs) {
    test::HangGuard guard;
    for (const auto& kind : oddFileKinds()) {
        SCOPED_TRACE(kind.name);
        test::TempDir dir;
        const fs::path file = dir / "Jev Domo" / "defaults.json";
        // Only the parent folder is created; the last part of the path is left free for the odd
        // item that takes the place of the file.
        fs::create_directories(file.parent_path());
        kind.make(file);
        const std::string before = test::diskState(dir.path());
        // The capture starts before Defaults is built, so a message logged during construction is
        // caught too.
        LogCapture log;
        Defaults defaults(file);
        EXPECT_FALSE(defaults.contains("anything"));
        EXPECT_TRUE(log.contains("[defaults] cannot read " + file.string() + ": ")) << kind.name;
        EXPECT_EQ(test::diskState(dir.path()), before);  // not moved aside as a damaged file either
    }
}

}  // namespace
}  // namespace jev
