// Endless page animations on a desktop with a window manager: moving at a capped frame rate while the window is in
// front and the operator is there; standing after a while without input, while another window is in front or the
// window is hidden, and (the slow ambient loops) while reduced motion is asked for; going on from where they stood.
// The text caret of a focused field likewise blinks only while the operator is there.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop_test.h"
#include "gtk_world.h"
#include "support/proc_stat.h"
#include "support/progress_wait.h"

// Xlib last: its macros (None, Status, ...) would clash with names in the headers above.
#include <gdk/gdkx.h>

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
        pumpMainUntil([&] { return result.has_value(); }, jev::test::kNoProgressLimit);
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

// The CPU time each web process of ours has used so far, in nanoseconds, by process id.
std::map<int, long long> webProcessesCpu() {
    std::map<int, long long> used;
    for (const Proc& p : descendants(getpid()))
        if (p.name.rfind("WebKitWebProces", 0) == 0) used[p.pid] = processCpuNanos(p.pid);
    return used;
}

// The CPU time the web processes used from one look to a later one; one that ended in between counts for nothing.
long long webCpuBetween(const std::map<int, long long>& before, const std::map<int, long long>& after) {
    long long used = 0;
    for (const auto& [pid, ns] : after)
        if (auto was = before.find(pid); was != before.end() && ns >= was->second) used += ns - was->second;
    return used;
}

// The text caret of a focused field (a text field; editable content) blinks while the operator is there; once the
// page rests (no input for a while) it stands, shown, the view draws nothing more and its web process does next to
// nothing; input, or the window coming back to the front, sets it blinking again. A field that does not say where its
// caret stands (an e-mail field) may keep it hidden while it stands, but rests and blinks again all the same.
TEST_F(MotionRest, TheCaretStopsBlinkingWhenNobodyIsThereAndBlinksAgainOnInput) {
    // A black caret on white, and nothing else dark in the window.
    constexpr const char* kLook = "border:0;outline:0;background:#fff;color:#fff;caret-color:#000;font:32px sans-serif;"
                                  "margin:24px;width:240px";
    struct Field {
        std::string html;
        bool standsShown;
    };
    const Field fields[] = {
        {std::string("<input id='field' autofocus style='") + kLook + "' value='typed'>", true},
        {std::string("<div id='field' contenteditable style='") + kLook + "'>typed</div><script>"
         "var f = document.getElementById('field'); f.focus(); getSelection().collapse(f.firstChild, 2);</script>", true},
        {std::string("<input id='field' type='email' autofocus style='") + kLook + "' value='typed@example.com'>", false},
    };
    GtkGuiConfig config;
    config.motionRestSeconds = 4;
    GtkWorld world(config);
    world.run([&] {
        for (const Field& field : fields) {
            SCOPED_TRACE(field.html);
            Page page(world, {480, 320});
            ASSERT_TRUE(page.loadHTML("<body style='margin:0;background:#fff'>" + field.html + "</body>", "file:///"));
            ASSERT_TRUE(pumpMainUntil([&] { return page.window->isKey(); }));
            ASSERT_TRUE(pumpMainUntil([&] { return page.eval("document.hasFocus() && document.activeElement.id").json == "\"field\""; }))
                << page.eval("[document.hasFocus(), document.activeElement.id]").json;

            GtkWindow* window = nullptr;
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next)
                if (const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
                    title && std::string(title) == "Jev test" && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    window = GTK_WINDOW(l->data);
            g_list_free(all);
            ASSERT_NE(window, nullptr);
            const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
            int draws = 0;
            const gulong counting = g_signal_connect(gtk_bin_get_child(GTK_BIN(window)), "draw",
                                                     G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                                                         ++*static_cast<int*>(n);
                                                         return FALSE;
                                                     }), &draws);

            // Whether the caret shows on the screen now: dark pixels in the window.
            auto caretShown = [&] {
                for (unsigned long p : desktop().pixels(xid))
                    if (((p >> 16) & 0xff) < 0x40 && ((p >> 8) & 0xff) < 0x40 && (p & 0xff) < 0x40) return true;
                return false;
            };
            // Waits until the caret has gone and come back (it blinks), looking 20 times a second; the operator stays
            // there meanwhile (a press of Shift each second).
            auto blinks = [&] {
                int turns = 0;
                bool last = caretShown();
                auto looked = std::chrono::steady_clock::now(), pressed = looked;
                return pumpMainUntil([&] {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - pressed >= 1s) {
                        desktop().pressKey("Shift_L");
                        pressed = now;
                    }
                    if (now - looked < 50ms) return false;
                    looked = now;
                    const bool shown = caretShown();
                    if (shown != last) ++turns;
                    last = shown;
                    return turns >= 2;
                }, 60s);
            };
            // The CPU time the web processes use at rest: the quietest of a few spans of 3 s in which the view drew
            // nothing (the first after a load may still hold WebKit's own clearing up); -1 when the view never stopped
            // drawing.
            constexpr long long kRestCpu = 30'000'000;  // ns in 3 s: 1% of a core
            auto restingCpu = [&]() -> long long {
                long long quietest = -1;
                for (int span = 0; span < 4 && (quietest < 0 || quietest >= kRestCpu); ++span) {
                    int seen = draws;
                    auto since = std::chrono::steady_clock::now();
                    auto cpu = webProcessesCpu();
                    const bool rested = pumpMainUntil([&] {
                        if (draws != seen) {
                            seen = draws;
                            since = std::chrono::steady_clock::now();
                            cpu = webProcessesCpu();
                        }
                        return std::chrono::steady_clock::now() - since >= 3s;
                    }, 60s);
                    if (!rested) return -1;
                    const long long used = webCpuBetween(cpu, webProcessesCpu());
                    quietest = quietest < 0 ? used : std::min(quietest, used);
                }
                return quietest;
            };

            // Where the caret is.
            const char* kWhere = "var f = document.getElementById('field'), s = getSelection(); f.value === undefined ?"
                                 " [f.textContent, s.anchorOffset, s.focusOffset] : [f.value, f.selectionStart, f.selectionEnd]";
            const std::string where = page.eval(kWhere).json;
            EXPECT_TRUE(blinks()) << "the caret does not blink with the operator there";
            struct Case {
                const char* comeBack;
                std::function<void()> act;
            };
            const Case cases[] = {
                {"a key press", [&] { desktop().pressKey("Shift_L"); }},
                {"the window back in front", [&] {
                     auto other = world.gui.windows->createSheetWindow(SheetWindowSpec{"In front", {300, 200}, true}, nullptr);
                     other->present();
                     EXPECT_TRUE(pumpMainUntil([&] { return !page.window->isKey(); }));
                     other->close();
                     page.window->present();
                 }},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.comeBack);
                // Nobody there: the caret stands, shown; nothing is drawn, and the web process does next to nothing
                // (a caret asking for frame after frame costs several times the limit).
                const long long cpu = restingCpu();
                ASSERT_GE(cpu, 0) << "the view keeps drawing (" << draws << " draws)";
                EXPECT_LT(cpu, kRestCpu) << "ns of CPU in 3 s at rest";
                if (field.standsShown) EXPECT_TRUE(caretShown()) << "the caret stands hidden";
                // The operator back: it blinks again.
                c.act();
                EXPECT_TRUE(blinks()) << "the caret does not blink again";
            }
            // The text and the caret are where they were.
            EXPECT_EQ(page.eval(kWhere).json, where);
            g_signal_handler_disconnect(gtk_bin_get_child(GTK_BIN(window)), counting);
        }
    });
}

// The operator's own caret settings come back as they were after the pages' rest; a caret that does not blink is
// left alone.
TEST_F(MotionRest, TheOperatorsCaretSettingsComeBackAfterTheRest) {
    GtkGuiConfig config;
    config.motionRestSeconds = 2;
    config.motionFramesPerSecond = 10;
    GtkWorld world(config);
    world.run([&] {
        GtkSettings* settings = gtk_settings_get_default();
        struct Row {
            bool blinks;
            int pace;
        };
        for (const Row row : {Row{true, 800}, Row{false, 800}}) {
            SCOPED_TRACE(row.blinks ? "blinking" : "not blinking");
            // As a settings file gives them.
            g_object_set(settings, "gtk-cursor-blink", row.blinks, "gtk-cursor-blink-time", row.pace, nullptr);
            std::vector<std::string> changes;
            const gulong watching = g_signal_connect(settings, "notify", G_CALLBACK(+[](GObject*, GParamSpec* p, gpointer out) {
                static_cast<std::vector<std::string>*>(out)->push_back(p->name);
            }), &changes);
            Page page(world, {480, 320});
            ASSERT_TRUE(page.loadHTML(std::string(kPage) + "<input autofocus>", "file:///"));
            ASSERT_TRUE(pumpMainUntil([&] { return page.window->isKey(); }));
            becomes(page, "drift:moving spin:moving", true);
            becomes(page, "drift:still spin:still");
            becomes(page, "drift:moving spin:moving", true);
            gboolean blinks = !row.blinks;
            int pace = 0;
            g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &pace, nullptr);
            EXPECT_EQ(blinks == TRUE, row.blinks);
            EXPECT_EQ(pace, row.pace);
            // The blinking was held meanwhile, unless the caret stood anyway.
            const bool held = std::count(changes.begin(), changes.end(), "gtk-cursor-blink-time") > 0;
            EXPECT_EQ(held, row.blinks);
            EXPECT_EQ(std::count(changes.begin(), changes.end(), "gtk-cursor-blink"), 0);
            g_signal_handler_disconnect(settings, watching);
        }
    });
}

}  // namespace
}  // namespace jev::test
