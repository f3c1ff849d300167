// Endless page animations on a desktop with a window manager: running while the window is in front and the
// operator is there; the slow ambient loops resting after a while without input, and while reduced motion is asked
// for; every loop paused while another window is in front or the window is hidden.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "desktop_test.h"
#include "gtk_world.h"

namespace jev::test {
namespace {

using namespace std::chrono_literals;

// A slow drift (an ambient loop) and a quick spinner (a sign of work).
constexpr const char* kPage =
    "<style>@keyframes drift { to { transform: translateX(20px); } } @keyframes spin { to { transform: rotate(360deg); } }"
    "#d { animation: drift 6s ease-in-out infinite alternate; } #s { width: 20px; height: 20px; background: #c60;"
    " animation: spin 1s linear infinite; }</style><div id='d'>drift</div><div id='s'></div>";

class MotionRest : public DesktopTest {
protected:
    // What the page's animations do now, e.g. "drift:running spin:running".
    std::string states(Page& page) {
        const auto r = page.eval(
            "document.getAnimations().map(function (a) { return a.animationName + ':' + a.playState; }).sort().join(' ')");
        return r.json.size() >= 2 ? r.json.substr(1, r.json.size() - 2) : r.json;
    }
    bool becomes(Page& page, const std::string& wanted, std::chrono::milliseconds limit = 10s) {
        return pumpMainUntil([&] { return states(page) == wanted; }, limit);
    }
};

TEST_F(MotionRest, LoopsRestWhenNobodyWatches) {
    GtkGuiConfig config;
    config.motionRestSeconds = 1.5;
    GtkWorld world(config);
    world.run([&] {
        Page page(world, {480, 320});
        ASSERT_TRUE(page.loadHTML(kPage, "file:///"));
        ASSERT_TRUE(pumpMainUntil([&] { return page.window->isKey(); }));
        desktop().pressKey("Shift_L");
        EXPECT_TRUE(becomes(page, "drift:running spin:running")) << states(page);

        // Nothing happens for longer than the rest delay: the drift rests, the spinner goes on showing work.
        EXPECT_TRUE(becomes(page, "drift:paused spin:running")) << states(page);
        // A loop the page starts meanwhile rests too.
        page.eval("var e = document.createElement('div'); e.id = 'late'; e.style.animation = 'drift 8s infinite';"
                  "document.body.appendChild(e); 1");
        EXPECT_TRUE(becomes(page, "drift:paused drift:paused spin:running")) << states(page);
        page.eval("document.getElementById('late').remove(); 1");
        // The operator's key brings them back, from where they stopped.
        desktop().pressKey("Shift_L");
        EXPECT_TRUE(becomes(page, "drift:running spin:running", 2s)) << states(page);

        // Another window in front: nothing moves.
        auto other = world.gui.windows->createSheetWindow(SheetWindowSpec{"In front", {300, 200}, true}, nullptr);
        other->present();
        EXPECT_TRUE(pumpMainUntil([&] { return !page.window->isKey(); }));
        EXPECT_TRUE(becomes(page, "drift:paused spin:paused")) << states(page);
        // Back in front: moving again.
        other->close();
        page.window->present();
        EXPECT_TRUE(becomes(page, "drift:running spin:running")) << states(page);

        // Hidden: nothing moves.
        page.window->hide();
        EXPECT_TRUE(becomes(page, "drift:paused spin:paused")) << states(page);
        page.window->present();
        EXPECT_TRUE(becomes(page, "drift:running spin:running")) << states(page);

        // Reduced motion (the desktop's animations switched off): the drift rests at once, with the operator there.
        GtkSettings* settings = gtk_settings_get_default();
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
        EXPECT_TRUE(pumpMainUntil([&] { return page.eval("matchMedia('(prefers-reduced-motion: reduce)').matches").json == "true"; }));
        desktop().pressKey("Shift_L");
        EXPECT_TRUE(becomes(page, "drift:paused spin:running", 2s)) << states(page);
        g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
        desktop().pressKey("Shift_L");
        EXPECT_TRUE(becomes(page, "drift:running spin:running")) << states(page);
    });
}

}  // namespace
}  // namespace jev::test
