/*
 * Decides what the compact window shows when it is asked to open, and loads the page with a
 * session. A request first gives way to the terms gate or a start-up hold, may then wait behind a
 * waiting page, and finally either switches the loaded page by script or loads a new address. A
 * cold load purges the caches, renews the session and sets the cookie before loading; without a
 * session it loads all the same and tries to recover afterwards. Most steps finish in callbacks
 * that can outlive the window object, so they test life_ before touching it. The full UI takes the
 * same session steps but skips the purge.
 */
#include "shell/compact_window.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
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
#include "shell/shell_hosts.h"

namespace jev {

namespace {

// A view as the compact window takes it: only "a" to "z" and "-", in order (no lower-casing).
std::string cleanView(const std::string& view) {
    // Unwanted characters are dropped, not replaced: "Settings 2" becomes "ettings".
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

// One postponed opening, shared by hold_ and the timers that may release it. The done flag lets
// `then` run at most once, and a hold that is replaced is marked done without running.
struct CompactWindow::Hold {
    std::function<void()> then;
    bool done = false;
};

CompactWindow::CompactWindow(CompactWindowHost& host, Shell& shell) : host_(host), shell_(shell) {}

CompactURL::Facts CompactWindow::facts() {
    // When a source is set it replaces the host's values entirely; otherwise they are read afresh
    // for each address.
    if (factsSource_) return factsSource_();
    CompactURL::Facts f;
    f.apiPort = host_.envValue("JEV_DOMO_API_PORT");
    f.telegramEnabled = host_.envValue("JEV_TELEGRAM_ENABLED");
    f.uiToken = host_.envValue("JEV_UI_TOKEN");
    f.jevName = host_.setupSession().jevName;
    f.onboardingComplete = host_.onboardingComplete();
    f.modelState = host_.modelState();
    f.connectedToolNames = host_.connectedToolNames();
    f.freePlaceReady = host_.freePlaceReady();
    return f;
}

std::string CompactWindow::compactURL(const std::string& view, const std::optional<std::string>& authReason,
                                      bool greet, const std::optional<LanternEntry>& entry) {
    // The waiting citation is passed by reference and may be emptied, so call this only for an
    // address that is about to be loaded.
    return CompactURL::compactURL(view, authReason, greet, entry, facts(), host_.defaults(), pendingLanternCite_,
                                  std::chrono::system_clock::now());
}

// Returns true when something else has a claim on the window and has been dealt with here; the
// caller must then open nothing. The first dream comes before a running update, and an update
// before the dreaming view.
bool CompactWindow::routeToWindowOwner(const std::string& requested) {
    if (host_.setupSession().firstDreamRunning) {
        if (MainWindow* window = shell_.window()) window->deiconify();
        shell_.showWindow();
        return true;
    }
    if (host_.updatingInFlight()) {
        WebView* view = shell_.webView();
        const std::string scheme = toLowerAscii(schemeAsWritten(view ? view->currentURI() : std::string()));
        // The updating page is loaded again only if it is not the current set-up page or the view
        // has moved to a web address; otherwise raising the window is enough and the page keeps
        // its state.
        if (host_.setupSession().currentSetupPage != "updating" || scheme == "http" || scheme == "https")
            host_.loadUpdatingPage();
        else
            shell_.showWindow();
        return true;
    }
    const RuntimeStatus& runtime = host_.runtimeStatus();
    // The dreaming view takes over other requests only; asking for it by name falls through, as
    // does a cycle in which leftDreamScreenThisCycle is set.
    if (runtime.jevState == JevState::dreaming && host_.onboardingComplete() &&
        !runtime.leftDreamScreenThisCycle && requested != CompactURL::kDreamingView) {
        showCompactWindow(CompactURL::kDreamingView, std::nullopt);
        return true;
    }
    return false;
}

void CompactWindow::showCompactWindow(const std::string& requested, const std::optional<LanternEntry>& entry) {
    // Cleaned at the entrance because the name later goes unencoded into the address and into a
    // quoted script.
    const std::string view = cleanView(requested);
    if (host_.heldForTerms()) {
        host_.showTermsGate();
        return;
    }
    // The dreaming view and openings that carry an entry do not wait for the start-up checks
    // below, so past this point there is no entry to pass on.
    if (view == CompactURL::kDreamingView || entry) {
        showCompactWindowNow(view, entry);
        return;
    }
    if (host_.runtimeStatus().startupStep) {
        shell_.holdForStartup(view);
        return;
    }
    switch (host_.runtimeStatus().jevState) {
        case JevState::unknown:
            // Nothing known yet: ask once, then open or hold for the start.
            host_.checkHealth([this, life = life_.weak(), view](bool healthy) {
                // The answer is taken to the main loop first, and life is tested there, since the
                // object may go away while the call is queued.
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
    // Tested again because this is also reached from the delayed health answer, by which time the
    // terms may be due.
    if (host_.heldForTerms()) {
        host_.showTermsGate();
        return;
    }
    host_.noteStartupPageLeft();
    std::optional<LanternEntry> entry = given;
    // A given entry wins, and the pending one is then not taken. It also stays where it is before
    // onboarding is complete and for the dreaming view.
    if (!entry && host_.onboardingComplete() && view != CompactURL::kDreamingView) {
        // The entry a landing left is the runtime's; this opening takes it.
        std::optional<LanternEntry> pending = host_.takePendingEntry();
        entry = LanternWayIn::takeWayIn(pending, host_.defaults(), std::chrono::system_clock::now());
    }
    logLine("[lantern] open " + view + " entry=" + entryKind(entry));
    shell_.showWindow();
    if (shell_.window()) shell_.applyLanternChrome();
    auto open = [this, life = life_.weak(), view, entry] {
        if (life.alive()) openCompact(view, entry);
    };
    // True means the hold took a copy and will run it later; on false it has to run here, or
    // nothing would open.
    if (!holdForOpening(open)) open();
}

// Puts a waiting page in an empty web view and postpones the opening. Returns false, without
// keeping `then`, when a page is already there or an update is running.
bool CompactWindow::holdForOpening(std::function<void()> then) {
    if (shell_.mainWebViewHasPage()) return false;
    if (host_.updatingInFlight()) return false;
    std::string name = trimWhitespaceAndNewlines(host_.setupSession().jevName);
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
    // The old hold's timers still fire, but find it done and do nothing.
    if (hold_) hold_->done = true;
    auto hold = std::make_shared<Hold>();
    hold->then = std::move(then);
    hold_ = hold;
    // The upper limit: the opening goes ahead even if the waiting page never reports that it has
    // loaded, or there is no web view to load it.
    host_.scheduler().after(kHoldAtMost, [this, life = life_.weak(), hold] {
        if (life.alive()) fireHold(hold);
    });
    if (!wasPending)
        if (WebView* view = shell_.webView())
            view->loadHTML(Pages::startupDocument(resourcesDir(), StartupPage{waiting.dump()}),
                           "file://" + resourcesDir().string() + "/");
    return true;
}

void CompactWindow::pageFinishedLoading() {
    // Finished loads without a pending hold end here, so this may be called for every page.
    if (!hold_ || hold_->done) return;
    // The timer keeps the hold found now, so its end cannot release a newer one early.
    host_.scheduler().after(kHoldAfterPaint, [this, life = life_.weak(), hold = hold_] {
        if (life.alive()) fireHold(hold);
    });
}

void CompactWindow::fireHold(const std::shared_ptr<Hold>& hold) {
    if (hold->done) return;
    // Marked done and detached before `then` runs, because that call may start another opening,
    // which must not find this hold still pending.
    hold->done = true;
    if (hold_ == hold) hold_.reset();
    if (hold->then) hold->then();
}

void CompactWindow::openCompact(const std::string& view, const std::optional<LanternEntry>& entry) {
    LanternLastView::remember(view, host_.defaults());
    host_.ensureFreshResidentSession([this, life = life_.weak(), view, entry](bool fresh) {
        if (!life.alive()) return;
        WebView* webView = shell_.webView();
        // The warm switch hands the page only a view name. An entry travels in the address, so it
        // needs a cold load, as does a missing session.
        if (!fresh || entry || !webView) {
            logLine("[lantern] cold load " + view + " entry=" + entryKind(entry) + " authed=" + (fresh ? "1" : "0"));
            coldLoadCompact(view, entry);
            return;
        }
        // The cookie goes in before the switch, so that what the page requests for the new view
        // can carry the current session.
        host_.injectSessionCookieIntoWebView(webView, [this, life, view] {
            WebView* webView = life.alive() ? shell_.webView() : nullptr;
            if (!webView) return;
            // The view holds only "a" to "z" and "-": it cannot leave its quotes.
            webView->evaluate("window.jevLanternSwitch ? window.jevLanternSwitch('" + view + "') : false",
                              [this, life, view](const ScriptResult& result) {
                                  if (!life.alive()) return;
                                  // A script that failed, a page without the switch function and
                                  // any answer but true all end in a cold load, so the request is
                                  // not lost.
                                  if (!answeredTrue(result)) {
                                      coldLoadCompact(view, std::nullopt);
                                      return;
                                  }
                                  logLine("[lantern] warm switch to " + view);
                                  // A warm switch builds no address, so the citation is still
                                  // waiting and is sent by script. A cold load takes it through
                                  // compactURL instead.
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
    // The flag is read and set together, so only the first cold load asks for the greeting.
    const bool greet = !host_.defaults().boolValue(kGreetedKey).value_or(false);
    if (greet) host_.defaults().setBool(kGreetedKey, true);
    purgeWebShellCaches([this, life = life_.weak(), view, entry, greet] {
        if (!life.alive()) return;
        // The session is asked for again, since the purge is asynchronous and callers also come
        // here without a fresh one.
        host_.ensureFreshResidentSession([this, life, view, entry, greet](bool fresh) {
            if (!life.alive()) return;
            if (!fresh) logLine("[compact-auth] opening the compact window without a session");
            host_.installSessionAuthScript(shell_.webView());
            // The script and the cookie must be in place before the load, or the page's first
            // request would go out without them.
            host_.injectSessionCookieIntoWebView(shell_.webView(), [this, life, view, entry, greet, fresh] {
                if (!life.alive()) return;
                const std::optional<std::string> reason =
                    fresh ? std::nullopt : host_.lastAuthFailureReason();
                // The address is built as the very last step: building it records the opening and
                // uses up the citation, which must not happen for a load that is abandoned on the
                // way.
                loadCompactPage(compactURL(view, reason, greet, entry));
                if (!fresh) scheduleCompactAuthRecovery(view, 0);
            });
        });
    });
}

void CompactWindow::loadCompactPage(const std::string& url) {
    // Compact and full addresses both pass this test; a refused one leaves the web view as it is.
    if (shell_.refusedForHeldPort(url)) return;
    if (WebView* webView = shell_.webView()) webView->loadURL(url, pageRequest());
}

void CompactWindow::purgeWebShellCaches(std::function<void()> completion) {
    // The caches that count are the web view's own: its data store is the one its pages are served from.
    WebView* webView = shell_.webView();
    // The completion must run even without a web view, because the cold load continues only from
    // there.
    if (!webView) {
        if (completion) completion();
        return;
    }
    webView->clearData(webdata::caches, std::move(completion));
}

void CompactWindow::scheduleCompactAuthRecovery(const std::string& view, int attempt) {
    // Also keeps the index into kRecoveryDelays in range: attempts 0, 1 and 2 are tried, and the
    // third failure arrives here as 3, the number of tries logged.
    if (attempt > 2) {
        logLine("[compact-auth] gave up recovering the compact session after " + std::to_string(attempt) +
                " attempts");
        return;
    }
    host_.scheduler().after(kRecoveryDelays[attempt], [this, life = life_.weak(), view, attempt] {
        if (!life.alive()) return;
        host_.ensureResidentSession(true, [this, life, view, attempt](bool ok) {
            if (!life.alive()) return;
            if (!ok) {
                scheduleCompactAuthRecovery(view, attempt + 1);
                return;
            }
            logLine("[compact-auth] session recovered; reloading the compact window");
            host_.installSessionAuthScript(shell_.webView());
            host_.injectSessionCookieIntoWebView(shell_.webView(), [this, life, view] {
                // The reload carries no reason, greeting or entry; the page loaded without a
                // session already had them in its address.
                if (life.alive()) loadCompactPage(compactURL(view, std::nullopt, false, std::nullopt));
            });
        });
    });
}

// Opens the full UI at `hash`, a fragment with its "#" or an empty string. The window is shown
// first, so it is visible while the session is being renewed.
void CompactWindow::loadJevUI(const std::string& hash) {
    onMain([this, life = life_.weak(), hash] {
        if (!life.alive()) return;
        shell_.showWindow();
        host_.ensureFreshResidentSession([this, life, hash](bool fresh) {
            if (!life.alive()) return;
            if (!fresh)
                logLine("[open-jev] opening the full UI without a session: " +
                        host_.lastAuthFailureReason().value_or("unknown"));
            host_.installSessionAuthScript(shell_.webView());
            host_.injectSessionCookieIntoWebView(shell_.webView(), [this, life, hash] {
                if (!life.alive()) return;
                const auto base = host_.uiURL();
                // Without a base address nothing is loaded, and the window keeps the page it has.
                if (!base) return;
                std::string url = *base + hash;
                // A fragment that makes the address unreadable is dropped, so the UI still opens
                // at its start.
                if (!splitURL(url)) url = *base;
                loadCompactPage(url);
            });
        });
    });
}

void CompactWindow::openFullView() {
    // The name "full" is only compared with the dreaming view, so that the dreaming view may take
    // over this request.
    if (!routeToWindowOwner("full")) loadJevUI("");
}

bool isWebSettingsItem(const std::string& item) {
    // Validation comes first because g_utf8_next_char relies on well-formed text. With a length
    // given it also refuses NUL bytes, so the loop below sees the whole string.
    if (item.empty() || !g_utf8_validate(item.data(), static_cast<gssize>(item.size()), nullptr)) return false;
    for (const char* p = item.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // Letters of any script pass, digits and "/" do not: "voice-input" is accepted, "voice2"
        // is refused.
        if (c != '-' && !g_unichar_isalpha(c)) return false;
    }
    return true;
}

void CompactWindow::openWebSettings(const std::string& item) {
    if (routeToWindowOwner("full")) return;
    // An item that is refused still opens the full UI, without a fragment.
    loadJevUI(isWebSettingsItem(item) ? "#settings/" + item : std::string());
}

}  // namespace jev
