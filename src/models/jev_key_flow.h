#pragma once
// The application's side of the product web service that hands out the hosted model's key: where the service
// lives, how each of its replies reads, and the sentences shown for each refusal; with the small shared rules of
// the hosted-key flows (the short code's shape, the install token, the consent test, the wording of a failed key
// check and of a waiting time). Pure functions of their arguments, any thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace jev {

class Defaults;

namespace JevKeyFlow {

// The current version of the consent text.
inline constexpr const char* kConsentVersion = "2026-10-19";
inline constexpr const char* kConsentVersionKey = "jevModelConsentVersion";
inline constexpr const char* kInstallTokenKey = "jevInstallToken";

// A reply as the readers take it: the HTTP status (0 when no HTTP answer came) and its body (none then).
using Body = std::optional<std::string>;

// The answer to a request for an e-mail link.
struct Start {
    enum class Kind { started, busy, emailMismatch, paused, alreadyIssued, badEmail, noSignup, failed };
    Kind kind = Kind::failed;
    std::string nonce;                 // started
    std::optional<std::string> code;   // started: the short code shown beside the link
    std::optional<std::string> limit;  // busy: the limit that was hit
    std::string signupEmail;           // emailMismatch
    bool operator==(const Start&) const = default;
};

// The answer to one poll for the key behind an e-mail link.
struct Claim {
    enum class Kind { issued, pending, used, lapsed, paused, alreadyIssued, unknown, failed };
    Kind kind = Kind::failed;
    std::string key, baseURL;  // issued (the key is a secret: never logged)
    bool operator==(const Claim&) const = default;
};

// The answer to a free-credit claim.
struct Take {
    enum class Kind { issued, full, heldElsewhere, alreadyIssued, paused, unknownInstall, failed };
    Kind kind = Kind::failed;
    std::string key, baseURL;  // issued
    bool operator==(const Take&) const = default;
};

// Why a hosted key did not pass its check: the sentence shown and the reason word.
struct CheckFailure {
    std::string sentence, reason;
    bool operator==(const CheckFailure&) const = default;
};

// The service's base address: JEV_KEY_SITE_URL of the environment trimmed, else the built-in address; one
// trailing "/" removed. `environment` answers a variable's value (none when unset).
std::string siteBase(const std::function<std::optional<std::string>(const std::string&)>& environment);
// The same for this process's environment.
std::string siteBase();
// The built-in address (a build setting).
std::string builtInSiteBase();

// "Jev/<version> (<system name> <version>)": the application's version and this system's name and version from
// os-release, read once.
std::string userAgent();
// The system part of it from an os-release text: NAME and VERSION_ID ("Debian GNU/Linux 12"); "Linux" when the
// text names none.
std::string systemWords(const std::string& osRelease);

// The e-mail shape: something@something.something, no blanks.
bool hasEmailShape(const std::string& text);

// The short code of a reply's field: a string, trimmed and upper-cased, of at most 12 characters in groups of
// A-Z and 0-9 joined by single hyphens.
std::optional<std::string> code(const nlohmann::json* value);

std::optional<std::string> bound(long status, const Body& body);
Start start(long status, const Body& body);
Claim claim(long status, const Body& body);
Take take(long status, const Body& body);
std::optional<std::string> offer(long status, const Body& body);
bool offerWaitlisted(long status, const Body& body);
bool offerAvailable(long status, const Body& body);
CheckFailure checkFailed(long status, const Body& body, bool offline);

std::string busy(const std::optional<std::string>& limit);
std::string sentence(const Start& start);

}  // namespace JevKeyFlow

// The install token under jevInstallToken, trimmed; none when absent or empty.
std::optional<std::string> installToken(const Defaults& defaults);
// The operator agreed to the current version of the consent text.
bool jevModelConsentAccepted(const Defaults& defaults);
// A waiting time in words: "under a minute", "about three minutes", "about 12 minutes", "about 2 hours".
std::string aboutTime(double seconds);

}  // namespace jev
