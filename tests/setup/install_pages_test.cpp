// The getting-ready and installing pages: when the download shows, the state the page gets, and the titles,
// leads and stepper of the installing page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/install_pages.h"

namespace jev {
namespace {

// Five conditions must hold together. The rows start from facts that meet them all and break one
// at a time, so a wrong answer points to a single condition.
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
        // A copy, so that one row's change does not reach the next.
        InstallPages::DownloadingFacts facts = all;
        row.change(facts);
        EXPECT_EQ(InstallPages::setupIsDownloading(facts), row.downloading) << row.why;
    }
}

// The second argument decides whether the box's figures are passed on, the third whether the wait
// is running. Without a download, 40 of 100 becomes 0 of 0, and attempt 2 of 3 becomes 1 of 1, not
// 0.
TEST(InstallPages, TheWaitStateCarriesTheBoxOnlyWhileDownloading) {
    const SetupWaitHeld held{true, 40, 100, 2, 3};
    EXPECT_EQ(InstallPages::setupWaitState(held, true, true),
              (Json{{"running", true}, {"downloading", true}, {"done", 40}, {"total", 100}, {"attempt", 2}, {"attempts", 3}}));
    // Not downloading: the box's numbers never reach the page.
    EXPECT_EQ(InstallPages::setupWaitState(held, false, false),
              (Json{{"running", false}, {"downloading", false}, {"done", 0}, {"total", 0}, {"attempt", 1}, {"attempts", 1}}));
}

// Inside a script element a raw "<" could begin a closing tag, so it must not appear in the text.
// It has to be written as a JSON escape, because parsing must give the character back.
TEST(InstallPages, TheStateCarriesTheNameUnescapedButSafeInsideAScript) {
    const std::string state = InstallPages::gettingReadyState(true, 2, "  <A\u2028da> ", InstallPages::setupWaitState({}, false, true));
    EXPECT_EQ(state.find('<'), std::string::npos) << state;
    EXPECT_EQ(state.find("\xE2\x80\xA8"), std::string::npos) << state;
    const Json parsed = Json::parse(state);
    // The literal is split because a hex escape takes every hex digit after it: without the break,
    // "da" would be read as part of the escape. The spaces around the name have been trimmed.
    EXPECT_EQ(parsed["name"], "<A\xE2\x80\xA8" "da>");
    EXPECT_EQ(parsed["stage"], 2);
    EXPECT_EQ(parsed["ready"], true);
    EXPECT_EQ(parsed["running"], true);
    EXPECT_EQ(parsed["attempts"], 1);
    // A name of blanks alone falls back to "Jev".
    EXPECT_EQ(Json::parse(InstallPages::gettingReadyState(false, 0, " \n", Json::object()))["name"], "Jev");
}

}  // namespace
}  // namespace jev
