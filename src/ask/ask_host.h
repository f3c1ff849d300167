#pragma once
// What ask anywhere asks of its surroundings. The wiring implements it over the application's services
// (src/wiring/app_ask_host.*); tests fake it in a few lines.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/http_engine.h"
#include "app/result.h"
#include "platform/geometry.h"

namespace jev {

class AskPanelWindow;
class Clipboard;
class Screens;

class AskHost {
public:
    virtual ~AskHost() = default;

    // ---- The desktop ----
    // Makes the one panel window (once).
    virtual std::unique_ptr<AskPanelWindow> createAskPanel() = 0;
    virtual Screens& screens() = 0;
    virtual Clipboard& clipboard() = 0;
    // The tray item's frame on the screen; none where the desktop does not tell it (every Linux tray).
    virtual std::optional<Rect> statusItemFrame() = 0;

    // ---- The application's own things ----
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    // The bundle's folder (empty: none) and a page resource with the style sheets in place.
    virtual std::filesystem::path resourcesDir() = 0;
    virtual std::string bundledText(const std::string& name, const std::string& ext) = 0;
    virtual std::filesystem::path applicationSupportURL() = 0;

    // ---- The runtime ----
    // Refreshes the runtime session; `then` runs on the main thread whatever came of it.
    virtual void ensureFreshResidentSession(std::function<void()> then) = 0;
    // One request on the shared session with the session cookie set by hand (no sign-in, no retry); the
    // completion runs off the main thread.
    virtual void sendWithSession(const std::string& path, HttpRequest request,
                                 std::function<void(HttpResponse)> completion) = 0;
    // One JSON request through the local API client (its cookie, its sign-in again on 401 or 403); the completion
    // runs off the main thread.
    virtual void requestJSON(const std::string& path, const std::string& method, const nlohmann::json& payload,
                             double timeout, std::function<void(Result<nlohmann::json>)> completion) = 0;

    // ---- The windows the panel hands over to ----
    // As if the desktop had opened these jevdomo:// links.
    virtual void openURLs(const std::vector<std::string>& urls) = 0;
    // The web UI route of a citation link, none when it is no citation.
    virtual std::optional<std::string> citationRoute(const std::string& url) = 0;
    // The current terms wait for acceptance (with a key and finished set-up), and the page that asks for them.
    virtual bool heldForTerms() = 0;
    virtual void showTermsGate() = 0;
    // The route the compact window opens when it next shows its memories.
    virtual void holdLanternCite(const std::string& route) = 0;
    virtual bool routeToWindowOwner(const std::string& view) = 0;
    virtual void showCompactWindow(const std::string& view) = 0;
};

}  // namespace jev
