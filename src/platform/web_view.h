#pragma once
// A web view (WebKitGTK 4.1 in the gtk backend). Each window creates its own (MainWindow::createWebView and
// friends); nothing creates one before its window is first shown.
//
// Threads: every call on the main thread; every callback on the main thread. Handlers set with on*()
// replace the previous one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jev {

class WebView;

struct WebViewOptions {
    // Cookies, storage and caches live only as long as the process.
    bool ephemeral = true;
    bool elementFullscreen = false;
    // Developer tools reachable from the context menu.
    bool inspectable = false;
    // The view draws no background of its own (the window or the page paints it).
    bool transparentBackground = false;
    // "#rrggbb" shown outside the page while it scrolls past its ends; empty: the default.
    std::string underPageBackground;
    double zoom = 1.0;
    // Shares this view's web process (saves a WebKit process per view).
    WebView* relatedView = nullptr;
};

// The result of a script: the value as JSON text ("null" for undefined), or an error.
struct ScriptResult {
    bool ok = true;
    std::string json = "null";
    std::string error;

    static ScriptResult value(std::string json) { return {true, std::move(json), {}}; }
    static ScriptResult failure(std::string error) { return {false, "null", std::move(error)}; }
};

struct UserScript {
    std::string id;  // the owner's handle for removeUserScript
    std::string source;
    bool atDocumentStart = true;  // false: at document end
    bool topFrameOnly = true;
};

// Where a page's message came from. WebKitGTK does not tell which frame posted; the backend's bridge
// establishes it (a top-frame-only wrapper with a per-load secret, or a web-process extension), so a message
// whose frame cannot be proven to be the main frame arrives with isMainFrame false. Whether the origin may
// talk to the application is the application's decision (its own pages, the runtime's UI on its port).
struct SecurityOrigin {
    std::string protocol;  // "file", "http", ... as the origin gives it
    std::string host;      // unchanged (no lower-casing)
    int port = 0;          // the effective port; 0 when the scheme has none
    bool operator==(const SecurityOrigin&) const = default;
};

struct ScriptMessage {
    std::string handler;   // the handler name the page posted to
    std::string bodyJson;  // the posted value as JSON text
    std::string pageURI;   // the view's address when the message arrived
    std::string frameURI;  // the posting frame's address (the page's for the main frame)
    SecurityOrigin origin; // the posting frame's origin
    bool isMainFrame = false;
};

enum class NavigationDecision { allow, cancel, download };

// A navigation about to start (a link, a script, a form, a new-window request, or a programmatic load).
struct NavigationAction {
    std::string uri;
    bool isNewWindow = false;  // the page asked for a new window (no target frame)
    bool isDownload = false;   // the page asked for a download (<a download>) where the engine says so
    bool isUserGesture = false;
    // WebKitGTK does not report the target frame of an action: none when unknown. A main-frame load is
    // reported as committed through onLoadCommitted.
    std::optional<bool> isMainFrame;
};

// A response about to be shown.
struct NavigationResponse {
    std::string uri;
    bool isHTTP = false;
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string mimeType;
    bool isMainFrame = true;
};

enum class ScriptDialogKind { alert, confirm, prompt, beforeUnload };

struct ScriptDialog {
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::string message;
    std::string defaultText;  // prompt only
    std::string pageURI;
};

// alert: nothing read; confirm / beforeUnload: confirmed; prompt: text (none = cancelled).
struct ScriptDialogAnswer {
    bool confirmed = false;
    std::optional<std::string> text;
};

struct FileChooserRequest {
    bool multiple = false;
    // The page's accept types; WebKitGTK does not say whether folders may be chosen: files only.
    std::vector<std::string> mimeTypes;
};

struct DownloadRequest {
    std::string uri;
    std::string suggestedName;  // may be empty
};

// Kinds of website data for clearData (a bit set).
namespace webdata {
inline constexpr unsigned memoryCache = 1u << 0;
inline constexpr unsigned diskCache = 1u << 1;
inline constexpr unsigned offlineApplicationCache = 1u << 2;
inline constexpr unsigned serviceWorkerRegistrations = 1u << 3;
inline constexpr unsigned domCache = 1u << 4;
inline constexpr unsigned cookies = 1u << 5;
inline constexpr unsigned localStorage = 1u << 6;
// What a cold load purges first.
inline constexpr unsigned caches =
    memoryCache | diskCache | offlineApplicationCache | serviceWorkerRegistrations | domCache;
}  // namespace webdata

struct LoadOptions {
    // WebKitGTK has no per-request timeout: the backend stops the load after this many seconds and reports
    // it through onLoadFailed.
    double timeoutSeconds = 60;
    // Purge the caches (webdata::caches) before loading.
    bool ignoreCache = false;
};

class WebView {
public:
    virtual ~WebView() = default;

    // --- Loading --------------------------------------------------------------------------------------
    // Shows `html` as if it had been loaded from `baseURI` (relative links and file access resolve there).
    virtual void loadHTML(const std::string& html, const std::string& baseURI) = 0;
    virtual void loadURL(const std::string& uri, const LoadOptions& options = {}) = 0;
    virtual void stopLoading() = 0;
    // The address shown (the base URI for loaded HTML); empty before the first load.
    virtual std::string currentURI() const = 0;

    // --- Scripts --------------------------------------------------------------------------------------
    // Runs `script` in the page's main frame. Arguments are spliced in as serialiser-made JSON only.
    virtual void evaluate(const std::string& script) = 0;
    virtual void evaluate(const std::string& script, std::function<void(const ScriptResult&)> completion) = 0;
    // Runs `body` as the body of an async function (it may await; its return value is the result).
    virtual void callAsync(const std::string& body, std::function<void(const ScriptResult&)> completion) = 0;
    virtual void addUserScript(const UserScript& script) = 0;
    // Removes only that script (never all: the bridge's own wrapper must stay).
    virtual void removeUserScript(const std::string& id) = 0;
    // A style sheet of the user's level (below the page's own declarations unless marked !important), in every
    // frame of every page this view shows from now on, for the view's life.
    virtual void addUserStyleSheet(const std::string& css) = 0;

    // --- Messages from the page -----------------------------------------------------------------------
    // Exposes window.webkit.messageHandlers.<name> and delivers each posted message.
    virtual void addScriptMessageHandler(const std::string& name,
                                         std::function<void(const ScriptMessage&)> handler) = 0;
    virtual void removeScriptMessageHandler(const std::string& name) = 0;

    // --- Cookies and data -----------------------------------------------------------------------------
    // Puts one cookie into this view's cookie manager (never through a page script); completion(ok) when
    // it is in place, so that a load started then carries it.
    virtual void addCookie(const std::string& name, const std::string& value, const std::string& host,
                           const std::string& path, bool httpOnly, std::function<void(bool ok)> completion) = 0;
    // Clears the given kinds (webdata bits) from this view's own data manager.
    virtual void clearData(unsigned kinds, std::function<void()> completion) = 0;

    // --- Zoom -----------------------------------------------------------------------------------------
    virtual void setZoom(double level) = 0;
    virtual double zoom() const = 0;

    // --- Policy and page events -----------------------------------------------------------------------
    // Asked for every navigation, programmatic loads included; without a handler: allow.
    virtual void onNavigation(std::function<NavigationDecision(const NavigationAction&)> handler) = 0;
    // Asked for every response; without a handler: allow.
    virtual void onResponse(std::function<NavigationDecision(const NavigationResponse&)> handler) = 0;
    // The main frame committed to a new address (currentURI() now answers it).
    virtual void onLoadCommitted(std::function<void(const std::string& uri)> handler) = 0;
    virtual void onLoadFinished(std::function<void(const std::string& uri)> handler) = 0;
    virtual void onLoadFailed(std::function<void(const std::string& uri, const std::string& error)> handler) = 0;
    // The page's web process ended (crash, out of memory); the view shows nothing until the next load.
    virtual void onWebProcessGone(std::function<void(const std::string& reason)> handler) = 0;

    // --- Page requests that wait for the operator -------------------------------------------------------
    // alert / confirm / prompt. Answer exactly once, later is fine. Without a handler: alert answered,
    // confirm false, prompt cancelled.
    virtual void onScriptDialog(
        std::function<void(const ScriptDialog&, std::function<void(const ScriptDialogAnswer&)> answer)> handler) = 0;
    // A file input. Answer with the chosen files; an empty list cancels. Without a handler: cancelled.
    virtual void onFileChooser(
        std::function<void(const FileChooserRequest&,
                           std::function<void(const std::vector<std::filesystem::path>&)> answer)> handler) = 0;
    // A download needs a destination. Answer with a path, or none to cancel it. Without a handler:
    // cancelled. A download that fails later is dropped silently.
    virtual void onDownload(
        std::function<void(const DownloadRequest&,
                           std::function<void(const std::optional<std::filesystem::path>&)> answer)> handler) = 0;
};

// A web view that keeps its page-event handlers in fields: what both backends do. They call the fields when the
// event happens.
class WebViewWithHandlers : public WebView {
public:
    void onNavigation(std::function<NavigationDecision(const NavigationAction&)> handler) final {
        navigation_ = std::move(handler);
    }
    void onResponse(std::function<NavigationDecision(const NavigationResponse&)> handler) final {
        response_ = std::move(handler);
    }
    void onLoadCommitted(std::function<void(const std::string&)> handler) final { committed_ = std::move(handler); }
    void onLoadFinished(std::function<void(const std::string&)> handler) final { finished_ = std::move(handler); }
    void onLoadFailed(std::function<void(const std::string&, const std::string&)> handler) final {
        failed_ = std::move(handler);
    }
    void onWebProcessGone(std::function<void(const std::string&)> handler) final { gone_ = std::move(handler); }
    void onScriptDialog(
        std::function<void(const ScriptDialog&, std::function<void(const ScriptDialogAnswer&)>)> handler) final {
        scriptDialog_ = std::move(handler);
    }
    void onFileChooser(std::function<void(const FileChooserRequest&,
                                          std::function<void(const std::vector<std::filesystem::path>&)>)>
                           handler) final {
        fileChooser_ = std::move(handler);
    }
    void onDownload(std::function<void(const DownloadRequest&,
                                       std::function<void(const std::optional<std::filesystem::path>&)>)>
                        handler) final {
        download_ = std::move(handler);
    }

protected:
    std::function<NavigationDecision(const NavigationAction&)> navigation_;
    std::function<NavigationDecision(const NavigationResponse&)> response_;
    std::function<void(const std::string&)> committed_, finished_, gone_;
    std::function<void(const std::string&, const std::string&)> failed_;
    std::function<void(const ScriptDialog&, std::function<void(const ScriptDialogAnswer&)>)> scriptDialog_;
    std::function<void(const FileChooserRequest&, std::function<void(const std::vector<std::filesystem::path>&)>)>
        fileChooser_;
    std::function<void(const DownloadRequest&, std::function<void(const std::optional<std::filesystem::path>&)>)>
        download_;
};

}  // namespace jev
