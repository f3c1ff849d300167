// The restore service over a recording host, with real scripts in a deploy folder of the test's own: choosing a
// backup, the describe answer and its failure, the sealed backup's password, overlapping runs and Cancel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

#include "platform/process_runner.h"
#include "restore/restore_service.h"
#include "support/temp_dir.h"
#include "recording_restore_host.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::test::TempDir;
using jev::test::RecordingHost;

namespace jev {
namespace {


// A restore script that answers as a sealed archive does: the password "  open sesame " opens it.
constexpr const char* kSealedScript = R"SH(#!/bin/bash
typed=""
if [ -n "${JEV_BACKUP_PASSWORD_FD:-}" ]; then typed="$(cat <&"$JEV_BACKUP_PASSWORD_FD"; printf x)"; typed="${typed%x}"; fi
case "$(basename "$1")" in
  garbage*) echo "this is no JSON"; exit 0 ;;
esac
if [ "$(basename "$1")" = sealed.zip ]; then
  if [ -z "$typed" ]; then echo '{"needs_password":true,"jev":"Nova","written_at":"2025-01-02T03:04:05Z"}'; exit 0; fi
  if [ "$typed" != "  open sesame " ]; then echo '{"needs_password":true,"wrong_password":true,"jev":"Nova"}'; exit 0; fi
fi
printf '{"jev":"Nova","name":"%s","counts":{"memories":7},"checksum":{"checked":true,"verified":true,"total":2},' "$(basename "$1")"
printf '"settings":{"JEV_OPERATOR_NAME":"Ada"},"onboarding":{"operator_name":"Ada"},"surfaces":["claude-code"],'
printf '"app_preferences":{"jevOpenAtLogin":true},"model":{"provider":"ollama","model":"qwen"}}\n'
)SH";

// Builds the same kind of install folder with two archives. The script asks for a password only
// for sealed.zip, so plainArchive is described at once. No runtime data is written, because these
// tests stop before a restore is run.
class RestoreServiceTest : public ::testing::Test {
protected:
    TempDir root{"jevrestoreservice"};
    RecordingHost host;
    std::unique_ptr<RestoreService> service;
    fs::path backups, sealed, plainArchive;

    void SetUp() override {
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        host.deploy = host.support / "runtime" / "deploy" / "domo";
        fs::create_directories(*host.deploy);
        root.write("support/runtime/deploy/domo/restore.sh", kSealedScript);
        backups = host.support / "backups";
        sealed = fs::canonical(root.write("support/backups/sealed.zip", "x"));
        plainArchive = fs::canonical(root.write("support/backups/jev-backup-nova-20250102-030405.zip", "x"));
        service = std::make_unique<RestoreService>(host);
    }
};

TEST_F(RestoreServiceTest, AnAnswerThatIsNoJsonObjectChangesNothingAndSaysSoOnce) {
    const fs::path garbage = fs::canonical(root.write("support/backups/garbage.zip", "x"));
    service->beginRestorePreview(garbage, "welcome");
    // The archive is pending as soon as it is chosen, before the script has run. The unreadable
    // answer then takes it back, so no later step can restore from it.
    EXPECT_EQ(service->state().pendingRestoreArchive, garbage);
    host.settle();
    EXPECT_EQ(service->state().pendingRestoreArchive, std::nullopt);
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0], (std::pair<std::string, std::string>{
                                  "Could not restore", "That file could not be read as a Nova backup.\n\nNothing was changed."}));
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Reading the backup", "Could not read the backup"}));
    EXPECT_EQ(host.events, (std::vector<std::string>{"welcome"}));
}

// Follows one sealed archive through the password page: nothing typed, a wrong password, the right
// one, and then a new choice of archive.
TEST_F(RestoreServiceTest, ASealedBackupTakesAWrongThenTheRightPasswordAsTyped) {
    service->beginRestorePreview(sealed, "welcome");
    host.settle();
    ASSERT_TRUE(host.passwordPage);
    EXPECT_FALSE(host.passwordPage->wrong);
    EXPECT_EQ(host.statuses.back(), "This backup is sealed");
    EXPECT_EQ(host.setupPages.back(), "restore-password");

    service->restorePasswordSubmitted({{"password", ""}});
    EXPECT_TRUE(host.offMain.empty()) << "an empty password starts nothing";

    // This differs from the right password only in the spaces around it. If the service trimmed
    // what was typed, the right one could never open the archive.
    service->restorePasswordSubmitted({{"password", "open sesame"}});
    host.settle();
    EXPECT_TRUE(host.passwordPage->wrong);
    EXPECT_EQ(host.statuses.back(), "That password does not open it");
    // A refused password is not held, but the archive stays pending so that the user can try again
    // on the same page.
    EXPECT_EQ(service->pendingRestorePassword(), std::nullopt);
    EXPECT_EQ(service->state().pendingRestoreArchive, sealed);

    service->restorePasswordSubmitted({{"password", "  open sesame "}});
    host.settle();
    EXPECT_EQ(host.events.back(), "backup page");
    EXPECT_EQ(service->pendingRestorePassword(), std::string("  open sesame "));
    // With the archive open, everything the describe answer carried is now held for the later
    // steps or handed to the host.
    EXPECT_EQ(service->state().pendingRestoreSurfaces, (std::vector<std::string>{"claude-code"}));
    EXPECT_EQ(service->pendingRestoreSettings(), (Json{{"JEV_OPERATOR_NAME", "Ada"}}));
    EXPECT_EQ(service->heldRestorePreferences(), (Json{{"jevOpenAtLogin", true}}));
    // The middle field is empty because the answer's model has only a provider and a model name.
    EXPECT_EQ(host.model, (RestoreHost::ModelSettings{"ollama", "", "qwen"}));
    EXPECT_EQ(host.memoryCount, 7);
    EXPECT_TRUE(host.alerts.empty());

    // The same archive again keeps the password; another drops it.
    service->beginRestorePreview(sealed, "welcome");
    // Read without settle(): whether the password is kept is decided when the archive is chosen,
    // not when its answer arrives.
    EXPECT_EQ(service->pendingRestorePassword(), std::string("  open sesame "));
    service->beginRestorePreview(plainArchive, "welcome");
    EXPECT_EQ(service->pendingRestorePassword(), std::nullopt);
}

// Both describe runs are queued before either has answered. The plain archive's answer comes when
// sealed.zip is already the pending one, so using it would show one backup's contents while
// another is about to be restored.
TEST_F(RestoreServiceTest, AnAnswerForABackupNoLongerChosenIsDropped) {
    service->beginRestorePreview(plainArchive, "settings");
    service->beginRestorePreview(sealed, "settings");
    ASSERT_EQ(host.offMain.size(), 2u);
    host.settle();
    // Only the sealed archive's answer counts: its password page, and no preview of the other.
    EXPECT_EQ(host.events, (std::vector<std::string>{"password page"}));
    EXPECT_EQ(service->state().pendingRestoreArchive, sealed);
}

TEST_F(RestoreServiceTest, ThePreviewFollowsTheOriginAndAGivenUpRestoreTakesItsCarriedDataAlong) {
    service->beginRestorePreview(plainArchive, "settings");
    host.settle();
    ASSERT_TRUE(host.preview);
    EXPECT_EQ(host.preview->label, "Nova");
    EXPECT_EQ(host.setupPages.back(), "restore-preview");

    // Only "settings" opens the preview here. An origin the service does not know is stored as
    // "welcome" and leads to the backup page.
    service->beginRestorePreview(plainArchive, "anything else");
    host.settle();
    EXPECT_EQ(service->state().restorePreviewOrigin, "welcome");
    EXPECT_EQ(host.events.back(), "backup page");

    // Cancel and the set-up welcome link give the restore up with everything its backup carried.
    EXPECT_FALSE(service->pendingRestoreSettings().empty());
    // Clearing the archive alone would let the settings, onboarding answers and surfaces of a
    // backup that was given up leak into a later set-up.
    service->forgetPendingRestore();
    EXPECT_EQ(service->state().pendingRestoreArchive, std::nullopt);
    EXPECT_TRUE(service->pendingRestoreSettings().empty());
    EXPECT_TRUE(service->pendingRestoreOnboarding().empty());
    EXPECT_TRUE(service->state().pendingRestoreSurfaces.empty());
}

TEST_F(RestoreServiceTest, ChoosingFromTheWelcomePageTakesTheNewestOrOpensThePanel) {
    // Stamped in the future: newer than the unstamped archive written a moment ago.
    const fs::path newer = fs::canonical(root.write("support/backups/jev-backup-nova-20991231-030405.zip", "x"));
    service->loadRestoreChoosePage();
    // The newest archive is picked and pending before any script has run, without opening the
    // panel. The stamp in the name counts, so the 2099 archive comes first.
    EXPECT_EQ(service->state().pendingRestoreArchive, newer);
    EXPECT_EQ(host.panels, 0);
    host.settle();
    ASSERT_TRUE(host.backupPage);
    // The three rows are the two archives from SetUp and the newer one added here; the newest is
    // listed first and selected.
    ASSERT_EQ(host.backupPage->rows.size(), 3u);
    EXPECT_TRUE(host.backupPage->rows[0].selected);
    EXPECT_EQ(host.backupPage->rows[0].title, "Nova");

    // With the backups folder gone there is nothing to offer, so the file panel opens. The file
    // chosen there may lie outside the support folder.
    fs::remove_all(backups);
    const fs::path chosen = fs::canonical(root.write("elsewhere/mine.zip", "x"));
    host.panelAnswer = {chosen};
    service->loadRestoreChoosePage();
    EXPECT_EQ(host.panels, 1);
    EXPECT_EQ(host.events.back(), "panel: Choose your backup / The .zip Nova wrote, or an older .sql.gz snapshot.");
    EXPECT_EQ(service->state().pendingRestoreArchive, chosen);
}

TEST_F(RestoreServiceTest, WithoutADeployFolderOrScriptNothingIsDescribed) {
    fs::remove(*host.deploy / "restore.sh");
    service->beginRestorePreview(plainArchive, "settings");
    // The origin is recorded even though the choice is refused, while no archive becomes pending.
    EXPECT_EQ(service->state().restorePreviewOrigin, "settings");
    EXPECT_EQ(service->state().pendingRestoreArchive, std::nullopt);
    host.deploy.reset();
    // A blank name falls back to "Jev" in the message, just as it does in the key's label.
    host.name = "  ";
    service->restoreFromBackup();
    // The missing deploy folder is noticed before the panel opens, so the user is not asked for a
    // file that could not be used.
    EXPECT_EQ(host.panels, 0);
    ASSERT_EQ(host.alerts.size(), 2u);
    EXPECT_EQ(host.alerts[0].second,
              "This build has no restore.sh beside it, so it cannot restore from a backup.\n\nNothing was changed.");
    EXPECT_EQ(host.alerts[1].second, "Jev cannot find its own deploy folder, so it cannot restore.\n\nNothing was changed.");
    EXPECT_TRUE(host.offMain.empty());
    // A password sent with no archive pending runs nothing and gets the same refusal as a restore
    // run without one.
    service->restorePasswordSubmitted({{"password", "x"}});
    EXPECT_EQ(host.alerts.back().second, "There is no backup waiting to be restored.\n\nNothing was changed.");
}

// The link is resolved when it is chosen, so later comparisons and the script see the real file.
TEST_F(RestoreServiceTest, OnlyARegularFileIsDescribedAndALinkIsTakenAsItsFile) {
    fs::create_symlink(plainArchive, backups / "link.zip");
    service->beginRestorePreview(backups / "link.zip", "welcome");
    EXPECT_EQ(service->state().pendingRestoreArchive, plainArchive);
    host.settle();
    EXPECT_EQ(host.events.back(), "backup page");

    fs::create_directory(backups / "folder.zip");
    // A folder is refused before any script is queued, despite its .zip name. The plain archive
    // that was pending until now is dropped too, and the user goes back to the welcome page.
    service->beginRestorePreview(backups / "folder.zip", "welcome");
    EXPECT_TRUE(host.offMain.empty());
    EXPECT_EQ(service->state().pendingRestoreArchive, std::nullopt);
    EXPECT_EQ(host.events.back(), "welcome");
}

// The form is checked in a fixed order: e-mail, then password, then terms. Only the first problem
// is shown, each time by loading the account page again with its message.
TEST_F(RestoreServiceTest, TheRestoredAccountAdoptsTheBackupsIdentityAndChecksTheFormInOrder) {
    service->beginRestorePreview(plainArchive, "settings");
    host.settle();
    // The identity comes from the data held since the describe, so that has to be settled first.
    // The page title depends on it: the name "Ada" gives "Welcome back, Ada."
    service->applyRestoreIdentity();
    service->loadRestoreAccountPage("");
    EXPECT_EQ(host.who.operatorName, "Ada");
    ASSERT_TRUE(host.accountPage);
    EXPECT_EQ(host.accountPage->title, "Welcome back, Ada.");
    EXPECT_FALSE(host.accountPage->emailReadonly);
    EXPECT_EQ(host.setupPages.back(), "restore-account");

    struct Case {
        Json body;
        std::string message;  // empty: accepted
    };
    // The order of the cases matters. The fourth is refused for its seven-character password, but
    // its e-mail is already trimmed and kept, so the cases after it can leave the e-mail out.
    // Eight spaces trim to nothing and fail, " eight888 " trims to exactly 8 and passes, and the
    // text "yes" does not count as agreement.
    const std::vector<Case> cases = {
        {{{"adminEmail", ""}, {"adminPassword", "long enough"}, {"termsAccepted", true}},
         "Add the email address you want to use when signing into Nova."},
        {{{"adminEmail", "ada@example"}, {"adminPassword", "long enough"}, {"termsAccepted", true}},
         "Add the email address you want to use when signing into Nova."},
        {{{"adminEmail", "a da@example.org"}, {"adminPassword", "long enough"}, {"termsAccepted", true}},
         "Add the email address you want to use when signing into Nova."},
        {{{"adminEmail", " ada@example.org "}, {"adminPassword", "seven77"}, {"termsAccepted", true}},
         "Choose a Jev password with at least 8 characters."},
        {{{"adminPassword", "        "}, {"termsAccepted", true}}, "Choose a Jev password with at least 8 characters."},
        {{{"adminPassword", "eight888"}}, "Please agree to the Jev terms to continue."},
        {{{"adminPassword", "eight888"}, {"termsAccepted", "yes"}}, "Please agree to the Jev terms to continue."},
        {{{"adminPassword", " eight888 "}, {"termsAccepted", true}}, ""},
    };
    for (const auto& c : cases) {
        // Without this the exact comparisons below would also see the pages of earlier cases.
        host.events.clear();
        service->restoreAccountSubmitted(c.body);
        if (c.message.empty()) {
            EXPECT_EQ(host.events, (std::vector<std::string>{"model step"})) << c.body.dump();
        } else {
            ASSERT_EQ(host.events, (std::vector<std::string>{"account page"})) << c.body.dump();
            EXPECT_EQ(host.accountPage->message, c.message) << c.body.dump();
        }
    }
    // The e-mail typed once stays when a later payload has none; the password is trimmed and always replaced.
    EXPECT_EQ(host.who.adminEmail, "ada@example.org");
    EXPECT_EQ(host.accountPassword, "eight888");
    // Several refused forms had the terms ticked as well, so a count of 1 shows that agreement is
    // written only when the whole form passes.
    EXPECT_EQ(host.termsRecorded, 1);
    service->restoreAccountSubmitted({{"adminPassword", "eight888"}, {"termsAccepted", true}});
    EXPECT_EQ(host.termsRecorded, 1) << "terms already accepted are not written again";
    EXPECT_EQ(host.events.back(), "model step");
}

}  // namespace
}  // namespace jev
