#include "runtime_ui_pictures.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "app/features/shell_api.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "support/page_errors.h"
#include "support/progress_wait.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev::test {

namespace {

// The compact window's views, as the tray rows and the application's links name them. The dreaming screen comes
// first: a page of its own, so that the next view loads the UI afresh, with the error catcher in it.
const std::vector<std::string> kCompactViews = {"dreaming", "memories", "chat", "timeline", "playbooks", "settings",
                                                "health", "backups", "help", "feedback", "privacy",
                                                "where-jev-lives", "sources"};
// The full UI's views reached from its navigation once the settings location has opened it.
const std::vector<std::string> kFullViews = {"memories", "chat", "timeline", "playbooks", "where-jev-lives", "sources",
                                             "health", "backups"};

void keepPicture(WalkApp& w, const fs::path& png) {
    // The page has drawn at least one frame since it settled.
    w.page.read("(window.__jevDrawn = false, requestAnimationFrame(function () { requestAnimationFrame(function () { "
                "window.__jevDrawn = true; }); }), true)");
    w.page.waitFor("window.__jevDrawn === true", 10s);
    // Entrances (a fade, a rise) have ended; endless animations do not count.
    w.page.waitFor("document.getAnimations().filter(function (a) { return a.playState === 'running' && "
                   "isFinite(a.effect.getComputedTiming().endTime); }).length === 0",
                   5s);
    std::error_code ec;
    fs::remove(png, ec);
    std::optional<bool> written;
    gtkSnapshotPNG(*w.shell->webView(), png, [&](bool ok) { written = ok; });
    pumpMainUntil([&] { return written.has_value(); }, 10s);
}

}  // namespace

std::vector<ViewLook> pictureRuntimeViews(WalkApp& w) {
    const fs::path folder = walkOutputDir("runtime-ui");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".png") fs::remove(entry.path(), ec);
    w.shell->webView()->addUserScript(UserScript{"errors", kPageErrorCatcher, true, true});

    std::vector<ViewLook> looks;
    auto look = [&](const std::string& picture, const std::string& view) {
        ViewLook l{picture, view, false, {}};
        l.settled = w.page.waitFor("document.readyState === 'complete' && (" + viewSettled(view) + ")", jev::test::kNoProgressLimit);
        const Json errors = Json::parse(w.page.text(kPageErrors), nullptr, false);
        if (errors.is_array())
            for (const auto& e : errors) l.errors.push_back(e.is_string() ? e.get<std::string>() : e.dump());
        else
            l.errors.push_back("the page answered no errors record");
        keepPicture(w, folder / (picture + ".png"));
        looks.push_back(std::move(l));
    };

    for (const Size size : {Size{1280, 800}, Size{1024, 780}}) {
        const std::string sizeName = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
        w.shell->window()->setContentSize(size);
        w.page.waitFor("window.innerWidth === " + std::to_string(int(size.width)), jev::test::kNoProgressLimit);
        for (const std::string& view : kCompactViews) {
            w.app->shell().showCompactWindow(view, std::nullopt);
            look(sizeName + "-compact-" + view, view);
        }
        // The full UI as the application opens it, at the settings' models item, then each view from its navigation.
        w.app->shell().openWebSettings("models");
        w.page.waitFor("location.search.indexOf('compact') < 0 && document.body && document.body.dataset.mode === 'full'", jev::test::kNoProgressLimit);
        look(sizeName + "-full-settings-models", "settings");
        for (const std::string& view : kFullViews) {
            w.page.click("a[data-nav=\"" + view + "\"]");
            look(sizeName + "-full-" + view, view);
        }
    }
    return looks;
}

}  // namespace jev::test
