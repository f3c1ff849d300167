// The Telegram step: its names, its page, the pairing against the real runtime server on the manual clock (the
// waiting, pending, held and confirmed states), the held confirmation sent once after the model's save (also
// across a relaunch), and the bot picture put into the Downloads folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/resident_session.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "setup/telegram_pairing.h"
#include "setup/drawn_wizard.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace jev {
namespace {

// Covers the Telegram step from its pure name and folder helpers up to a whole pairing. Pairing
// joins a drawn wizard to a headless web view and, where a test needs one, a runtime server. A
// saved token is configured there, a timer on the manual clock polls for senders, and resolving a
// sender rejects, holds or confirms it. The results come back as scripts in the web view, which
// the tests parse into states. After each clock advance or wizard call the main loop has to be
// pumped before replies can be checked.
TEST(TelegramNames, TheSuggestedBotName) {
    struct Row {
        const char* name;
        // Some literals are split in two because a hex escape takes every hex digit after it:
        // without the break, \xA9 followed by "AnaBot" would read the A as part of the escape.
        const char* bot;
    } rows[] = {
        {"Jos\xC3\xA9 Ana", "Jos\xC3\xA9" "AnaBot"},
        {"!?-. ", "MyJevBot"},
        {"", "MyJevBot"},
        {"R2-D2", "R2D2Bot"},
        {"\xD0\x9D\xD0\xB8\xD0\xBA", "\xD0\x9D\xD0\xB8\xD0\xBA" "Bot"},   // Cyrillic letters stay
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9" "Bot"},               // a combining mark stays
        {"a\xF0\x9F\x98\x80" "b", "abBot"},                               // an emoji goes
        {"a\xFF" "b", "abBot"},                                           // invalid UTF-8 keeps nothing
    };
    for (const auto& r : rows) EXPECT_EQ(telegram_pairing::suggestedBotUsername(r.name), r.bot) << r.name;
}

// Slashes become dashes first, then leading dots go: "../../etc" turns into "..-..-etc" and then
// "-..-etc". A name with nothing left, such as "..", drops out together with its space.
TEST(TelegramNames, ThePictureNameIsOnePathComponent) {
    struct Row {
        const char* name;
        // 1 adds no number to the name; from 2 on the number stands before the extension.
        int n;
        const char* file;
    } rows[] = {
        {"Ada", 1, "Ada Telegram picture.png"},   {"Ada", 2, "Ada Telegram picture 2.png"},
        {"a/b", 1, "a-b Telegram picture.png"},   {"../../etc", 1, "-..-etc Telegram picture.png"},
        {"..", 3, "Telegram picture 3.png"},      {".hidden", 1, "hidden Telegram picture.png"},
    };
    for (const auto& r : rows) {
        const std::string file = telegram_pairing::pictureFileName(r.name, r.n);
        EXPECT_EQ(file, r.file) << r.name;
        // If a separator survived, filename() would return only the last part and differ from the
        // whole.
        EXPECT_EQ(fs::path(file).filename().string(), file);
        EXPECT_NE(file.front(), '.');
    }
    // The explicit length of 4 carries the NUL into the string; a plain literal would end after
    // "x". The NUL and the slash each become a dash.
    EXPECT_EQ(telegram_pairing::pictureFileName(std::string("x\0/y", 4), 1), "x--y Telegram picture.png");
}

// Only an absolute folder below or outside home is accepted. "$HOME/" alone and a relative path
// both fall back to Downloads, and comments, other keys and leading spaces are passed over.
TEST(TelegramNames, TheDownloadsFolder) {
    const fs::path home = "/home/sam";
    struct Row {
        // The text of the user's folder settings; nullopt means there is none to read.
        std::optional<std::string> userDirs;
        fs::path folder;
    } rows[] = {
        {std::nullopt, "/home/sam/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "/home/sam/Dl"},
        {"# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/srv/in\"\n", "/srv/in"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/sam/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative\"\n", "/home/sam/Downloads"},
    };
    for (const auto& r : rows) EXPECT_EQ(telegram_pairing::downloadsFolder(home, r.userDirs), r.folder) << r.userDirs.value_or("-");
}

struct Pairing : test::WizardApp<test::DrawnWizard> {
    // Not owned. Null for tests that need no runtime; count(), telegramSwitch() and state()
    // dereference it, so those tests must not call them.
    test::RuntimeServer* server = nullptr;
    HeadlessWebView* view = nullptr;
    explicit Pairing(test::RuntimeServer* runtime) : server(runtime) {
        if (server) {
            app->supportFiles().setDeployDir(server->deployDir());
            app->session().setSessionCookieHeader(server->login());
            app->supportFiles().setMcpToken("token");
        }
        // The field hides the inherited view() function, so the call has to name its class.
        view = WizardApp::view();
    }
    // Each pushed state is a call with one JSON argument. Cutting the head and the final two
    // characters, ");", leaves text such as {"state":"waiting"} for the parser.
    std::vector<Json> states() const {
        std::vector<Json> out;
        const std::string head = "window.jevTelegramState && window.jevTelegramState(";
        for (const auto& s : view->scripts())
            if (s.rfind(head, 0) == 0) out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 2)));
        return out;
    }
    // n is the total since the fixture was made, not the number of new states, so each step of a
    // test waits for one more than the last.
    bool waitForStates(std::size_t n) {
        return pumpMainUntil([&] { return states().size() >= n; });
    }
    // The method must match exactly but the path only in part, so "/pending" counts the polls
    // whatever the connection's number. Counts run over the server's whole life, not this
    // fixture's.
    int count(const std::string& method, const std::string& pathPart) const {
        int n = 0;
        for (const Json& r : server->requests())
            if (r.value("method", "") == method && r.value("path", "").find(pathPart) != std::string::npos) ++n;
        return n;
    }
    Json telegramSwitch(const Json& body) const {
        return server->request("POST", "/__test__/telegram", body.dump(), server->testHeaders()).json();
    }
    // With exceptions off, a broken file gives a discarded value instead of a throw.
    Json state() const { return Json::parse(test::readText(server->deployDir() / ".jev-domo-state.json"), nullptr, false); }
};

// The same loader serves set-up and Settings; its flag decides whether the current set-up page is
// changed.
TEST(TelegramPage, TitleLeadAndNamesFollowWhereItOpensFrom) {
    Pairing p(nullptr);
    SetupIdentity identity;
    // The quote and angle brackets stay in the displayed name but drop out of the bot name, giving
    // "Alx" plus "Bot".
    identity.jevName = "Al'<x>";
    p.app->setup().setIdentity(identity);
    p.wizard->loadTelegramPage(false);
    EXPECT_EQ(p.app->setup().currentSetupPage(), "telegram");
    EXPECT_EQ(p.wizard->lastView<Pages::TelegramView>(), (Pages::TelegramView{"Al'<x>", "AlxBot", false, false, true}));
    EXPECT_NE(p.wizard->primary().find("Skip for now"), std::string::npos) << "the view is drawn";

    // Another page is put in place first, so that a load from Settings would show if it overwrote
    // it.
    p.app->setup().assignCurrentSetupPageQuietly("api-key");
    p.wizard->loadTelegramPage(true);
    EXPECT_EQ(p.app->setup().currentSetupPage(), "api-key") << "from Settings it is no set-up page";
    EXPECT_EQ(p.wizard->lastView<Pages::TelegramView>(), (Pages::TelegramView{"Al'<x>", "AlxBot", true, false, false}));
}

TEST(TelegramPairing, TheStatesOnTheManualClock) {
    test::RuntimeServer server;
    Pairing p(&server);
    p.wizard->saveTelegramToken("");
    // Queued work has to run before the zero is checked; otherwise a request still waiting would
    // go unnoticed.
    pumpMainPending();
    EXPECT_EQ(p.count("POST", "/connections/telegram/configure"), 0) << "an empty token does nothing";

    // Capturing starts before the token is handed over, so the whole save is searched for it.
    LogCapture log;
    p.wizard->saveTelegramToken("123456:secret-token");
    ASSERT_TRUE(p.waitForStates(1));
    EXPECT_EQ(p.states().back(), (Json{{"state", "waiting"}}));
    EXPECT_EQ(p.wizard->telegramConnectionID(), std::optional<std::int64_t>(1));
    EXPECT_FALSE(log.contains("secret-token"));
    EXPECT_EQ(server.logText().find("secret-token"), std::string::npos);
    const Json listed = server.request("GET", "/connections", "", {{"Cookie", server.login()}}).json();
    EXPECT_EQ(listed.dump().find("secret-token"), std::string::npos) << "the token is never answered";

    // Nobody wrote yet: a poll shows nothing.
    p.f.scheduler.advance(3);
    // Three seconds on the manual clock bring exactly one poll.
    ASSERT_TRUE(pumpMainUntil([&] { return p.count("GET", "/pending") == 1; }));
    // The server has seen the request, but its reply may still be queued; pumping lets it be
    // handled before the states are counted.
    pumpMainPending();
    EXPECT_EQ(p.states().size(), 1u);

    p.telegramSwitch(Json{{"pending", {{"label", "Sam <phone>"}, {"preview", "hi"}}}});
    p.f.scheduler.advance(3);
    ASSERT_TRUE(p.waitForStates(2));
    EXPECT_EQ(p.states().back(), (Json{{"state", "pending"}, {"id", 1}, {"from", "Sam <phone>"}, {"preview", "hi"}}));

    // Rejecting restarts the poll, so a second sender can appear.
    p.wizard->resolveTelegramBinding(1, false);
    ASSERT_TRUE(p.waitForStates(3));
    EXPECT_EQ(p.states().back(), (Json{{"state", "waiting"}}));
    EXPECT_EQ(p.count("POST", "/pending/1/reject"), 1);
    p.telegramSwitch(Json{{"pending", {{"label", ""}, {"preview", ""}}}});
    p.f.scheduler.advance(3);
    ASSERT_TRUE(p.waitForStates(4));
    // Empty label and preview are left out of the state rather than sent as empty text. The id is
    // 2 because the rejected sender took 1.
    EXPECT_EQ(p.states().back(), (Json{{"state", "pending"}, {"id", 2}}));

    // Allowing during first-time set-up holds the confirmation: nothing is sent, the poll stops.
    p.wizard->resolveTelegramBinding(0, true);
    // The call before this one, with id 0, must do nothing: the held pair below names 2, and the
    // final count of five states leaves no room for an extra push.
    p.wizard->resolveTelegramBinding(2, true);
    ASSERT_TRUE(p.waitForStates(5));
    EXPECT_EQ(p.states().back()["state"], "active");
    EXPECT_EQ(p.states().back()["message"], "Paired. Jev starts answering there once you have chosen its model, on the next step.");
    ASSERT_TRUE(p.wizard->heldTelegramBinding());
    EXPECT_EQ(p.state()["telegram_held_binding"], (Json{{"connection", 1}, {"pending", 2}}));
    const int polls = p.count("GET", "/pending");
    // Nine seconds would cover three more polls if the timer were still running.
    p.f.scheduler.advance(9);
    pumpMainPending();
    EXPECT_EQ(p.count("GET", "/pending"), polls);
    EXPECT_EQ(p.count("POST", "/confirm"), 0);

    // The model's save releases it: one confirm and one activation, once.
    p.wizard->releaseHeldTelegramBinding();
    // The second release finds nothing held, so the confirm count below stays at one.
    p.wizard->releaseHeldTelegramBinding();
    ASSERT_TRUE(pumpMainUntil([&] { return p.count("PATCH", "/connections/1") == 1; }));
    pumpMainPending();
    EXPECT_EQ(p.count("POST", "/pending/2/confirm"), 1);
    // A missing key also reads as null here, so the entry may be either removed or set to null.
    EXPECT_TRUE(p.state()["telegram_held_binding"].is_null());
    EXPECT_EQ(p.states().size(), 5u) << "nothing is pushed to a page";
}

// The server outlives both fixtures and owns the deploy folder, so the state file written in the
// first life is the one the second reads.
TEST(TelegramPairing, AHeldConfirmationOutlivesARelaunch) {
    test::RuntimeServer server;
    {
        Pairing p(&server);
        p.wizard->saveTelegramToken("123456:tok");
        ASSERT_TRUE(p.waitForStates(1));
        p.telegramSwitch(Json{{"pending", {{"label", "Sam"}}}});
        p.f.scheduler.advance(3);
        ASSERT_TRUE(p.waitForStates(2));
        p.wizard->resolveTelegramBinding(1, true);
        ASSERT_TRUE(p.wizard->heldTelegramBinding());
        // Leaves the file as an unfinished set-up would: a saved stage, not complete, with a
        // token.
        p.app->updateStateFile(Json{{"onboarding_stage", "telegram"}, {"onboarding_complete", false}, {"mcp_token", "tok"}});
    }
    Pairing p(&server);
    p.app->readSavedMcpToken();
    ASSERT_TRUE(p.wizard->heldTelegramBinding());
    EXPECT_EQ(p.wizard->heldTelegramBinding()->pending, 1);
    p.wizard->releaseHeldTelegramBinding();
    ASSERT_TRUE(pumpMainUntil([&] { return p.count("PATCH", "/connections/1") == 1; }));
    // The server's request list spans both lives, so one confirm also proves the first life sent
    // none.
    EXPECT_EQ(p.count("POST", "/pending/1/confirm"), 1);
}

TEST(TelegramPairing, FromSettingsAConfirmationGoesAtOnceAndAnActiveChannelNeedsNone) {
    test::RuntimeServer server;
    Pairing p(&server);
    // The server will answer the next configure as already active, which skips the waiting state.
    p.telegramSwitch(Json{{"configure_status", "active"}});
    p.wizard->saveTelegramToken("123456:tok");
    ASSERT_TRUE(p.waitForStates(1));
    EXPECT_EQ(p.states().back()["message"], "Reconnected. Jev already knew which chat is yours, so there is nothing to confirm.");
    // Six seconds are two polling intervals, enough for a poll to show if one had been started.
    p.f.scheduler.advance(6);
    pumpMainPending();
    EXPECT_EQ(p.count("GET", "/pending"), 0) << "no poll for an active channel";

    // Null takes the override away again.
    p.telegramSwitch(Json{{"configure_status", nullptr}});
    p.telegramSwitch(Json{{"pending", {{"label", "Sam"}}}});
    // This is what turns holding into confirming at once; the connection id still comes from the
    // token saved above.
    p.app->setup().noteTelegramFromSettings(true);
    p.wizard->resolveTelegramBinding(1, true);
    ASSERT_TRUE(p.waitForStates(2));
    EXPECT_EQ(p.states().back(), (Json{{"state", "active"}}));
    EXPECT_EQ(p.count("POST", "/pending/1/confirm"), 1);
    EXPECT_EQ(p.count("PATCH", "/connections/1"), 1);
    EXPECT_FALSE(p.wizard->heldTelegramBinding());

    // An unknown sender: the confirm fails and says so.
    p.wizard->resolveTelegramBinding(99, true);
    ASSERT_TRUE(p.waitForStates(3));
    EXPECT_EQ(p.states().back(), (Json{{"state", "error"}, {"message", "Confirming did not go through; try again."}}));

    // A refused token.
    server.control(Json{{"faults", {{{"method", "POST"}, {"path", "/connections/telegram/configure"}, {"status", 500}}}}});
    p.wizard->saveTelegramToken("123456:tok");
    ASSERT_TRUE(p.waitForStates(4));
    EXPECT_EQ(p.states().back(), (Json{{"state", "error"}, {"message", "Saving the token failed. Check it and try again."}}));
}

// Each save looks for a free name by counting up, and the names are cleaned so that every file
// lands directly in Downloads.
TEST(TelegramPicture, TwoPicturesAndNamesThatTryToLeaveTheFolder) {
    Pairing p(nullptr);
    const fs::path downloads = p.f.home() / "Downloads";
    auto& workspace = fake<FakeWorkspace>(p.f.platform->workspace);
    SetupIdentity identity;
    identity.jevName = "Ada";
    p.app->setup().setIdentity(identity);
    p.wizard->saveTelegramAvatar();
    p.wizard->saveTelegramAvatar();
    EXPECT_TRUE(fs::is_regular_file(downloads / "Ada Telegram picture.png"));
    EXPECT_TRUE(fs::is_regular_file(downloads / "Ada Telegram picture 2.png"));
    // Equal size with the resource shows that the second picture was copied in full.
    EXPECT_EQ(fs::file_size(downloads / "Ada Telegram picture 2.png"), fs::file_size(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-telegram-avatar.png"));
    EXPECT_TRUE(workspace.called("reveal " + (downloads / "Ada Telegram picture 2.png").string()));

    // A link in the way is never followed: the next name is taken.
    const fs::path outside = p.f.root / "outside.png";
    identity.jevName = "Bo";
    p.app->setup().setIdentity(identity);
    // The link's target does not exist, so a check that follows links would call the name free and
    // a write would create the outside file.
    fs::create_symlink(outside, downloads / "Bo Telegram picture.png");
    p.wizard->saveTelegramAvatar();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_regular_file(downloads / "Bo Telegram picture 2.png"));

    // These become "-x", "a-..-..-b" and an empty name, whose file is just "Telegram picture.png".
    for (const char* name : {"../x", "a/../../b", ".."}) {
        identity.jevName = name;
        p.app->setup().setIdentity(identity);
        p.wizard->saveTelegramAvatar();
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(downloads)) files.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorted by bytes, a dash precedes capitals, capitals precede
    // small letters, and "picture 2" precedes "picture." because a space is below a dot.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"-x Telegram picture.png", "Ada Telegram picture 2.png", "Ada Telegram picture.png",
                                               "Bo Telegram picture 2.png", "Bo Telegram picture.png", "Telegram picture.png",
                                               "a-..-..-b Telegram picture.png"}))
        << "nothing lands outside the folder";
    // Where "../x" would have landed had its path been followed from Downloads.
    EXPECT_FALSE(fs::exists(p.f.home() / "x Telegram picture.png"));
}

}  // namespace
}  // namespace jev
