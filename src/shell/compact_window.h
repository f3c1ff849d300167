#pragma once
// The compact window: the main window in its lantern chrome showing one view of the runtime's web UI, and the
// full web UI in the classic chrome. The road from a request to a loaded page: the other owners of the window
// (the first dream, an update, the dream screen), the terms gate, the hold while the runtime is down or starting,
// the way the operator arrives (the entry), a short waiting page in a fresh window; then the session check and
// either a warm switch inside the loaded page (its window.jevLanternSwitch) or a cold load of the compact
// address with the session cookie, and a bounded session recovery when the page had to open without one.
// Main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/life_token.h"
#include "shell/compact_url.h"
#include "shell/last_view.h"

namespace jev {

class CompactWindowHost;
class Shell;

class CompactWindow {
public:
    // Pauses before the three session-recovery attempts, in seconds.
    static constexpr double kRecoveryDelays[] = {2, 5, 10};
    // The waiting page's continuation runs this long after the next page finished loading, or at the latest
    // this long after it was registered.
    static constexpr double kHoldAfterPaint = 0.25;
    static constexpr double kHoldAtMost = 1.5;
    static constexpr double kPageTimeout = 60;
    static constexpr const char* kGreetedKey = "jevLanternGreeted";

    CompactWindow(CompactWindowHost& host, Shell& shell);
    CompactWindow(const CompactWindow&) = delete;
    CompactWindow& operator=(const CompactWindow&) = delete;

    // True when the first dream, an update or the dream screen took the request (the caller does nothing more).
    bool routeToWindowOwner(const std::string& requested);
    void showCompactWindow(const std::string& view, const std::optional<LanternEntry>& entry);
    void showCompactWindowNow(const std::string& view, const std::optional<LanternEntry>& entry);
    // Shows the short waiting page and runs `then` once it has painted; false when no waiting page is needed
    // (a page is already shown, or an update runs): the caller opens at once.
    bool holdForOpening(std::function<void()> then);
    void openCompact(const std::string& view, const std::optional<LanternEntry>& entry);
    void coldLoadCompact(const std::string& view, const std::optional<LanternEntry>& entry);
    // Clears the web view's own caches (memory, disk, offline application, service workers, fetch), then
    // `completion`; at once without a web view.
    void purgeWebShellCaches(std::function<void()> completion);
    void scheduleCompactAuthRecovery(const std::string& view, int attempt);

    // The full web UI, at a fragment ("" or "#settings/<item>"); always later on the main thread.
    void loadJevUI(const std::string& hash);
    void openFullView();
    void openWebSettings(const std::string& item);

    // The main web view finished loading a page (the waiting page's continuation listens for it).
    void pageFinishedLoading();

    // The citation waiting for the compact page (a location such as "#m/42"); a new one replaces the old.
    std::optional<std::string>& pendingLanternCite() { return pendingLanternCite_; }
    // What the compact address reads of the application (the .env, the name, set-up); by default from the app.
    void setFactsSource(std::function<CompactURL::Facts()> source) { factsSource_ = std::move(source); }
    CompactURL::Facts facts();
    // The compact address for a view, as a cold load builds it now (takes the waiting citation).
    std::string compactURL(const std::string& view, const std::optional<std::string>& authReason, bool greet,
                           const std::optional<LanternEntry>& entry);

private:
    struct Hold;
    void loadCompactPage(const std::string& url);
    void fireHold(const std::shared_ptr<Hold>& hold);

    CompactWindowHost& host_;
    Shell& shell_;
    std::optional<std::string> pendingLanternCite_;
    std::function<CompactURL::Facts()> factsSource_;
    std::shared_ptr<Hold> hold_;
    LifeToken life_;
};

// The item of a web-settings request is used only when it is made of letters (any script) and "-".
bool isWebSettingsItem(const std::string& item);

}  // namespace jev
