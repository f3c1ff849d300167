// The small actions the bridge carries out itself: which addresses open, the page's log line, which backup a
// name finds, and the rows that answer the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/features/restore_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "shell/page_utilities.h"
#include "shell/shell.h"
#include "bridge_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;
namespace pu = jev::page_utilities;

namespace {
// Adds a stored token to the bridge fixture. The body uses app at once, so the base constructor
// must already have built it; unlike a fixture that calls make() itself, nothing is built here.
struct PageFixture : jev::test::BridgeFixture {
    PageFixture() { app->supportFiles().setMcpToken("tok"); }
};
}  // namespace

TEST(PageUtilities, WhichAddressesOpen) {
    // openExternal takes http and https in any letter case, while openURL takes the scheme only in
    // lower case. Text without a scheme, or with an empty one, is refused by both.
    struct Row {
        const char* url;
        bool external;  // openExternal
        bool web;       // openURL
    } rows[] = {
        {"https://example.com/a?b=c", true, true},
        {"http://127.0.0.1:8111/ui/", true, true},
        {"HTTPS://example.com", true, false},
        {"Http://example.com", true, false},
        {"mailto:someone@example.com", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"example.com", false, false},
        {"", false, false},
        {"://nothing", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(pu::opensExternally(r.url), r.external);
        EXPECT_EQ(pu::opensAsWebAddress(r.url), r.web);
    }
}

TEST(PageUtilities, PageLogLineIsCutAndCannotForgeLines) {
    EXPECT_EQ(pu::pageLogLine("ready"), "[page] ready");
    const std::string long1000(1000, 'x');
    // The limit applies to the message alone: 1000 characters become 400, and the "[page] " prefix
    // comes on top.
    EXPECT_EQ(pu::pageLogLine(long1000), "[page] " + std::string(400, 'x'));
    // 400 user-perceived characters, not bytes: each "é" written as e + combining accent counts once.
    std::string accents;
    // Each round adds three bytes and two code points but one visible character, so a cut by bytes
    // or code points would leave fewer than 400.
    for (int i = 0; i < 450; ++i) accents += "e\xcc\x81";
    // substr(7) skips the seven characters of the "[page] " prefix.
    EXPECT_EQ(jev::characterCount(pu::pageLogLine(accents).substr(7)), 400u);
    // Each control character becomes one space, so the carriage return and escape side by side
    // leave two. The printable rest of the escape sequence, "[2J", stays as harmless text.
    EXPECT_EQ(pu::pageLogLine("ok\n[bridge] refused openExternal\r\x1b[2Jdone\t!"),
              "[page] ok [bridge] refused openExternal  [2Jdone !");
    // Next line (U+0085), line separator (U+2028) and delete are replaced too, each by one space
    // whatever its byte length. The literal is split because b and c are hex digits and would
    // otherwise be read into the escape before them.
    EXPECT_EQ(pu::pageLogLine("a\xc2\x85" "b\xe2\x80\xa8" "c\x7f"), "[page] a b c ");
    // The dash shares its first two bytes with the line separator above, so the filter has to
    // judge whole code points; a byte-wise one would damage ordinary text.
    EXPECT_EQ(pu::pageLogLine("caf\xc3\xa9 \xe2\x80\x94 ok"), "[page] caf\xc3\xa9 \xe2\x80\x94 ok");
}

TEST(PageUtilities, RestoreArchiveFindsOnlyARegularFileInTheBackupsFolder) {
    jev::test::TempDir dir{"backups"};
    const fs::path backups = dir / "backups";
    // A folder with a .zip name, to show that the name alone is not enough.
    fs::create_directories(backups / "folder.zip");
    std::ofstream(backups / "jev-2026.zip") << "zip";
    std::ofstream(dir / "outside.zip") << "zip";
    // The link sits inside the backups folder but its target is outside, so following it would
    // accept a file from elsewhere.
    fs::create_symlink(dir / "outside.zip", backups / "link.zip");
    // Only the last path component is looked up, so a foreign path ending in jev-2026.zip finds
    // the backup of that name, and "../outside.zip" is sought inside the folder and missed. noName
    // is kept for empty input: "sub/" also has no last component, yet counts as missing.
    struct Row {
        const char* file;
        pu::ArchiveLookup lookup;
        const char* name;
    } rows[] = {
        {"", pu::ArchiveLookup::noName, ""},
        {"jev-2026.zip", pu::ArchiveLookup::found, "jev-2026.zip"},
        {"/somewhere/else/jev-2026.zip", pu::ArchiveLookup::found, "jev-2026.zip"},
        {"../outside.zip", pu::ArchiveLookup::missing, "outside.zip"},
        {"..", pu::ArchiveLookup::missing, ".."},
        {".", pu::ArchiveLookup::missing, "."},
        {"sub/", pu::ArchiveLookup::missing, ""},
        {"folder.zip", pu::ArchiveLookup::missing, "folder.zip"},
        {"link.zip", pu::ArchiveLookup::missing, "link.zip"},
        {"nope.zip", pu::ArchiveLookup::missing, "nope.zip"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const auto choice = pu::restoreArchive(r.file, backups);
        EXPECT_EQ(choice.lookup, r.lookup);
        EXPECT_EQ(choice.name, r.name);
        if (r.lookup == pu::ArchiveLookup::found) EXPECT_EQ(choice.path, backups / r.name);
    }
}

TEST(PageUtilities, RestoreArchiveRowsReachTheRestoreOrItsProblem) {
    PageFixture f;
    const fs::path backups = f.support() / "backups";
    fs::create_directories(backups);
    std::ofstream(backups / "b.zip") << "zip";
    // A deploy folder with its restore script: without one the restore refuses before it takes the archive.
    const fs::path deploy = f.support() / "runtime" / "deploy" / "domo";
    fs::create_directories(deploy);
    std::ofstream(deploy / "restore.sh") << "#!/bin/bash\necho '{}'\n";
    f.app->supportFiles().setDeployDir(deploy);
    {
        jev::LogCapture log;
        // A missing file name and one that is a number are treated alike, hence two log lines.
        f.post({{"action", "restoreArchive"}});
        f.post({{"action", "restoreArchive"}, {"file", 3}});
        EXPECT_EQ(log.count("[bridge] restoreArchive without a file name"), 2u);
    }
    // The folders in the message are dropped: "x/y/b.zip" resolves to b.zip in the backups folder.
    f.post({{"action", "restoreArchive"}, {"file", "x/y/b.zip"}});
    EXPECT_EQ(f.app->restore().state().pendingRestoreArchive, backups / "b.zip");
    // Clears the archive just taken; otherwise the check after the ".." message would see this one
    // and fail.
    f.app->restore().forgetPendingRestore();
    f.post({{"action", "restoreArchive"}, {"file", ".."}});
    jev::pumpMainPending();
    EXPECT_FALSE(f.app->restore().state().pendingRestoreArchive);
    EXPECT_TRUE(f.script.recorder.contains("alert Could not restore"));
}

TEST(PageUtilities, OpeningRowsReachTheDesktop) {
    PageFixture f;
    jev::LogCapture log;
    // The same upper-case scheme is opened by openExternal and dropped by openURL, which in turn
    // trims the spaces around an address. Two addresses therefore reach the desktop.
    f.post({{"action", "openExternal"}, {"url", "HTTPS://example.com/x"}});
    f.post({{"action", "openURL"}, {"url", "HTTPS://example.com/y"}});
    f.post({{"action", "openURL"}, {"url", "  https://example.com/z  "}});
    f.post({{"action", "openExternal"}, {"url", "mailto:a@b.c"}});
    f.post({{"action", "openExternal"}});
    EXPECT_EQ(f.workspace().openedURLs(), (std::vector<std::string>{"HTTPS://example.com/x", "https://example.com/z"}));
    // The mailto address and the message without a url make up the two; the address openURL
    // dropped is not logged under this text.
    EXPECT_EQ(log.count("[bridge] refused openExternal for a non-http(s) url"), 2u);

    // Privacy settings: tried in order until one opens.
    f.workspace().panesAvailable = {jev::SettingsPane::privacy};
    // Only the last pane in the order can open, so all three attempts are recorded, the failed
    // ones included.
    f.post({{"action", "openPrivacySettings"}});
    EXPECT_EQ(f.workspace().count("openSettingsPane "), 3u);
    // The exact comparison below needs a list without the earlier calls.
    f.workspace().clearCalls();
    // With the first choice available the search stops there, although a later one would open as
    // well.
    f.workspace().panesAvailable = {jev::SettingsPane::appManagement, jev::SettingsPane::privacy};
    f.post({{"action", "openPrivacySettings"}});
    EXPECT_EQ(f.workspace().calls(), (std::vector<std::string>{"openSettingsPane appManagement"}));
    f.post({{"action", "openPrivacy"}});
    EXPECT_TRUE(f.workspace().called("openSettingsPane filesAndFolders"));
    f.post({{"action", "startupOpenDocker"}});
    EXPECT_TRUE(f.workspace().called("startDockerDesktop"));
}

TEST(PageUtilities, RevealFolderExpandsTheTildeAndAnswersWhenGone) {
    PageFixture f;
    fs::create_directories(f.home() / "Notes");
    std::ofstream(f.home() / "Notes" / "a.md") << "a";
    // A folder is opened itself, a file is revealed in its folder, and an empty path does nothing,
    // so three messages give two calls.
    f.post({{"action", "revealFolder"}, {"path", "~/Notes"}});
    f.post({{"action", "revealFolder"}, {"path", "~/Notes/a.md"}});
    f.post({{"action", "revealFolder"}, {"path", ""}});
    EXPECT_EQ(f.workspace().calls(), (std::vector<std::string>{"openFolder " + (f.home() / "Notes").string(),
                                                                "reveal " + (f.home() / "Notes" / "a.md").string()}));
    // The page gets the expanded path back, not the tilde form it sent.
    f.post({{"action", "revealFolder"}, {"path", "~/Gone"}});
    EXPECT_EQ(f.lastScript(), "window.jevFolderRevealed && window.jevFolderRevealed({\"gone\":true,\"path\":\"" +
                                  (f.home() / "Gone").string() + "\"});");
}

TEST(PageUtilities, AskAnywhereStoresAndReports) {
    PageFixture f;
    // Without "on" the message is a question: the page hears the current state and nothing is
    // written to the defaults.
    f.post({{"action", "askAnywhere"}});
    EXPECT_EQ(f.lastScript(), "window.jevAskAnywhere && window.jevAskAnywhere(false);");
    EXPECT_FALSE(f.defaults->contains("askAnywhereEnabled"));
    f.post({{"action", "askAnywhere"}, {"on", true}});
    EXPECT_EQ(f.lastScript(), "window.jevAskAnywhere && window.jevAskAnywhere(true);");
    f.post({{"action", "askAnywhere"}, {"on", "false"}});  // text is not a flag: only reports
    EXPECT_EQ(f.lastScript(), "window.jevAskAnywhere && window.jevAskAnywhere(true);");
}

TEST(PageUtilities, FolderPanelsAnswerThePage) {
    PageFixture f;
    // The panel's answer is queued before the message that opens it.
    f.script.answerFilePanel({f.home() / "Backups"});
    f.post({{"action", "chooseBackupFolder"}, {"current", (f.home()).string()}});
    jev::pumpMainPending();
    EXPECT_EQ(f.lastScript(), "window.jevBackupFolderChosen && window.jevBackupFolderChosen({\"path\":\"" +
                                  (f.home() / "Backups").string() + "\"});");
    // A cancel is proved by the number of scripts, because lastScript() would still return the
    // answer to the first choice.
    const std::size_t before = f.view().scripts().size();
    f.script.answerFilePanel({});
    f.post({{"action", "chooseBackupFolder"}});
    jev::pumpMainPending();
    EXPECT_EQ(f.view().scripts().size(), before);  // a cancel sends nothing

    f.script.answerFilePanel({});
    // Here a cancel does answer the page, with null, unlike the backup folder above.
    f.post({{"action", "pickIncludeFolder"}});
    jev::pumpMainPending();
    EXPECT_EQ(f.lastScript(), "window.jevFolderPicked && window.jevFolderPicked(null);");
    EXPECT_TRUE(f.script.recorder.contains("Which folder?"));
}

TEST(PageUtilities, DragRegionsComeFromTheMessage) {
    PageFixture f;
    f.shell->applyLanternChrome();
    f.post({{"action", "lanternDragRegions"},
            {"strip", {0, 0, 800, 40}},
            {"exclude", Json::array({Json::array({10, 5, 30, 30}), Json::array({1, 2, 3, 4, 5}), "x"})}});
    ASSERT_TRUE(f.shell->lantern().dragStrip());
    // Of the three exclusions only the one with exactly four numbers is kept; the five-number
    // array and the text are skipped without rejecting the rest.
    EXPECT_EQ(f.shell->lantern().dragExclusions().size(), 1u);
    // A strip with three numbers is no rectangle. It removes the strip set before instead of
    // leaving the old one in force.
    f.post({{"action", "lanternDragRegions"}, {"strip", {0, 0, 800}}});
    EXPECT_FALSE(f.shell->lantern().dragStrip());
}
