#include "shell/shell.h"
#include "pages/surface_logos.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/port_owner.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/secret_text.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "pages/design_tokens.h"
#include "pages/onboarding_shell.h"
#include "pages/page_assembly.h"
#include "pages/pages.h"
#include "pages/runtime_pages.h"
#include "platform/workspace.h"
#include "shell/last_view.h"
#include "shell/navigation_trust.h"
#include "shell/shell_residents.h"
#include "shell/text_zoom.h"

namespace jev {
namespace {

std::string dims(double w, double h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0fx%.0f", w, h);
    return buf;
}

std::string baseURI() { return "file://" + resourcesDir().string() + "/"; }

}  // namespace

Shell::Shell(std::unique_ptr<ShellHosts> hosts)
    : hosts_(std::move(hosts)),
      host_(hosts_->shellHost()),
      statusItem_(hosts_->statusItemHost(), *this),
      bridge_(host_),
      pageAnswer_(*this),
      compact_(hosts_->compactWindowHost(), *this) {}
Shell::~Shell() = default;

void Shell::createWindow() {
    MainWindowSpec spec;
    spec.title = host_.displayName();
    spec.contentSize = {kContentWidth, kContentHeight};
    // The set-up pages need room; once a token exists the platform's own minimum serves.
    if (!host_.hasToken()) spec.minContentSize = Size{kSetupFloorWidth, kSetupFloorHeight};
    window_ = host_.platform().windows->createMainWindow(spec);
    if (!window_->restoreFrame(kFrameAutosaveName)) window_->center();
    if (auto floor = window_->minContentSize()) {
        Size restored = window_->contentSize();
        if (restored.width < floor->width || restored.height < floor->height) {
            logLine("[lantern-frame] restored " + dims(restored.width, restored.height) +
                    " is under the onboarding floor; reset to " + dims(kContentWidth, kContentHeight));
            window_->setContentSize({kContentWidth, kContentHeight});
            window_->center();
        }
    }
    window_->setFrameAutosaveName(kFrameAutosaveName);
    window_->onDidResize([this](const ResizeInfo& info) { windowDidResize(info); });
    window_->onButtonPress([this](const PointerPress& press) { return pressed(press); });
    window_->onDidResignKey([this] { host_.windowDidResignKey(); });
    window_->onDidChangeVisibility([this](bool onScreen) { noteWindowOnScreen(onScreen); });

    WebViewOptions options;
    options.ephemeral = true;
    options.elementFullscreen = true;
    options.inspectable = true;
    options.transparentBackground = true;
    options.underPageBackground = hexColour(JevTokens::bg980());
    options.zoom = storedTextZoom(host_.defaults());
    webView_ = &window_->createWebView(options);
    webView_->addScriptMessageHandler(ScriptBridge::kHandlerName,
                                      [this](const ScriptMessage& message) { bridge_.receive(message); });
    webView_->onNavigation([this](const NavigationAction& action) { return decideNavigation(action); });
    // One handler for every page load: the compact page's loading and the work waiting for a holding page.
    webView_->onLoadFinished([this](const std::string&) {
        compact_.pageFinishedLoading();
        residents().pageDialogs.holdPainted().pageLoadFinished();
    });
    webView_->onResponse([this](const NavigationResponse& response) {
        if (auto chrome = chromeForResponse(response, bridge_.apiPort(), resourcesDir())) applyChromeLater(*chrome);
        return PageDialogRules::responseDecision(response);
    });
    attachResidents();
}

NavigationVerdict Shell::verdictFor(const NavigationAction& action, const std::string& port) {
    // Who holds the port is asked for the runtime's addresses only, afresh for every load.
    const std::optional<uid_t> heldBy =
        BridgePolicy::isRuntimeAddress(action.uri, port) ? runtimePortHeldBy(port) : std::nullopt;
    const NavigationVerdict verdict = jev::decideNavigation(action, port, resourcesDir(), heldBy);
    // The address may be any page's, its query holding a token: the line keeps the address without it.
    if (!verdict.logLine.empty()) logLine(redactURLSecrets(verdict.logLine));
    if (verdict.portHeld) onMain(life_.guard([this, port] { showPage(Pages::portHeldPage(port)); }));
    return verdict;
}

bool Shell::refusedForHeldPort(const std::string& url) {
    const std::string port = bridge_.apiPort();
    if (!BridgePolicy::isRuntimeAddress(url, port)) return false;
    NavigationAction load;
    load.uri = url;
    load.isMainFrame = true;
    return verdictFor(load, port).portHeld;
}

void Shell::giveRuntimePagesLocalFonts() {
    if (runtimePagesHaveLocalFonts_ || !webView_) return;
    runtimePagesHaveLocalFonts_ = true;
    if (const std::string& sheet = DesignTokens::localFontsUserSheet(); !sheet.empty()) webView_->addUserStyleSheet(sheet);
}

NavigationDecision Shell::decideNavigation(const NavigationAction& action) {
    const std::string port = bridge_.apiPort();
    const NavigationVerdict verdict = verdictFor(action, port);
    // Added before the answer, so that the page this navigation loads already has it.
    if (verdict.decision == NavigationDecision::allow && BridgePolicy::isRuntimeAddress(action.uri, port))
        giveRuntimePagesLocalFonts();
    // Whatever follows runs after the engine has its answer, so that no command can delay the decision.
    if (verdict.followLink) {
        // The link's page is judged as it is now, before anything else can load.
        ScriptMessage from;
        from.handler = kLinkScheme;
        from.pageURI = webView_ ? webView_->currentURI() : std::string();
        from.frameURI = from.pageURI;
        from.origin = originOfURL(from.pageURI);
        from.isMainFrame = action.isMainFrame.value_or(true);
        onMain(life_.guard([this, url = action.uri, from] { bridge_.followLink(url, from); }));
    } else if (verdict.openInBrowser) {
        onMain(life_.guard([this, url = action.uri] { host_.platform().workspace->openURL(url); }));
    } else if (verdict.chrome) {
        applyChromeLater(*verdict.chrome);
    }
    return verdict.decision;
}

void Shell::rememberLanternView(const std::string& view) { LanternLastView::remember(view, host_.defaults()); }

void Shell::rememberLanternSection(const std::optional<std::string>& section) {
    LanternLastView::rememberSection(section, host_.defaults());
}

void Shell::rememberLanternLastViews(const std::optional<std::string>& views) {
    LanternLastView::rememberLastViews(views, host_.defaults());
}

void Shell::noteNightEnded() {
    LanternWayIn::NightEndFacts facts;
    facts.firstDreamRunning = host_.setupSession().firstDreamRunning;
    facts.operatorWatching = window_ && window_->isVisibleOnScreen() && host_.platform().host->isActive();
    LanternWayIn::noteNightEnded(facts, host_.defaults(), std::chrono::system_clock::now());
}

void Shell::applyChromeLater(WindowChrome chrome) {
    if (!window_) return;
    onMain(life_.guard([this, chrome] {
        if (chrome == WindowChrome::lantern)
            applyLanternChrome();
        else
            applyClassicChrome();
    }));
}

void Shell::showWindow() {
    if (!isMainThread()) {
        onMain([this] { showWindow(); });
        return;
    }
    prepareWindow();
    comeForward();
}

void Shell::prepareWindow() {
    if (!window_) createWindow();
    if (!host_.hasToken()) {
        host_.enterSetupMode();
        applyClassicChrome();
    }
}

void Shell::applyClassicChrome() { applyChrome(WindowChrome::classic, "classic"); }
void Shell::applyLanternChrome() { applyChrome(WindowChrome::lantern, "lantern"); }

void Shell::applyChrome(WindowChrome chrome, const char* name) {
    if (!window_) return;
    const Rect before = window_->frame();
    const Size content = window_->contentSize();
    // The classic chrome has a title bar to drag by; the lantern's regions come from its page.
    if (chrome == WindowChrome::classic) lantern_.setDragRegions(std::nullopt, {}, currentPage());
    window_->setChrome(chrome);
    // The outer frame stays where the operator put it; only the content area changes by the title bar.
    const Rect now = window_->frame();
    if (now.width != before.width || now.height != before.height) {
        logLine("[lantern-frame] chrome swap moved the frame " + dims(before.width, before.height) + " to " +
                dims(now.width, now.height) + "; restoring");
        window_->setFrame(before);
    }
    const Size after = window_->contentSize();
    if (!(after == content))
        logLine(std::string("[lantern-frame] ") + name + " chrome changed content " +
                dims(content.width, content.height) + " to " + dims(after.width, after.height));
}

std::optional<std::string> Shell::currentPage() const {
    if (!webView_) return std::nullopt;
    std::string uri = webView_->currentURI();
    if (uri.empty()) return std::nullopt;
    return uri;
}

void Shell::setLanternDragRegions(std::optional<Rect> strip, std::vector<Rect> exclusions) {
    lantern_.setDragRegions(strip, std::move(exclusions), currentPage());
}

bool Shell::pressed(const PointerPress& press) {
    if (!window_ || !webView_) return false;
    const Size bounds = window_->contentSize();
    switch (lantern_.press(press, currentPage(), webView_->zoom(), bounds)) {
        case LanternWebView::Press::page: return false;
        case LanternWebView::Press::resize: window_->beginResizeDrag(LanternWebView::edgeAt(press.point, bounds), press); return true;
        case LanternWebView::Press::drag: window_->beginMoveDrag(press); return true;
        case LanternWebView::Press::zoom: window_->toggleMaximize(); return true;
    }
    return false;
}

void Shell::windowDidResize(const ResizeInfo& info) {
    if (!window_) return;
    const Size c = window_->contentSize();
    const Rect f = window_->frame();
    auto view = host_.defaults().string("jevLanternLastView");
    logLine("[lantern-frame] content " + dims(c.width, c.height) + " frame " + dims(f.width, f.height) +
            (info.byHand ? " by hand" : " programmatic") + std::string(" chrome=") + (window_->chrome() == WindowChrome::lantern ? "lantern" : "classic") +
            " page=" + host_.setupSession().currentSetupPage + " view=" + (view && !view->empty() ? *view : "-"));
}

void Shell::comeForward() {
    host_.platform().host->activate(false);
    if (window_) {
        window_->deiconify();
        window_->present();
    }
}

namespace {
// Resolves after two animation frames: by then the page has been drawn at least once.
constexpr const char* kTwoFramesScript =
    "await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); return 1;";
}  // namespace

void Shell::comeForwardOnceDrawn(std::function<void()> then) {
    // Always later, so the continuation never runs inside the caller's stack.
    onMain([this, then = std::move(then)] {
        if (!window_ || !webView_ || window_->isVisibleOnScreen()) {
            showWindow();
            if (then) then();
            return;
        }
        // Shown transparent until the page has painted (or 0.5 s passed), so no blank frame is ever seen.
        auto done = std::make_shared<bool>(false);
        auto finish = [this, done, then] {
            if (*done) return;
            *done = true;
            if (window_) window_->setOpacity(1);
            if (then) then();
        };
        window_->setOpacity(0);
        showWindow();
        webView_->callAsync(kTwoFramesScript, [finish](const ScriptResult&) { onMain(finish); });
        host_.scheduler().after(0.5, finish);
    });
}

void Shell::showSetup() {
    showWindow();
    applyClassicChrome();
    if (host_.hasToken() && host_.onboardingComplete())
        host_.loadReadyPage(false);
    else
        host_.loadCurrentSetupPage();
}

bool Shell::mainWebViewHasPage() const { return webView_ && !webView_->currentURI().empty(); }

void Shell::drawPage(const Page& page) {
    const std::filesystem::path resources = resourcesDir();
    if (const auto* message = std::get_if<MessagePage>(&page)) {
        const std::string html = Pages::messageDocument(resources, *message);
        onMain([this, html] { loadDocument(html); });
    } else if (const auto* setupPage = std::get_if<SetupShellPage>(&page)) {
        host_.loadOnboardingHTML(*setupPage);
    } else if (const auto* startup = std::get_if<StartupPage>(&page)) {
        loadDocument(Pages::startupDocument(resources, *startup));
    } else if (const auto* welcome = std::get_if<WelcomePage>(&page)) {
        host_.loadOnboardingHTML(OnboardingShell::welcomeShellPage(*welcome));
    } else if (const auto* terms = std::get_if<TermsGatePage>(&page)) {
        host_.loadOnboardingHTML(OnboardingShell::termsGateShellPage(
            *terms, PageAssembly::bundledText(resources, "terms-change-body", "html")));
    } else if (const auto* updating = std::get_if<UpdatingPage>(&page)) {
        const std::string html = updating->html;
        onMain([this, html] {
            showWindow();
            if (window_) applyLanternChrome();
            if (webView_) webView_->loadHTML(html, baseURI());
        });
    }
}

void Shell::loadDocument(const std::string& html) {
    showWindow();
    if (webView_) webView_->loadHTML(html, baseURI());
}

void Shell::raiseMainWindowQuietly() {
    if (window_) window_->raiseWithoutActivating();
}

bool Shell::mainWindowVisible() const { return window_ && window_->isVisibleOnScreen(); }

std::string Shell::mainPageURI() const { return webView_ ? webView_->currentURI() : std::string(); }

void Shell::setMainWindowTitle(const std::string& title) {
    if (window_) window_->setTitle(title);
}

void Shell::stepSetupFilmAside(std::function<void()> then) {
    if (!webView_) return then();
    OnboardingShell::stepFilmAside(webView_, host_.scheduler(), std::move(then));
}

void Shell::evaluateInPage(const std::string& script) {
    if (webView_) webView_->evaluate(script);
}

void Shell::evaluateInPageForResult(const std::string& script,
                                    std::function<void(bool ok, const std::string& json)> answer) {
    if (!webView_) return;
    webView_->evaluate(script, [answer = std::move(answer)](const ScriptResult& result) {
        if (answer) answer(result.ok, result.json);
    });
}

std::optional<std::string> Shell::bundledText(const std::string& name, const std::string& ext) {
    return PageAssembly::bundledText(resourcesDir(), name, ext);
}

std::string Shell::surfaceLogoSVG(const std::string& surface) { return JevSurfaceLogos::svg(surface); }

void Shell::renderOnboardingPayload(const Json& payload) {
    // The payload reaches the page only as the shell's script writes it (jsonForScript: "<", ">", "&" and the
    // line separators escaped), so no text in it, a memory's title included, can close the script or end a
    // statement.
    onMain([this, payload] {
        // A page the model step asked to reveal, for a window that is off screen, is drawn first and the
        // window comes forward once it has painted; otherwise the window comes forward now.
        bool reveal = false;
        if (host_.takeRevealOnNextStep()) reveal = window_ && !window_->isVisibleOnScreen();
        // A view that shows nothing yet cannot hold the shell: it gets the whole document at once, without
        // first starting its web process only to ask. The load begins before the window shows, so that the web
        // process starts while the window is being mapped, as a bare web view does.
        prepareWindow();
        if (webView_ && !mainWebViewHasPage()) {
            webView_->loadHTML(OnboardingShell::document(resourcesDir(), payload), baseURI());
            showWindow();
            return;
        }
        if (!reveal) showWindow();
        if (!webView_) return;
        // A film playing full screen is closed first, so that the page never changes under it. Then a loaded
        // shell redraws in place (its background keeps running); anything else gets the whole shell.
        OnboardingShell::stepFilmAside(webView_, host_.scheduler(), [this, payload, reveal] {
        if (!webView_) return;
        webView_->evaluate(OnboardingShell::kRenderProbeScript, [this, payload, reveal](const ScriptResult& r) {
            std::optional<std::string> answer;
            if (r.ok) {
                Json value = Json::parse(r.json, nullptr, false);
                if (value.is_string()) answer = value.get<std::string>();
            }
            auto step = OnboardingShell::renderStep(resourcesDir(), answer, payload, reveal);
            if (step.rerender) {
                webView_->evaluate(step.script, [this, reveal](const ScriptResult&) {
                    if (reveal) comeForwardOnceDrawn({});
                });
            } else {
                webView_->loadHTML(step.document, baseURI());
                if (reveal) showWindow();
            }
        });
        });
    });
}

void Shell::hideMainWindow() {
    if (window_) window_->hide();
}

void Shell::ensureStatusItem() { statusItem_.ensure(); }

void Shell::removeStatusItem() { statusItem_.remove(); }

void Shell::rebuildMenu() { statusItem_.rebuild(); }

void Shell::refreshStatusIcon() { statusItem_.refreshIcon(); }

void Shell::refreshActivityUnread() { statusItem_.refreshActivityUnread(); }

std::string Shell::statusLineText(JevState state) {
    StatusMenuState s = statusItem_.snapshot();
    s.jevState = state;
    return StatusMenu::statusLineText(s);
}

bool Shell::routeToWindowOwner(const std::string& requested) { return compact_.routeToWindowOwner(requested); }

namespace {
// The entry as other subsystems name it (its kind); a version travels only with the entry a landing leaves.
std::optional<LanternEntry> entryOfKind(const std::optional<std::string>& kind) {
    if (!kind) return std::nullopt;
    return LanternEntry{*kind, ""};
}
}  // namespace

void Shell::showCompactWindow(const std::string& view, const std::optional<std::string>& entry) {
    compact_.showCompactWindow(view, entryOfKind(entry));
}

void Shell::showCompactWindowNow(const std::string& view, const std::optional<std::string>& entry) {
    compact_.showCompactWindowNow(view, entryOfKind(entry));
}

void Shell::holdForStartup(const std::string& view) {
    rememberStartupView(view);
    LanternLastView::remember(view, host_.defaults());
    host_.showStartupPage();
}

std::string Shell::lanternLastViewToRestore(const std::optional<std::string>& remembered) {
    return LanternLastView::toRestore(remembered);
}

void Shell::applyTextZoom() {
    const double zoom = storedTextZoom(host_.defaults());
    onMain(life_.guard([this, zoom] {
        if (webView_) webView_->setZoom(zoom);
    }));
}

void Shell::stepTextZoom(int steps) {
    host_.defaults().setNumber(kTextZoomKey, zoomAfterSteps(storedTextZoom(host_.defaults()), steps));
    applyTextZoom();
}

void Shell::zoomTextReset() {
    host_.defaults().setNumber(kTextZoomKey, 1.0);
    applyTextZoom();
}

}  // namespace jev
