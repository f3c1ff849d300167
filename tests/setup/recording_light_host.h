/*
 * Lets tests run first light without a desktop and read afterwards what it asked for. Actions add
 * a line to one list and page answers to another, so order is kept within each list but not
 * between them. Questions about the main window get a fixed no, and callbacks that wait for a
 * window or for the page are dropped.
 */
#pragma once
// First light's surroundings written down instead of acted on: nothing comes forward and there is no window; the
// runtime, the restore, the clock and the sound are the application's; the page's answers are kept as
// "<function> <arguments as JSON>".
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "setup/road/first_light_host.h"

namespace jev::test {

class RecordingLightHost final : public FirstLightHost {
public:
    // Keeps a reference, so the application must outlive this host.
    explicit RecordingLightHost(JevDomoApp& app) : app_(app) {}
    std::vector<std::string> calls;
    std::vector<std::string> answers;
    Scheduler& scheduler() override { return app_.scheduler(); }
    PageAnswer& page() override { return page_; }
    RuntimeApi& runtime() override { return app_.runtime(); }
    RestoreApi& restore() override { return app_.restore(); }
    // Reports failure at once, before returning, so a caller must be ready for its callback to run
    // inside the call.
    void ensureResidentSession(bool, std::function<void(bool)> report) override { report(false); }
    void rebuildMenu() override { calls.push_back("menu"); }
    void sendWelcomeEmail() override { calls.push_back("welcome e-mail"); }
    bool mainWindowExists() override { return false; }
    bool mainWindowOnScreen() override { return false; }
    void whenMainWindowOnScreen(std::function<void()>) override {}
    void ensureStatusItem() override { calls.push_back("status item"); }
    // With an entry the line reads "compact memories install"; without one it ends after the view,
    // with no trailing space.
    void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) override {
        calls.push_back("compact " + view + (entry ? " " + *entry : ""));
    }
    // Nothing is animated, so the continuation runs inside this call, after the line is kept.
    void stepSetupFilmAside(std::function<void()> then) override {
        calls.push_back("film aside");
        then();
    }
    void bringForward() override { calls.push_back("forward"); }
    void loadSelectionPage(const std::string& message) override { calls.push_back("sources page: " + message); }
    void verifyRecordedSurfaces() override { calls.push_back("verify tools"); }
    std::optional<std::filesystem::path> deployDir() override { return app_.supportFiles().deployDir(); }
    bool localOnly() override { return true; }
    // Fixed, so tests can write snapshots that match this version or differ from it.
    std::string bundledAppVersion() override { return "1.0.0"; }
    Sound& sound() override { return *app_.platform().sound; }

private:
    struct Page final : PageAnswer {
        explicit Page(std::vector<std::string>& answers) : answers_(answers) {}
        // The arguments are always written as an array, even when there is one or none: a function
        // f called with 1 is kept as "f [1]".
        void answerWith(std::string_view function, const std::vector<Json>& arguments) override {
            answers_.push_back(std::string(function) + " " + Json(arguments).dump());
        }
        void offer(std::string_view, const std::vector<Json>&, std::function<void(bool)>) override {}
        void ask(std::string_view, const std::vector<Json>&, std::function<void(bool)>) override {}
        std::vector<std::string>& answers_;
    };
    JevDomoApp& app_;
    // Writes into the host's public list, which is declared earlier and so already exists here.
    Page page_{answers};
};

}  // namespace jev::test
