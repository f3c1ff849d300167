/*
 * Builds the welcome and postbox requests and carries each through the host's sender. Replies may
 * arrive on another thread, so each state change and alert that follows one is handed back to the
 * main thread through the host. The welcome e-mail sets its stored flag only after a 2xx answer
 * and is otherwise silent about failure. A letter counts as delivered only when the site also
 * confirms that it stored it.
 */
#include "reports/letters.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "platform/log.h"

namespace jev {
namespace {

bool sentWith2xx(const SiteReply& reply) {
    return reply.outcome == SiteReply::Outcome::sent && reply.response.answered && reply.response.status >= 200 &&
           reply.response.status <= 299;
}

// Gives empty text for a non-object, a missing key or a value that is not a string, so a malformed
// letter never throws here.
std::string textOr(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The environment is asked only when the set-up address is blank after trimming. A set-up address
// such as "bob" therefore ends in none, even if JEV_ADMIN_EMAIL holds a usable one.
std::optional<std::string> letterAccountEmail(LettersHost& host) {
    std::string email = trimWhitespaceAndNewlines(host.adminAccountEmail());
    if (email.empty()) {
        const auto fromEnv = host.envValue("JEV_ADMIN_EMAIL");
        if (!fromEnv) return std::nullopt;
        email = trimWhitespaceAndNewlines(*fromEnv);
    }
    if (email.empty() || email.find('@') == std::string::npos) return std::nullopt;
    return email;
}

std::string letterJevName(const std::string& jevName) {
    std::string name = trimWhitespaceAndNewlines(jevName);
    return name.empty() ? "Jev" : name;
}

nlohmann::json welcomeBody(const std::string& to, const std::string& operatorName, const std::string& jevName,
                           const std::set<std::string>& surfaces, const std::string& appVersion) {
    return {
        {"to", to},
        {"operator_name", trimWhitespaceAndNewlines(operatorName)},
        {"jev_name", letterJevName(jevName)},
        {"surfaces", surfaces},
        {"app_version", appVersion},
    };
}

// The blessing is a constant, not a check: the caller must pass only letters the operator has
// approved.
nlohmann::json letterBody(const std::string& email, const std::string& jevName, const nlohmann::json& letter,
                          const std::string& appVersion) {
    return {
        {"action", "send"},
        {"email", email},
        {"jev_name", letterJevName(jevName)},
        {"title", textOr(letter, "title")},
        {"body", textOr(letter, "body")},
        {"operator_blessed", true},
        {"app_version", appVersion},
    };
}

// ---- The welcome e-mail ------------------------------------------------------------------------------------------

bool WelcomeEmail::allowed() {
    // An unset variable does not equal "0", so it lets the checks go on.
    if (host_.envValue("JEV_TELEMETRY") == "0") {
        logLine("[beta] welcome email skipped: JEV_TELEMETRY=0");
        return false;
    }
    if (!host_.healthReportsOn()) {
        logLine("[beta] welcome email skipped: health reports are off");
        return false;
    }
    if (host_.modelProvider() != "jev") {
        logLine("[beta] welcome email skipped: not on Jev's model");
        return false;
    }
    return true;
}

void WelcomeEmail::send() {
    // The stored flag is tested first, so once the e-mail has gone out later calls return without
    // logging a skip reason.
    if (host_.welcomeEmailSent() || !allowed()) return;
    const auto to = letterAccountEmail(host_);
    if (!to) return;
    const nlohmann::json body =
        welcomeBody(*to, host_.operatorName(), host_.jevName(), host_.welcomeSurfaces(), host_.bundledAppVersion());
    // The defaults store belongs to the main thread: the accepted reply is written there.
    LettersHost& host = host_;
    // The completion captures the host rather than this object, so the WelcomeEmail may be gone
    // when the reply comes; the host must outlive the request.
    host_.sendReport(SiteReport::welcome, body, [&host](SiteReply reply) {
        if (!sentWith2xx(reply)) return;
        host.onMainWhileAlive([&host] { host.setWelcomeEmailSent(); });
    });
}

// ---- Postbox letters ---------------------------------------------------------------------------------------------

void Postbox::sendLetter(const nlohmann::json& letter) {
    const auto email = letterAccountEmail(host_);
    // A non-object gets the end iterator, and the next condition tests for an object before it
    // looks at the iterator. The id must be a JSON integer: 7 passes, "7" and 7.0 do not.
    const auto id = letter.is_object() ? letter.find("memory_id") : letter.end();
    if (!email || !letter.is_object() || id == letter.end() || !id->is_number_integer()) {
        host_.postboxFailureAlert(kIdentitySentence);
        return;
    }
    const std::int64_t memoryID = id->get<std::int64_t>();
    // Set before the hand-over, because the completion could otherwise clear the flag first and
    // leave it stuck at true. Both reply paths clear it on the main thread, and the Postbox must
    // still exist when they run.
    busy_ = true;
    const nlohmann::json body = letterBody(*email, host_.jevName(), letter, host_.bundledAppVersion());
    LettersHost& host = host_;
    host_.sendReport(SiteReport::postbox, body, [this, &host, memoryID](SiteReply reply) {
        if (reply.outcome != SiteReply::Outcome::sent) {
            // Refused before leaving: nothing was sent and the reply steps do not run.
            host.onMainWhileAlive([this, &host, outcome = reply.outcome] {
                busy_ = false;
                // Other local refusals clear the busy flag without an alert.
                if (outcome == SiteReply::Outcome::refusedLocalOnly) host.postboxFailureAlert(kLocalOnlySentence);
            });
            return;
        }
        host.onMainWhileAlive([this, memoryID, reply = std::move(reply)] { handleReply(memoryID, reply); });
    });
}

void Postbox::handleReply(std::int64_t memoryID, const SiteReply& reply) {
    busy_ = false;
    // No answer becomes status 0, which fails the 2xx test below and takes the failure path.
    const long status = reply.response.answered ? reply.response.status : 0;
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is
    // not an object and so counts as not stored.
    const nlohmann::json object = nlohmann::json::parse(reply.response.body, nullptr, false);
    const bool stored = object.is_object() && object.contains("stored") && object["stored"] == true;
    // A 200 whose body is {"stored": false} is still a failure: the letter is not marked sent and
    // the operator is told.
    if (status >= 200 && status <= 299 && stored) {
        logLine("[postbox] letter " + std::to_string(memoryID) + " delivered to home");
        host_.markLetterSent(memoryID);
        return;
    }
    const std::string reason = reply.response.answered ? "HTTP " + std::to_string(status) : reply.response.error;
    logLine("[postbox] send failed (" + reason + "); the letter stays drafted");
    host_.postboxFailureAlert(kNotDeliveredSentence);
}

}  // namespace jev
