// The getting-ready and installing pages: when the download shows, the state the page gets, and the titles,
// leads and stepper of the installing page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/install_pages.h"

namespace jev {
namespace {

TEST(InstallPages, TheDownloadShowsOnlyWhileAFirstInstallDownloadsAtItsFirstStep) {
    const InstallPages::DownloadingFacts all{true, false, 0, true, "Fetching"};
    struct Row {
        const char* why;
        std::function<void(InstallPages::DownloadingFacts&)> change;
        bool downloading;
    } rows[] = {
        {"everything holds", [](auto&) {}, true},
        {"not busy", [](auto& f) { f.busy = false; }, false},
        {"the runtime holds a key", [](auto& f) { f.tokenPresent = true; }, false},
        {"the install moved to its second step", [](auto& f) { f.installProgressIndex = 1; }, false},
        {"the box says not downloading", [](auto& f) { f.boxDownloading = false; }, false},
        {"the note is the unpacking one", [](auto& f) { f.installProgressNote = "Unpacking what Jev needs to run"; }, false},
    };
    for (const Row& row : rows) {
        InstallPages::DownloadingFacts facts = all;
        row.change(facts);
        EXPECT_EQ(InstallPages::setupIsDownloading(facts), row.downloading) << row.why;
    }
}

TEST(InstallPages, TheWaitStateCarriesTheBoxOnlyWhileDownloading) {
    const SetupWaitHeld held{true, 40, 100, 2, 3};
    EXPECT_EQ(InstallPages::setupWaitState(held, true, true),
              (Json{{"running", true}, {"downloading", true}, {"done", 40}, {"total", 100}, {"attempt", 2}, {"attempts", 3}}));
    // Not downloading: the box's numbers never reach the page.
    EXPECT_EQ(InstallPages::setupWaitState(held, false, false),
              (Json{{"running", false}, {"downloading", false}, {"done", 0}, {"total", 0}, {"attempt", 1}, {"attempts", 1}}));
}

TEST(InstallPages, TheStateCarriesTheNameUnescapedButSafeInsideAScript) {
    const std::string state = InstallPages::gettingReadyState(true, 2, "  <A\u2028da> ", InstallPages::setupWaitState({}, false, true));
    EXPECT_EQ(state.find('<'), std::string::npos) << state;
    EXPECT_EQ(state.find("\xE2\x80\xA8"), std::string::npos) << state;
    const Json parsed = Json::parse(state);
    EXPECT_EQ(parsed["name"], "<A\xE2\x80\xA8" "da>");
    EXPECT_EQ(parsed["stage"], 2);
    EXPECT_EQ(parsed["ready"], true);
    EXPECT_EQ(parsed["running"], true);
    EXPECT_EQ(parsed["attempts"], 1);
    EXPECT_EQ(Json::parse(InstallPages::gettingReadyState(false, 0, " \n", Json::object()))["name"], "Jev");
}

TEST(InstallPages, TheGettingReadyPageEscapesTheNameAndLeadsToTheSources) {
    const SetupShellPage page =
        InstallPages::gettingReadyPage("A<b>", "<p>__JEV_NAME__</p>", "go(__JEV_READY_STATE__)", "{\"stage\":1}");
    EXPECT_EQ(page.title, "Getting A&lt;b&gt; ready.");
    EXPECT_EQ(page.lead, "A&lt;b&gt; is setting itself up on this computer. Usually about two minutes, longer on a slow connection.");
    EXPECT_EQ(page.body, "<p>A&lt;b&gt;</p>");
    EXPECT_EQ(page.script, "go({\"stage\":1})");
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://sources");
    EXPECT_FALSE(page.backURL);
    EXPECT_TRUE(page.strip);
}

TEST(InstallPages, TheInstallingPageSaysWhichKindOfInstallItIs) {
    struct Row {
        bool installedBefore, restorePending;
        const char* title;
        const char* lead;
    } rows[] = {
        {true, false, "Updating A&amp;B.", "A&amp;B is putting the update in place. Your memories and settings are kept."},
        {true, true, "Setting up A&amp;B.", "A few minutes, then your memories come back."},
        {false, true, "Setting up A&amp;B.", "A few minutes, then your memories come back."},
        {false, false, "Setting up A&amp;B.",
         "A&amp;B is getting itself ready on this computer. The first time takes a few minutes. Nothing from your chats is "
         "being read yet."},
    };
    for (const Row& row : rows) {
        const SetupShellPage page = InstallPages::installingPage({"A&B", 0, "", row.installedBefore, row.restorePending}, "", "");
        EXPECT_EQ(page.title, row.title);
        EXPECT_EQ(page.lead, row.lead);
        EXPECT_FALSE(page.primaryURL);
    }
}

TEST(InstallPages, TheStepperNumbersComeFromOneIndex) {
    const std::string body = "__JEV_STEP_NUMBER__/__JEV_INSTALL_PROGRESS_STEPS_COUNT__ __JEV_INSTALL_PROGRESS_PERCENT__% "
                             "[__JEV_INSTALL_PROGRESS_DETAIL__] __JEV_STEP_NUMBER__";
    struct Row {
        int index;
        const char* filled;
    } rows[] = {{0, "1/5 8% [a&lt;b] 1"}, {4, "5/5 87% [a&lt;b] 5"}, {7, "5/5 92% [a&lt;b] 5"}};
    for (const Row& row : rows) {
        const SetupShellPage page = InstallPages::installingPage({"Jev", row.index, "a<b", false, false}, body, "s");
        EXPECT_EQ(page.body, row.filled) << row.index;
        EXPECT_EQ(page.script, "s");
    }
    const SetupShellPage rows0 = InstallPages::installingPage({"Jev", 1, "", false, false}, "__JEV_INSTALL_PROGRESS_ROWS__", "");
    EXPECT_NE(rows0.body.find("install-step done"), std::string::npos);
    EXPECT_NE(rows0.body.find("install-step active"), std::string::npos);
}

}  // namespace
}  // namespace jev
