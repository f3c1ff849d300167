// The account and identity pages: their checks (lengths in user-perceived characters, the terms accepted only
// as a boolean), what the entries store, and where a submission leads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "platform/headless/headless.h"
#include "setup/setup_entries.h"
#include "shell/shell.h"
#include "shell/bridge_fixture.h"
#include "support/quiet_setup.h"

using Json = nlohmann::json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;
namespace se = jev::setup_entries;

namespace {

// Copies the piece whole, so n counts perceived characters rather than bytes: repeat("\xc3\xa9",
// 7) is 14 bytes but seven characters. A count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Records the pages the entries lead to.
struct WatchedSetup : jev::test::QuietSetup {
    // Kept in the order of opening. Pages that take a message are stored as name, colon, message,
    // so "soul:" means the page opened with nothing to complain about.
    std::vector<std::string> pages;
    void loadWelcomePage(const std::string& m) override { pages.push_back("welcome:" + m); }
    void loadSoulPage(const std::string& m) override { pages.push_back("soul:" + m); }
    // The flag is dropped here, so tests on this record can't tell how it was set.
    void loadApiKeyPage(const std::string& m, bool) override { pages.push_back("apikey:" + m); }
    void loadAreasPage() override { pages.push_back("areas"); }
    // Starting Jev is not a page, but it goes in the same list so that a test can check it as a
    // destination like the others.
    void startJev() override { pages.push_back("startJev"); }
};

// The base is built first and runs the callback that puts a WatchedSetup in the features, so the
// app exists when the pointer is taken. Casting a reference throws std::bad_cast if the app holds
// some other set-up, where casting a pointer would leave a null to trip over later. The pointer is
// borrowed and must not be deleted.
struct EntryFixture : jev::test::BridgeFixture {
    EntryFixture()
        : BridgeFixture("", [](jev::JevDomoApp&, jev::Features& f) { f.setup = std::make_unique<WatchedSetup>(); }),
          setup(&dynamic_cast<WatchedSetup&>(app->setup())) {}
    WatchedSetup* setup;
};

}  // namespace

TEST(SetupEntries, AccountChecks) {
    const std::string terms = "Please agree to the Jev terms to continue.";
    const std::string email = "Add the email address you want to use when signing into Ada.";
    const std::string password = "Choose a Jev password with at least 8 characters.";
    struct Row {
        bool accepted;
        std::string address;
        std::string pass;
        // Empty for an entry that passes, otherwise the exact sentence shown, so changing the
        // wording of a refusal means changing this table too.
        std::optional<std::string> refusal;
    } rows[] = {
        {true, "a@b.co", "12345678", std::nullopt},
        {true, "a@b.co", "1234567", password},
        {true, "a@b.co", repeat("e\xcc\x81", 8), std::nullopt},  // eight characters of two code points each
        {true, "a@b.co", repeat("\xc3\xa9", 7), password},        // seven characters of two bytes each
        {false, "a@b.co", "12345678", terms},
        {false, "nonsense", "x", terms},  // the terms come first
        {true, "a@bco", "12345678", email},
        {true, "a b@c.co", "12345678", email},
        {true, "a@b@c.co", "12345678", email},
        {true, "@b.co", "12345678", email},
        {true, "a@.co", "12345678", email},
        {true, "a@b.", "12345678", email},
        {true, "", "12345678", email},
        {true, "a@b\xe2\x80\x83x.co", "12345678", email},  // an em space is white space
        {true, "\xc3\xa9@b\xc3\xa9.fr", "12345678", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address + " / " + r.pass);
        // The name passed last turns up in the email refusal ("signing into Ada"); the expected
        // terms and password refusals don't contain it.
        EXPECT_EQ(se::accountRefusal(r.accepted, r.address, r.pass, "Ada"), r.refusal);
    }
}

// Both limits are tried at the edge and one past it: 80 and 81 for the person's name, 10 and 11
// for the Jev's. The toned emoji is two code points and eight bytes, so 80 of them make 640 bytes
// and must still pass; counting bytes or code points would refuse them.
TEST(SetupEntries, IdentityChecks) {
    const std::string longName = "That name's a little long. Keep it under 80 characters.";
    const std::string jevLong = "Keep the Jev name to 10 characters or fewer.";
    struct Row {
        std::string operatorName;
        std::string jevName;
        std::optional<std::string> refusal;
    } rows[] = {
        {repeat("a", 80), "Ada", std::nullopt},
        {repeat("a", 81), "Ada", longName},
        {repeat("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 80), "Ada", std::nullopt},  // 80 emoji with skin tones
        {repeat("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 81), "Ada", longName},
        {"Sam", repeat("j", 10), std::nullopt},
        {"Sam", repeat("j", 11), jevLong},
        {"Sam", repeat("\xc3\xa9", 10), std::nullopt},
        {"", "Ada", "Add your name so Ada knows who it's talking to."},
        {"Sam", "", "Give your Jev a name. 'Jev' works well if you like it."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.operatorName + " / " + r.jevName);
        EXPECT_EQ(se::identityRefusal(r.operatorName, r.jevName, "Ada"), r.refusal);
    }
}

TEST(SetupEntries, WelcomeAccountAcceptsTheTermsOnlyAsABoolean) {
    EntryFixture f;
    // The string "true" is not consent, although everything else in this submission would pass.
    f.post({{"action", "welcomeAccount"}, {"adminEmail", " a@b.co "}, {"adminPassword", "12345678"}, {"termsAccepted", "true"}});
    EXPECT_EQ(f.setup->pages, (std::vector<std::string>{"welcome:Please agree to the Jev terms to continue."}));
    // The address is stored, trimmed, even though the submission was refused, so the entry is not
    // lost when the page comes back.
    EXPECT_EQ(f.setup->session().adminAccountEmail, "a@b.co");
    EXPECT_TRUE(f.app->terms().acceptedVersion().empty());

    f.post({{"action", "welcomeAccount"}, {"adminEmail", " a@b.co "}, {"adminPassword", " 12345678 "}, {"termsAccepted", true}});
    EXPECT_EQ(f.setup->pages.back(), "soul:");
    // The spaces around the password are trimmed as well, so what is stored is the eight
    // characters inside them.
    EXPECT_EQ(f.setup->session().adminAccountPassword, "12345678");
    // Acceptance is recorded against the version of the terms in force, together with a time.
    EXPECT_EQ(f.app->terms().acceptedVersion(), f.app->terms().version());
    EXPECT_FALSE(f.app->terms().acceptedAt().empty());
}

TEST(SetupEntries, SoulStoresThenChecksThenMovesOn) {
    EntryFixture f;
    // A draft stores what has been typed so far but opens no page, which the empty page list below
    // confirms.
    f.post({{"action", "draftSoul"},
            {"operatorName", "  Sam "},
            {"operatorPersona", "Designer"},
            {"operatorPersonaAlso", "founder, designer,founder"},
            {"jevName", " Ada "}});
    EXPECT_EQ(f.setup->session().operatorName, "Sam");
    EXPECT_EQ(f.setup->session().operatorPersona, std::optional<std::string>("designer"));
    // The main persona and the repeat are both removed: "founder, designer,founder" beside the
    // persona "designer" leaves just "founder".
    EXPECT_EQ(f.setup->session().operatorPersonaAlso, "founder");
    EXPECT_EQ(f.setup->session().jevName, "Ada");
    EXPECT_TRUE(f.setup->pages.empty());

    f.post({{"action", "soul"}, {"operatorName", ""}, {"jevName", "Ada"}});
    EXPECT_EQ(f.setup->pages.back(), "soul:Add your name so Ada knows who it's talking to.");
    f.post({{"action", "soul"}, {"operatorName", "Sam"}, {"jevName", "Ada"}});
    // With no token held yet, a valid submission starts Jev; once the token is set below, the same
    // submission leads to the areas page.
    EXPECT_EQ(f.setup->pages.back(), "startJev");
    f.app->supportFiles().setMcpToken("tok");
    f.post({{"action", "soul"}, {"operatorName", "Sam"}, {"jevName", "Ada"}});
    EXPECT_EQ(f.setup->pages.back(), "areas");
}
