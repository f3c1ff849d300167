/*
 * Drives one reusable panel window and the web page inside it. show() builds both on first use,
 * turns the origin into a script and either evaluates it or parks it in pendingOpen_ until the
 * page posts "ready". Page messages come back through the script handler, are posted to the main
 * loop, checked against the address recorded at the first committed load, and dispatched by type
 * to the host, the owner or the panel itself. Tasks posted for later are tied to life_, because
 * the panel may be destroyed before they run.
 */
#include "ask/ask_panel.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "app/escape.h"
#include "app/log.h"
#include "ask/ask_host.h"
#include "ask/ask_keep.h"
#include "ask/ask_messages.h"
#include "platform/clipboard.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "platform/windows.h"

namespace jev {
namespace {

constexpr const char* kChatLink = "jevdomo://compact/chat";
constexpr const char* kMemoryLinkPrefix = "jevdomo://memory/";

// Frames the page itself makes for its cards load from their own markup; nothing else is loaded in the view once
// the page is there.
bool isCardFrameLoad(const NavigationAction& action) {
    return !action.isNewWindow && (action.uri == "about:srcdoc" || action.uri == "about:blank");
}

// The page's call as a script: the argument as serialiser-made JSON (an object is a script expression as it is).
std::optional<std::string> pageScript(const std::string& name, const Json& argument) {
    try {
        // The && makes the call do nothing while the page has not defined window.jevAsk yet.
        return "window.jevAsk && window.jevAsk." + name + "(" + jsonForScript(argument) + ")";
    } catch (const std::exception&) {
        return std::nullopt;  // a text that is not UTF-8 cannot be sent
    }
}

}  // namespace

AskPanel::AskPanel(AskHost& host, AskPanelOwner& owner) : host_(host), owner_(owner) {}

AskPanel::~AskPanel() {
    // Members are destroyed after this body, so window_ and the view made from it still exist
    // here.
    if (web_) web_->removeScriptMessageHandler(kHandlerName);
}

void AskPanel::show(const AskOrigin& origin) {
    const auto monitor = chooseMonitor(host_.screens().monitors(), host_.screens().pointer());
    if (!monitor) {
        logLine("[ask-anywhere] no monitor to show the panel on");
        return;
    }
    AskPanelWindow& panel = ensurePanel(*monitor);
    const auto pointer = host_.screens().pointer();
    const FileLook look = origin.kind == AskOrigin::Kind::file ? FileLook{fileMeta(origin.file), {}} : FileLook{};
    const Json payload = openPayload(origin, host_.displayName(), *monitor, pointer, host_.statusItemFrame(), look);
    if (origin.kind == AskOrigin::Kind::file) currentFile_ = origin.file;
    if (origin.kind == AskOrigin::Kind::selection && origin.keep) owner_.rememberText(origin.text, origin.source);
    // Only the act "keep" starts keeping at once. "confirmKeep" leaves it to the page's later
    // "keep" message, which dispatch answers from currentFile_.
    if (origin.kind == AskOrigin::Kind::file && origin.act == "keep") owner_.rememberFile(origin.file);
    const auto script = pageScript("open", payload);
    if (!script) return;
    panel.orderFront();
    if (!pageReady_) {
        pendingOpen_ = *script;
        return;
    }
    if (web_) web_->evaluate(*script);
}

void AskPanel::showFromMenu() {
    const auto frame = host_.statusItemFrame();
    // An all-zero frame counts as unknown, the same test openPayload makes.
    if (frame && !(*frame == Rect{})) show(AskOrigin::menu(*frame));
    else show(AskOrigin::shortcut());
}

void AskPanel::hide() {
    setGlass({});
    if (window_) window_->orderOut();
}

bool AskPanel::isVisible() const { return window_ && window_->isVisible(); }

AskPanelWindow& AskPanel::ensurePanel(const Monitor& monitor) {
    if (window_) {
        window_->ensure(askPanelFrame(monitor, composited_));
        return *window_;
    }
    window_ = host_.createAskPanel();
    // Must be settled before the lines below: the frame, the view's background and the page's
    // layout kind all depend on it, and later openings reuse the answer.
    composited_ = window_->supportsTransparency();
    window_->ensure(askPanelFrame(monitor, composited_));
    WebViewOptions options;
    options.transparentBackground = composited_;
    web_ = &window_->createWebView(options);
    // The engine's callback returns first: a message may hide the panel or start work that calls the page.
    web_->addScriptMessageHandler(kHandlerName, life_.guard([this](const ScriptMessage& message) {
        // The message is captured by copy because the reference may not outlive the engine's
        // callback; the inner guard covers the time the task waits in the main loop.
        onMain(life_.guard([this, message] { received(message); }));
    }));
    web_->onNavigation([this](const NavigationAction& action) {
        if (!pageLoaded_ && !action.isNewWindow) return NavigationDecision::allow;
        return isCardFrameLoad(action) ? NavigationDecision::allow : NavigationDecision::cancel;
    });
    web_->onLoadCommitted([this](const std::string& uri) {
        // Only the first commit is recorded, so a later one cannot change which address
        // fromOwnPage accepts.
        if (!pageLoaded_) {
            pageURI_ = uri;
            pageLoaded_ = true;
        }
    });
    const auto resources = host_.resourcesDir();
    // Without a resources folder nothing is loaded, "ready" does not come from the page, and
    // show() keeps its script in pendingOpen_.
    if (!resources.empty()) {
        std::string html = host_.bundledText("ask-anywhere", "html");
        // The page lays itself out for the whole monitor, or fills a card-sized window without a compositor.
        const std::string kind = composited_ ? "monitor" : "card";
        // Each search starts from the beginning again; this ends because neither replacement word
        // contains the placeholder.
        for (std::size_t at = html.find("__JEV_PANEL_KIND__"); at != std::string::npos; at = html.find("__JEV_PANEL_KIND__"))
            html.replace(at, std::string("__JEV_PANEL_KIND__").size(), kind);
        web_->loadHTML(html, "file://" + (resources / "").string());
    }
    return *window_;
}

bool AskPanel::fromOwnPage(const ScriptMessage& message) const {
    // pageLoaded_ matters before the first commit, when pageURI_ is still empty and would equal an
    // empty message address.
    return message.handler == kHandlerName && message.isMainFrame && pageLoaded_ && message.pageURI == pageURI_;
}

void AskPanel::received(const ScriptMessage& message) {
    if (!fromOwnPage(message)) {
        logLine("[ask-anywhere] a message not from the panel's own page was ignored");
        return;
    }
    const auto parsed = askMessageFrom(message.bodyJson);
    if (!parsed) return;
    dispatch(parsed->type, parsed->body);
}

void AskPanel::dispatch(const std::string& type, const Json& body) {
    if (type == "ready") {
        pageReady_ = true;
        if (pendingOpen_ && web_) {
            // Moving the text out leaves the optional engaged, so reset() is needed; a second
            // "ready" then finds nothing to replay.
            const std::string script = std::move(*pendingOpen_);
            pendingOpen_.reset();
            web_->evaluate(script);
        }
    } else if (type == "glass") {
        const auto shapes = body.find("shapes");
        // A message without shapes clears the glass.
        setGlass(shapes != body.end() ? glassShapesFrom(*shapes) : std::vector<GlassShape>{});
    } else if (type == "closed") {
        hide();
    } else if (type == "openChat") {
        hide();
        host_.openURLs({kChatLink});
    } else if (type == "cite") {
        hide();
        if (const auto route = host_.citationRoute(kMemoryLinkPrefix + textOr(body, "ref")))
            owner_.openCiteInLantern(*route);
    } else if (type == "copy") {
        host_.clipboard().setText(textOr(body, "text"), false);
    } else if (type == "send") {
        const auto about = body.find("about");
        owner_.ask(textOr(body, "text"),
                   about != body.end() && about->is_object() ? std::optional<Json>(*about) : std::nullopt);
    } else if (type == "trace") {
        traceLine(textOr(body, "text"));
    } else if (type == "widget") {
        owner_.cardWidget(textOr(body, "slot"), textIfAny(body, "tool"), textIfAny(body, "uri"));
    } else if (type == "keep") {
        // The page names no path: the file is the one the last file opening stored, and before any
        // such opening the message does nothing.
        if (currentFile_) owner_.rememberFile(*currentFile_);
    }
}

void AskPanel::callPage(const std::string& name, const Json& argument) {
    auto script = pageScript(name, argument);
    if (!script) return;
    onMain([life = life_.weak(), this, script = std::move(*script)] {
        // life is tested first, since web_ is a member of a panel that may be gone by now. web_ is
        // read here and not in the calling thread.
        if (life.alive() && web_) web_->evaluate(script);
    });
}

void AskPanel::traceLine(const std::string& text) {
    if (text.empty()) return;
    const std::string line = traceLineText(std::chrono::system_clock::now(), text);
    const auto file = host_.applicationSupportURL() / kTraceFile;
    // O_APPEND puts each write at the current end of the log, O_NOFOLLOW refuses a symbolic link
    // in the file's place, and 0600 makes a new log readable by its owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    // write may accept only part of the line, so the loop goes on from the remainder; an error or
    // a zero count ends it.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void AskPanel::setGlass(const std::vector<GlassShape>& shapes) {
    // The pool is updated even when there is no window, so hide() can run before the first show().
    layGlass(glass_, shapes);
    if (!window_) return;
    const auto laid = visibleGlass(glass_);
    window_->setGlass(laid);
    if (!composited_) return;
    std::vector<Rect> clickable;
    // Click areas come from the laid glass, not from the shapes passed in, so both window calls
    // work from the same list.
    for (const auto& shape : laid) clickable.push_back(shape.rect);
    window_->setInputShapes(clickable);
}

}  // namespace jev
