// Endless page animations on a desktop with a window manager: moving at a capped frame rate while the window is in
// front and the operator is there; standing after a while without input, while another window is in front or the
// window is hidden, and (the slow ambient loops) while reduced motion is asked for; going on from where they stood.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "desktop_test.h"
#include "gtk_world.h"

namespace jev::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A slow drift (an ambient loop) and a quick spinner (a sign of work).
constexpr const char* kPage =
    "<style>@keyframes drift { to { transform: translateX(20px); } } @keyframes spin { to { transform: rotate(360deg); } }"
    "#d { animation: drift 6s ease-in-out infinite alternate; } #s { width: 20px; height: 20px; background: #c60;"
    " animation: spin 1s linear infinite; }</style><div id='d'>drift</div><div id='s'></div>";

// Watches the page's animations for one second of the page's own time, sampling every 20 ms with timers of the page
// (which run after any frame of the animations that was due before them): per animation name, how many different
// times it showed, and the last one; the page's clock at the end, and how long the watch took by it.
constexpr const char* kWatch = R"JS(
  function times() {
    var out = {};
    document.getAnimations().forEach(function (a) {
      var n = a.animationName + (out[a.animationName] ? '+' : '');
      out[n] = Number(a.currentTime);
    });
    return out;
  }
  var seen = {}, last = {}, start = performance.now();
  return await new Promise(function (done) {
    (function sample() {
      var now = times();
      Object.keys(now).forEach(function (n) {
        seen[n] = seen[n] || {};
        seen[n][now[n]] = true;
        last[n] = now[n];
      });
      if (performance.now() - start < 1000) return setTimeout(sample, 20);
      var shown = {};
      Object.keys(seen).forEach(function (n) { shown[n] = Object.keys(seen[n]).length; });
      done({shown: shown, last: last, clock: performance.now(), span: performance.now() - start});
    })();
  });
)JS";

class MotionRest : public DesktopTest {
protected:
    // One second of the page's animations.
    Json watch(Page& page) {
        std::optional<ScriptResult> result;
        page.view->callAsync(kWatch, [&](const ScriptResult& r) { result = r; });
        pumpMainUntil([&] { return result.has_value(); }, 60s);
        if (!result || !result->ok) return Json::object();
        return Json::parse(result->json, nullptr, false);
    }
    // What the page's animations do, e.g. "drift:moving spin:still".
    static std::string states(const Json& watched) {
        std::string out;
        if (!watched.contains("shown")) return "no answer";
        for (const auto& [name, shown] : watched["shown"].items())
            out += (out.empty() ? "" : " ") + name + (shown.get<int>() > 1 ? ":moving" : ":still");
        return out;
    }
    // Watches until the animations do what is wanted; answers the last watch. With `nudge`, the operator presses a
    // key before each watch (a loaded machine may start a watch only after the rest delay).
    Json becomes(Page& page, const std::string& wanted, bool nudge = false, std::chrono::seconds limit = 60s) {
        Json watched;
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            if (nudge) desktop().pressKey("Shift_L");
            watched = watch(page);
            if (states(watched) == wanted) break;
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_EQ(states(watched), wanted);
        return watched;
    }
};

TEST_F(MotionRest, LoopsMoveSlowlyWhileWatchedAndStandWhenNobodyWatches) {
    GtkGuiConfig config;
    config.motionRestSeconds = 4;
    config.motionFramesPerSecond = 10;
    GtkWorld world(config);
    world.run([&] {
        Page page(world, {480, 320});
        ASSERT_TRUE(page.loadHTML(kPage, "file:///"));
        ASSERT_TRUE(pumpMainUntil([&] { return page.window->isKey(); }));
        const Json watched = becomes(page, "drift:moving spin:moving", true);
        // Frames at the capped rate: the spinner at most 10 a second, the drift at half of that (and a few more: the
        // time shown when the watch began, a frame at either end, one drawn a little early).
        const double seconds = watched["span"].get<double>() / 1000;
        EXPECT_LE(watched["shown"]["spin"].get<int>(), static_cast<int>(seconds * 10) + 3) << watched.dump();
        EXPECT_LE(watched["shown"]["drift"].get<int>(), static_cast<int>(seconds * 5) + 3) << watched.dump();

        // Nothing happens for longer than the rest delay: nothing moves.
        const Json stood = becomes(page, "drift:still spin:still");
        // A loop the page starts meanwhile stands too.
        page.eval("var e = document.createElement('div'); e.id = 'late'; e.style.animation = 'drift 8s infinite';"
                  "document.body.appendChild(e); 1");
        becomes(page, "drift:still drift+:still spin:still");
        page.eval("document.getElementById('late').remove(); 1");
        // The operator's key brings them back, from where they stood: they went on by no more than the time
        // since the end of the watch that saw them standing.
        const Json back = becomes(page, "drift:moving spin:moving", true);
        const double since = back["clock"].get<double>() - stood["clock"].get<double>();
        for (const char* name : {"drift", "spin"})
            EXPECT_LE(back["last"][name].get<double>() - stood["last"][name].get<double>(), since)
                << name << ": " << stood.dump() << " then " << back.dump();

        // Another window in front: nothing moves.
        auto other = world.gui.windows->createSheetWindow(SheetWindowSpec{"In front", {300, 200}, true}, nullptr);
        other->present();
        EXPECT_TRUE(pumpMainUntil([&] { return !page.window->isKey(); }));
        becomes(page, "drift:still spin:still");
        // Back in front: moving again.
        other->close();
        page.window->present();
        becomes(page, "drift:moving spin:moving");

        // Hidden: nothing moves.
        page.window->hide();
        becomes(page, "drift:still spin:still");
        page.window->present();
        becomes(page, "drift:moving spin:moving");

        // Reduced motion (the desktop's animations switched off): the drift stands at once, with the operator there.
        GtkSettings* settings = gtk_settings_get_default();
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
        EXPECT_TRUE(pumpMainUntil([&] { return page.eval("matchMedia('(prefers-reduced-motion: reduce)').matches").json == "true"; }));
        becomes(page, "drift:still spin:moving", true);
        g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
        becomes(page, "drift:moving spin:moving", true);
    });
}

}  // namespace
}  // namespace jev::test
