/*
 * Connects the ask panel's service to the running application. One object plays two parts, AskHost
 * for the panel and AskSwitchHost for the desktop side, and answers mostly by forwarding to the
 * platform, the session, the API client, the terms gate or the shell. makeWiredAsk builds it and
 * gives the service both ownership of the object and a reference to its second interface. Opened
 * links and held citations go through a separate Shell pointer that may be null, while the other
 * shell calls go through the application object.
 */
#include "wiring/app_ask_host.h"

#include "app/api_client.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/paths.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "ask/ask_anywhere.h"
#include "ask/ask_host.h"
#include "ask/ask_switch_host.h"
#include "platform/platform.h"
#include "shell/citations.h"
#include "shell/shell.h"

namespace jev {
namespace {

// There are two ways to the shell here: app_.shell() is used without a test, while shell_ is the
// concrete Shell and has to be tested at each use.
class AppAskHost final : public AskHost, public AskSwitchHost {
public:
    AppAskHost(JevDomoApp& app, Shell* shell) : app_(app), shell_(shell) {}

    // The platform's parts are dereferenced unchecked, here and in the methods below, so the
    // platform must have them in place before the panel's service calls in.
    std::unique_ptr<AskPanelWindow> createAskPanel() override { return app_.platform().windows->createAskPanel(); }
    Screens& screens() override { return *app_.platform().screens; }
    Clipboard& clipboard() override { return *app_.platform().clipboard; }
    // A tray item on Linux (StatusNotifierItem) never says where it is on the screen.
    std::optional<Rect> statusItemFrame() override { return std::nullopt; }

    std::string displayName() override { return app_.displayName(); }
    std::filesystem::path resourcesDir() override { return jev::resourcesDir(); }
    std::string bundledText(const std::string& name, const std::string& ext) override {
        // Absent text becomes an empty string, so the caller cannot tell a missing resource from
        // an empty one.
        return app_.shell().bundledText(name, ext).value_or("");
    }
    std::filesystem::path applicationSupportURL() override { return app_.supportFiles().applicationSupportURL(); }

    void ensureFreshResidentSession(std::function<void()> then) override {
        app_.session().ensureFreshResidentSession(std::move(then));
    }
    void sendWithSession(const std::string& path, HttpRequest request,
                         std::function<void(HttpResponse)> completion) override {
        app_.api().sendWithSession(path, std::move(request), std::move(completion));
    }

    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        // The nullopt and the false are fixed here because AskHost has no parameters for them; a
        // panel request that needs other values needs a wider interface first.
        app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }

    // ---- AskSwitchHost ----
    HotKey& hotKey() override { return *app_.platform().hotKey; }
    KeyCapture& keyCapture() override { return *app_.platform().keyCapture; }
    SelectionActions& selectionActions() override { return *app_.platform().selectionActions; }
    FinderLink& finderLink() override { return *app_.platform().finderLink; }
    Alerts& alerts() override { return *app_.platform().alerts; }
    std::string frontmostAppName() override { return app_.platform().workspace->frontmostAppName(); }
    std::string bundleIdentifier() override { return jev::bundleIdentifier(); }
    void onSelectionAction(std::function<void(const std::string&)> handler) override {
        app_.platform().host->onAction(std::move(handler));
    }
    void evaluateInMainPage(const std::string& script) override { app_.shell().evaluateInPage(script); }
    void rebuildMenu() override { app_.shell().rebuildMenu(); }

    void openURLs(const std::vector<std::string>& urls) override {
        if (shell_) shell_->openSystemURLs(urls);
    }
    std::optional<std::string> citationRoute(const std::string& url) override { return LanternCite::route(url); }
    bool heldForTerms() override { return app_.terms().heldForTerms(); }
    void showTermsGate() override { app_.terms().showTermsGate(); }
    void holdLanternCite(const std::string& route) override {
        // Only stores the route and shows nothing. There is one slot, so a second citation
        // replaces one still waiting; without a shell the route is dropped.
        if (shell_) shell_->compact().pendingLanternCite() = route;
    }
    bool routeToWindowOwner(const std::string& view) override { return app_.shell().routeToWindowOwner(view); }
    void showCompactWindow(const std::string& view) override { app_.shell().showCompactWindow(view, std::nullopt); }

private:
    // Neither the application nor the shell is owned, so both must outlive the service that owns
    // this host.
    JevDomoApp& app_;
    Shell* shell_;
};

}  // namespace

std::unique_ptr<AskApi> makeWiredAsk(JevDomoApp& app, Shell* shell, AskLimits limits) {
    auto host = std::make_unique<AppAskHost>(app, shell);
    // Must be taken before the move below, after which `host` is null. Moving the unique_ptr
    // passes on ownership but leaves the object where it is, so the reference stays valid.
    AskSwitchHost& desktop = *host;  // lives as long as the service, which owns it
    return makeAskAnywhere(std::move(host), desktop, app.defaults(), limits);
}

}  // namespace jev
