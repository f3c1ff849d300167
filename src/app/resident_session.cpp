// The resident session: the sign-in ladder (runtime token exchanged for a session, else the administrator's
// password), the freshness probe, the forced re-sign-in, and the hand-over of the session to a web view.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/resident_session.h"

#include "app/api_client.h"
#include "app/log.h"
#include "app/support_files.h"
#include "app/text.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "platform/web_view.h"

namespace jev {
namespace {

// Pauses before the second, third and fourth attempt of each sign-in call.
constexpr double kRetryDelays[] = {0.6, 1.8, 4.0};
// Attempts count from 0, so 3 allows four of them. Each index below it needs an entry in
// kRetryDelays; change the two together.
constexpr int kMaxAttemptIndex = 3;
constexpr double kSignInTimeout = 20;
constexpr double kProbeTimeout = 20;

constexpr const char* kNoCredentialsReason = "the app has no stored account credentials";
constexpr const char* kPasswordRejectedReason =
    "the engine rejected the app's stored password (was it changed in the web UI?)";
constexpr const char* kNoCookieReason = "the sign-in succeeded but the response carried no jev_session cookie";

// A script id that only this file ever used for the session; no other script is touched.
constexpr const char* kSessionScriptId = "jev-session-auth";
constexpr const char* kCookieHost = "127.0.0.1";

// Used for the pauses in the log, so 0.6 reads "0.6" and not std::to_string's "0.600000".
std::string oneDecimal(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

// The fragments are looked for anywhere in the text, and one hit is enough.
bool containsAny(const std::string& text, std::initializer_list<const char*> fragments) {
    for (const char* f : fragments) {
        if (text.find(f) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

ResidentSession::ResidentSession(ApiClient& api, const SupportFiles& files, Scheduler& scheduler,
                                 ResidentSessionHost& host)
    : api_(api), files_(files), scheduler_(scheduler), host_(host) {}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// replaces the cookie.
std::optional<std::string> ResidentSession::sessionCookieHeader() const {
    std::lock_guard lock(cookieLock_);
    return cookie_;
}

// Passing none forgets the session.
void ResidentSession::setSessionCookieHeader(std::optional<std::string> header) {
    std::lock_guard lock(cookieLock_);
    cookie_ = std::move(header);
}

// Work that captures `this` and must reach the main thread goes through here, so that it is tied
// to the life of this object through life_.
void ResidentSession::onMainWhileAlive(std::function<void()> fn) const { onMain(life_.guard(std::move(fn))); }

// An address typed by the operator wins over JEV_ADMIN_EMAIL. The typed text is trimmed, while the
// stored value is only tested for being blank and returned as written.
std::optional<std::string> ResidentSession::adminAccountEmailForSignIn() const {
    std::string trimmed = trimWhitespaceAndNewlines(host_.typedAdminEmail());
    if (!trimmed.empty()) return trimmed;
    auto fromEnv = files_.envValue("JEV_ADMIN_EMAIL");
    if (fromEnv && !isBlank(*fromEnv)) return fromEnv;
    return std::nullopt;
}

// Follows the same order as the email: typed text first, then JEV_ADMIN_PASSWORD. The two are
// chosen independently, so a typed email can be paired with a stored password.
std::optional<std::string> ResidentSession::adminPassword() const {
    std::string trimmed = trimWhitespaceAndNewlines(host_.typedAdminPassword());
    if (!trimmed.empty()) return trimmed;
    auto fromEnv = files_.envValue("JEV_ADMIN_PASSWORD");
    if (fromEnv && !isBlank(*fromEnv)) return fromEnv;
    return std::nullopt;
}

// The exchange falls back to the password login by itself, so `report` is handed down the ladder
// and gets the final outcome, not that of a single rung.
void ResidentSession::runSignInLadder(std::function<void(bool)> report) {
    if (files_.tokenSaved()) {
        // tokenSaved() is the condition for dereferencing mcpToken() here.
        attemptSessionExchange(*files_.mcpToken(), 0, std::move(report));
        return;
    }
    startPasswordLogin(std::move(report));
}

void ResidentSession::startPasswordLogin(std::function<void(bool)> report) {
    auto email = adminAccountEmailForSignIn();
    auto password = adminPassword();
    if (email && password) {
        attemptResidentLogin(*email, *password, 0, std::move(report));
        return;
    }
    logLine("[compact-auth] no admin credentials stored; cannot log in");
    // The reason is set before `report` is queued, so that whoever receives the failure can
    // already read it.
    lastAuthFailureReason_ = kNoCredentialsReason;
    onMainWhileAlive([report = std::move(report)] { report(false); });
}

void ResidentSession::attemptSessionExchange(const std::string& token, int attempt, std::function<void(bool)> report) {
    api_.requestJSON("/auth/session-from-key", "POST", Json::object(), token, kSignInTimeout, false,
                [this, token, attempt, report = std::move(report)](Result<Json> result) {
                    // Success is judged by whether a cookie is held once the response is in, not
                    // by the response itself. It is read here, ahead of the hop to the main
                    // thread.
                    const bool held = sessionCookieHeader().has_value();
                    std::optional<std::string> failure;
                    if (!result.ok()) failure = result.error().message;
                    onMainWhileAlive([this, token, attempt, report, held, failure] {
                        if (held) {
                            lastAuthFailureReason_.reset();
                            report(true);
                            return;
                        }
                        // An answer without an error but with no cookie is not retried; the
                        // password login takes over at once.
                        if (!failure) {
                            logLine("[compact-auth] session exchange succeeded but carried no jev_session cookie; "
                                    "falling back to password login");
                            startPasswordLogin(report);
                            return;
                        }
                        // With these statuses the runtime has answered and turned the exchange
                        // down, so the pauses are skipped. The test relies on the error message
                        // containing the text "HTTP" and the status number.
                        const bool refused =
                            containsAny(*failure, {"HTTP 401", "HTTP 403", "HTTP 404", "HTTP 405", "HTTP 422"});
                        if (!refused && attempt < kMaxAttemptIndex) {
                            // Attempt 0 is followed by a pause of 0.6 s, attempt 1 by 1.8 s and
                            // attempt 2 by 4.0 s. Attempt 3 finds no pause left and falls through
                            // to the password login.
                            const double delay = kRetryDelays[attempt];
                            logLine("[compact-auth] session exchange attempt " + std::to_string(attempt + 1) +
                                    " failed (" + *failure + "); retrying in " + oneDecimal(delay) + "s");
                            // The scheduled call may come due after this object is gone. The weak
                            // token is captured by value and asked before `this` is touched.
                            const LifeToken::Weak life = life_.weak();
                            scheduler_.after(delay, [this, life, token, attempt, report] {
                                if (life.alive()) attemptSessionExchange(token, attempt + 1, report);
                            });
                            return;
                        }
                        logLine("[compact-auth] session exchange failed (" + *failure +
                                "); falling back to password login");
                        startPasswordLogin(report);
                    });
                });
}

// This is the last rung, so a final failure here goes to `report` as false. Unlike the exchange,
// it retries after any failure, a refused password and a missing cookie included, up to four
// attempts in all.
void ResidentSession::attemptResidentLogin(const std::string& email, const std::string& password, int attempt,
                                      std::function<void(bool)> report) {
    Json body = {{"email", email}, {"password", password}};
    api_.requestJSON("/auth/login", "POST", body, std::nullopt, kSignInTimeout, false,
                [this, email, password, attempt, report = std::move(report)](Result<Json> result) {
                    const bool held = sessionCookieHeader().has_value();
                    std::optional<std::string> failure;
                    if (!result.ok()) failure = result.error().message;
                    onMainWhileAlive([this, email, password, attempt, report, held, failure] {
                        if (held) {
                            lastAuthFailureReason_.reset();
                            report(true);
                            return;
                        }
                        // No error means the cookie was missing, an HTTP 401 means the password
                        // was refused, and anything else keeps the message of the request.
                        std::string reason = !failure ? kNoCookieReason
                                             : failure->find("HTTP 401") != std::string::npos
                                                 ? kPasswordRejectedReason
                                                 : *failure;
                        // Each failed attempt overwrites the reason, so it is already readable
                        // during the pauses; a later success clears it.
                        lastAuthFailureReason_ = reason;
                        if (attempt < kMaxAttemptIndex) {
                            const double delay = kRetryDelays[attempt];
                            logLine("[compact-auth] login attempt " + std::to_string(attempt + 1) + " failed (" +
                                    reason + "); retrying in " + oneDecimal(delay) + "s");
                            const LifeToken::Weak life = life_.weak();
                            scheduler_.after(delay, [this, life, email, password, attempt, report] {
                                if (life.alive()) attemptResidentLogin(email, password, attempt + 1, report);
                            });
                            return;
                        }
                        logLine("[compact-auth] login failed after " + std::to_string(attempt + 1) +
                                " attempts: " + reason);
                        report(false);
                    });
                });
}

// Called off the main thread, it queues itself there and returns. Without a cookie it signs in
// first and then probes the new session; with one it goes straight to the probe. `report` gets
// true unless signing in fails.
void ResidentSession::ensureFreshResidentSession(std::function<void(bool)> report) {
    if (!isMainThread()) {
        onMainWhileAlive([this, report = std::move(report)] { ensureFreshResidentSession(report); });
        return;
    }
    if (!sessionCookieHeader()) {
        runSignInLadder([this, report = std::move(report)](bool ok) {
            // The ladder saw the cookie before its hop to the main thread, so it is looked up
            // again here before the probe relies on it.
            if (ok && sessionCookieHeader()) {
                probeResidentSession(report);
                return;
            }
            report(false);
        });
        return;
    }
    if (!sessionCookieHeader()) {
        onMainWhileAlive([report = std::move(report)] { report(false); });
        return;
    }
    probeResidentSession(std::move(report));
}

// For callers that only need to know when the check is over: the outcome is dropped, and an empty
// completion is allowed.
void ResidentSession::ensureFreshResidentSession(std::function<void()> completion) {
    ensureFreshResidentSession([completion = std::move(completion)](bool) {
        if (completion) completion();
    });
}

// A held cookie counts as lost only when the runtime says so (401 or 403); a timeout or another failure
// leaves it in place.
void ResidentSession::probeResidentSession(std::function<void(bool)> report) {
    // Only the success or failure of this request matters; the state it returns is not used.
    api_.requestJSON("/jev/state?scope=all", "GET", Json::object(), std::nullopt, kProbeTimeout, false,
                [this, report = std::move(report)](Result<Json> result) {
                    const bool lost = !result.ok() && (result.error().message.find("HTTP 401") != std::string::npos ||
                                                       result.error().message.find("HTTP 403") != std::string::npos);
                    onMainWhileAlive([this, lost, report] {
                        if (lost) {
                            // The outcome of the forced sign-in goes straight to `report` without
                            // another probe, so a session refused again cannot start a loop.
                            ensureResidentSession(true, report);
                            return;
                        }
                        // True here means that the session was not refused, so a probe that timed
                        // out reports true as well.
                        report(true);
                    });
                });
}

// Without `force` a held cookie is enough and no request is sent. With it the cookie is dropped
// and the ladder runs from the top.
void ResidentSession::ensureResidentSession(bool force, std::function<void(bool)> report) {
    if (!isMainThread()) {
        onMainWhileAlive([this, force, report = std::move(report)] { ensureResidentSession(force, report); });
        return;
    }
    if (!force && sessionCookieHeader()) {
        onMainWhileAlive([report = std::move(report)] { report(true); });
        return;
    }
    // The old cookie must go before the ladder starts. Its attempts take any held cookie as
    // success, so a stale one would end the sign-in with true even when the runtime refused it.
    setSessionCookieHeader(std::nullopt);
    runSignInLadder(std::move(report));
}

// As above, for callers that want only the end of the sign-in and not its outcome.
void ResidentSession::ensureResidentSession(bool force, std::function<void()> completion) {
    ensureResidentSession(force, [completion = std::move(completion)](bool) {
        if (completion) completion();
    });
}

// The session reaches the web view only through its cookie manager, as an HttpOnly cookie: page scripts
// (the runtime's UI included) can never read it.
void ResidentSession::installSessionAuthScript(WebView* webView) {
    if (!webView) return;
    // The old script is removed before the cookie is looked at, so it goes even when there is no
    // session to install.
    webView->removeUserScript(kSessionScriptId);
    auto cookie = sessionCookieHeader();
    // The header is split at its first '=', so "jev_session=ab=c" gives the name "jev_session" and
    // the value "ab=c". Having no cookie and having one without '=' both end up as npos.
    const auto eq = cookie ? cookie->find('=') : std::string::npos;
    if (eq == std::string::npos) {
        logLine("[compact-auth] no resident session cookie to inject; app login likely failed");
        return;
    }
    webView->addCookie(cookie->substr(0, eq), cookie->substr(eq + 1), kCookieHost, "/", true, [](bool ok) {
        if (!ok) logLine("[compact-auth] the web view did not take the resident session cookie");
    });
}

// The continuation runs on every path: once the web view has answered, whether or not it took the
// cookie, or at once when there is no view or no usable cookie. A caller can therefore hang its
// next step on it.
void ResidentSession::injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation) {
    auto cookie = sessionCookieHeader();
    const auto eq = cookie ? cookie->find('=') : std::string::npos;
    if (webView && eq != std::string::npos) {
        webView->addCookie(cookie->substr(0, eq), cookie->substr(eq + 1), kCookieHost, "/", true,
                           [continuation = std::move(continuation)](bool) {
                               if (continuation) continuation();
                           });
        return;
    }
    if (continuation) continuation();
}

}  // namespace jev
