// Every view of the runtime's web UI in a real WebKitGTK view against the real runtime: each one's own script runs
// without an error, tells the application which view shows, and is pictured at the full window's size and at the
// compact window's, into <build>/test-output/runtime-ui-bare/ for the reader of the run (the set-up walk pictures
// the same views in the program's own window, into runtime-ui/).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gtk_world.h"
#include "platform/gtk/gtk_gui.h"
#include "support/page_errors.h"
#include "support/runtime_server.h"
#include "support/progress_wait.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

// What the application answers the tools and sources views, as it would on a computer with a few tools.
constexpr const char* kApplicationAnswers = R"JS(
if (window.jevSurfaces) window.jevSurfaces([
  {surface: 'claude-code', available: true, on: true, drift: false}, {surface: 'codex', available: true, on: true, drift: true},
  {surface: 'cursor', available: true, on: false, drift: false}, {surface: 'gemini', available: true, on: false, drift: false},
  {surface: 'vscode', available: false, on: false, drift: false}, {surface: 'qwen', available: false, on: false, drift: false},
  {surface: 'claude-desktop', available: true, on: false, drift: false, reach: 'absent', reachMessage: '', fixable: false}]);
if (window.jevClaudeNote) window.jevClaudeNote(true);
if (window.jevSurfaceChanges) window.jevSurfaceChanges({jev: 'Jev', groups: [
  {surface: 'cursor', title: 'Cursor', rows: [{path: '~/.cursor/hooks.json', what: 'Hooks that wake Jev when a session starts'},
                                              {path: '~/.cursor/mcp.json', what: "Jev's connection"}]}]});
if (window.jevSourcesAvailable) window.jevSourcesAvailable([
  {surface: 'codex', available: 5, installed: true, capturing: true, hookCapable: true, reading: 'reading'},
  {surface: 'claude-code', available: 12, installed: true, capturing: true, hookCapable: true, reading: 'catching'},
  {surface: 'cursor', available: 0, installed: true, capturing: false, hookCapable: true, reading: 'off'},
  {surface: 'obsidian', available: 40, installed: true, vaults: [{name: 'Notes', path: '/home/you/Notes', notes: 40}]}]);
if (window.jevCalendarAccess) window.jevCalendarAccess({status: 'not-asked', jev_opted_in: false});
true
)JS";

fs::path pictures() {
    const fs::path dir = testOutputDir().parent_path() / "runtime-ui-bare";
    fs::create_directories(dir);
    return dir;
}

struct Look {
    std::string name;  // of the picture
    std::string path;  // after the port
    std::string view;  // that body.dataset.view reads once shown
    bool compact;
};

// The views the application opens: each one in the compact window (and one that is not there), the full UI at a
// few, and the dreaming screen.
std::vector<Look> everyLook() {
    std::vector<Look> looks;
    for (const std::string view : {"memories", "chat", "timeline", "playbooks", "settings", "health", "backups", "help",
                                   "feedback", "privacy", "where-jev-lives", "surfaces", "sources", "no-such-view"})
        looks.push_back({"compact-" + view, "/ui/?compact=" + view + "&chrome=jev&telegram=1", view, true});
    looks.push_back({"full-memories", "/ui/", "memories", false});
    looks.push_back({"full-settings-models", "/ui/#settings/models", "settings", false});
    for (const std::string view : {"timeline", "where-jev-lives", "sources", "health"})
        looks.push_back({"full-" + view, "/ui/#" + view, view, false});
    looks.push_back({"dreaming", "/ui/static/dreaming.html?v=1", "dreaming", true});
    return looks;
}

TEST(GtkRuntimeUi, EveryViewRunsWithoutErrorsAndIsPictured) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    const std::string cookie = server.login();
    // Something to show: memories, an import of Codex's conversations, Cursor connected.
    const Json memories = Json::array({{{"title", "Build cache"}, {"content", "The cache lives in ~/.cache/jev and is cleared on upgrade."}},
                                       {{"title", "Garden plan"}, {"content", "Tomatoes along the south fence this year."}}});
    ASSERT_EQ(server.request("POST", "/__test__/state", Json{{"memories", memories}}.dump(), server.testHeaders()).status, 200);
    const HeaderList json = {{"Cookie", cookie}, {"Content-Type", "application/json"}};
    for (const std::string id : {"a", "b"})
        ASSERT_EQ(server.request("POST", "/chat/sessions/import",
                                 Json{{"surface", "codex"}, {"external_id", id}, {"transcript_path", "/t/" + id},
                                      {"transcript", "{}\n"}, {"title", id}, {"scope", "all"}}.dump(), json).status, 200);
    ASSERT_EQ(server.request("POST", "/agents/cursor/provision", Json{{"surface", "cursor"}, {"scope", "all"}}.dump(), json).status, 200);

    const std::vector<Look> looks = everyLook();
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.apiPort());

    GtkWorld world;
    bool signedIn = false;
    const int status = world.run([&] {
        for (const Size size : {Size{1280, 800}, Size{1024, 780}}) {
            const std::string sizeName = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
            Page page(world, size);
            std::vector<Json> posted;
            page.view->addScriptMessageHandler("jev", [&](const ScriptMessage& m) {
                if (m.isMainFrame) posted.push_back(Json::parse(m.bodyJson, nullptr, false));
            });
            page.view->addUserScript(UserScript{"errors", kPageErrorCatcher, true, true});
            // A path that differs from the shown one only after "#" may be taken as a move within the same document,
            // which finishes no load: the document then standing at the address, complete, counts as loaded too.
            auto load = [&](const std::string& path) {
                const std::size_t before = page.finished.size();
                page.view->loadURL(origin + path);
                const std::string arrived = "location.href === " + Json(origin + path).dump() + " && document.readyState === 'complete'";
                return pumpMainUntil([&] { return page.finished.size() > before || !page.failed.empty() || page.eval(arrived).json == "true"; },
                                     jev::test::kNoProgressLimit);
            };
            auto picture = [&](const std::string& name) {
                std::optional<bool> written;
                const fs::path png = pictures() / (sizeName + "-" + name + ".png");
                gtkSnapshotPNG(*page.view, png, [&](bool ok) { written = ok; });
                ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }));
                EXPECT_TRUE(*written) << png;
            };
            auto errors = [&] { return page.eval(kPageErrors).json; };

            // Before the cookie (which the views share from then on): the page's own sign-in.
            if (!signedIn) {
                ASSERT_TRUE(load("/ui/?compact=memories&chrome=jev"));
                ASSERT_TRUE(pumpMainUntil([&] { return page.eval("document.body.dataset.signedIn").json == "\"false\""; }));
                EXPECT_EQ(errors(), "\"[]\"") << "sign-in";
                picture("signin");
            }
            signedIn = true;

            std::optional<bool> added;
            page.view->addCookie("jev_session", cookie.substr(cookie.find('=') + 1), "127.0.0.1", "/", true,
                                 [&](bool ok) { added = ok; });
            ASSERT_TRUE(pumpMainUntil([&] { return added.has_value(); }));
            for (const Look& look : looks) {
                posted.clear();
                ASSERT_TRUE(load(look.path)) << look.path << (page.failed.empty() ? "" : " " + page.failed.back());
                EXPECT_TRUE(pumpMainUntil([&] { return page.eval("document.body.dataset.view === '" + look.view + "'").json == "true"; }))
                    << look.path << " did not show its view";
                page.eval(kApplicationAnswers);
                EXPECT_TRUE(pumpMainUntil([&] { return page.eval(viewSettled(look.view)).json == "true"; }, jev::test::kNoProgressLimit))
                    << look.path << " did not settle";
                EXPECT_EQ(errors(), "\"[]\"") << look.path;
                // The application hears which view shows; the compact window's page alone offers its switch and
                // a strip to drag the window by.
                bool told = false, strip = false;
                auto heard = [&] {
                    for (const Json& m : posted) {
                        if (m.value("action", "") == "lanternView" && m.value("view", "") == look.view) told = true;
                        if (m.value("action", "") == "lanternDragRegions" && m["strip"].is_array() && m["strip"][2] > 0) strip = true;
                    }
                    return told && (strip || !look.compact);
                };
                pumpMainUntil(heard, std::chrono::seconds(10));
                EXPECT_TRUE(told) << look.path;
                EXPECT_EQ(strip, look.compact) << look.path;
                if (look.view != "dreaming")
                    EXPECT_EQ(page.eval("typeof window.jevLanternSwitch").json, look.compact ? "\"function\"" : "\"undefined\"")
                        << look.path;
                picture(look.name);
            }
        }
    });
    EXPECT_EQ(status, 0);
}

// What a page shows that names the assistant: its title, whether the title and (`whole`) the page's visible text
// name Atlas, and each place where "Jev" stands as a word other than in the product's name, Jev Domo, or where the
// name's place ("%n") was left unfilled.
std::string namingOf(bool whole) {
    return std::string(R"JS((function () {
  var text = document.body.innerText, title = document.title;
  var bare = (title + '\n' + text).replace(/Jev Domo/g, '').match(/.{0,30}(\bJev\b|%n).{0,30}/g) || [];
  return JSON.stringify({title: title, named: /\bAtlas\b/.test(title) && ()JS") +
           (whole ? "/\\bAtlas\\b/.test(text)" : "true") + R"JS(), bare: bare});
})())JS";
}

// Renamed, the assistant is called by its new name in every view and in the window's title, also in the texts the
// views draw before the runtime has told them the name; "Jev" stays only in the product's name.
TEST(GtkRuntimeUi, EveryViewNamesTheAssistantByTheNameItWasGiven) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    const std::string cookie = server.login();
    const HeaderList json = {{"Cookie", cookie}, {"Content-Type", "application/json"}};
    ASSERT_EQ(server.request("PATCH", "/jev-config", Json{{"display_name", "Atlas"}}.dump(), json).status, 200);
    const Json memories = Json::array({{{"title", "Build cache"}, {"content", "The cache lives in ~/.cache/jev."}}});
    ASSERT_EQ(server.request("POST", "/__test__/state", Json{{"memories", memories}}.dump(), server.testHeaders()).status, 200);
    // The application's own answers name the assistant as the application knows it.
    std::string answers = kApplicationAnswers;
    for (std::size_t at = 0; (at = answers.find("Jev", at)) != std::string::npos;) answers.replace(at, 3, "Atlas");
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.apiPort());

    GtkWorld world;
    const int status = world.run([&] {
        Page page(world, {1280, 800});
        page.view->addUserScript(UserScript{"errors", kPageErrorCatcher, true, true});
        // A path that differs from the shown one only after "#" may be taken as a move within the same document,
        // which finishes no load: the document then standing at the address, complete, counts as loaded too.
        auto load = [&](const std::string& path) {
            const std::size_t before = page.finished.size();
            page.view->loadURL(origin + path);
            const std::string arrived = "location.href === " + Json(origin + path).dump() + " && document.readyState === 'complete'";
            return pumpMainUntil([&] { return page.finished.size() > before || !page.failed.empty() || page.eval(arrived).json == "true"; },
                                 jev::test::kNoProgressLimit);
        };
        auto expectNamed = [&](const std::string& path, bool whole, bool atlas) {
            const Json shown = Json::parse(page.eval(namingOf(whole)).json, nullptr, false);
            Json said = shown.is_string() ? Json::parse(shown.get<std::string>(), nullptr, false) : shown;
            EXPECT_EQ(said["named"], atlas) << path << ": " << said.dump();
            EXPECT_EQ(said["bare"], Json::array()) << path << ": " << said.dump();
        };

        // Signed out, the runtime tells the page no name: it names the assistant as the application's address
        // does, else the product.
        for (const auto& [path, atlas] : std::vector<std::pair<std::string, bool>>{
                 {"/ui/?compact=memories&chrome=jev&jev=Atlas", true}, {"/ui/?compact=memories&chrome=jev", false}}) {
            ASSERT_TRUE(load(path)) << path;
            ASSERT_TRUE(pumpMainUntil([&] { return page.eval("document.body.dataset.signedIn").json == "\"false\""; })) << path;
            expectNamed(path, true, atlas);
        }

        std::optional<bool> added;
        page.view->addCookie("jev_session", cookie.substr(cookie.find('=') + 1), "127.0.0.1", "/", true,
                             [&](bool ok) { added = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return added.has_value(); }));
        for (const Look& look : everyLook()) {
            ASSERT_TRUE(load(look.path)) << look.path;
            EXPECT_TRUE(pumpMainUntil([&] { return page.eval("document.body.dataset.view === '" + look.view + "'").json == "true"; }))
                << look.path << " did not show its view";
            page.eval(answers);
            EXPECT_TRUE(pumpMainUntil([&] { return page.eval(viewSettled(look.view)).json == "true"; }, jev::test::kNoProgressLimit))
                << look.path << " did not settle";
            // Every named text is drawn again at once when the name arrives, the window's title among them.
            pumpMainUntil([&] { return page.eval("/\\bAtlas\\b/.test(document.title)").json == "true"; }, std::chrono::seconds(10));
            expectNamed(look.path, !look.compact || look.view == "dreaming", true);
            EXPECT_EQ(page.eval(kPageErrors).json, "\"[]\"") << look.path;
        }
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
