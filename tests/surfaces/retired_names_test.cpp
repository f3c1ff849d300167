// Retired server names, the memory of removed tools, the logged rollback and page string literals.
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "platform/defaults.h"
#include "surfaces/retired_names.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace rn = RetiredNames;

class RetiredServerNames : public Scratch {};

// Feeds a series of renames through the recorder and reads the manifest back from disk, so the
// result is what a later run would find.
TEST_F(RetiredServerNames, RecordsEachOldSlugOnce) {
    const fs::path support = at("support");
    struct Step {
        const char* oldSlug;
        const char* currentSlug;
    };
    // Same name again, an empty name, a rename that keeps the slug, then two renames back and forth.
    const std::vector<Step> steps = {
        {"night-owl", "night-owl"}, {"", "night-owl"}, {"night-owl", "night-owl"},
        {"night-owl", "owl"},       {"owl", "night-owl"}, {"night-owl", "owl"}, {"owl", "night-owl"},
    };
    // The first three steps add nothing, because the old slug is empty or equals the current one.
    // Step four retires night-owl and step five retires owl. The last two repeat those renames and
    // find both slugs already listed.
    for (const auto& step : steps) rn::recordRetiredServerName(support, step.oldSlug, step.currentSlug);
    const Json manifest = SurfacesManifest::read(support);
    // The order is that of first retirement. night-owl stays listed although the last step makes
    // it the current name again, so the list is a history and not a set of names out of use.
    EXPECT_EQ(manifest["retiredServerNames"], Json::array({"night-owl", "owl"}));
    // Mode 0600 lets only the file's owner read and write the manifest.
    EXPECT_EQ(modeOf(SurfacesManifest::url(support)), 0600u);
}

TEST_F(RetiredServerNames, OtherKeysOfTheManifestStay) {
    const fs::path support = at("support");
    // The retired list starts as a string instead of an array. Recording must replace that one
    // value with a fresh array and carry the install id and the surfaces map through the rewrite
    // untouched.
    file("support/surfaces-written.json", R"({"installId": "ABC", "surfaces": {"codex": {"name": "jev"}}, "retiredServerNames": "odd"})");
    rn::recordRetiredServerName(support, "old", "jev");
    EXPECT_EQ(SurfacesManifest::read(support),
              Json::parse(R"({"installId": "ABC", "surfaces": {"codex": {"name": "jev"}}, "retiredServerNames": ["old"]})"));
}

TEST_F(RetiredServerNames, AManifestThatCannotBeWrittenIsLoggedAndNothingRecorded) {
    // A file stands where the support folder should be.
    const fs::path support = file("support", "not a folder");
    LogCapture log;
    // The manifest's path lies beneath a regular file, so it cannot be created. The call must
    // still return normally, with the log line as the only sign of the failure.
    rn::recordRetiredServerName(support, "old", "jev");
    EXPECT_TRUE(log.contains("[surfaces] could not persist manifest: "));
    EXPECT_EQ(bytesOf(support), "not a folder");
    // Reading gives an empty object, not an exception, when there is no manifest to read.
    EXPECT_EQ(SurfacesManifest::read(support), Json::object());
}

class RemovedSurfaces : public Scratch {};

TEST_F(RemovedSurfaces, ForgetIsRememberedOnceAndOnlyOnSuccess) {
    Defaults defaults(at("defaults.json"));
    std::vector<std::pair<bool, std::string>> answers;
    // surfaceRemovalCompletion returns a callback that takes either a success sentence or a
    // SetupRequestError. The test calls it at once and collects what it passes on to the answer.
    auto answer = [&](bool ok, const std::string& message) { answers.emplace_back(ok, message); };
    // Success with the forget flag false: the answer is given but the key is not even created in
    // the defaults.
    rn::surfaceRemovalCompletion(defaults, "codex", false, answer)(std::string("Codex disconnected"));
    EXPECT_FALSE(defaults.contains(rn::kSurfaceRemovedKey));
    // Forgetting was asked for but the removal failed, so the tool must not be remembered as
    // removed.
    rn::surfaceRemovalCompletion(defaults, "cursor", true, answer)(SetupRequestError{"Jev left it unchanged.", false});
    EXPECT_FALSE(defaults.contains(rn::kSurfaceRemovedKey));
    // The same removal succeeds twice. The stored list keeps one cursor entry, while the answer is
    // still given both times.
    rn::surfaceRemovalCompletion(defaults, "cursor", true, answer)(std::string("Cursor disconnected"));
    rn::surfaceRemovalCompletion(defaults, "cursor", true, answer)(std::string("Cursor disconnected"));
    EXPECT_EQ(defaults.stringList(rn::kSurfaceRemovedKey), std::vector<std::string>{"cursor"});
    EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{true, "Codex disconnected"},
                                                                   {false, "Jev left it unchanged."},
                                                                   {true, "Cursor disconnected"},
                                                                   {true, "Cursor disconnected"}}));
}

class RollbackLogging : public Scratch {};

TEST_F(RollbackLogging, NothingDisplacedLogsNothing) {
    LogCapture log;
    // An absent transaction is accepted and does nothing, so callers need not test for one first.
    rn::rollbackEnvironmentBackup(std::nullopt);
    // A file that was absent and still is: the rollback has nothing to move aside.
    fs::create_directories(at("home/.cursor"));
    const fs::path path = at("home/.cursor/mcp.json");
    // The snapshot covers a path with no file yet, and it still yields a transaction.
    const auto transaction = EnvironmentWrites::snapshot({path}, "cursor", at("backups"));
    ASSERT_TRUE(transaction);
    rn::rollbackEnvironmentBackup(transaction);
    EXPECT_FALSE(present(path));
    EXPECT_EQ(log.count("[surfaces] rollback"), 0u);
}

TEST_F(RollbackLogging, WhatTheRollbackDisplacedIsLogged) {
    LogCapture log;
    const fs::path path = file("home/.cursor/mcp.json", "{\"before\": true}");
    const auto transaction = EnvironmentWrites::snapshot({path}, "cursor", at("backups"));
    ASSERT_TRUE(transaction);
    // The file changes after the snapshot, so restoring the first contents means moving these
    // later ones aside.
    file("home/.cursor/mcp.json", "{\"after\": true}");
    rn::rollbackEnvironmentBackup(transaction);
    EXPECT_EQ(bytesOf(path), "{\"before\": true}");
    // The one displaced item is the later version of mcp.json. The line names the transaction's
    // own folder, which is where a reader of the log can find it.
    EXPECT_TRUE(log.contains("[surfaces] rollback preserved 1 displaced item(s) under " + transaction->string()));
}

TEST_F(RollbackLogging, AnInvalidTransactionThrowsBeforeAnyLog) {
    LogCapture log;
    fs::create_directories(at("backups/not-a-transaction"));
    // The folder exists but was not made by a snapshot. Any result other than "no error" means the
    // call threw, and the count below shows that it did so before logging.
    EXPECT_NE(sentenceOf([&] { rn::rollbackEnvironmentBackup(at("backups/not-a-transaction")); }), "no error");
    EXPECT_EQ(log.count("[surfaces] rollback"), 0u);
}

}  // namespace
}  // namespace jev::surfaces::test
