// The carried-preferences mirror (app-preferences.json) and the Dock-icon switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;

namespace {

// The tests change stored defaults or the window's state in a headless application, then check the
// mirror file's bytes, the recorded platform calls or the scripts sent to the page. Work set off
// by a change is done on the main loop, so they pump it before looking: until a condition holds
// when something should happen, or for a fixed 100 ms when nothing should. An atomic write puts a
// new file in place, so a changed inode number reveals a rewrite even when the bytes are equal; a
// file that cannot be examined counts as 0.
ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The support folder is made before the application, because the mirror writes only into a folder
// that already exists.
struct MirrorFixture : AppFixture {
    MirrorFixture() {
        fs::create_directories(support());
        make();
    }
    fs::path mirror() const { return support() / "app-preferences.json"; }
    std::optional<std::string> bytes() const { return jev::readFile(mirror()); }
};

}  // namespace

TEST(CarriedPreferences, TheKeysInTheirOrder) {
    // The comparison covers order as well as content. This order belongs to the list alone; in the
    // mirror file the keys come out sorted.
    EXPECT_EQ(jev::DesktopPresence::carriedPreferenceKeys,
              (std::vector<std::string>{"jevOpenAtLogin", "jevKeepDockIcon", "jevGrantedImportSources",
                                        "jevLanternTextZoom"}));
    EXPECT_TRUE(jev::DesktopPresence::heldRestorePreferences.is_object());
    EXPECT_TRUE(jev::DesktopPresence::heldRestorePreferences.empty());
}

TEST(CarriedPreferences, MirrorHoldsTheCarriedKeysCompactAndSorted) {
    MirrorFixture f;
    f.app->desktop().writeCarriedPreferences();
    // With no carried key stored the file is still written, as an empty object.
    EXPECT_EQ(f.bytes(), "{}");

    f.defaults->setNumber("jevLanternTextZoom", 1.25);
    f.defaults->setStringList("jevGrantedImportSources", {"claude-code", "codex"});
    f.defaults->setBool("jevOpenAtLogin", false);
    f.defaults->setString("jevKeepDockIcon", "odd but stored");  // values as stored, whatever their type
    f.defaults->setString("jevLanternLastView", "chat");         // not carried
    f.app->desktop().writeCarriedPreferences();
    EXPECT_EQ(f.bytes(),
              R"({"jevGrantedImportSources":["claude-code","codex"],"jevKeepDockIcon":"odd but stored",)"
              R"("jevLanternTextZoom":1.25,"jevOpenAtLogin":false})");
}

TEST(CarriedPreferences, WrittenOnlyWhenTheBytesChange) {
    MirrorFixture f;
    f.defaults->setNumber("jevLanternTextZoom", 1.1);
    f.app->desktop().startMirroringCarriedPreferences();
    // Checked without pumping: starting the mirror writes the current values at once and does not
    // wait for a first change.
    ASSERT_EQ(f.bytes(), R"({"jevLanternTextZoom":1.1})");
    const ino_t written = inodeOf(f.mirror());

    // An unrelated change leaves the file itself alone (an atomic write would give it a new inode).
    f.defaults->setString("jevLanternLastView", "timeline");
    // The condition is never true, so the loop runs for the full 100 ms and a needless write would
    // have time to happen.
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(inodeOf(f.mirror()), written);

    // A carried change is mirrored through the observer.
    f.defaults->setNumber("jevLanternTextZoom", 1.5);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return f.bytes() == R"({"jevLanternTextZoom":1.5})"; }));
    EXPECT_NE(inodeOf(f.mirror()), written);
    // Removing a key counts as a change too, and takes it out of the file instead of leaving its
    // last value.
    f.defaults->remove("jevLanternTextZoom");
    EXPECT_TRUE(jev::pumpMainUntil([&] { return f.bytes() == "{}"; }));
}

TEST(CarriedPreferences, NeverCreatesTheSupportFolder) {
    // The plain fixture is used here, since MirrorFixture would already have created the folder.
    AppFixture f;
    f.make();
    f.defaults->setBool("jevKeepDockIcon", true);
    f.app->desktop().startMirroringCarriedPreferences();
    // Both ways of writing are tried without the folder: the one at the start of mirroring and the
    // one after a change.
    f.defaults->setBool("jevKeepDockIcon", false);
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(f.support()));

    // Once the folder exists the next change writes the file.
    fs::create_directories(f.support());
    // The observer has outlived the writes that could not take place, so a new change is enough
    // and mirroring need not be started again.
    f.defaults->setBool("jevKeepDockIcon", true);
    EXPECT_TRUE(jev::pumpMainUntil(
        [&] { return jev::readFile(f.support() / "app-preferences.json") == R"({"jevKeepDockIcon":true})"; }));
}

TEST(CarriedPreferences, TheMirrorStopsWithTheApplication) {
    AppFixture f;
    fs::create_directories(f.support());
    f.make();
    f.app->desktop().startMirroringCarriedPreferences();
    // Only the application is destroyed; the fixture's defaults live on, so the change below would
    // still reach an observer left behind.
    f.app.reset();
    f.defaults->setNumber("jevLanternTextZoom", 2);  // must not reach the application that is gone
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    // The file keeps the {} written when mirroring started, so the later value 2 never got there.
    EXPECT_EQ(jev::readFile(f.support() / "app-preferences.json"), "{}");
}

TEST(DockIcon, SetUpModeChangesNothing) {
    AppFixture f;
    f.make();
    f.defaults->setBool("jevKeepDockIcon", false);
    // Neither a window nor a status item has been set up at this point, so although the switch is
    // off, the policy must stay regular.
    f.app->desktop().applyDockIconPreference();
    jev::pumpMainPending();
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::regular);
    EXPECT_FALSE(f.script.recorder.contains("setActivationPolicy"));
    EXPECT_FALSE(f.app->shell().mainWindowExists());
}

TEST(DockIcon, WhileResidentTheSwitchDecidesTheTaskBarEntry) {
    // Only a stored false hides the entry. The number 0 is not a Boolean and therefore counts as
    // on, just like a missing key. In the last row the policy already matches the switch, so no
    // call is expected.
    struct Case {
        const char* what;
        std::optional<Json> keep;
        jev::ActivationPolicy before, after;
        bool changed;
    } cases[] = {
        {"off", false, jev::ActivationPolicy::regular, jev::ActivationPolicy::accessory, true},
        {"on", true, jev::ActivationPolicy::accessory, jev::ActivationPolicy::regular, true},
        {"absent counts as on", std::nullopt, jev::ActivationPolicy::accessory, jev::ActivationPolicy::regular, true},
        {"not a Boolean counts as on", Json(0), jev::ActivationPolicy::accessory, jev::ActivationPolicy::regular,
         true},
        {"already so", false, jev::ActivationPolicy::accessory, jev::ActivationPolicy::accessory, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture f;
        f.make();
        // A resident application whose window was shown once and then closed.
        f.app->shell().showWindow();
        jev::pumpMainPending();
        // The window is hidden so that its visibility at the end can tell whether applying the
        // switch brought it forward.
        f.app->shell().hideMainWindow();
        f.app->shell().ensureStatusItem();
        f.platform->host->setActivationPolicy(c.before);
        // Cleared after the staging, because the staging sets a policy itself and that call must
        // not count as the switch's work.
        f.script.recorder.clear();
        if (c.keep) f.defaults->set("jevKeepDockIcon", *c.keep);
        f.app->desktop().applyDockIconPreference();
        jev::pumpMainPending();
        EXPECT_EQ(f.platform->host->activationPolicy(), c.after);
        EXPECT_EQ(f.script.recorder.contains("setActivationPolicy"), c.changed);
        // A change brings the window forward.
        auto* window = dynamic_cast<jev::HeadlessWindowSystem&>(*f.platform->windows).mainWindow();
        ASSERT_NE(window, nullptr);
        // When the policy already matched, the window must stay hidden: applying an unchanged
        // preference may not pull it in front of the operator.
        EXPECT_EQ(window->isVisibleOnScreen(), c.changed);
    }
}

TEST(MainWindowFocus, LosingTheKeyTellsThePage) {
    AppFixture f;
    f.make();
    f.app->desktop().windowDidResignKey();  // no window and no page yet: nothing to tell
    EXPECT_FALSE(f.script.recorder.contains("evaluate"));

    f.app->shell().showPage(jev::MessagePage{"Jev", "<p>page</p>"});
    jev::pumpMainPending();
    // A cast to a reference throws when the type is wrong, so another window system would fail the
    // test here and not further down.
    auto& windows = dynamic_cast<jev::HeadlessWindowSystem&>(*f.platform->windows);
    jev::HeadlessMainWindow* window = windows.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isKey());
    auto& view = dynamic_cast<jev::HeadlessWebView&>(*window->webView());
    // Showing the page may already have run scripts, so the checks below count from this number
    // and not from zero.
    const std::size_t before = view.scripts().size();

    window->resignKeyToOtherApp();  // the operator turns to another program
    jev::pumpMainPending();
    ASSERT_EQ(view.scripts().size(), before + 1);
    EXPECT_EQ(view.scripts().back(), "window.dispatchEvent(new Event('jev-window-inactive'));");

    // Getting the focus back is the window becoming active again.
    window->present();
    jev::pumpMainPending();
    // Two more than at the start: one script for losing the focus and one for regaining it, with
    // no repeats.
    ASSERT_EQ(view.scripts().size(), before + 2);
    EXPECT_EQ(view.scripts().back(), "window.dispatchEvent(new Event('jev-window-active'));");
}
