// The file manager's link: the token file that follows the switch (in the password database's home, private), the
// acts a link asks for with and without this launch's token, and the paths a link may name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/paths.h"
#include "app/url_text.h"
#include "ask/ask_finder_link.h"
#include "ask_panel_rig.h"
#include "platform/fake/fakes.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and leaves the permission bits with setuid, setgid and sticky. A
// missing file gives 0, which matches none of the modes expected below.
unsigned modeOf(const fs::path& p) {
    // The word struct is needed here, since stat is also the name of the function called on the
    // next line.
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Reads the bytes unchanged, so a stray line end after the token would show. A file that cannot be
// opened reads as empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a link from a list of pairs, not a map, so that a name can appear twice and the order is
// kept. Names and values are both escaped: the & and ? in a file name must not split the query.
std::string link(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string url = "jevdomo://ask";
    for (std::size_t i = 0; i < items.size(); ++i)
        url += (i ? "&" : "?") + percentEncode(items[i].first) + "=" + percentEncode(items[i].second);
    return url;
}

// Gives the password database a home of its own, apart from the fixture's HOME, so a token file
// written to the wrong one is noticed. The home is set before any test turns the switch on, as
// that is when the file is written.
struct LinkRig {
    // Declared before the rig and so destroyed after it: the folder is still there while the
    // application shuts down.
    TempDir passwdHome{"passwd-home"};
    AskRig rig;
    LinkRig() { fake<FakeFinderLink>(rig.f.platform->finderLink).home = passwdHome.path(); }
    fs::path tokenFile() const { return passwdHome.path() / ".local/share/Jev Finder Link" / bundleIdentifier(); }
    // Counts the alerts shown since the start. It is not reset, so the tests below compare running
    // totals.
    std::size_t alerts() const {
        return dynamic_cast<HeadlessAlerts&>(*rig.f.platform->alerts).shown().size();
    }
};

TEST(AskFinderLink, TheTokenFileFollowsTheSwitch) {
    LinkRig r;
    r.rig.ask->setOn(true);
    const auto token = r.rig.ask->linkToken();
    // The token has the form of an upper case UUID, 36 characters with the hyphens.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_EQ(token.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(slurp(r.tokenFile()), token) << "the token, with no line end";
    EXPECT_EQ(modeOf(r.tokenFile()), 0600u);
    // A folder made by the switch is open to its owner alone, like the file in it.
    EXPECT_EQ(modeOf(r.tokenFile().parent_path()), 0700u);
    // The password database's home, never HOME.
    EXPECT_FALSE(fs::exists(r.rig.f.home() / ".local/share/Jev Finder Link"));

    r.rig.ask->setOn(false);
    // Turning off takes away the token file but leaves its folder in place.
    EXPECT_FALSE(fs::exists(r.tokenFile()));
    EXPECT_TRUE(fs::is_directory(r.tokenFile().parent_path()));
}

TEST(AskFinderLink, AnExistingFolderIsUsedAsItIs) {
    LinkRig r;
    fs::create_directories(r.tokenFile().parent_path());
    // Set separately because the umask can narrow the mode of a newly created folder. 0750 differs
    // from the 0700 of a folder the switch makes, so a changed mode would be seen.
    fs::permissions(r.tokenFile().parent_path(), fs::perms(0750));
    r.rig.ask->setOn(true);
    EXPECT_EQ(slurp(r.tokenFile()), r.rig.ask->linkToken());
    EXPECT_EQ(modeOf(r.tokenFile()), 0600u);
    EXPECT_EQ(modeOf(r.tokenFile().parent_path()), 0750u);
}

TEST(AskFinderLink, TheRowIsOfferedOnceForEachTurnOnWhileTheExtensionIsAway) {
    LinkRig r;
    r.rig.ask->setOn(true);
    r.rig.ask->setOn(true);
    EXPECT_EQ(r.alerts(), 1u) << "turning on twice applies and offers once";
    // The switch must go off first: turning on while already on does nothing, and the check after
    // it would prove nothing about the extension.
    r.rig.ask->setOn(false);
    fake<FakeFinderLink>(r.rig.f.platform->finderLink).enabled = true;
    r.rig.ask->setOn(true);
    EXPECT_EQ(r.alerts(), 1u) << "no offer while the extension is there";
}

// With the right token "keep" and "sum" go through, and another act or none becomes "ask". Without
// it the acts turn into confirmKeep, sumHold and askHold. The comparison is exact, so one wrong
// digit or lower case is no match. A path has to be absolute and lead to an existing file that is
// not a folder; links are followed before that is judged.
TEST(AskFinderLink, ActsWithAndWithoutTheToken) {
    TempDir dir("acts");
    const auto file = dir.path() / "notes & plans?.txt";
    std::ofstream(file) << "x";
    fs::create_directories(dir.path() / "folder");
    fs::create_symlink(file, dir.path() / "to-file");
    fs::create_symlink(dir.path() / "folder", dir.path() / "to-folder");
    // Passed straight to finderLinkRequest, so this table needs neither a panel nor a token file.
    const std::string token = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::string path = file.string();
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> act;  // none: ignored
    } cases[] = {
        {"keep with the token", link({{"act", "keep"}, {"path", path}, {"token", token}}), "keep"},
        {"sum with the token", link({{"act", "sum"}, {"path", path}, {"token", token}}), "sum"},
        {"another act with the token", link({{"act", "open"}, {"path", path}, {"token", token}}), "ask"},
        {"no act with the token", link({{"path", path}, {"token", token}}), "ask"},
        {"keep with a wrong token", link({{"act", "keep"}, {"path", path}, {"token", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1"}}), "confirmKeep"},
        {"keep with the token in lower case", link({{"act", "keep"}, {"path", path}, {"token", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}}), "confirmKeep"},
        {"sum without a token", link({{"act", "sum"}, {"path", path}}), "sumHold"},
        {"ask with an empty token", link({{"act", "ask"}, {"path", path}, {"token", ""}}), "askHold"},
        {"a token item without a value", "jevdomo://ask?act=keep&path=" + percentEncode(path) + "&token", "confirmKeep"},
        {"two acts: the first counts", link({{"act", "keep"}, {"act", "ask"}, {"path", path}, {"token", token}}), "keep"},
        {"two tokens: the first counts", link({{"act", "keep"}, {"path", path}, {"token", "x"}, {"token", token}}), "confirmKeep"},
        {"a link to a file", link({{"act", "keep"}, {"path", (dir.path() / "to-file").string()}, {"token", token}}), "keep"},
        {"a relative path", link({{"act", "keep"}, {"path", "notes.txt"}, {"token", token}}), std::nullopt},
        {"a path going up from a relative start", link({{"act", "keep"}, {"path", "../" + path}, {"token", token}}), std::nullopt},
        {"a folder", link({{"act", "keep"}, {"path", (dir.path() / "folder").string()}, {"token", token}}), std::nullopt},
        {"a link to a folder", link({{"act", "keep"}, {"path", (dir.path() / "to-folder").string()}, {"token", token}}), std::nullopt},
        {"a missing file", link({{"act", "keep"}, {"path", (dir.path() / "gone").string()}, {"token", token}}), std::nullopt},
        {"no path", link({{"act", "keep"}, {"token", token}}), std::nullopt},
        {"an empty path", link({{"act", "keep"}, {"path", ""}, {"token", token}}), std::nullopt},
        {"a broken escape", "jevdomo://ask?act=keep&path=%2G&token=" + token, std::nullopt},
        {"another host", "jevdomo://compact?act=keep&path=" + percentEncode(path), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = finderLinkRequest(c.url, token);
        // Stops at the first row that is wrongly ignored or accepted, so the act is read only from
        // a request that exists.
        ASSERT_EQ(request.has_value(), c.act.has_value()) << c.url;
        if (request) EXPECT_EQ(request->act, *c.act);
    }
    // The name with its space, & and ? must come back from the escaped link exactly as it is on
    // disk.
    EXPECT_EQ(finderLinkRequest(link({{"path", path}, {"token", token}}), token)->file, file);
}

TEST(AskFinderLink, ALinkOpensThePanelOnlyWhileAskAnywhereIsOn) {
    LinkRig r;
    TempDir dir("handled");
    const auto file = dir.path() / "plan.txt";
    std::ofstream(file) << "x";
    // The token is read while the switch is still off. The same link is used again after turning
    // on and must still match.
    const std::string url = link({{"act", "sum"}, {"path", file.string()}, {"token", r.rig.ask->linkToken()}});
    r.rig.ask->handle(url);
    // Lets queued work run first; otherwise a panel about to open would be missed by the next
    // check.
    pumpMainPending();
    EXPECT_EQ(r.rig.window(), nullptr);

    r.rig.ask->setOn(true);
    r.rig.ask->handle(url);
    pumpMainPending();
    ASSERT_TRUE(r.rig.ask->panel().currentFile());
    EXPECT_EQ(*r.rig.ask->panel().currentFile(), file);
    // The page has not said it is ready: the opening waits for it.
    const auto& opened = r.rig.ask->panel().pendingOpen();
    ASSERT_TRUE(opened);
    // The closing quote matters: with a token that did not match, the act would be sumHold, and
    // this text would not be found.
    EXPECT_NE(opened->find("\"act\":\"sum\""), std::string::npos) << *opened;
    EXPECT_NE(opened->find(" \u00B7 1 byte \u00B7 "), std::string::npos) << *opened;
}

}  // namespace
}  // namespace jev::test
