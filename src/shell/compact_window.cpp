#include "shell/compact_window.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "pages/pages.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "shell/citations.h"
#include "shell/navigation_trust.h"
#include "shell/shell.h"

namespace jev {

namespace {

// A view as the compact window takes it: only "a" to "z" and "-", in order (no lower-casing).
std::string cleanView(const std::string& view) {
    std::string out;
    for (char c : view)
        if ((c >= 'a' && c <= 'z') || c == '-') out += c;
    return out;
}

std::string entryKind(const std::optional<LanternEntry>& entry) { return entry ? entry->first : "none"; }

// The page's answer to a warm switch: only the Boolean true counts.
bool answeredTrue(const ScriptResult& result) { return result.ok && result.json == "true"; }

LoadOptions pageRequest() {
    LoadOptions options;
    options.timeoutSeconds = CompactWindow::kPageTimeout;
    options.ignoreCache = true;
    return options;
}

}  // namespace

struct CompactWindow::Hold {
    std::function<void()> then;
    bool done = false;
};

CompactWindow::CompactWindow(JevDomoApp& app, Shell& shell) : app_(app), shell_(shell) {}

CompactURL::Facts CompactWindow::facts() {
    if (factsSource_) return factsSource_();
    const SupportFiles& files = app_.supportFiles();
    CompactURL::Facts f;
    f.apiPort = files.envValue("JEV_DOMO_API_PORT");
    f.telegramEnabled = files.envValue("JEV_TELEGRAM_ENABLED");
    f.uiToken = files.envValue("JEV_UI_TOKEN");
    f.jevName = app_.setup().session().jevName;
    f.onboardingComplete = files.onboardingComplete();
    f.modelState = app_.models().choice().modelState;
    f.connectedToolNames = app_.setup().connectedToolNames();
    return f;
}

std::string CompactWindow::compactURL(const std::string& view, const std::optional<std::string>& authReason,
                                      bool greet, const std::optional<LanternEntry>& entry) {
    return CompactURL::compactURL(view, authReason, greet, entry, facts(), app_.defaults(), pendingLanternCite_,
                                  std::chrono::system_clock::now());
}

bool CompactWindow::routeToWindowOwner(const std::string& requested) {
    if (app_.setup().session().firstDreamRunning) {
        if (MainWindow* window = shell_.window()) window->deiconify();
        shell_.showWindow();
        return true;
    }
    if (app_.updates().status().updatingInFlight) {
        WebView* view = shell_.webView();
        const std::string scheme = toLowerAscii(schemeAsWritten(view ? view->currentURI() : std::string()));
        if (app_.setup().currentSetupPage() != "updating" || scheme == "http" || scheme == "https")
            app_.setup().loadUpdatingPage();
        else
            shell_.showWindow();
        return true;
    }
    const RuntimeStatus& runtime = app_.runtime().status();
    if (runtime.jevState == JevState::dreaming && app_.supportFiles().onboardingComplete() &&
        !runtime.leftDreamScreenThisCycle && requested != CompactURL::kDreamingView) {
        showCompactWindow(CompactURL::kDreamingView, std::nullopt);
        return true;
    }
    return false;
}

void CompactWindow::showCompactWindow(const std::string& requested, const std::optional<LanternEntry>& entry) {
    const std::string view = cleanView(requested);
    if (app_.terms().heldForTerms()) {
        app_.terms().showTermsGate();
        return;
    }
    if (view == CompactURL::kDreamingView || entry) {
        showCompactWindowNow(view, entry);
        return;
    }
    if (app_.runtime().status().startupStep) {
        shell_.holdForStartup(view);
        return;
    }
    switch (app_.runtime().status().jevState) {
        case JevState::unknown:
            // Nothing known yet: ask once, then open or hold for the start.
            app_.api().checkHealth([this, life = life_.weak(), view](bool healthy) {
                onMain([this, life, view, healthy] {
                    if (!life.alive()) return;
                    if (healthy)
                        showCompactWindowNow(view, std::nullopt);
                    else
                        shell_.holdForStartup(view);
                });
            });
            return;
        case JevState::stopped: shell_.holdForStartup(view); return;
        default: showCompactWindowNow(view, std::nullopt); return;
    }
}

void CompactWindow::showCompactWindowNow(const std::string& view, const std::optional<LanternEntry>& given) {
    if (app_.terms().heldForTerms()) {
        app_.terms().showTermsGate();
        return;
    }
    app_.runtime().noteStartupPageLeft();
    std::optional<LanternEntry> entry = given;
    if (!entry && app_.supportFiles().onboardingComplete() && view != CompactURL::kDreamingView)
        entry = LanternWayIn::takeWayIn(pendingEntry(), app_.defaults(), std::chrono::system_clock::now());
    logLine("[lantern] open " + view + " entry=" + entryKind(entry));
    shell_.showWindow();
    if (shell_.window()) shell_.applyLanternChrome();
    auto open = [this, life = life_.weak(), view, entry] {
        if (life.alive()) openCompact(view, entry);
    };
    if (!holdForOpening(open)) open();
}

bool CompactWindow::holdForOpening(std::function<void()> then) {
    if (shell_.mainWebViewHasPage()) return false;
    if (app_.updates().status().updatingInFlight) return false;
    std::string name = trimWhitespaceAndNewlines(app_.setup().session().jevName);
    if (name.empty()) name = "Jev";
    const auto startedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const Json waiting = {{"name", name},
                          {"sentence", "Waiting for " + name + " to answer"},
                          {"slowAfter", 150},
                          {"startedAtMs", startedAtMs}};
    // A newer request replaces a pending one, which then never runs; the waiting page is loaded only once.
    const bool wasPending = hold_ != nullptr;
    if (hold_) hold_->done = true;
    auto hold = std::make_shared<Hold>();
    hold->then = std::move(then);
    hold_ = hold;
    app_.scheduler().after(kHoldAtMost, [this, life = life_.weak(), hold] {
        if (life.alive()) fireHold(hold);
    });
    if (!wasPending)
        if (WebView* view = shell_.webView())
            view->loadHTML(Pages::startupDocument(resourcesDir(), StartupPage{waiting.dump()}),
                           "file://" + resourcesDir().string() + "/");
    return true;
}

void CompactWindow::pageFinishedLoading() {
    if (!hold_ || hold_->done) return;
    app_.scheduler().after(kHoldAfterPaint, [this, life = life_.weak(), hold = hold_] {
        if (life.alive()) fireHold(hold);
    });
}

void CompactWindow::fireHold(const std::shared_ptr<Hold>& hold) {
    if (hold->done) return;
    hold->done = true;
    if (hold_ == hold) hold_.reset();
    if (hold->then) hold->then();
}

void CompactWindow::openCompact(const std::string& view, const std::optional<LanternEntry>& entry) {
    LanternLastView::remember(view, app_.defaults());
    app_.session().ensureFreshResidentSession([this, life = life_.weak(), view, entry](bool fresh) {
        if (!life.alive()) return;
        WebView* webView = shell_.webView();
        if (!fresh || entry || !webView) {
            logLine("[lantern] cold load " + view + " entry=" + entryKind(entry) + " authed=" + (fresh ? "1" : "0"));
            coldLoadCompact(view, entry);
            return;
        }
        app_.session().injectSessionCookieIntoWebView(webView, [this, life, view] {
            WebView* webView = life.alive() ? shell_.webView() : nullptr;
            if (!webView) return;
            // The view holds only "a" to "z" and "-": it cannot leave its quotes.
            webView->evaluate("window.jevLanternSwitch ? window.jevLanternSwitch('" + view + "') : false",
                              [this, life, view](const ScriptResult& result) {
                                  if (!life.alive()) return;
                                  if (!answeredTrue(result)) {
                                      coldLoadCompact(view, std::nullopt);
                                      return;
                                  }
                                  logLine("[lantern] warm switch to " + view);
                                  if (pendingLanternCite_) {
                                      const std::string location = *pendingLanternCite_;
                                      pendingLanternCite_.reset();
                                      if (WebView* w = shell_.webView()) w->evaluate(LanternCite::openScript(location));
                                  }
                              });
        });
    });
}

void CompactWindow::coldLoadCompact(const std::string& view, const std::optional<LanternEntry>& entry) {
    const bool greet = !app_.defaults().boolValue(kGreetedKey).value_or(false);
    if (greet) app_.defaults().setBool(kGreetedKey, true);
    purgeWebShellCaches([this, life = life_.weak(), view, entry, greet] {
        if (!life.alive()) return;
        app_.session().ensureFreshResidentSession([this, life, view, entry, greet](bool fresh) {
            if (!life.alive()) return;
            if (!fresh) logLine("[compact-auth] opening the compact window without a session");
            app_.session().installSessionAuthScript(shell_.webView());
            app_.session().injectSessionCookieIntoWebView(shell_.webView(), [this, life, view, entry, greet, fresh] {
                if (!life.alive()) return;
                const std::optional<std::string> reason =
                    fresh ? std::nullopt : app_.session().lastAuthFailureReason();
                loadCompactPage(compactURL(view, reason, greet, entry));
                if (!fresh) scheduleCompactAuthRecovery(view, 0);
            });
        });
    });
}

void CompactWindow::loadCompactPage(const std::string& url) {
    if (shell_.refusedForHeldPort(url)) return;
    if (WebView* webView = shell_.webView()) webView->loadURL(url, pageRequest());
}

void CompactWindow::purgeWebShellCaches(std::function<void()> completion) {
    // The caches that count are the web view's own: its data store is the one its pages are served from.
    WebView* webView = shell_.webView();
    if (!webView) {
        if (completion) completion();
        return;
    }
    webView->clearData(webdata::caches, std::move(completion));
}

void CompactWindow::scheduleCompactAuthRecovery(const std::string& view, int attempt) {
    if (attempt > 2) {
        logLine("[compact-auth] gave up recovering the compact session after " + std::to_string(attempt) +
                " attempts");
        return;
    }
    app_.scheduler().after(kRecoveryDelays[attempt], [this, life = life_.weak(), view, attempt] {
        if (!life.alive()) return;
        app_.session().ensureResidentSession(true, [this, life, view, attempt](bool ok) {
            if (!life.alive()) return;
            if (!ok) {
                scheduleCompactAuthRecovery(view, attempt + 1);
                return;
            }
            logLine("[compact-auth] session recovered; reloading the compact window");
            app_.session().installSessionAuthScript(shell_.webView());
            app_.session().injectSessionCookieIntoWebView(shell_.webView(), [this, life, view] {
                if (life.alive()) loadCompactPage(compactURL(view, std::nullopt, false, std::nullopt));
            });
        });
    });
}

void CompactWindow::loadJevUI(const std::string& hash) {
    onMain([this, life = life_.weak(), hash] {
        if (!life.alive()) return;
        shell_.showWindow();
        app_.session().ensureFreshResidentSession([this, life, hash](bool fresh) {
            if (!life.alive()) return;
            if (!fresh)
                logLine("[open-jev] opening the full UI without a session: " +
                        app_.session().lastAuthFailureReason().value_or("unknown"));
            app_.session().installSessionAuthScript(shell_.webView());
            app_.session().injectSessionCookieIntoWebView(shell_.webView(), [this, life, hash] {
                if (!life.alive()) return;
                const auto base = app_.api().uiURL();
                if (!base) return;
                std::string url = *base + hash;
                if (!splitURL(url)) url = *base;
                loadCompactPage(url);
            });
        });
    });
}

void CompactWindow::openFullView() {
    if (!routeToWindowOwner("full")) loadJevUI("");
}

bool isWebSettingsItem(const std::string& item) {
    if (item.empty() || !g_utf8_validate(item.data(), static_cast<gssize>(item.size()), nullptr)) return false;
    for (const char* p = item.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c != '-' && !g_unichar_isalpha(c)) return false;
    }
    return true;
}

void CompactWindow::openWebSettings(const std::string& item) {
    if (routeToWindowOwner("full")) return;
    loadJevUI(isWebSettingsItem(item) ? "#settings/" + item : std::string());
}

}  // namespace jev
