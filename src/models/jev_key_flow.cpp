/*
 * Reads the web service's replies into typed answers and words the refusals for the user. A status
 * and body go to the reader for that request, which parses the body leniently and picks out fields
 * by type; a missing or mistyped field reads as absent instead of throwing. The readers that
 * return a kind begin at `failed` and move off it only when the reply has what that kind needs. A
 * Start then goes to sentence(), which leaves the rate limits to busy(). The rest builds the
 * service address and user agent, reads the stored token and consent, and words waiting times.
 * Nothing is kept between calls except constants and the system name.
 */
#include "models/jev_key_flow.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/platform_words.h"
#include "app/text.h"
#include "platform/defaults.h"

#ifndef JEV_PRODUCT_SITE_URL
#error "JEV_PRODUCT_SITE_URL is a build setting"
#endif

namespace jev {

namespace JevKeyFlow {

namespace {

using Json = nlohmann::json;

// A body that is missing, not JSON or not an object reads as an empty object.
Json object(const Body& body) {
    if (!body) return Json::object();
    // The `false` turns parse exceptions off: bad JSON gives a discarded value, which is not an
    // object and so ends as the empty one.
    Json parsed = Json::parse(*body, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// A string field as received; none when absent or of another type.
std::optional<std::string> text(const Json& o, const char* key) {
    const auto it = o.find(key);
    // The type must be tested first, because get<std::string>() throws on a number, null or
    // object.
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Absent, mistyped and blank all come out as "", so callers need just one emptiness test.
std::string trimmed(const Json& o, const char* key) { return trimWhitespaceAndNewlines(text(o, key).value_or("")); }

// Strict about type: 1 or "true" gives none, not true. Callers can thus tell an explicit false
// from a missing field.
std::optional<bool> flag(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The reason is compared as received, without trimming or case folding. A missing reason is none
// and equals no word.
bool reasonIs(const Json& o, const char* value) { return text(o, "reason") == std::optional<std::string>(value); }

std::string withoutScheme(const std::string& url) {
    const auto at = url.find("://");
    return at == std::string::npos ? url : url.substr(at + 3);
}

}  // namespace

std::string builtInSiteBase() { return JEV_PRODUCT_SITE_URL; }

std::string siteBase(const std::function<std::optional<std::string>(const std::string&)>& environment) {
    // A variable set to blanks counts as unset, since the emptiness test follows the trimming.
    std::string base = trimWhitespaceAndNewlines(environment("JEV_KEY_SITE_URL").value_or(""));
    if (base.empty()) base = builtInSiteBase();
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string siteBase() {
    return siteBase([](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        // getenv answers null for an unset variable, and a std::string must not be built from
        // null.
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
}

std::string systemWords(const std::string& osRelease) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(osRelease);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first "=" keeps later ones in the value: A=b=c gives the field A with
        // the value b=c.
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#')) continue;
        std::string value = trimWhitespaceAndNewlines(line.substr(eq + 1));
        // Quotes go only as a matching pair. The size test keeps a lone quote character from
        // counting as both ends, which would make the length below wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A field that appears twice keeps its last value.
        fields[trimWhitespaceAndNewlines(line.substr(0, eq))] = value;
    }
    std::string name = fields.count("NAME") ? fields["NAME"] : "";
    // An empty name is replaced but the version is kept, so VERSION_ID=3 alone gives "Linux 3".
    if (name.empty()) name = "Linux";
    const std::string version = fields.count("VERSION_ID") ? fields["VERSION_ID"] : "";
    return version.empty() ? name : name + " " + version;
}

std::string userAgent() {
    // os-release(5): the first file that exists decides.
    static const std::string system = [] {
        // Runs once, at the first call, and the result is kept for the life of the process. If
        // neither file can be read, the empty text yields "Linux".
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
            if (auto text = readFile(path)) return systemWords(*text);
        return systemWords("");
    }();
    const std::string version = JEV_APP_VERSION;
    return "Jev/" + (version.empty() ? std::string("unknown") : version) + " (" + system + ")";
}

bool hasEmailShape(const std::string& text) {
    static const std::regex shape(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    return std::regex_search(text, shape);
}

std::optional<std::string> code(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string c = trimWhitespaceAndNewlines(value->get<std::string>());
    // Only ASCII letters are raised. Any other character stays as it is and then fails the shape.
    for (char& ch : c)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    static const std::regex shape("^[A-Z0-9]+(-[A-Z0-9]+)*$");
    // Only ASCII passes the shape, so bytes count characters here.
    if (c.empty() || c.size() > 12 || !std::regex_match(c, shape)) return std::nullopt;
    return c;
}

std::optional<std::string> bound(long status, const Body& body) {
    if (status != 200) return std::nullopt;
    const Json o = object(body);
    // Comparing optionals treats a missing or non-Boolean flag like false, so the address is
    // believed only with an explicit true.
    if (flag(o, "bound") != std::optional<bool>(true)) return std::nullopt;
    const std::string email = trimmed(o, "email");
    if (!hasEmailShape(email)) return std::nullopt;
    return email;
}

Start start(long status, const Body& body) {
    const Json o = object(body);
    Start s;
    switch (status) {
        case 200:
        case 202: {
            const std::string nonce = trimmed(o, "nonce");
            // The kind is set only after the nonce is found, so a success status without one still
            // reads as `failed`.
            if (nonce.empty()) return s;
            s.kind = Start::Kind::started;
            s.nonce = nonce;
            const auto it = o.find("code");
            // A missing or malformed code does not spoil the start: the answer is still `started`,
            // just with no short code to show.
            s.code = code(it == o.end() ? nullptr : &*it);
            return s;
        }
        case 400:
        case 422: s.kind = Start::Kind::badEmail; return s;
        case 403:
            if (reasonIs(o, "no_signup")) {
                s.kind = Start::Kind::noSignup;
            } else if (reasonIs(o, "email_mismatch")) {
                s.signupEmail = trimmed(o, "signup_email");
                // sentence() prints this address, so a mismatch that does not name one stays
                // `failed` rather than leave a gap in the text.
                if (!s.signupEmail.empty()) s.kind = Start::Kind::emailMismatch;
            }
            return s;
        case 409: s.kind = Start::Kind::alreadyIssued; return s;
        case 429: {
            s.kind = Start::Kind::busy;
            const std::string limit = trimmed(o, "limit");
            // An absent limit stays none, for which busy() has a general sentence.
            if (!limit.empty()) s.limit = limit;
            return s;
        }
        case 503:
            // A 503 for any other reason stays `failed` here, whereas claim() reads it as pending.
            if (reasonIs(o, "paused")) s.kind = Start::Kind::paused;
            return s;
        default: return s;
    }
}

Claim claim(long status, const Body& body) {
    const Json o = object(body);
    Claim c;
    switch (status) {
        case 200:
            c.key = trimmed(o, "key");
            // An empty key must not count as issued: the kind is still `failed` at this point and
            // is returned so.
            if (c.key.empty()) return c;
            c.kind = Claim::Kind::issued;
            c.baseURL = trimmed(o, "base_url");
            return c;
        case 202: c.kind = Claim::Kind::pending; return c;
        case 409: c.kind = Claim::Kind::alreadyIssued; return c;
        // Both mean the link is finished. Only the reason "claimed" says its key was collected;
        // any other reason, or none, reads as lapsed.
        case 410: c.kind = reasonIs(o, "claimed") ? Claim::Kind::used : Claim::Kind::lapsed; return c;
        // An outage that is not a pause counts as pending, so a passing fault is not reported as
        // the end of the claim.
        case 503: c.kind = reasonIs(o, "paused") ? Claim::Kind::paused : Claim::Kind::pending; return c;
        case 404: c.kind = Claim::Kind::unknown; return c;
        default: return c;
    }
}

Take take(long status, const Body& body) {
    const Json o = object(body);
    Take t;
    switch (status) {
        case 200:
            t.key = trimmed(o, "key");
            if (t.key.empty()) return t;
            t.kind = Take::Kind::issued;
            t.baseURL = trimmed(o, "base_url");
            return t;
        case 409:
            // `alreadyIssued` is the fallback: a 409 with an unknown reason, or none, lands there.
            t.kind = reasonIs(o, "full")             ? Take::Kind::full
                     : reasonIs(o, "held_elsewhere") ? Take::Kind::heldElsewhere
                                                     : Take::Kind::alreadyIssued;
            return t;
        case 503:
            if (reasonIs(o, "paused")) t.kind = Take::Kind::paused;
            return t;
        case 401: t.kind = Take::Kind::unknownInstall; return t;
        default: return t;
    }
}

// Gives the reason free credit is unavailable, and only for an explicit false with a known word.
// None does not mean available: an error status, an unreadable body or an unknown reason gives
// none too, so offerAvailable() has to be asked separately.
std::optional<std::string> offer(long status, const Body& body) {
    if (status != 200) return std::nullopt;
    const Json o = object(body);
    if (flag(o, "available") != std::optional<bool>(false)) return std::nullopt;
    const std::string reason = trimmed(o, "reason");
    for (const char* known : {"full", "held_elsewhere", "held_here", "paused"})
        if (reason == known) return reason;
    return std::nullopt;
}

bool offerWaitlisted(long status, const Body& body) {
    // Does not depend on `available`: a reply may say that the place is waitlisted whatever it
    // says about the offer.
    return status == 200 && flag(object(body), "waitlisted").value_or(false);
}

bool offerAvailable(long status, const Body& body) {
    return status == 200 && flag(object(body), "available").value_or(false);
}

CheckFailure checkFailed(long status, const Body& body, bool offline) {
    // Tested before the body, so when offline even a body that mentions a budget reads as
    // unreachable.
    if (status == 0 || offline)
        return {"I could not reach sponsored credit just now. Check your connection, then check again.", "unreachable"};
    // Text that is not valid UTF-8 is not lowered or searched; it counts as empty and the status
    // alone decides.
    const std::string lowered = body && isValidUtf8(*body) ? toLowerUnicode(*body) : std::string();
    // The words are looked for before the status, because a spent budget can arrive as a refusal:
    // a 403 whose body says "Budget exceeded" gives "allowance", not "key_refused".
    if (lowered.find("allowance") != std::string::npos || lowered.find("budget") != std::string::npos)
        return {"This month's sponsored credit is used up. Choose your own model or key, or check again when it renews.",
                "allowance"};
    if (status == 401 || status == 403)
        return {"Its key was refused, so it can't read for you yet. Check again in a minute, or choose one of the other two.",
                "key_refused"};
    return {"It did not answer the check. Check again in a minute, or choose one of the other two.", "check_failed"};
}

std::string busy(const std::optional<std::string>& limit) {
    // None becomes "", which matches no limit below and so reaches the general sentence, as an
    // unknown word does.
    const std::string l = limit.value_or("");
    if (l == "email_hour")
        return "We've sent this address a few links in the last hour. Use the newest one in your inbox, or try again in an hour.";
    if (l == "email_day")
        return "We've sent this address several links today. Use the newest one in your inbox, or try again tomorrow.";
    if (l == "ip_hour") return "A lot of links have been asked for from this network in the last hour. Try again in an hour.";
    if (l == "ip_day") return "A lot of links have been asked for from this network today. Try again tomorrow.";
    if (l == "all") return "Lots of people are asking for links right now. Try again in a few minutes.";
    return "We've sent a few links already. Use the newest one in your inbox, or try again later.";
}

std::string sentence(const Start& s) {
    switch (s.kind) {
        // A start that succeeded has nothing to explain, so callers get an empty text.
        case Start::Kind::started: return "";
        case Start::Kind::busy: return busy(s.limit);
        case Start::Kind::emailMismatch:
            return PlatformWords::kThisComputerAtStart + " is already linked to " + s.signupEmail +
                   ", so sponsored credit stays with that address here. Use it, or bring your own model.";
        case Start::Kind::paused: return "New sign-ups are paused for now. You can use your own key instead.";
        case Start::Kind::alreadyIssued:
            return "Sponsored credit for that email was already handed out, and this Jev does not hold its key. Use your "
                   "own model here, or write to us.";
        case Start::Kind::badEmail: return "That email does not look right. Check it and try again.";
        case Start::Kind::noSignup:
            // Uses the built-in address even when the environment names another, and drops the
            // scheme to make it read as plain text.
            return "That email hasn't signed up for the beta. Use the email you signed up with, or sign up at " +
                   withoutScheme(builtInSiteBase()) + "/install/request/.";
        case Start::Kind::failed: break;
    }
    return "Jev could not reach its website just now. Check your connection and try again, or use your own model instead.";
}

}  // namespace JevKeyFlow

// A token of blanks counts as none, so startJevKeyFromPage() then asks for a link instead of
// claiming free credit.
std::optional<std::string> installToken(const Defaults& defaults) {
    const std::string token = trimWhitespaceAndNewlines(defaults.string(JevKeyFlow::kInstallTokenKey).value_or(""));
    if (token.empty()) return std::nullopt;
    return token;
}

bool jevModelConsentAccepted(const Defaults& defaults) {
    // An exact match is needed, so changing kConsentVersion makes earlier agreements stop
    // counting. A missing value is none and never matches.
    return defaults.string(JevKeyFlow::kConsentVersionKey) == std::optional<std::string>(JevKeyFlow::kConsentVersion);
}

std::string aboutTime(double seconds) {
    // Indexed by the minute count itself. Slot 0 only keeps the words aligned, as counts below 1
    // return earlier.
    static const char* words[] = {"", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    // A duration that is not a number takes no time; one too long to count in minutes is held at the largest
    // count, so the rounding below always fits.
    if (std::isnan(seconds) || seconds < 0) return "under a minute";
    constexpr double kLongest = 9.0e18;
    // Rounds to the nearest minute, halves upward: 29 seconds gives 0, 30 gives 1, 89 gives 1 and
    // 90 gives 2.
    const std::int64_t minutes = static_cast<std::int64_t>(std::llround(std::min(seconds / 60, kLongest)));
    if (minutes < 1) return "under a minute";
    if (minutes <= 90) {
        const std::string number = minutes <= 10 ? words[minutes] : std::to_string(minutes);
        return "about " + number + " minute" + (minutes == 1 ? "" : "s");
    }
    // Reached from 91 rounded minutes, that is from 5430 seconds, which is about 1.51 hours and
    // rounds to 2. The count is therefore at least 2 and the plural always fits.
    return "about " + std::to_string(std::llround(std::min(seconds / 3600, kLongest))) + " hours";
}

}  // namespace jev
