/*
 * Implements the host interface in memory: pages and alerts are kept in public fields for a test
 * to read, and answers come from fields a test sets beforehand. Work for other threads and
 * callbacks for the main one wait in two queues, so nothing queued runs until settle() is called,
 * and then all of it on the calling thread. Requests are sent at once to the given runtime, but
 * their answers go through the main queue as well. The events list puts pages, panels and requests
 * into one order across kinds.
 */
#pragma once
// A restore host that records what the restore service asks of its surroundings: pages, alerts, statuses and
// the work it hands to other threads (run by settle()). Scripts run for real; requests go to a real runtime.
#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <set>

#include "platform/process_runner.h"
#include "restore/restore_host.h"
#include "support/runtime_server.h"

namespace jev::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class RecordingHost : public RestoreHost {
public:
    fs::path support, home;
    std::optional<fs::path> deploy;
    std::string name = "Nova";
    // The two queues keep first-in, first-out order and own their work. Callbacks left in them
    // without a settle() are dropped with the host.
    std::deque<std::function<void()>> offMain, onMain;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<std::string> statuses, setupPages, events;
    // The views are optional so that a page not shown can be told from one shown with empty
    // content; showing it again replaces the earlier view.
    std::optional<RestorePreviewView> preview;
    std::optional<RestoreBackupView> backupPage;
    std::optional<RestorePasswordView> passwordPage;
    std::vector<fs::path> panelAnswer;
    int panels = 0;
    ModelSettings model{"jev", "", ""};
    // It stays at -1 until a count is stored, so a restored count of 0 differs from no count at
    // all.
    std::int64_t memoryCount = -1;

    fs::path applicationSupportURL() override { return support; }
    fs::path operatorHome() override { return home; }
    std::optional<fs::path> deployDir() override { return deploy; }
    std::string jevName() override { return name; }
    ProcessRunner& processRunner() override { return systemProcessRunner(); }
    void runOffMain(std::function<void()> work) override { offMain.push_back(std::move(work)); }
    void onMainWhileAlive(std::function<void()> fn) override { onMain.push_back(std::move(fn)); }
    void showAlert(const std::string& title, const std::string& text) override { alerts.emplace_back(title, text); }
    void chooseBackupFile(const std::string& title, const std::string& message,
                          std::function<void(const std::vector<fs::path>&)> chosen) override {
        ++panels;
        events.push_back("panel: " + title + " / " + message);
        // Unlike the other callbacks this one runs inside the call, not from settle(). An empty
        // panelAnswer is passed on as an empty list.
        chosen(panelAnswer);
    }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void setCurrentSetupPage(const std::string& page) override { setupPages.push_back(page); }
    void showPreviewPage(const RestorePreviewView& v) override { preview = v, events.push_back("preview"); }
    void showBackupPage(const RestoreBackupView& v) override { backupPage = v, events.push_back("backup page"); }
    void showPasswordPage(const RestorePasswordView& v) override { passwordPage = v, events.push_back("password page"); }
    void loadWelcomePage() override { events.push_back("welcome"); }
    void loadJevWelcomePage() override { events.push_back("first set-up page"); }
    void showSettingsBackups() override { events.push_back("settings backups"); }
    std::optional<std::string> friendlyStamp(const std::string&) override { return std::nullopt; }
    void setRestoredMemoryCount(std::int64_t count) override { memoryCount = count; }
    ModelSettings modelSettings() override { return model; }
    void setModelSettings(const ModelSettings& m) override { model = m; }
    Identity who{"Jev", "", "", "", "", "", "jev"};
    std::string accountPassword;
    bool termsAccepted = false, boxChecked = false;
    int termsRecorded = 0;
    std::optional<RestoreAccountView> accountPage;
    Identity identity() override { return who; }
    void setIdentity(const Identity& id) override { who = id; }
    void setAccount(const std::string& email, const std::string& password) override {
        who.adminEmail = email;
        accountPassword = password;
    }
    bool termsCurrentAccepted() override { return termsAccepted; }
    bool termsBoxChecked() override { return boxChecked; }
    // Recording also makes termsCurrentAccepted answer true from now on, as a real acceptance
    // would, so a flow that asks again goes on.
    void recordTermsAccepted() override { ++termsRecorded, termsAccepted = true; }
    void showAccountPage(const RestoreAccountView& v) override { accountPage = v, events.push_back("account page"); }
    void loadApiKeyPage() override { events.push_back("model step"); }

    // The restore run's surroundings. Requests go to the real runtime when one is given (signed in by
    // ensureResidentSession with its account); without one every request fails.
    RuntimeServer* runtime = nullptr;
    bool signInWorks = true;
    std::string cookie;
    bool busy = false;
    Json connector = Json{{"provider", "ollama"}, {"model", "qwen"}, {"base_url", "http://127.0.0.1:9"}};
    int providerKeyClears = 0, detections = 0;
    std::vector<std::string> savedTokens;
    std::vector<std::pair<std::string, Json>> defaults;
    std::vector<bool> openAtLogin;
    // No value means that no selection was made, which is different from selecting an empty set.
    std::optional<std::set<std::string>> restoredSelection;
    std::map<std::string, std::string> env;

    void setBusy(bool b) override { busy = b; }
    void loadInstallingPage() override { events.push_back("installing"); }
    void ensureResidentSession(std::function<void(bool)> report) override {
        // The old cookie goes first, so after a failed sign-in later requests carry an empty one
        // instead of the earlier session.
        cookie.clear();
        bool ok = false;
        if (runtime && signInWorks) {
            cookie = runtime->login();
            ok = true;
        }
        // The outcome is fixed now but reported from the queue, so the caller has returned before
        // it hears the result, as with a real sign-in.
        onMain.push_back([report, ok] { report(ok); });
    }
    std::optional<std::string> lastAuthFailureReason() override {
        return signInWorks ? std::nullopt : std::optional<std::string>("the app has no stored account credentials");
    }
    void requestJSON(const std::string& path, const std::string& method, const Json& body, double timeout,
                     JsonReply completion) override {
        // Recorded before the runtime is looked at, so a request that cannot be sent still shows
        // up in the events.
        events.push_back(method + " " + path);
        std::optional<Json> reply;
        std::string error = "no runtime";
        if (runtime) {
            // The call blocks until the server answers or the timeout passes. A GET is sent
            // without its body, and the cookie is the one from the last sign-in.
            const auto r = runtime->request(method, path, method == "GET" ? "" : body.dump(),
                                            {{"Content-Type", "application/json"}, {"Cookie", cookie}}, timeout);
            const Json parsed = r.json();
            // A success status is not enough: a 200 whose body is a list counts as an error and is
            // reported as "HTTP 200 " with the body after it.
            if (r.status >= 200 && r.status < 300 && parsed.is_object())
                reply = parsed;
            else
                error = "HTTP " + std::to_string(r.status) + " " + r.body;
        }
        // Reply and error are copied into the callback because the locals are gone when settle()
        // runs it. Success is told by the reply being there, not by the error text, which keeps
        // its first value then.
        onMain.push_back([completion, reply, error] { completion(reply, error); });
    }
    Json chosenConnectorPayload() override { return connector; }
    void clearProviderKey() override { ++providerKeyClears; }
    void saveMcpToken(const std::string& token) override { savedTokens.push_back(token); }
    void storeDefault(const std::string& key, const Json& value) override { defaults.emplace_back(key, value); }
    void answerOpenAtLogin(bool open) override { openAtLogin.push_back(open); }
    void selectRestoredSurfaces(const std::set<std::string>& s) override { restoredSelection = s; }
    void detectToolsForRestore() override { ++detections; }
    std::optional<UseWithRestoredView> useWithRestored;
    void showUseWithRestoredPage(const UseWithRestoredView& v) override {
        useWithRestored = v, events.push_back("use with restored");
    }
    void loadTelegramPage() override { events.push_back("telegram"); }
    // Set by the test as the answer for the later pages. It is separate from memoryCount, so
    // storing a count does not change what restoredMemoryCount gives.
    std::int64_t memories = 0;
    std::string operatorNameText;
    std::set<std::string> selected;
    std::optional<RestoredPageView> restoredPage;
    std::optional<HelloAgainView> helloAgain;
    int statusItems = 0, helloSettled = 0;
    std::int64_t restoredMemoryCount() override { return memories; }
    std::string operatorName() override { return operatorNameText; }
    std::set<std::string> selectedSurfaceIDs() override { return selected; }
    std::string toolName(const std::string& surface) override { return "Tool " + surface; }
    void ensureStatusItem() override { ++statusItems; }
    void settleHelloAgain() override { ++helloSettled; }
    void showRestoredPage(const RestoredPageView& v) override { restoredPage = v, events.push_back("restored page"); }
    void showHelloAgainPage(const HelloAgainView& v) override { helloAgain = v, events.push_back("hello again"); }
    // Reconnecting: the tools on this computer, and each connect's failure sentence (none: it connects).
    bool mcpToken = true;
    std::set<std::string> available;
    std::map<std::string, std::string> connectFailures;
    std::string summary;
    std::optional<std::set<std::string>> applying, connected;
    bool holdsMcpToken() override { return mcpToken; }
    std::set<std::string> availableToolIds() override { return available; }
    // Writes the same field that selectedSurfaceIDs reads, so a selection made during the restore
    // is seen by the steps after it.
    void selectSurfaces(const std::set<std::string>& s) override { selected = s; }
    void setSetupSummary(const std::string& s) override { summary = s; }
    void loadApiKeyPage(const std::string& message) override { events.push_back("model step: " + message); }
    void loadApplyingSelectionPage(const std::set<std::string>& s) override { applying = s, events.push_back("applying"); }
    void reconnectTools(const std::set<std::string>& s, std::function<void(const std::vector<std::string>&)> done) override {
        // Two hops, as with real work: the connecting runs off the main thread, the report on it.
        // The tools and the callback are copied since the caller's arguments will be gone, and
        // connectFailures is read only when the work runs, so a test can still change it before
        // settle().
        offMain.push_back([this, s, done] {
            connected = s;
            std::vector<std::string> failed;
            // A set is walked in sorted order, so the failure sentences follow the tool ids and
            // not the order in which they were chosen.
            for (const auto& id : s)
                if (connectFailures.count(id)) failed.push_back(connectFailures[id]);
            onMain.push_back([done, failed] { done(failed); });
        });
    }
    // The recovery key: whether the runtime can be made to answer (none: it cannot), and the page.
    std::function<bool()> runtimeComesBack;
    int runtimeEnsured = 0;
    std::vector<RecoveryKeyView> recoveryPages;
    void ensureRuntimeForSetup(std::function<void(bool)> report) override {
        ++runtimeEnsured;
        events.push_back("ensure runtime");
        // An empty function counts as a runtime that stays away and is not called. The function
        // runs at the time of the request, so a test can use it to bring the server back; only the
        // report waits in the queue.
        const bool ok = runtimeComesBack && runtimeComesBack();
        onMain.push_back([report, ok] { report(ok); });
    }
    void showRecoveryKeyPage(const RecoveryKeyView& v) override {
        recoveryPages.push_back(v), events.push_back("recovery key page");
    }
    std::optional<std::string> envValue(const std::string& key) override {
        auto it = env.find(key);
        // A key that is present with empty text still gives a value; only a missing key gives
        // none.
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // Runs the queued work, the describe runs first, until nothing is left.
    void settle() {
        // The outer loop is needed because a callback on the main side may queue new work for the
        // other. Such work waits until the main queue is empty. Work that kept queueing itself
        // would hold this loop forever.
        while (!offMain.empty() || !onMain.empty()) {
            while (!offMain.empty()) {
                // The item is moved out and removed before it runs, because it may add to the same
                // queue while running, and what it holds must stay alive until it has finished.
                auto work = std::move(offMain.front());
                offMain.pop_front();
                work();
            }
            while (!onMain.empty()) {
                auto fn = std::move(onMain.front());
                onMain.pop_front();
                fn();
            }
        }
    }
};

}  // namespace jev::test
