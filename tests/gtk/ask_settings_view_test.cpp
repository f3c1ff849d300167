// The settings view's Ask anywhere section in the window over the real runtime: the switch is the application's
// (answered when the page asks), and the shortcut row shows the current shortcut and records a new one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "ask/ask_anywhere.h"
#include "platform/defaults.h"
#include "resident_window.h"
#include "support/progress_wait.h"
#include "shortcut_turn.h"

namespace jev::test {
namespace {

TEST(GtkAskSettings, TheSwitchAndTheShortcutRowAreTheApplications) {
    JEV_REQUIRE_DISPLAY();
    StandardShortcutTurn shortcutTurn;
    ResidentWindow t;
    // A failed ASSERT inside the lambda returns from the lambda alone, so the status check after
    // the run is still reached.
    const int status = t.w.run([&] {
        t.resident();
        t.w.app->shell().showCompactWindow("settings", std::nullopt);
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("(document.getElementById('settingsStatus') || {dataset: {}}).dataset.state") == "ready"; },
                                  kNoProgressLimit));
        // Both calls must have come from the page before its switch and label are read, because
        // what they show is the application's answer.
        ASSERT_TRUE(t.waitForCalls("jevAskAnywhere", 1));
        ASSERT_TRUE(t.waitForCalls("jevAskAnywhereShortcut", 1));
        EXPECT_EQ(t.value("document.querySelector('input.ask-anywhere').checked"), false);
        EXPECT_EQ(t.value("document.getElementById('askShortcutLabel').textContent"), "\u2303\u2325Space");
        EXPECT_EQ(t.value("document.getElementById('askShortcutReset').hidden"), true);

        t.click("input.ask-anywhere");
        // An unset default is an empty optional, equal to neither true nor false, so this waits
        // for a stored true.
        EXPECT_TRUE(pumpMainUntil([&] { return t.w.app->defaults().boolValue("askAnywhereEnabled") == std::optional<bool>(true); }));

        t.click("#askShortcutRecord");
        EXPECT_TRUE(pumpMainUntil([&] { return t.value("document.getElementById('askShortcutRecord').textContent") == "Stop recording"; }));
        EXPECT_TRUE(t.w.platform->keyCapture->isCapturing());
        // scrollIntoView returns nothing; the trailing true gives the script a value to hand back.
        t.value("document.getElementById('settings-ask-anywhere').scrollIntoView({block: 'center'}); true");
        t.w.keepPicture("ask-anywhere-settings.png");
        // The same button stops the recording. No key was pressed meanwhile, so this checks that
        // the capture is released without a new shortcut.
        t.click("#askShortcutRecord");
        EXPECT_TRUE(pumpMainUntil([&] { return t.value("document.getElementById('askShortcutRecord').textContent") == "Record a new one"; }));
        EXPECT_FALSE(t.w.platform->keyCapture->isCapturing());
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
