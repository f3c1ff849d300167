// Connecting a folder or a vault against the real runtime server: registration, then confirmation, with the
// application's key alone; every other answer ends in one of the two sentences; a vault connected from a page
// writes its receipt and answers the page.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "history/folder_connection.h"
#include "history/obsidian_vaults.h"
#include "platform/main_loop.h"
#include "shell/bridge_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

using Json = nlohmann::json;
using Outcome = std::pair<std::string, bool>;

// Runs the app against a live RuntimeServer and follows a folder from the capture service, or a
// page message, to the requests the server logs. connect() waits for the sentence and the success
// flag, and folderRequests() then shows what was sent on the way: a register request, then a
// confirm for the id it returned. Faults set on the server replace its answers to bring out the
// failures. The later tests land vault lists in the capture service, by hand or by a scan, and
// watch the set-up session, the page's scripts and the state file follow.
struct Folders {
    Folders() {
        f.app->session().setSessionCookieHeader(server.login());
        // The server issues this key itself, so it accepts the app's Bearer header. The session
        // cookie set above is there to show that folder requests leave it out.
        f.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        fs::create_directories(dir / "Work");
        dir.write("Work/a.md", "# a");
    }

    FolderToConnect vaultFolder() {
        ObsidianVault v;
        v.path = (dir / "Work").string();
        v.name = "Work";
        v.noteCount = 1;
        return vaultToConnect(v);
    }

    Outcome connect(const FolderToConnect& folder) {
        std::optional<Outcome> got;
        f.app->capture().connectFolder(folder, [&got](const std::string& sentence, bool ok) {
            // The answer is stored on the main thread, the same one that reads it inside
            // pumpMainUntil, so the optional needs no lock.
            onMain([&got, sentence, ok] { got = Outcome{sentence, ok}; });
        });
        EXPECT_TRUE(pumpMainUntil([&] { return got.has_value(); }));
        // If no answer came, the expectation above has already failed, and the empty Outcome makes
        // the caller's comparison fail too instead of reading an empty optional.
        return got.value_or(Outcome{});
    }

    // The folder requests the runtime received, in order: path, Authorization present, cookie present, body.
    std::vector<Json> folderRequests() {
        std::vector<Json> out;
        // Other traffic, such as logins or health checks, is filtered out by path, so the counts
        // and positions the tests check concern folder requests alone.
        for (const Json& r : server.requests())
            if (r["path"].get<std::string>().starts_with("/ingest/folder/")) out.push_back(r);
        return out;
    }

    // The order of these members matters: f takes its port from server, so server must be built
    // first. Destruction runs the other way, and the app is gone before the server it talks to.
    // The constructor's body, though written above, runs once all three exist.
    test::RuntimeServer server;
    test::BridgeFixture f{"JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n"};
    test::TempDir dir{"folders"};
};

TEST(FolderConnect, AVaultIsRegisteredThenConfirmedWithTheApplicationsKeyAlone) {
    Folders t;
    const FolderToConnect folder = t.vaultFolder();
    EXPECT_EQ(t.connect(folder), Outcome("Obsidian connected: Work, 1 note, kept up to date.", true));
    const auto requests = t.folderRequests();
    // Exactly two requests: a repeated registration or confirmation would fail here, before the
    // indexes below are used.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/ingest/folder/register");
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()),
              (Json{{"path", folder.path}, {"label", "Work"}, {"vault", "obsidian"}}));
    EXPECT_TRUE(requests[1]["path"].get<std::string>().ends_with("/confirm"));
    // The confirmation sends area as an explicit null, and the comparison is of whole objects, so
    // a missing or an extra key fails.
    EXPECT_EQ(Json::parse(requests[1]["body"].get<std::string>()),
              (Json{{"area", nullptr}, {"sensitivity", "green"}, {"skip_low_signal", true}}));
    for (const Json& r : requests) {
        EXPECT_EQ(r["status"], 200);
        EXPECT_EQ(r["has_authorization"], true);
        EXPECT_EQ(r["authorization_scheme"], "Bearer");
        EXPECT_EQ(r["has_cookie"], false);
    }
}

TEST(FolderConnect, APlainFolderIsRegisteredWithoutAVaultKind) {
    Folders t;
    // With nullopt as the vault kind, the register body has no "vault" key at all, rather than a
    // null one. The sentence on success is the folder's own connectedLine, passed through
    // unchanged.
    FolderToConnect plain{(t.dir / "Work").string(), "Work notes", std::nullopt, "Work notes connected.", "folder:w"};
    EXPECT_EQ(t.connect(plain), Outcome("Work notes connected.", true));
    EXPECT_EQ(Json::parse(t.folderRequests().at(0)["body"].get<std::string>()),
              (Json{{"path", plain.path}, {"label", "Work notes"}}));
}

TEST(FolderConnect, AnyOtherAnswerEndsInOneOfTheTwoSentences) {
    const std::string notConnected = "Work could not be connected. Retry it in Data Sources.";
    const std::string unfinished = "Work registered, but did not finish connecting. Data Sources can retry it.";
    // Each row cans the server's answers and gives the sentence they must lead to. The request
    // count tells how far the connection got: 1 means registration was turned down and no
    // confirmation was tried, 2 means the confirmation was sent and not accepted. An id must be a
    // whole number, so "7" and 7.5 both stop at 1, and a 500 stops there even with a good id in
    // its body. Confirmation must come back active and for the same id: 7 registered and 8
    // confirmed is unfinished.
    const struct {
        const char* what;
        Json faults;
        std::string sentence;
        std::size_t requests;  // folder requests that reached the runtime
    } rows[] = {
        {"the id as a text", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", R"({"connection_id":"7"})"}}}),
         notConnected, 1},
        {"the id as a fraction", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", R"({"connection_id":7.5})"}}}),
         notConnected, 1},
        {"no id", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", "{}"}}}), notConnected, 1},
        {"a server error", Json::array({{{"path", "/ingest/folder/register"}, {"status", 500}, {"body", R"({"connection_id":7})"}}}),
         notConnected, 1},
        {"a body that is not an object", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", "[7]"}}}),
         notConnected, 1},
        {"still pending", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", R"({"connection_id":7})"}},
                                       {{"path", "/ingest/folder/7/confirm"}, {"status", 200}, {"body", R"({"status":"pending","connection_id":7})"}}}),
         unfinished, 2},
        {"another id confirmed", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", R"({"connection_id":7})"}},
                                              {{"path", "/ingest/folder/7/confirm"}, {"status", 200}, {"body", R"({"status":"active","connection_id":8})"}}}),
         unfinished, 2},
        {"the confirmation fails", Json::array({{{"path", "/ingest/folder/register"}, {"status", 200}, {"body", R"({"connection_id":7})"}},
                                                {{"path", "/ingest/folder/7/confirm"}, {"status", 503}}}),
         unfinished, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new app and server for each row, so neither faults nor logged requests carry over into
        // the next count.
        Folders t;
        t.server.control({{"faults", row.faults}});
        EXPECT_EQ(t.connect(t.vaultFolder()), Outcome(row.sentence, false));
        EXPECT_EQ(t.folderRequests().size(), row.requests);
    }
}

TEST(FolderConnect, WithoutATokenTheRequestGoesWithoutAuthorization) {
    Folders t;
    // Clearing the key leaves the session cookie in place. The request still goes out, without
    // either of them, and the 401 ends in the ordinary sentence for a folder that was not
    // connected.
    t.f.app->supportFiles().setMcpToken(std::nullopt);
    EXPECT_EQ(t.connect(t.vaultFolder()), Outcome("Work could not be connected. Retry it in Data Sources.", false));
    const auto requests = t.folderRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["has_authorization"], false);
    EXPECT_EQ(requests[0]["has_cookie"], false);
    EXPECT_EQ(requests[0]["status"], 401);
}

TEST(FolderConnect, AVaultConnectedFromThePageWritesItsReceiptAndAnswersThePage) {
    Folders t;
    ObsidianVault v;
    v.path = (t.dir / "Work").string();
    v.name = "Work";
    v.noteCount = 1;
    // Landing the list by hand stands in for a scan, and connectVault below finds its vault among
    // those that landed.
    t.f.app->capture().vaultsLanded({v});
    EXPECT_EQ(t.f.app->capture().detectedVaults(), std::vector<ObsidianVault>{v});
    EXPECT_EQ(t.f.app->setup().session().detectedVaults, std::vector<ObsidianVault>{v});  // the wizard's copy

    // The spaces around the path are trimmed before the vault is looked up; the receipt below
    // holds the bare path.
    ASSERT_TRUE(t.f.post({{"action", "connectVault"}, {"path", " " + v.path + " "}}));
    const std::string answer = "window.jevVaultConnected && window.jevVaultConnected({\"message\":\"Obsidian connected: "
                               "Work, 1 note, kept up to date.\",\"ok\":true,\"vault\":\"Work\"});";
    // The scan the landing started may push the sources' counts to the page as well, before or after the answer.
    const auto sent = [&](const std::string& script) {
        // All scripts are searched, not just the last one, because a push of the counts may follow
        // the answer.
        const auto& scripts = t.f.view().scripts();
        return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
    };
    ASSERT_TRUE(pumpMainUntil([&] { return sent(answer); })) << t.f.lastScript();
    const Json state = Json::parse(test::readText(*t.f.app->supportFiles().stateFileURL()));
    // The receipt is "obsidian:" and the vault's path, the same text as the receiptID of the
    // folder to connect.
    EXPECT_EQ(state["onboarding_source_receipt"], "obsidian:" + v.path);

    // A refusal writes no receipt and says so to the page.
    t.f.app->updateStateFile(Json{{"onboarding_source_receipt", "before"}});
    t.server.control({{"faults", Json::array({{{"path", "/ingest/folder/register"}, {"status", 500}}})}});
    // This message names no path, and the answer is still about Work, the one vault that landed.
    ASSERT_TRUE(t.f.post({{"action", "connectVault"}}));
    const std::string refused = "window.jevVaultConnected && window.jevVaultConnected({\"message\":\"Work could not be "
                                "connected. Retry it in Data Sources.\",\"ok\":false,\"vault\":\"Work\"});";
    ASSERT_TRUE(pumpMainUntil([&] { return sent(refused); })) << t.f.lastScript();
    // Read after the refusal has reached the page, so a receipt written on the way would show here
    // in place of "before".
    EXPECT_EQ(Json::parse(test::readText(*t.f.app->supportFiles().stateFileURL()))["onboarding_source_receipt"], "before");
}

TEST(FolderConnect, AVaultScanLandsOnTheMainThread) {
    Folders t;
    t.dir.write("home/.config/obsidian/obsidian.json",
                R"({"vaults": {"w": {"path": ")" + (t.dir / "Work").string() + R"(", "open": true}}})");
    CaptureApi& capture = t.f.app->capture();
    // No landing time exists before the first scan, which is what tells "never scanned" from
    // "found nothing".
    EXPECT_FALSE(capture.vaultScanLandedAt());
    // The scan takes the home folder as an argument, so it reads the list staged under the test's
    // own folder. It is marked in flight before startVaultScan returns, and the mark clears only
    // when the main loop runs the landing.
    capture.startVaultScan(t.dir / "home");
    EXPECT_TRUE(capture.vaultScanInFlight());
    ASSERT_TRUE(pumpMainUntil([&] { return !capture.vaultScanInFlight(); }));
    EXPECT_TRUE(capture.vaultScanLandedAt());
    ASSERT_EQ(capture.detectedVaults().size(), 1u);
    EXPECT_EQ(capture.detectedVaults()[0].name, "Work");
    EXPECT_TRUE(capture.detectedVaults()[0].isOpen);
    EXPECT_EQ(capture.foldersToConnect({"obsidian-vault"}).at(0).receiptID, "obsidian:" + (t.dir / "Work").string());

    // A landing that finds the same vaults with the same counts pushes nothing to the page; a changed count does.
    // A landing counts the sources afresh, and each count that lands pushes again: count once they have landed.
    auto pushes = [&] {
        bool counted = false;
        t.f.app->setup().whenSourcesCounted([&counted] { counted = true; });
        EXPECT_TRUE(pumpMainUntil([&] { return counted; }));
        // Runs what the counting queued on the main loop, so its pushes are in the scripts before
        // they are counted.
        pumpMainPending();
        const auto& scripts = t.f.view().scripts();
        // The scripts pile up over the whole test, so the number is a running total and is only
        // compared with an earlier one.
        return std::count_if(scripts.begin(), scripts.end(),
                             [](const std::string& s) { return s.starts_with("window.jevSourcesAvailable"); });
    };
    const auto before = pushes();
    EXPECT_GE(before, 1);
    std::vector<ObsidianVault> same = capture.detectedVaults();
    capture.vaultsLanded(same);
    EXPECT_EQ(pushes(), before);
    // Only the landed value changes, from 1 note to 2, while the folder still holds one file: the
    // comparison is with the previous landing, not with the disk.
    same[0].noteCount += 1;
    capture.vaultsLanded(same);
    EXPECT_EQ(pushes(), before + 1);
}

// The set-up scan starts a vault scan when one is due, and the next scan shows the vault's card.
TEST(FolderConnect, TheSetupScanStartsTheVaultScanAndShowsItsCard) {
    Folders t;
    // This scan looks in the app's own operator home, so the vault list has to be staged there and
    // not under t.dir.
    const fs::path home = t.f.app->supportFiles().operatorHomeURL();
    fs::create_directories(home / ".config/obsidian");
    std::ofstream(home / ".config/obsidian/obsidian.json")
        << R"({"vaults": {"w": {"path": ")" + (t.dir / "Work").string() + R"(", "open": true}}})";
    SetupApi& setup = t.f.app->setup();
    CaptureApi& capture = t.f.app->capture();
    setup.detectSetupEnvironment(true, true);
    EXPECT_TRUE(capture.vaultScanInFlight());
    ASSERT_TRUE(pumpMainUntil([&] { return !capture.vaultScanInFlight(); }));
    // The second call comes moments after the landing, well within the fifteen minutes a scan
    // stays fresh, so it starts no scan and only gathers the sources with the vault now known.
    setup.detectSetupEnvironment(true, true);
    EXPECT_FALSE(capture.vaultScanInFlight()) << "a scan that just landed is not due again";
    // The counts land from the worker pool; the card comes with them.
    std::vector<SourceOption> sources;
    const auto isVault = [](const SourceOption& o) { return o.id == "obsidian-vault"; };
    ASSERT_TRUE(pumpMainUntil([&] {
        sources = setup.detectedSources();
        return std::any_of(sources.begin(), sources.end(), isVault);
    }));
    const auto card = std::find_if(sources.begin(), sources.end(), isVault);
    // Stops the test here if the card is missing, since the lines below dereference the iterator.
    ASSERT_NE(card, sources.end());
    EXPECT_EQ(card->path, (t.dir / "Work").string());
    EXPECT_EQ(card->count, 1);
    EXPECT_TRUE(card->available);
    EXPECT_EQ(card->detail.rfind("1 note in Work, and the links between them.", 0), 0u) << card->detail;
}

}  // namespace
}  // namespace jev
