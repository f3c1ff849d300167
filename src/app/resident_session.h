#pragma once
// The resident session: the engine session cookie the API client sends, the sign-in ladder that keeps it fresh
// (the runtime token exchanged for a session, else the administrator's password), and its hand-over to a web
// view. Main thread, except the cookie itself, which any thread may read or set. Sign-in reports always run
// on the main thread.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/life_token.h"

namespace jev {

class ApiClient;
class Scheduler;
class SupportFiles;
class WebView;

// What the sign-in asks of its surroundings: the administrator account typed in set-up (as typed; empty when
// none).
class ResidentSessionHost {
public:
    virtual ~ResidentSessionHost() = default;
    virtual std::string typedAdminEmail() const = 0;
    virtual std::string typedAdminPassword() const = 0;
};

class ResidentSession {
public:
    ResidentSession(ApiClient& api, const SupportFiles& files, Scheduler& scheduler, ResidentSessionHost& host);
    ResidentSession(const ResidentSession&) = delete;
    ResidentSession& operator=(const ResidentSession&) = delete;

    // The engine session cookie header ("jev_session=..."); other threads set it, so it is held under its lock.
    std::optional<std::string> sessionCookieHeader() const;
    void setSessionCookieHeader(std::optional<std::string> header);

    // Why the last sign-in failed (none after one that worked).
    const std::optional<std::string>& lastAuthFailureReason() const { return lastAuthFailureReason_; }
    void noteAuthFailure(std::string reason) { lastAuthFailureReason_ = std::move(reason); }

    // Makes sure a working session exists: signs in when no cookie is held, else probes "/jev/state?scope=all"
    // and signs in again only when that answers 401 or 403. report(true): a cookie is held and works.
    void ensureFreshResidentSession(std::function<void(bool)> report);
    void ensureFreshResidentSession(std::function<void()> completion);
    // Drops the held cookie (when force, or none is held) and signs in from scratch.
    void ensureResidentSession(bool force, std::function<void(bool)> report);
    void ensureResidentSession(bool force, std::function<void()> completion);
    // The rungs of the sign-in ladder: the runtime token exchanged for a session (falls back to the password
    // sign-in), and the administrator's password sign-in. Each attempt is retried after 0.6, 1.8 and 4.0 s.
    void attemptSessionExchange(const std::string& token, int attempt, std::function<void(bool)> report);
    void startPasswordLogin(std::function<void(bool)> report);
    void attemptResidentLogin(const std::string& email, const std::string& password, int attempt,
                              std::function<void(bool)> report);
    // The administrator account's password: the set-up value trimmed, else the .env JEV_ADMIN_PASSWORD.
    std::optional<std::string> adminPassword() const;
    // The administrator account's e-mail for a sign-in: the set-up value trimmed, else the .env JEV_ADMIN_EMAIL.
    std::optional<std::string> adminAccountEmailForSignIn() const;

    // Hands the session to a web view through its cookie manager (HttpOnly, host 127.0.0.1, path /), so that
    // no page script can read it. Installs no script; removes only a session script of its own, if any.
    // A null view does nothing.
    void installSessionAuthScript(WebView* webView);
    // The same cookie hand-over; the continuation runs once the cookie is in place, or at once when there is
    // no cookie or no view.
    void injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation);

private:
    void runSignInLadder(std::function<void(bool)> report);
    void probeResidentSession(std::function<void(bool)> report);
    void onMainWhileAlive(std::function<void()> fn) const;

    ApiClient& api_;
    const SupportFiles& files_;
    Scheduler& scheduler_;
    ResidentSessionHost& host_;
    std::optional<std::string> lastAuthFailureReason_;
    mutable std::mutex cookieLock_;
    std::optional<std::string> cookie_;
    LifeToken life_;
};

}  // namespace jev
