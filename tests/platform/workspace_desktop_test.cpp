// The real workspace's desktop side against stand-ins on a PATH of the test's own: the terminal (the Debian
// x-terminal-emulator, else the one GIO picks), applications through desktop entries, and Docker Desktop's user
// service through systemctl.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/main_loop.h"
#include "platform/real/workspace_desktop.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::ScopedEnv;
using test::TempDir;

// A folder that is the whole PATH, holding the given stand-ins; each logs its arguments to <name>.log.
struct StandIns {
    TempDir root{"standins"};
    std::optional<ScopedEnv> path;
    StandIns() { path.emplace("PATH", (root / "bin").string()); }
    void add(const std::string& name, const std::string& body) {
        root.write(fs::path("bin") / name,
                   "#!/bin/sh\necho \"$*\" >> '" + log(name).string() + "'\n" + body, 0755);
    }
    fs::path log(const std::string& name) const { return root / (name + ".log"); }
};

bool waitForFile(const fs::path& file) {
    return pumpMainUntil([&] { return fs::exists(file); }, std::chrono::seconds(20));
}

TEST(WorkspaceDesktop, ATerminalRunsTheScript) {
    // The Debian alternative when there is one; without it, GIO picks a terminal (xterm when it finds no other).
    for (const std::string terminal : {"x-terminal-emulator", "xterm"}) {
        SCOPED_TRACE(terminal);
        StandIns bin;
        bin.add(terminal, "shift\nexec /bin/sh \"$@\"\n");
        const fs::path marker = bin.root / "ran";
        const fs::path script = bin.root.write("launch dir/launch.sh", ": > '" + marker.string() + "'\n", 0700);
        ASSERT_TRUE(WorkspaceDesktop::openTerminal(script));
        ASSERT_TRUE(waitForFile(marker));
        EXPECT_EQ(readText(bin.log(terminal)), "-e " + script.string() + "\n");
    }
}

TEST(WorkspaceDesktop, ApplicationsAreFoundAndOpenedByTheirDesktopEntries) {
    TempDir data("xdgdata");
    ScopedEnv home("XDG_DATA_HOME", data.path().string());
    ScopedEnv dirs("XDG_DATA_DIRS", (data / "none").string());
    const fs::path marker = data / "opened";
    data.write("applications/code.desktop",
               "[Desktop Entry]\nType=Application\nName=Code\nExec=/bin/sh -c \"touch '" + marker.string() + "'\"\n");
    data.write("applications/com.example.Tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=/bin/true\n");

    EXPECT_TRUE(WorkspaceDesktop::appInstalled("com.microsoft.VSCode"));  // known on Linux as code.desktop
    EXPECT_TRUE(WorkspaceDesktop::appInstalled("com.example.Tool"));       // reverse-DNS entry id
    EXPECT_TRUE(WorkspaceDesktop::appInstalled("code.desktop"));
    EXPECT_FALSE(WorkspaceDesktop::appInstalled("com.anthropic.claudefordesktop"));
    EXPECT_FALSE(WorkspaceDesktop::openApp("com.anthropic.claudefordesktop"));

    ASSERT_TRUE(WorkspaceDesktop::openApp("com.microsoft.VSCode"));
    EXPECT_TRUE(waitForFile(marker));
}

TEST(WorkspaceDesktop, DockerDesktopStartsOnlyThroughAnExistingUserUnit) {
    for (bool unit : {true, false}) {
        SCOPED_TRACE(unit);
        StandIns bin;
        bin.add("systemctl", unit ? "exit 0\n" : "[ \"$2\" = cat ] && exit 1\nexit 0\n");
        std::optional<bool> started;
        WorkspaceDesktop::startDockerDesktop([&](bool s) {
            EXPECT_TRUE(isMainThread());
            started = s;
        });
        ASSERT_TRUE(pumpMainUntil([&] { return started.has_value(); }));
        EXPECT_EQ(*started, unit);
        if (unit) {
            ASSERT_TRUE(pumpMainUntil([&] { return readText(bin.log("systemctl")).find("start") != std::string::npos; }));
            EXPECT_EQ(readText(bin.log("systemctl")), "--user cat docker-desktop.service\n--user start docker-desktop\n");
        } else {
            EXPECT_EQ(readText(bin.log("systemctl")), "--user cat docker-desktop.service\n");
        }
    }
    // No systemctl at all: nothing to start.
    StandIns empty;
    std::optional<bool> started;
    WorkspaceDesktop::startDockerDesktop([&](bool s) { started = s; });
    ASSERT_TRUE(pumpMainUntil([&] { return started.has_value(); }));
    EXPECT_FALSE(*started);
}

TEST(WorkspaceDesktop, ExecWordsAreQuotedForDesktopEntries) {
    EXPECT_EQ(WorkspaceDesktop::execQuoted("/tmp/a b/launch.sh"), "\"/tmp/a b/launch.sh\"");
    EXPECT_EQ(WorkspaceDesktop::execQuoted("a\"b`c$d\\e%f'g"), "\"a\\\"b\\`c\\$d\\\\e%%f'g\"");
}

}  // namespace
}  // namespace jev
