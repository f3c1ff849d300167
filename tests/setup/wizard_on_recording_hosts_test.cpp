// The wizard's own core, its end of set-up and the names of record on hosts that are only a record: the router
// carries out its destinations through the host's neighbours, the recovery-key offer holds the waitlist's end of
// set-up until it is done, and the stack rename asks only when there is a stack to rename. The application core
// and the other services are the product's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/jev_domo_app.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "setup/names_of_record.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "wiring/app_setup_host.h"
#include "wiring/app_setup_wizard_host.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {
namespace {

using Calls = std::vector<std::string>;

// The recovery key counts as checked, or its offer is held until the test lets it go.
struct HeldOffer {
    // Points at the list of the host that holds this offer, so the offer takes its place in one
    // sequence with the host's other calls and a test can check their order.
    Calls* calls;
    bool checked = false;
    // Empty until an offer is made. Calling an empty std::function throws, so the router test
    // looks at it before letting the offer go.
    std::function<void()> then;
    // Returns without running the continuation, so whatever should follow the offer stays undone
    // until a test calls it. A second offer would replace the first continuation.
    void offer(std::function<void()> next) {
        calls->push_back("offerRecoveryKey");
        then = std::move(next);
    }
};

// Steps that would start work or show something are written into the list, and questions about
// surfaces, terms and the window get fixed answers, so a test's outcome turns on the page and the
// key. The rest, such as the payload and the completion mark, goes through to the product's host.
class RecordingWizardHost final : public SetupWizardHost {
public:
    explicit RecordingWizardHost(JevDomoApp& app) : real_(app) {}
    Calls calls;
    // The pointer leads into this same object, so the host must stay where it was built; the
    // fixture keeps it behind a unique_ptr, which moves the ownership and not the object.
    HeldOffer key{&calls};

    void renderOnboardingPayload(const Json& payload) override { real_.renderOnboardingPayload(payload); }
    void markOnboardingComplete() override { real_.markOnboardingComplete(); }
    void startUpdateChecks() override { calls.push_back("startUpdateChecks"); }
    // The message follows a space, so an empty one still leaves the space at the end: the router
    // test expects "loadSelectionPage " for that reason.
    void loadSelectionPage(const std::string& message) override { calls.push_back("loadSelectionPage " + message); }
    void loadRestoredPage() override { calls.push_back("loadRestoredPage"); }
    bool recoveryKeyChecked() override { return key.checked; }
    void offerRecoveryKey(std::function<void()> then) override { key.offer(std::move(then)); }
    bool localOnly() override { return false; }
    std::vector<std::string> connectedLaunchSurfaces() override { return {}; }
    std::vector<std::string> recentLaunchSurfaceOrder() override { return {}; }
    bool heldForTerms() override { return false; }
    std::string termsVersion() override { return real_.termsVersion(); }
    void carryOnAfterTerms() override { calls.push_back("carryOnAfterTerms"); }
    void recordTermsDeclined() override { calls.push_back("recordTermsDeclined"); }
    void quitAsOperator() override { calls.push_back("quitAsOperator"); }
    void onNotificationClick(std::function<void(const std::string&)> handler) override {
        real_.onNotificationClick(std::move(handler));
    }
    bool mainWindowShowsPage() override { return false; }
    void showWindow() override { calls.push_back("showWindow"); }
    void enterSetupMode() override { calls.push_back("enterSetupMode"); }

private:
    AppSetupWizardHost real_;
};

// Has its own list and its own offer, apart from the wizard host's, so a test can tell which of
// the two hosts was asked to offer the key.
class RecordingImportsHost final : public SetupImportsHost {
public:
    explicit RecordingImportsHost(JevDomoApp& app) : real_(app) {}
    Calls calls;
    HeldOffer key{&calls};

    CaptureApi& capture() override { return real_.capture(); }
    bool recoveryKeyChecked() override { return key.checked; }
    void offerRecoveryKey(std::function<void()> then) override { key.offer(std::move(then)); }
    fs::path operatorHome() override { return real_.operatorHome(); }
    bool desktopEntryInstalled(const std::string& id) override { return real_.desktopEntryInstalled(id); }
    std::chrono::system_clock::time_point now() override { return real_.now(); }
    LifeToken::Weak appLife() override { return real_.appLife(); }
    // Recorded and also carried out, since the continuation would otherwise be lost. The waitlist
    // test compares the whole list, so an unexpected resident session would show there.
    void withResidentSession(std::function<void()> then) override {
        calls.push_back("withResidentSession");
        real_.withResidentSession(std::move(then));
    }
    void markJevHealthy() override { calls.push_back("markJevHealthy"); }
    void sendWelcomeEmail() override { calls.push_back("sendWelcomeEmail"); }
    void rebuildMenu() override { calls.push_back("rebuildMenu"); }

private:
    AppSetupImportsHost real_;
};

// The pages other work draws, written down instead.
class HostedWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    Calls steps;
    // Answers yes for whatever set is asked about, so no test has to stage real sources.
    bool hasOnboardingSource(const std::set<std::string>&) override { return true; }
    void continueToFirstDream() override { steps.push_back("first dream"); }
    // Writes down the first id in set order and whether reading follows at once. The set must not
    // be empty, because its first element is read without a check.
    void startSelectedImports(const std::set<std::string>& ids, bool triggerExtraction) override {
        steps.push_back("import " + *ids.begin() + (triggerExtraction ? ", then read" : ", reading waits"));
    }
    void loadHelloPage() override { steps.push_back("hello page"); }
};

struct Hosted {
    // Both pointers stand before the app member on purpose: members are initialised in the order
    // they are declared, and the lambda below fills these while the app is being built. Declared
    // after it, their null initialisers would wipe out what the lambda stored.
    RecordingWizardHost* core = nullptr;
    RecordingImportsHost* imports = nullptr;
    test::WizardApp<HostedWizard> s{"JEV_UI_TOKEN=t\n", nullptr, [this](JevDomoApp& a, SetupParts& parts) {
        auto c = std::make_unique<RecordingWizardHost>(a);
        auto i = std::make_unique<RecordingImportsHost>(a);
        // The plain pointers are taken before the moves, which leave c and i empty. From then on
        // the parts own the hosts and these pointers just look at them.
        core = c.get();
        imports = i.get();
        parts.wizardHost = std::move(c);
        parts.importsHost = std::move(i);
    }};
    // Read from the finished app member, so these two must stay declared after it.
    JevDomoApp* app = s.app;
    HostedWizard* wizard = s.wizard;
};

TEST(WizardOnRecordingHosts, TheRouterReachesTheNeighboursOfItsDestination) {
    // Each row gives a page, whether the key is checked, and the two lists expected: calls made on
    // the wizard host and steps taken by the wizard itself. With "indexing", a checked key goes
    // straight to the first dream, while an unchecked one leaves the steps empty.
    const struct {
        const char* page;
        bool keyChecked;
        Calls calls;
        Calls steps;
    } rows[] = {
        {"connect", false, {"loadSelectionPage "}, {}},
        {"restored", false, {"loadRestoredPage"}, {}},
        {"indexing", true, {}, {"first dream"}},
        // The offer first; the first dream only once the operator is done with the key.
        {"indexing", false, {"offerRecoveryKey"}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.page);
        // A new app for each row, so the lists start empty and no held offer is carried over from
        // the row before.
        Hosted h;
        h.core->key.checked = r.keyChecked;
        // The page is assigned first and loaded by a separate call, so what the lists hold can be
        // put down to the router.
        h.app->setup().assignCurrentSetupPageQuietly(r.page);
        h.app->setup().loadCurrentSetupPage();
        EXPECT_EQ(h.core->calls, r.calls);
        EXPECT_EQ(h.wizard->steps, r.steps);
        EXPECT_TRUE(h.wizard->shown.empty()) << "no page of the wizard's own is drawn";
        // True just for the row that made an offer. Letting it go must lead to the same step that
        // a checked key reaches directly.
        if (h.core->key.then) {
            h.core->key.then();
            EXPECT_EQ(h.wizard->steps, Calls{"first dream"});
        }
    }
}

TEST(WizardOnRecordingHosts, TheWaitlistEndsSetUpOnlyAfterTheRecoveryKeyOffer) {
    Hosted h;
    // These three settings choose the way through the end of set-up: tools skipped, the waitlist
    // taken as the model choice, and a stored waitlist entry that is still waiting.
    h.app->defaults().setBool(SetupKeys::kSkipsTools, true);
    h.app->setup().noteModelChoice("waitlist");
    h.app->defaults().set("jevFreeWaitlist", Json{{"state", "waiting"}});
    h.app->setup().finishSetupAfterSurfaceConnections({"codex-history"});
    // With the offer held, nothing beyond it may have happened: no import, no hello page, and the
    // current page is not yet "ready".
    EXPECT_EQ(h.imports->calls, Calls{"offerRecoveryKey"});
    EXPECT_TRUE(h.wizard->steps.empty());
    EXPECT_NE(h.app->setup().currentSetupPage(), "ready");

    // Set before the continuation runs, so that if it asks about the key again it hears that the
    // key is checked.
    h.imports->key.checked = true;
    h.imports->key.then();
    // The list was not cleared, so the first offer is still at its head. Its single appearance
    // shows that carrying on does not offer the key a second time.
    EXPECT_EQ(h.imports->calls, (Calls{"offerRecoveryKey", "markJevHealthy", "sendWelcomeEmail", "rebuildMenu"}));
    // The import starts with its reading put off, so triggerExtraction was false; the default
    // checked at the end records the same wait.
    EXPECT_EQ(h.wizard->steps, (Calls{"import codex-history, reading waits", "hello page"}));
    EXPECT_EQ(h.app->setup().currentSetupPage(), "ready");
    EXPECT_TRUE(h.app->supportFiles().onboardingComplete());
    EXPECT_EQ(h.app->defaults().boolValue("jevReadingWaitsForModel"), true);
}

// The names of record over a host that records the shell's side and answers whether the shell is busy.
class RecordingNamesHost final : public NamesHost {
public:
    explicit RecordingNamesHost(JevDomoApp& app) : real_(app) {}
    Calls calls;
    bool busy = false;

    std::string displayName() override { return real_.displayName(); }
    Defaults& defaults() override { return real_.defaults(); }
    std::optional<std::string> envValue(const std::string& key) override { return real_.envValue(key); }
    std::optional<std::string> mcpToken() override { return real_.mcpToken(); }
    std::optional<fs::path> deployDir() override { return real_.deployDir(); }
    std::optional<fs::path> stateFileURL() override { return real_.stateFileURL(); }
    void writeStateFilePrivately(const Json& state, const fs::path& file) override {
        real_.writeStateFilePrivately(state, file);
    }
    void updateStateFile(const Json& fields) override { real_.updateStateFile(fields); }
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        calls.push_back("requestJSON " + method + " " + path);
        real_.requestJSON(path, method, payload, timeout, std::move(completion));
    }
    // Left to the product's host, so work handed over here waits for the main loop and a test must
    // pump before it looks at the list.
    void onMainWhileAlive(std::function<void()> fn) override { real_.onMainWhileAlive(std::move(fn)); }
    void recordRetiredServerName(const std::string& name) override { calls.push_back("retire " + name); }
    void switchTelepathyOffForMemory() override { calls.push_back("telepathy off"); }
    void refreshRecordedSurfaceGuidance(bool) override { calls.push_back("guidance"); }
    bool shellBusy() override { return busy; }
    void setStatus(const std::string& text) override { calls.push_back("setStatus " + text); }
    void setMainWindowTitle(const std::string& title) override { calls.push_back("title " + title); }
    void rebuildMenu() override { calls.push_back("rebuildMenu"); }
    // The completion is dropped, so a rename stops at its question. The brackets hold the text the
    // field starts with, which shows the name being offered; they stay empty when the alert has no
    // field.
    void showAlert(const AlertSpec& alert, std::function<void(const AlertAnswer&)>) override {
        calls.push_back("alert " + alert.title + " [" + (alert.textField ? alert.textField->initial : "") + "]");
    }

private:
    AppNamesHost real_;
};

struct Names {
    // Order matters: the host needs the app, and the names need both the host and the wizard.
    // Destruction runs the other way, so the names go first and the app last.
    test::WizardApp<test::DrawnWizard> w;
    RecordingNamesHost host{*w.app};
    // The wizard is passed twice because it fills two of the constructor's parameters.
    NamesOfRecord names{host, *w.wizard, *w.wizard};
    explicit Names(const std::string& env) : w(env) {}
};

TEST(NamesOnRecordingHost, TheStackRenameAsksOnlyWhenThereIsAStackToRename) {
    // The busy row also names a project, which shows that being busy wins and does so silently,
    // without even a status line. An empty project name counts as none, so the question offers
    // jev-domo.
    const struct {
        const char* why;
        bool busy;
        std::optional<std::string> env;
        Calls calls;
    } rows[] = {
        {"work under way", true, "COMPOSE_PROJECT_NAME=ada\n", {}},
        {"no .env yet", false, std::nullopt, {"setStatus Nothing to rename yet"}},
        {"the project named in .env", false, "COMPOSE_PROJECT_NAME=ada\n", {"alert Rename Jev's stack [ada]"}},
        {"no project named: the default one", false, "COMPOSE_PROJECT_NAME=\n", {"alert Rename Jev's stack [jev-domo]"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Names n(r.env.value_or(""));
        // An absent value means no file at all, which differs from a file with an empty project
        // name: the first ends in a status line, the second still asks.
        if (!r.env) fs::remove(n.w.f.deploy() / ".env");
        n.host.busy = r.busy;
        n.names.promptRenameStack();
        EXPECT_EQ(n.host.calls, r.calls);
    }
}

TEST(NamesOnRecordingHost, ARenameRetiresTheOldNamesServerAndRetitlesTheWindow) {
    Names n("JEV_DISPLAY_NAME=Jev\n");
    n.w.app->supportFiles().setMcpToken("token");
    n.w.app->updateStateFile(Json{{"jev_name", "Jev"}});
    n.names.adoptRenamedJev("Ada Lovelace");
    // The effects arrive through the main loop, so the test pumps until three are recorded. The
    // ASSERT ends the test here if they don't come.
    ASSERT_TRUE(pumpMainUntil([&] { return n.host.calls.size() == 3; }));
    // The order counts as well: the server of the old name is retired, in its lower-case form,
    // before the title and the menu take the new name.
    EXPECT_EQ(n.host.calls, (Calls{"retire jev", "title Ada Lovelace", "rebuildMenu"}));
    EXPECT_EQ(n.w.app->setup().session().jevName, "Ada Lovelace");
    EXPECT_EQ(test::readText(n.w.f.deploy() / ".env"), "JEV_DISPLAY_NAME=Ada Lovelace\n");

    // The same name again changes nothing.
    n.host.calls.clear();
    // Pumping before the check matters here, because a queued effect would otherwise arrive after
    // the list had been found empty.
    n.names.adoptRenamedJev("Ada Lovelace");
    pumpMainPending();
    EXPECT_TRUE(n.host.calls.empty());
}

}  // namespace
}  // namespace jev
