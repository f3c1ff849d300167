// The set-up session and the model choice as owned state: who hears of a change, and what printing shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "support/quiet_setup.h"

namespace {

// Records the page-change hook's calls.
class PageWatch final : public jev::test::QuietSetup {
public:
    std::vector<std::string> hooks;

protected:
    // Joins both pages into one text, such as "terms>soul", so a check covers direction and order
    // together.
    void setupPageChanged(const std::string& left, const std::string& entered) override {
        hooks.push_back(left + ">" + entered);
    }
};

// Gives ModelsApi's operations empty bodies, so the model choice it owns can be changed and
// printed without a real service.
class PlainModels final : public jev::ModelsApi {
public:
    std::string jevDeviceID() override { return "device"; }
    void refreshModelState() override {}
    void pushJevKeyState(const std::string&, const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace

TEST(SetupSession, ObserversHearEachRealChangeOnceUntilRemoved) {
    PageWatch setup;
    std::vector<std::string> heard;
    // The name is noted on every notice, whichever field changed, so the length of the list counts
    // the notices.
    const auto id = setup.onSessionChanged([&](const jev::SetupSession& s) { heard.push_back(s.jevName); });

    setup.setIdentity({.jevName = "Ada"});
    setup.setIdentity({.jevName = "Ada"});  // the same value: nothing changed, nobody is told
    setup.clearSelections();                // nothing to clear
    setup.setAccount("a@b.c", "pw");
    // The first "Ada" comes from the first setIdentity and the second from setAccount, which
    // leaves the name as it was. The two calls in between changed nothing and added nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"Ada", "Ada"}));

    setup.removeSessionObserver(id);
    setup.setIdentity({.jevName = "Bea"});
    // The change itself still happens after the removal; just the notice is gone.
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(setup.session().jevName, "Bea");
}

// Session observers and the page hook are separate. Observers hear of the quiet move to "terms"
// and of the move to "soul", which makes two, while the hook sees only the second. Setting "terms"
// again is no move for either.
TEST(SetupSession, PageHookRunsOnlyForARealMoveAndNeverForTheQuietOne) {
    PageWatch setup;
    int told = 0;
    setup.onSessionChanged([&](const jev::SetupSession&) { ++told; });
    setup.assignCurrentSetupPageQuietly("terms");
    setup.setCurrentSetupPage("terms");
    setup.setCurrentSetupPage("soul");
    EXPECT_EQ(setup.hooks, (std::vector<std::string>{"terms>soul"}));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(setup.currentSetupPage(), "soul");
}

// Taking the request also clears it, so one request reveals one step.
TEST(SetupSession, RevealRequestIsTakenOnce) {
    PageWatch setup;
    EXPECT_FALSE(setup.takeRevealOnNextStep());
    setup.requestRevealOnNextStep();
    EXPECT_TRUE(setup.takeRevealOnNextStep());
    EXPECT_FALSE(setup.takeRevealOnNextStep());
}

TEST(SetupSession, RestoringSavedValuesKeepsWhatTheFileDoesNotHold) {
    PageWatch setup;
    setup.setIdentity({.operatorName = "Op", .jevName = "Ada"});
    setup.setAccount("typed@x.y", "pw");
    jev::SavedSetupValues saved;
    // These two values are all the file holds; the other fields stay unset and must not blank what
    // was typed.
    saved.jevName = "Bea";
    saved.birthQuestionID = "q1";
    setup.restoreSavedValues(saved);
    const auto& s = setup.session();
    EXPECT_EQ(s.jevName, "Bea");
    EXPECT_EQ(s.operatorName, "Op");
    EXPECT_EQ(s.adminAccountEmail, "typed@x.y");
    EXPECT_EQ(s.adminAccountPassword, "pw");
    EXPECT_EQ(s.birthState.currentQuestionID, "q1");
    // A value that neither the session nor the file has stays unset and does not become an empty
    // text.
    EXPECT_EQ(s.pendingWebChatImportRunID, std::nullopt);
}

// The address and the provider must be found in the output. This shows that the fields are really
// printed, since a printer that shows nothing would also hide the secrets.
TEST(SetupSession, PrintingNeverShowsTheSecrets) {
    PageWatch setup;
    setup.setAccount("a@b.c", "hunter2-secret");
    const std::string session = testing::PrintToString(setup.session());
    EXPECT_NE(session.find("a@b.c"), std::string::npos) << session;
    // The search is for the start of the password, so a shortened form of it would be found too.
    EXPECT_EQ(session.find("hunter2"), std::string::npos) << session;

    PlainModels models;
    models.chooseProvider("openai", "sk-very-secret", "", "gpt");
    const std::string choice = testing::PrintToString(models.choice());
    EXPECT_NE(choice.find("openai"), std::string::npos) << choice;
    EXPECT_EQ(choice.find("sk-very-secret"), std::string::npos) << choice;
}
