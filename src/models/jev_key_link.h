#pragma once
// The hosted model's key by e-mail link: the product's web service is asked to mail a link to the operator's
// address, the application polls until the link was opened and collects the key, which becomes the model of
// choice. The wait and a collected key outlive a restart through two records of the state file (never logged,
// never shown: the pending record holds the nonce that claims the key, the claimed record the key itself).
// Main thread; the service's replies are read where they arrive and acted on back on the main thread, and
// answers of an older generation change nothing.
//
// The records live in the state file (0600 from its first byte, replaced atomically) and not in a keyring: the
// runtime's own token lives there already with the same protection, a keyring daemon is missing or locked on many
// desktops and in every headless session, and the record must go with the runtime's deploy folder, which a
// restore or a reinstall carries over as a whole.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/models_api.h"
#include "models/jev_key_flow.h"
#include "models/models_host.h"
#include "models/provider_http.h"
#include "platform/life_token.h"

namespace jev {

namespace JevKeyRecords {

using TimePoint = std::chrono::system_clock::time_point;

// jev_key_pending: {email, nonce, code, device_id, sent_at (UTC, whole seconds, "Z"), imports, surfaces}.
nlohmann::json pending(const JevKeyWait& wait, const std::string& deviceID, const SetupChoices& choices);
// jev_key_claimed: {key, base_url, imports, surfaces}.
nlohmann::json claimed(const std::string& key, const std::string& baseURL, const SetupChoices& choices);

// The state file as a JSON object; none when its place is not known or it does not read as an object.
std::optional<nlohmann::json> readStateFile(const std::optional<std::filesystem::path>& file);

struct Pending {
    std::string email, nonce, code;
    std::optional<std::string> deviceID;  // none when the record names no device
    std::optional<TimePoint> sentAt;      // none when it cannot be read
    SetupChoices choices;
};
// The pending record of a state file: none unless it is an object with a non-empty string nonce and email.
std::optional<Pending> readPending(const nlohmann::json& state);

struct Claimed {
    std::string key, baseURL;
    SetupChoices choices;
};
// The claimed record of a state file: none unless it is an object with a non-empty string key.
std::optional<Claimed> readClaimed(const nlohmann::json& state);

}  // namespace JevKeyRecords

namespace JevKeyLinkRules {

// The reason code of a refused link request ("" for started and failed).
std::string refusalReason(JevKeyFlow::Start::Kind kind);

// How a poll answer other than pending and issued ends the wait: the state pushed, the sentence, the reason,
// and whether the end is logged as a claim that ended without a key.
struct ClaimEnd {
    std::string state, message, reason;
    bool logged = false;
    bool operator==(const ClaimEnd&) const = default;
};
ClaimEnd claimEnd(JevKeyFlow::Claim::Kind kind);

// A link lapses this long after the service confirmed it.
inline constexpr double kLapseSeconds = 1800;
inline constexpr double kPollIntervalSeconds = 3.0;
inline constexpr double kStartTimeoutSeconds = 20;
inline constexpr double kClaimTimeoutSeconds = 15;

}  // namespace JevKeyLinkRules

// What the e-mail link asks of its surroundings (main thread).
class JevKeyLinkHost {
public:
    virtual ~JevKeyLinkHost() = default;
    // The shared wait record and the model choice, read and changed through their owner.
    virtual const JevKeyWait& keyWait() = 0;
    virtual void changeKeyWait(const std::function<void(JevKeyWait&)>& change) = 0;
    virtual const ModelChoice& modelChoice() = 0;
    virtual void changeModelChoice(const std::function<void(ModelChoice&)>& change) = 0;
    virtual void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                                 const std::string& reason) = 0;
    // The check of a collected hosted key.
    virtual void checkCollectedKey() = 0;
    virtual std::string deviceID() = 0;
    virtual bool localOnlyIsOn() = 0;
    // Leaving the model step must still install the runtime: there is no runtime folder to write to yet.
    virtual bool modelStepInstalls() = 0;
    // A runtime is installed (its token is saved), a backup waits to be restored.
    virtual bool runtimeInstalled() = 0;
    virtual bool restorePending() = 0;
    // The state file: its place (none while the deploy folder is not known) and the merge of top-level keys.
    virtual std::optional<std::filesystem::path> stateFilePath() = 0;
    virtual void updateStateFile(const nlohmann::json& updates) = 0;
    virtual void loadApiKeyPage(const std::string& message, bool welcomeBack) = 0;
    // The set-up wizard makes a confirmed link's address the runtime's account address.
    virtual void adoptAccountEmail(const std::string& email) = 0;
    virtual SetupChoices setupChoices() = 0;
    virtual void keepSetupChoices(SetupChoices choices) = 0;
    // The clock: runs fn on the main thread after this many seconds, and the wall time as the scheduler sees it.
    virtual void after(double seconds, std::function<void()> fn) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
};

class JevKeyLink {
public:
    JevKeyLink(JevKeyLinkHost& host, ProviderHttp& http, std::string siteBase);

    // Asks for a link to the address (a linked computer always asks for its linked address); ignored while a
    // request is under way; an address without the e-mail shape is refused at once and sends nothing.
    void startJevKey(const std::string& email);
    // The link request itself (POST /api/jev-key/start, 20 s) under the given generation.
    void postJevKeyStart(const std::string& email, std::int64_t generation);
    // The request was refused: its sentence (or the given one) and reason reach the page as "error".
    void jevKeyRefused(const JevKeyFlow::Start& answer, const std::string& email,
                       const std::optional<std::string>& message);
    // Writes the pending record while a link is out and a runtime folder exists.
    void rememberPendingJevKey();
    // One poll for the key (GET /api/jev-key/claim, 15 s); a pending answer polls again 3 s later; 1800 s
    // after the link was confirmed the wait lapses without a request.
    void pollJevKeyClaim(std::int64_t generation);
    // A collected key becomes the model of choice (provider jev, model jev-chat), is recorded and checked.
    void adoptJevKey(const std::string& key, const std::string& baseURL);
    // Writes the claimed record while the hosted model with a key is chosen; without `force`, only when a
    // runtime folder exists to write to.
    void rememberClaimedJevKey(bool force);
    // On reopening the model step: a collected key that was not saved is taken up and checked again.
    bool resumeClaimedJevKey();
    // On reopening the model step: the collected key first, else this computer's pending link, waited for again.
    bool resumeJevKeyWait();
    // A pending link of this computer becomes the wait again, under a new generation, which it returns (the caller
    // starts the poll under it).
    std::int64_t takeUpPendingWait(const JevKeyRecords::Pending& record);

private:
    // The state file as a JSON object, when the conditions of taking a record up again hold.
    std::optional<nlohmann::json> stateForResume();
    void endWait(const JevKeyLinkRules::ClaimEnd& end, long status);

    JevKeyLinkHost& host_;
    ProviderHttp& http_;
    std::string siteBase_;
    LifeToken life_;
};

}  // namespace jev
