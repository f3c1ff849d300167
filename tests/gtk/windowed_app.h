#pragma once
// The product's application object over the gtk GUI (fake desktop services), with a support folder, operator
// home and defaults of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/jev_domo_app.h"
#include "app/paths.h"
#include "gtk_world.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "platform/web_view.h"
#include "shell/shell.h"
#include "support/temp_dir.h"
#include "wiring/wire_product.h"
#include "support/test_paths.h"
#include "support/progress_wait.h"

namespace jev::test {

// The application object over the gtk GUI, with a support folder, operator home and defaults of its own.
struct WindowedApp {
    TempDir dir{"gtkapp"};
    ScopedEnv support{"JEV_DOMO_SUPPORT_DIR", (dir / "support").string()};
    ScopedEnv home{"JEV_DOMO_HOME_DIR", (dir / "home").string()};
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    ScopedToolFolder tools;  // no tool program, whatever this computer has installed
    std::unique_ptr<Platform> platform;
    std::unique_ptr<Scheduler> scheduler = makeGlibScheduler();
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<JevDomoApp> app;
    Shell* shell = nullptr;

    // `overrides` replace the product's own services (for example set-up with what its detection found).
    explicit WindowedApp(Overrides overrides = {}) {
        std::filesystem::create_directories(dir / "home");
        GtkWorld world;
        platform = std::make_unique<Platform>(std::move(world.gui), makeFakeServices());
        defaults = std::make_unique<Defaults>(dir / "config" / "defaults.json");
        app = std::make_unique<JevDomoApp>(*platform, *scheduler, *defaults);
        wireProduct(*app, std::move(overrides));
        shell = &dynamic_cast<Shell&>(app->shell());
    }
    ~WindowedApp() {
        pumpMainPending();
        app.reset();
    }

    int run(const std::function<void()>& body) {
        return platform->host->run([&] {
            body();
            platform->host->quit(0);
        });
    }

    ScriptResult eval(const std::string& script) {
        std::optional<ScriptResult> result;
        shell->webView()->evaluate(script, [&](const ScriptResult& r) { result = r; });
        pumpMainUntil([&] { return result.has_value(); });
        return result.value_or(ScriptResult::failure("no answer in time"));
    }

    // The value of a page expression as text ("" for null, undefined or no answer).
    std::string text(const std::string& expression) {
        const ScriptResult r = eval("(function () { var v = " + expression + "; return v == null ? '' : String(v); })()");
        if (!r.ok) return "";
        const auto value = nlohmann::json::parse(r.json, nullptr, false);
        return value.is_string() ? value.get<std::string>() : "";
    }
    // Waits until the set-up card's heading reads `title`.
    bool waitForHeading(const std::string& title) {
        return pumpMainUntil([&] { return shell->webView() && text("(document.querySelector('#card h1') || {}).textContent") == title; },
                             jev::test::kNoProgressLimit);
    }

    // Keeps a picture of the main web view in the test output for the reader of the run, once the card's
    // entrance has settled.
    void keepPicture(const std::string& name) {
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(600));
        const std::filesystem::path png = testOutputDir() / name;
        std::filesystem::remove(png);
        std::optional<bool> written;
        gtkSnapshotPNG(*shell->webView(), png, [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }));
        EXPECT_TRUE(*written);
        EXPECT_GT(std::filesystem::file_size(png), 4000u) << "a blank window compresses to far less";
    }
};

}  // namespace jev::test
