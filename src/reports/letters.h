#pragma once
// The two requests to the product site that speak for the operator: the one welcome e-mail after set-up, and a
// postbox letter the operator approved. Both need an account address with an "@"; both go through the one sender
// and its Local-only gate.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "reports/report_site.h"

namespace jev {

// What the welcome e-mail and the postbox ask of their surroundings.
class LettersHost {
public:
    virtual ~LettersHost() = default;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::string bundledAppVersion() = 0;
    // The set-up's account address, operator and assistant names (as typed; empty when none).
    virtual std::string adminAccountEmail() = 0;
    virtual std::string operatorName() = 0;
    virtual std::string jevName() = 0;
    // The model provider the model step kept ("jev" for the product's hosted model).
    virtual std::string modelProvider() = 0;
    // The tools recorded in the surfaces manifest together with those chosen in set-up.
    virtual std::set<std::string> welcomeSurfaces() = 0;
    virtual bool healthReportsOn() = 0;
    // The stored "welcomeEmailSent" default.
    virtual bool welcomeEmailSent() = 0;
    virtual void setWelcomeEmailSent() = 0;
    // One report through the one sender; the completion may run on another thread.
    virtual void sendReport(SiteReport report, const nlohmann::json& body, std::function<void(SiteReply)> completion) = 0;
    // POST "/postbox/mark-sent" {memory_id} to the runtime (20 s); its answer is not used.
    virtual void markLetterSent(std::int64_t memoryID) = 0;
    // The modal "Postbox" alert with one "OK".
    virtual void postboxFailureAlert(const std::string& sentence) = 0;
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
};

// The account address for a request: the set-up's, else the .env's JEV_ADMIN_EMAIL, trimmed; none when neither
// gives one holding an "@".
std::optional<std::string> letterAccountEmail(LettersHost& host);
// The assistant's name trimmed, "Jev" when that leaves nothing.
std::string letterJevName(const std::string& jevName);

// The "/api/welcome" body.
nlohmann::json welcomeBody(const std::string& to, const std::string& operatorName, const std::string& jevName,
                           const std::set<std::string>& surfaces, const std::string& appVersion);
// The "/api/postbox" body of an approved letter.
nlohmann::json letterBody(const std::string& email, const std::string& jevName, const nlohmann::json& letter,
                          const std::string& appVersion);

class WelcomeEmail {
public:
    explicit WelcomeEmail(LettersHost& host) : host_(host) {}
    // Whether a welcome e-mail may be asked for; logs why not.
    bool allowed();
    // Main thread: asks once per install (until a reset); a failed ask is tried again by the next call.
    void send();

private:
    LettersHost& host_;
};

class Postbox {
public:
    static constexpr const char* kIdentitySentence =
        "The letter could not be prepared for sending (missing account identity).";
    static constexpr const char* kLocalOnlySentence =
        "Local only is on, so the letter was not sent. Turn Local only off in Settings to send it.";
    static constexpr const char* kNotDeliveredSentence =
        "The letter could not be delivered just now. It stays safely drafted; nothing was lost.";

    explicit Postbox(LettersHost& host) : host_(host) {}
    // Main thread: sends a letter the operator approved ({memory_id, title, body}); no retry.
    void sendLetter(const nlohmann::json& letter);
    // True from the hand-over to the site until its reply is handled.
    bool busy() const { return busy_; }

private:
    void handleReply(std::int64_t memoryID, const SiteReply& reply);

    LettersHost& host_;
    bool busy_ = false;
};

}  // namespace jev
