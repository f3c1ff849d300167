/*
 * Obtains a hosted-model key through a mailed link and takes the wait up again after a restart.
 * The path runs from startJevKey through postJevKeyStart to pollJevKeyClaim, which re-arms itself
 * by timer until adoptJevKey or endWait finishes the wait; resumeJevKeyWait joins it at adoption
 * or at the poll. The wait and the model choice belong to the host and are changed through its
 * callbacks. A generation number in the wait ties replies and timers to the request they came
 * from, and a set nonce means a link is out. The record readers and the rules at the top touch no
 * host state.
 */
#include "models/jev_key_link.h"

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/local_only.h"
#include "app/log.h"
#include "app/platform_words.h"
#include "app/url_text.h"
#include "models/provider_endpoints.h"
#include "platform/main_loop.h"

namespace jev {

using Json = nlohmann::json;
using Kind = JevKeyFlow::Claim::Kind;

namespace {

// Starting from an explicit array makes an empty set come out as [] and not as null. The ids come
// out sorted, because the set iterates in order.
Json idArray(const std::set<std::string>& ids) {
    Json out = Json::array();
    for (const auto& id : ids) out.push_back(id);
    return out;
}

// An array of strings; anything else counts as empty, and other members of an array are left out.
std::set<std::string> idSet(const Json& record, const char* key) {
    std::set<std::string> out;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return out;
    for (const Json& id : *it)
        if (id.is_string()) out.insert(id.get<std::string>());
    return out;
}

// A missing member and one of another type look the same to the caller, so a damaged record cannot
// raise a type exception here.
std::optional<std::string> stringMember(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A stored time: a fraction of a second is dropped, the rest must be an internet date-time with its zone.
std::optional<JevKeyRecords::TimePoint> storedTime(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parseIso8601WholeSecond(*text);
}

// No answer gives no body at all, which the readers can tell from an answer whose body is empty.
JevKeyFlow::Body bodyOf(const HttpResponse& r) {
    return r.answered ? JevKeyFlow::Body(r.body) : std::nullopt;
}

const std::string kLocalOnlySentence =
    "Local only is on, so sponsored credit cannot be used. Choose On " + PlatformWords::kThisComputer + " above.";

}  // namespace

// ---- The records ------------------------------------------------------------------------------------------------

Json JevKeyRecords::pending(const JevKeyWait& wait, const std::string& deviceID, const SetupChoices& choices) {
    // The start time is cut to whole seconds, so a wait begun at 12:00:05.9 is stored as 12:00:05
    // and, taken up again, lapses up to a second early. A missing nonce is written as "", which
    // readPending takes as no record.
    return Json{{"email", wait.email},
                {"nonce", wait.nonce.value_or("")},
                {"code", wait.code},
                {"device_id", deviceID},
                {"sent_at", iso8601(std::chrono::time_point_cast<std::chrono::seconds>(wait.startedAt))},
                {"imports", idArray(choices.imports)},
                {"surfaces", idArray(choices.surfaces)}};
}

Json JevKeyRecords::claimed(const std::string& key, const std::string& baseURL, const SetupChoices& choices) {
    return Json{{"key", key},
                {"base_url", baseURL},
                {"imports", idArray(choices.imports)},
                {"surfaces", idArray(choices.surfaces)}};
}

std::optional<Json> JevKeyRecords::readStateFile(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    const auto text = readFile(*file);
    if (!text) return std::nullopt;
    // With exceptions switched off, broken JSON yields a discarded value, which is not an object,
    // so the test below covers both a parse failure and a file that holds, say, an array.
    Json state = Json::parse(*text, nullptr, false);
    if (!state.is_object()) return std::nullopt;
    return state;
}

std::optional<JevKeyRecords::Pending> JevKeyRecords::readPending(const Json& state) {
    if (!state.is_object()) return std::nullopt;
    const auto it = state.find("jev_key_pending");
    if (it == state.end() || !it->is_object()) return std::nullopt;
    const Json& record = *it;
    Pending p;
    p.nonce = stringMember(record, "nonce").value_or("");
    p.email = stringMember(record, "email").value_or("");
    if (p.nonce.empty() || p.email.empty()) return std::nullopt;
    const auto code = record.find("code");
    // The raw JSON value goes to the flow's own reader, with a null pointer for a missing member.
    // A code it does not accept becomes "" and does not cost the record, since claiming needs just
    // the nonce and the device.
    p.code = JevKeyFlow::code(code == record.end() ? nullptr : &*code).value_or("");
    // Device and time stay optional because their absence matters later: resumeJevKeyWait accepts
    // a record without a device, and takeUpPendingWait replaces a missing time with the current
    // one.
    p.deviceID = stringMember(record, "device_id");
    p.sentAt = storedTime(stringMember(record, "sent_at"));
    p.choices = {idSet(record, "imports"), idSet(record, "surfaces")};
    return p;
}

std::optional<JevKeyRecords::Claimed> JevKeyRecords::readClaimed(const Json& state) {
    if (!state.is_object()) return std::nullopt;
    const auto it = state.find("jev_key_claimed");
    if (it == state.end() || !it->is_object()) return std::nullopt;
    Claimed c;
    c.key = stringMember(*it, "key").value_or("");
    if (c.key.empty()) return std::nullopt;
    // The key alone decides whether the record counts; without a base address it is still taken,
    // with "" in its place.
    c.baseURL = stringMember(*it, "base_url").value_or("");
    c.choices = {idSet(*it, "imports"), idSet(*it, "surfaces")};
    return c;
}

// ---- The rules --------------------------------------------------------------------------------------------------

std::string JevKeyLinkRules::refusalReason(JevKeyFlow::Start::Kind kind) {
    using S = JevKeyFlow::Start::Kind;
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added kind. The return after the switch covers a value outside the enumerators.
    switch (kind) {
        case S::busy: return "rate_limited";
        case S::emailMismatch: return "email_mismatch";
        case S::paused: return "paused";
        case S::alreadyIssued: return "already_issued";
        case S::badEmail: return "bad_email";
        case S::noSignup: return "no_signup";
        case S::started:
        case S::failed: return "";
    }
    return "";
}

// A link that is used up or expired ends as "lapsed" and is not logged; the other kinds end as
// "error" and are. pollJevKeyClaim deals with pending and issued itself, so their labels here just
// complete the switch.
JevKeyLinkRules::ClaimEnd JevKeyLinkRules::claimEnd(Kind kind) {
    switch (kind) {
        case Kind::used: return {"lapsed", "That link has already been used. Send a new one.", "", false};
        case Kind::lapsed:
            return {"lapsed", "That link has expired, or a newer one was sent. Send a new link.", "", false};
        case Kind::paused:
            return {"error", "New sign-ups are paused for now. You can use your own key instead.", "", true};
        case Kind::alreadyIssued:
            return {"error",
                    "Sponsored credit for that email was already handed out, and this Jev does not hold its key. "
                    "Use your own model here, or write to us.",
                    "already_issued", true};
        case Kind::unknown:
        case Kind::failed:
        case Kind::pending:
        case Kind::issued:
            return {"error", "Something went wrong collecting your key. Send a new link and try again.", "", true};
    }
    return {};
}

// ---- The flow ---------------------------------------------------------------------------------------------------

JevKeyLink::JevKeyLink(JevKeyLinkHost& host, ProviderHttp& http, std::string siteBase)
    : host_(host), http_(http), siteBase_(std::move(siteBase)) {}

void JevKeyLink::startJevKey(const std::string& given) {
    const JevKeyWait& wait = host_.keyWait();
    const std::string email = wait.boundEmail.empty() ? given : wait.boundEmail;
    // This comes before the first change, so a second press cannot alter the address of a request
    // that is still under way.
    if (wait.sending) return;
    host_.changeKeyWait([&email](JevKeyWait& w) { w.email = email; });
    // A badly formed address is refused before the generation is raised and the nonce cleared, so
    // an earlier link that is still out keeps its poll.
    if (!JevKeyFlow::hasEmailShape(email)) {
        JevKeyFlow::Start refusal;
        refusal.kind = JevKeyFlow::Start::Kind::badEmail;
        jevKeyRefused(refusal, email, std::nullopt);
        return;
    }
    // Raising the generation detaches whatever is still in flight: with 4 raised to 5, a reply or
    // timer carrying 4 finds a mismatch and does nothing. Clearing the nonce marks that no link is
    // out until the service confirms the new one.
    std::int64_t generation = 0;
    host_.changeKeyWait([&generation](JevKeyWait& w) {
        generation = ++w.generation;
        w.nonce.reset();
        w.sending = true;
        w.lastMessage.clear();
        w.lastReason.clear();
    });
    host_.pushJevKeyState("sending", "", email, "");
    postJevKeyStart(email, generation);
}

void JevKeyLink::postJevKeyStart(const std::string& email, std::int64_t generation) {
    using S = JevKeyFlow::Start;
    const std::string url = siteBase_ + "/api/jev-key/start";
    // An address that forms no URL has to end as a refusal and not as a plain return, because
    // jevKeyRefused clears the sending flag; left set, it would make startJevKey ignore later
    // presses.
    if (!parseHttpURL(url)) {
        jevKeyRefused(S{}, email, std::nullopt);
        return;
    }
    // The setting is read once, so the test here and the sender work from the same value.
    const bool localOnly = host_.localOnlyIsOn();
    if (localOnly && !JevLocalOnly::isLocal(urlHost(url))) {
        jevKeyRefused(S{}, email, kLocalOnlySentence);
        return;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Content-Type: application/json"};
    request.body = Json{{"email", email}, {"device_id", host_.deviceID()}}.dump();
    request.timeoutSeconds = JevKeyLinkRules::kStartTimeoutSeconds;
    // The callback may outlive this object. Before onMain it works on the reply alone; members are
    // used after the life token has been asked on the main thread.
    http_.send(std::move(request), localOnly, [this, life = life_.weak(), email, generation](ProviderReply reply) {
        // Status 0 stands for no answer, in the reader and in the log line alike.
        const long status = reply.response.answered ? reply.response.status : 0;
        S answer = JevKeyFlow::start(status, bodyOf(reply.response));
        onMain([this, life, email, generation, status, refusedLocalOnly = reply.refusedLocalOnly,
                answer = std::move(answer)] {
            if (!life.alive() || host_.keyWait().generation != generation) return;
            if (refusedLocalOnly) {
                jevKeyRefused(S{}, email, kLocalOnlySentence);
                return;
            }
            logLine("[jevs-model] key start answered " + std::to_string(status));
            if (answer.kind != S::Kind::started) {
                jevKeyRefused(answer, email, std::nullopt);
                return;
            }
            // The nonce, code and start time must be in the wait before the steps below:
            // rememberPendingJevKey writes nothing without a nonce, and the poll measures the
            // lapse from startedAt, which is the moment of confirmation and not of the press.
            host_.changeKeyWait([&](JevKeyWait& w) {
                w.sending = false;
                w.nonce = answer.nonce;
                w.code = answer.code.value_or("");
                w.startedAt = host_.now();
            });
            if (host_.keyWait().boundEmail.empty()) host_.adoptAccountEmail(email);
            rememberPendingJevKey();
            host_.pushJevKeyState("waiting", "", email, "");
            // The first poll goes out at once; the pause applies between polls.
            pollJevKeyClaim(generation);
        });
    });
}

// Ends a link request without a link, whether the service or a local test refused it. On a
// mismatch the address named by the service replaces the given one and is bound, so the next
// startJevKey asks for that address whatever is typed. A given message takes precedence over the
// sentence for the answer.
void JevKeyLink::jevKeyRefused(const JevKeyFlow::Start& answer, const std::string& given,
                               const std::optional<std::string>& message) {
    std::string email = given;
    const bool mismatch = answer.kind == JevKeyFlow::Start::Kind::emailMismatch;
    if (mismatch) email = answer.signupEmail;
    const std::string sentence = message.value_or(JevKeyFlow::sentence(answer));
    const std::string reason = JevKeyLinkRules::refusalReason(answer.kind);
    host_.changeKeyWait([&](JevKeyWait& w) {
        w.sending = false;
        if (mismatch) {
            w.boundEmail = email;
            w.email = email;
        }
        w.lastMessage = sentence;
        w.lastReason = reason;
    });
    host_.pushJevKeyState("error", sentence, email, reason);
}

void JevKeyLink::rememberPendingJevKey() {
    const JevKeyWait& wait = host_.keyWait();
    // The nonce test also keeps the "" that pending() would write for a missing nonce out of the
    // file.
    if (!wait.nonce || host_.modelStepInstalls()) return;
    host_.updateStateFile(Json{{"jev_key_pending", JevKeyRecords::pending(wait, host_.deviceID(), host_.setupChoices())}});
}

void JevKeyLink::pollJevKeyClaim(std::int64_t generation) {
    const JevKeyWait& wait = host_.keyWait();
    // Timers are not cancelled; a superseded or finished wait stops here instead, through its old
    // generation or its cleared nonce.
    if (generation != wait.generation || !wait.nonce) return;
    // The age is taken from the wall clock, so time spent closed counts: a link confirmed 20
    // minutes before a restart has waited 1200 s and has 600 s left. At exactly 1800 s it lapses.
    const double waited = std::chrono::duration<double>(host_.now() - wait.startedAt).count();
    if (waited >= JevKeyLinkRules::kLapseSeconds) {
        const std::string message = "The link was not opened in time. Send a new one when you are ready.";
        host_.changeKeyWait([&message](JevKeyWait& w) {
            w.nonce.reset();
            w.lastMessage = message;
        });
        // A null in place of the record is enough to end it, because readPending accepts nothing
        // but an object there.
        host_.updateStateFile(Json{{"jev_key_pending", nullptr}});
        host_.pushJevKeyState("lapsed", message, host_.keyWait().email, "");
        return;
    }
    // Both values are encoded so that a character such as & inside them cannot split the query.
    const std::string url = siteBase_ + "/api/jev-key/claim?device_id=" + percentEncode(host_.deviceID()) +
                            "&nonce=" + percentEncode(*wait.nonce);
    const bool localOnly = host_.localOnlyIsOn();
    auto request = keySiteGet(url, JevKeyLinkRules::kClaimTimeoutSeconds, localOnly);
    // Without a request the polling stops with no word to the page, and the nonce and the pending
    // record stay as they are.
    if (!request) return;
    http_.send(std::move(*request), localOnly, [this, life = life_.weak(), generation](ProviderReply reply) {
        const long status = reply.response.answered ? reply.response.status : 0;
        JevKeyFlow::Claim answer;
        if (reply.refusedLocalOnly) answer.kind = Kind::failed;  // sent nothing: ends silently below
        else if (!reply.response.answered) answer.kind = Kind::pending;
        else answer = JevKeyFlow::claim(status, bodyOf(reply.response));
        onMain([this, life, generation, status, silent = reply.refusedLocalOnly, answer = std::move(answer)] {
            if (!life.alive() || host_.keyWait().generation != generation || silent) return;
            switch (answer.kind) {
                case Kind::pending:
                    // The timer keeps the generation it was set under, so a newer request makes it
                    // run out without effect, and it asks the life token because it can fire after
                    // this object is gone.
                    host_.after(JevKeyLinkRules::kPollIntervalSeconds, [this, life, generation] {
                        if (life.alive()) pollJevKeyClaim(generation);
                    });
                    return;
                case Kind::issued:
                    // Clearing the nonce closes the wait before the key is taken over, so a
                    // further poll under this same generation returns at its first test.
                    host_.changeKeyWait([](JevKeyWait& w) { w.nonce.reset(); });
                    host_.updateStateFile(Json{{"jev_key_pending", nullptr}});
                    adoptJevKey(answer.key, answer.baseURL);
                    return;
                default:
                    endWait(JevKeyLinkRules::claimEnd(answer.kind), status);
                    return;
            }
        });
    });
}

// Closes a wait that the service ended without a key. The nonce and the pending record go
// together, so neither a late poll nor a reopening takes the dead link up again. The status serves
// the log line alone: a paused answer is logged with it, a used link is not.
void JevKeyLink::endWait(const JevKeyLinkRules::ClaimEnd& end, long status) {
    host_.changeKeyWait([&end](JevKeyWait& w) {
        w.nonce.reset();
        w.lastMessage = end.message;
        w.lastReason = end.reason;
    });
    host_.updateStateFile(Json{{"jev_key_pending", nullptr}});
    if (end.logged) logLine("[jevs-model] key claim ended without a key (" + std::to_string(status) + ")");
    host_.pushJevKeyState(end.state, end.message, host_.keyWait().email, end.reason);
}

void JevKeyLink::adoptJevKey(const std::string& key, const std::string& baseURL) {
    // The choice is set first because rememberClaimedJevKey reads the key back from it. The
    // earlier probe result is dropped, since it was earned by another choice and must not vouch
    // for this key.
    host_.changeModelChoice([&](ModelChoice& c) {
        c.provider = "jev";
        c.providerKey = key;
        c.providerBaseURL = baseURL;
        c.chosenModel = "jev-chat";
        c.verifiedModelProbe.reset();
    });
    // The record is written before the check starts, so a restart during the check still finds the
    // key.
    rememberClaimedJevKey(false);
    host_.checkCollectedKey();
}

void JevKeyLink::rememberClaimedJevKey(bool force) {
    if (!force && host_.modelStepInstalls()) return;
    const ModelChoice& held = host_.modelChoice();
    // The same condition as on reading: readClaimed would turn down a record with an empty key.
    if (held.provider != "jev" || held.providerKey.empty()) return;
    host_.updateStateFile(
        Json{{"jev_key_claimed", JevKeyRecords::claimed(held.providerKey, held.providerBaseURL, host_.setupChoices())}});
}

// Both ways of resuming read the file through here, so neither acts on a record while no runtime
// is installed or a backup still waits to be restored.
std::optional<Json> JevKeyLink::stateForResume() {
    if (!host_.runtimeInstalled() || host_.restorePending()) return std::nullopt;
    return JevKeyRecords::readStateFile(host_.stateFilePath());
}

bool JevKeyLink::resumeClaimedJevKey() {
    const auto state = stateForResume();
    if (!state) return false;
    auto record = JevKeyRecords::readClaimed(*state);
    if (!record) return false;
    // The stored choices must be back in the host before adoptJevKey, which writes the claimed
    // record anew from the host's choices and would otherwise replace them with the current ones.
    host_.keepSetupChoices(record->choices);
    host_.changeModelChoice([&record](ModelChoice& c) {
        c.provider = "jev";
        c.providerKey = record->key;
        c.providerBaseURL = record->baseURL;
    });
    logLine("[jevs-model] reopened holding a collected key that was not saved; saving it now");
    host_.loadApiKeyPage("", false);
    adoptJevKey(record->key, record->baseURL);
    return true;
}

bool JevKeyLink::resumeJevKeyWait() {
    // A collected key goes before a pending link: with the key in hand there is nothing left to
    // wait for.
    if (resumeClaimedJevKey()) return true;
    const auto state = stateForResume();
    if (!state) return false;
    auto record = JevKeyRecords::readPending(*state);
    if (!record) return false;
    // The claim request sends this computer's device id along with the nonce, so a record naming
    // another device is dropped, not polled. A record that names none is treated as this
    // computer's.
    if (record->deviceID && *record->deviceID != host_.deviceID()) {
        host_.updateStateFile(Json{{"jev_key_pending", nullptr}});
        return false;
    }
    const std::int64_t generation = takeUpPendingWait(*record);
    host_.keepSetupChoices(record->choices);
    host_.changeModelChoice([](ModelChoice& c) { c.provider = "jev"; });
    logLine("[jevs-model] reopened while a link was out; waiting for the key again");
    // The page is loaded before the poll because the poll can push a state at once: a link sent 40
    // minutes ago has waited 2400 s and lapses without a request.
    host_.loadApiKeyPage("", false);
    pollJevKeyClaim(generation);
    return true;
}

std::int64_t JevKeyLink::takeUpPendingWait(const JevKeyRecords::Pending& record) {
    // Without a readable time the wait counts from now and gets the full 1800 s.
    const auto startedAt = record.sentAt.value_or(host_.now());
    std::int64_t generation = 0;
    host_.changeKeyWait([&](JevKeyWait& w) {
        generation = ++w.generation;
        // The raised generation makes the reply to a request still in flight count for nothing, so
        // the flag that reply would have cleared is cleared here.
        w.sending = false;
        w.email = record.email;
        w.nonce = record.nonce;
        w.code = record.code;
        w.startedAt = startedAt;
    });
    return generation;
}

}  // namespace jev
