// Restoring a sealed backup in the real window: the backup written by the real runtime, chosen from the welcome
// page's restore, opened with a wrong and then the right password typed into the page, and previewed (pictures
// kept for the reader of the run).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "gtk_world.h"
#include "shell/shell.h"
#include "support/page_driver.h"
#include "support/progress_wait.h"
#include "support/runtime_server.h"
#include "resident_window.h"
#include "windowed_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

// The test server plays the runtime that wrote the backup. The application then goes through the
// restore page by page, and each heading it waits for marks the point where the next page has
// arrived.
TEST(GtkRestorePages, ASealedBackupOpensWithTheRightPasswordAfterAWrongOne) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    const fs::path payload = fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template" / "deploy" / "domo";
    // The restore scripts come from the template payload. Overwriting matters because copy_file
    // otherwise fails when the name is already there.
    for (const char* name : {"restore.sh", "jev-common.sh", "jev-runtime"})
        fs::copy_file(payload / name, server.deployDir() / name, fs::copy_options::overwrite_existing);
    auto headers = server.testHeaders();
    headers.emplace_back("Content-Type", "application/json");
    // Gives the runtime two memories before the backup is written; the preview's "2 memories"
    // further down counts these.
    ASSERT_EQ(server.request("POST", "/__test__/state",
                             Json{{"memories", Json::array({{{"title", "a"}, {"content", "b"}}, {{"title", "c"}, {"content", "d"}}})}}.dump(),
                             headers).status, 200);
    // The password given here seals the backup and is typed into the page later. The display name
    // is what the preview must show as "Nova".
    const auto written = server.request("POST", "/jev/backups",
                                        Json{{"password", "the password then"}, {"settings", {{"JEV_DISPLAY_NAME", "Nova"}}}}.dump(),
                                        {{"Cookie", server.login()}, {"Content-Type", "application/json"}}, 120);
    ASSERT_EQ(written.status, 201) << written.body;

    WindowedApp w;
    // The view is looked up through the lambda at each use, because the window is shown only
    // later, inside run.
    PageDriver page([&] { return w.shell->webView(); });
    // A failed ASSERT in here leaves the lambda, not the whole test, so the status check after it
    // still runs.
    const int status = w.run([&] {
        w.app->supportFiles().setDeployDir(server.deployDir());
        const fs::path backups = w.app->restore().backupsDirectory();
        // copy_file does not create missing folders, so the backups folder has to exist first.
        fs::create_directories(backups);
        // The reply's path says where the runtime put the archive and its file is the bare name,
        // which the copy keeps.
        fs::copy_file(written.json().value("path", std::string()), backups / written.json().value("file", std::string()));
        w.shell->showWindow();

        // The welcome page's restore: the newest backup is read, and it is sealed.
        w.app->restore().loadRestoreChoosePage();
        ASSERT_TRUE(w.waitForHeading("This backup is sealed."));
        EXPECT_EQ(page.text("document.querySelector('#restorePasswordForm [name=backupPassword]').type"), "password");
        // No error on the first showing, so the one awaited below must come from the wrong
        // password.
        EXPECT_EQ(page.text("document.querySelectorAll('p.choice-error').length"), "0");
        w.keepPicture("restore-password.png");

        ASSERT_TRUE(page.type("#backupPassword", "not it"));
        ASSERT_TRUE(page.click("#primary a"));
        // Waiting for the error to show makes sure the refusal has reached the page before the
        // heading and the field are checked.
        ASSERT_TRUE(page.waitFor("document.querySelector('p.choice-error.show')"));
        EXPECT_EQ(w.text("(document.querySelector('#card h1') || {}).textContent"), "This backup is sealed.");
        // The refused password is cleared, so the next attempt is typed into an empty field.
        EXPECT_EQ(page.text("document.getElementById('backupPassword').value"), "");
        w.keepPicture("restore-password-wrong.png");

        ASSERT_TRUE(page.type("#backupPassword", "the password then"));
        ASSERT_TRUE(page.click("#primary a"));
        ASSERT_TRUE(w.waitForHeading("Which Jev is coming back?"));
        // One archive was copied into the folder, so one choice is offered, and it is already
        // selected.
        EXPECT_EQ(page.text("document.querySelectorAll('.ob5-pick').length"), "1");
        EXPECT_EQ(page.text("document.querySelector('.ob5-pick.sel b').textContent"), "Nova");
        EXPECT_NE(page.text("document.querySelector('.ob5-pick.sel small').textContent").find("2 memories"), std::string::npos);
        EXPECT_EQ(page.text("document.querySelector('.rb-checked').textContent"), "Checked and readable");
        w.keepPicture("restore-backup-page.png");
        // The opened archive is held in the restore state while the user moves on to the account
        // page.
        EXPECT_TRUE(w.app->restore().state().pendingRestoreArchive.has_value());

        // No runtime on this computer yet: the button leads to the restored account, the backup's e-mail read-only.
        ASSERT_TRUE(page.click("#primary a"));
        ASSERT_TRUE(w.waitForHeading("Welcome back."));
        EXPECT_EQ(page.text("document.getElementById('adminEmail').value"), server.adminEmail());
        EXPECT_EQ(page.text("String(document.getElementById('adminEmail').readOnly)"), "true");
        // Five characters, below the minimum of eight that the message names.
        ASSERT_TRUE(page.type("#adminPassword", "short"));
        ASSERT_TRUE(page.click("#primary a"));
        // Both the alert element and its wording are required, so some other alert on the card
        // does not end the wait.
        ASSERT_TRUE(page.waitFor("document.querySelector('#card [role=alert]') && "
                                 "document.body.innerText.indexOf('Choose a Jev password with at least 8 characters.') >= 0"));
        EXPECT_EQ(page.text("document.getElementById('adminPassword').value"), "") << "a redraw never carries the password";
        w.keepPicture("restore-account.png");
    });
    EXPECT_EQ(status, 0);
}

// The Backups view of the runtime's web UI lists what the runtime wrote; its Restore button asks the application,
// which previews that backup (a restore from Settings) in the main window.
TEST(GtkRestorePages, TheBackupsViewOpensThePreviewOfABackup) {
    JEV_REQUIRE_DISPLAY();
    ResidentWindow t;
    const fs::path payload = fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template" / "deploy" / "domo";
    // The same three scripts as in the test above, this time into the deploy folder that
    // ResidentWindow made. Its constructor has already written the ports to .env there, which is
    // why the backup location is appended and not written afresh.
    for (const char* name : {"restore.sh", "jev-common.sh", "jev-runtime"})
        fs::copy_file(payload / name, t.deploy / name, fs::copy_options::overwrite_existing);
    // The application reads the backups folder from its runtime's settings, as the runtime does.
    std::ofstream(t.deploy / ".env", std::ios::app) << "JEV_BACKUP_LOCATION=" << (t.server.rootDir() / "backups").string() << "\n";
    const int status = t.w.run([&] {
        // Has to come before the window is shown: it sets the deploy folder and the owner key and
        // marks set-up as over, so that the main window is the compact one.
        t.resident();
        // No password this time, so the preview can open without the password page in between.
        const auto written = t.server.request("POST", "/jev/backups", Json{{"settings", {{"JEV_DISPLAY_NAME", "Nova"}}}}.dump(),
                                              {{"Cookie", t.server.login()}, {"Content-Type", "application/json"}}, 120);
        ASSERT_EQ(written.status, 201) << written.body;
        t.w.app->shell().showCompactWindow("backups", std::nullopt);
        // value() gives null while there is no web view or when the script fails. Null does not
        // equal 1, so the wait just carries on.
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("document.querySelectorAll('#backupList .backup-row').length") == 1; },
                                  jev::test::kNoProgressLimit))
            << t.value("document.body.innerText");
        EXPECT_EQ(t.value("document.querySelector('#backupList .backup-name').textContent"), written.json()["file"]);
        t.w.keepPicture("restore-backups-view.png");
        // The selector takes the first button in the list, which belongs to the single row counted
        // above.
        t.click("#backupList button");
        ASSERT_TRUE(t.w.waitForHeading("This looks like Nova."));
        // The origin tells this restore apart from one begun on the welcome page.
        EXPECT_EQ(t.w.app->restore().state().restorePreviewOrigin, "settings");
        // Compares the whole class attribute, so a further class on the dot would fail here too.
        EXPECT_EQ(t.w.text("document.querySelector('.rp-dot').className"), "rp-dot live");
        t.w.keepPicture("restore-preview.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
