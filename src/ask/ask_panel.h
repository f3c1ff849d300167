#pragma once
// The ask panel and its page bridge: the one borderless panel over the monitor under the pointer, its web view
// showing the bundled ask page, the open payload handed to the page (kept until the page is ready), the page's
// messages, the glass under its cards, calls of the page's functions and the page's trace log.
//
// The panel and its page are built on the first opening and reused for every later one; moving to another monitor
// only moves the panel. Messages are obeyed only from the main frame of the page the panel loaded itself: a card
// drawn in a frame of its own, or any page the view was taken to, is not heard.
//
// Main thread, except callPage, which any thread may call.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ask/ask_glass.h"
#include "ask/ask_payload.h"
#include "platform/life_token.h"

namespace jev {

class AskHost;
class AskPanelWindow;
class WebView;
struct ScriptMessage;

// What the panel hands on to the rest of ask anywhere.
class AskPanelOwner {
public:
    virtual ~AskPanelOwner() = default;
    virtual void ask(const std::string& text, const std::optional<Json>& about) = 0;
    virtual void cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                            const std::optional<std::string>& uri) = 0;
    virtual void rememberText(const std::string& text, const std::string& source) = 0;
    virtual void rememberFile(const std::filesystem::path& file) = 0;
    virtual void openCiteInLantern(const std::string& route) = 0;
};

class AskPanel {
public:
    static constexpr const char* kHandlerName = "ask";
    static constexpr const char* kTraceFile = "ask-anywhere.log";

    AskPanel(AskHost& host, AskPanelOwner& owner);
    ~AskPanel();
    AskPanel(const AskPanel&) = delete;
    AskPanel& operator=(const AskPanel&) = delete;

    // Opens the panel for `origin` on the monitor under the pointer and hands the open payload to the page (at
    // once when it is ready, else when it says so; only the latest waits).
    void show(const AskOrigin& origin);
    // From the tray menu: under the tray item when the desktop tells where it is, else as the shortcut does.
    void showFromMenu();
    // Orders the panel out (glass laid under nothing first).
    void hide();
    bool isVisible() const;

    // One message from the page (the handler "ask").
    void received(const ScriptMessage& message);
    // Calls window.jevAsk.<name>(argument) in the panel's page. Any thread: calls made from one thread reach the
    // page in the order made; while there is no page they do nothing.
    void callPage(const std::string& name, const Json& argument);
    // Appends one line to the trace log in the support folder (an empty text writes nothing; errors are ignored).
    void traceLine(const std::string& text);
    // Lays the glass under the page's shapes (and, over a compositor, takes clicks only there).
    void setGlass(const std::vector<GlassShape>& shapes);

    // ---- What tests and the benchmark read ----
    AskPanelWindow* window() const { return window_.get(); }
    WebView* web() const { return web_; }
    bool pageReady() const { return pageReady_; }
    const std::optional<std::string>& pendingOpen() const { return pendingOpen_; }
    const GlassPool& glass() const { return glass_; }
    const std::optional<std::filesystem::path>& currentFile() const { return currentFile_; }

private:
    AskPanelWindow& ensurePanel(const Monitor& monitor);
    void dispatch(const std::string& type, const Json& body);
    bool fromOwnPage(const ScriptMessage& message) const;

    AskHost& host_;
    AskPanelOwner& owner_;
    std::unique_ptr<AskPanelWindow> window_;
    WebView* web_ = nullptr;
    bool composited_ = false;
    GlassPool glass_;
    bool pageReady_ = false;
    std::optional<std::string> pendingOpen_;
    std::optional<std::filesystem::path> currentFile_;
    // The address the page was loaded at, once committed; messages from anywhere else are not heard.
    std::string pageURI_;
    bool pageLoaded_ = false;
    LifeToken life_;
};

}  // namespace jev
