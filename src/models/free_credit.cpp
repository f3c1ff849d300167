// Free credit and the waitlist: the hosted model's key claimed with the install token (only with the
// operator's consent), the offer question, the waitlist join, the six-hourly free-place check with its notice,
// the tray row that opens the web settings on the AI models, and the model card's snooze.
//
// The install token is the user default jevInstallToken. Nothing on this system issues one: without it none of
// these calls is made (the join says this computer can't join the waitlist).
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"

#include "app/local_only.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "models/hosted_key_host.h"
#include "models/hosted_key_rules.h"
#include "models/jev_key_flow.h"
#include "models/models.h"
#include "models/models_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/notifier.h"

namespace jev {

using Json = nlohmann::json;

namespace {

double secondsSinceEpoch(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

Models::KeySiteCall Models::keySiteCall(const std::string& path, const Json& body, double timeout,
                                        bool withUserAgent) {
    KeySiteCall call;
    const std::string url = keySiteBase_ + path;
    if (!parseHttpURL(url)) return call;
    call.formed = true;
    call.localOnly = host_.localOnlyIsOn();
    if (call.localOnly && !JevLocalOnly::isLocal(urlHost(url))) return call;
    call.request.method = "POST";
    call.request.url = url;
    call.request.timeoutSeconds = timeout;
    call.request.headers.push_back("Content-Type: application/json");
    if (withUserAgent) call.request.headers.push_back("User-Agent: " + JevKeyFlow::userAgent());
    try {
        call.request.body = body.dump();
    } catch (const Json::exception&) {
        call.formed = false;
        return call;
    }
    call.allowed = true;
    return call;
}

void Models::sendToKeySite(KeySiteCall call, std::function<void(long status, JevKeyFlow::Body body)> done) {
    listsHttp_.send(std::move(call.request), call.localOnly,
                    [life = life_.weak(), done = std::move(done)](ProviderReply reply) {
                        const HttpResponse& r = reply.response;
                        const bool answered = !reply.refusedLocalOnly && r.answered;
                        const long status = answered ? r.status : 0;
                        JevKeyFlow::Body body = answered ? JevKeyFlow::Body(r.body) : std::nullopt;
                        onMain([life, done, status, body = std::move(body)] {
                            if (life.alive()) done(status, body);
                        });
                    });
}

// ---- The claim ----

void Models::closeLinkThatIsOut() {
    if (!jevKeyWait().nonce) return;
    changeJevKeyWait([](JevKeyWait& w) { w.nonce.reset(); });
    host_.updateStateFile(Json{{"jev_key_pending", nullptr}});
    pushJevKeyState("idle", "", "", "");
}

void Models::takeFreeCredit() {
    if (jevKeyWait().sending) return;
    const auto token = installToken(host_.defaults());
    if (!token) return;
    if (!consented()) {
        pushJevKeyState("error", FreeCredit::kConsentSentence, "", "consent");
        return;
    }
    KeySiteCall call = keySiteCall("/api/jev-key/claim", Json{{"install_token", *token}, {"consent", true}}, 30, false);
    if (!call.formed) return freeCreditRefused(JevKeyFlow::Take{});
    if (!call.allowed) {
        pushJevKeyState("error", FreeCredit::kClaimLocalOnly, "", "");
        return;
    }
    // The claim's new generation stops the poll of a link that is out: that link is closed with it, so that no
    // wait is left "waiting" with nothing polling it and nothing to lapse it.
    closeLinkThatIsOut();
    changeJevKeyWait([](JevKeyWait& w) {
        ++w.generation;
        w.sending = true;
        w.lastMessage.clear();
        w.lastReason.clear();
    });
    const std::int64_t generation = jevKeyWait().generation;
    pushJevKeyState("sending", "", installEmail(), "");
    sendToKeySite(std::move(call), [this, generation](long status, const JevKeyFlow::Body& body) {
        if (jevKeyWait().generation != generation) return;
        changeJevKeyWait([](JevKeyWait& w) { w.sending = false; });
        logLine("[jevs-model] free credit claim answered " + std::to_string(status));
        JevKeyFlow::Take answer = JevKeyFlow::take(status, body);
        if (answer.kind == JevKeyFlow::Take::Kind::issued) return adoptJevKey(answer.key, answer.baseURL);
        freeCreditRefused(answer);
    });
}

void Models::freeCreditRefused(const JevKeyFlow::Take& answer) {
    const FreeCredit::Refusal refusal = FreeCredit::refusal(answer.kind);
    changeJevKeyWait([&refusal](JevKeyWait& w) {
        w.sending = false;
        w.lastMessage = refusal.sentence;
        w.lastReason = refusal.reason;
    });
    pushJevKeyState("error", refusal.sentence, installEmail(), refusal.reason);
}

// No address belongs to an install token on this system (none is issued here).
std::string Models::installEmail() { return ""; }

// ---- The offer question ----

void Models::askFreeCreditOffer() {
    const auto token = installToken(host_.defaults());
    if (!token) return;
    KeySiteCall call = keySiteCall("/api/jev-key/offer", Json{{"install_token", *token}}, 10, false);
    if (!call.allowed) return;
    sendToKeySite(std::move(call), [this](long status, const JevKeyFlow::Body& body) {
        const std::string reason = JevKeyFlow::offer(status, body).value_or("");
        const bool waitlisted = JevKeyFlow::offerWaitlisted(status, body);
        freeCreditOffer_ = reason;
        if (FreeCredit::offerReachesPage(host_.currentSetupPage(), jevKeyWait().fromSettings, host_.mainWindowExists()))
            host_.page().answer("jevOffer", Json{{"reason", reason}, {"waitlisted", waitlisted}});
    });
}

std::string Models::freeCreditOffer() const { return freeCreditOffer_; }

// ---- The waitlist ----

void Models::pushWaitlistState(const std::string& state, const std::string& message) {
    onMain([this, life = life_.weak(), state, message] {
        if (!life.alive()) return;
        if (FreeCredit::waitlistReachesPage(host_.currentSetupPage(), host_.mainWindowExists()))
            host_.page().answer("jevWaitlist", Json{{"state", state}, {"message", message}});
    });
}

void Models::joinFreeWaitlist() {
    const auto token = installToken(host_.defaults());
    KeySiteCall call;
    if (token) call = keySiteCall("/api/jev-key/waitlist", Json{{"install_token", *token}}, 20, true);
    if (!token || !call.formed) return pushWaitlistState("error", FreeCredit::kCannotJoin);
    if (!call.allowed) return pushWaitlistState("error", FreeCredit::kJoinLocalOnly);
    if (keyHost_->modelSubmitInFlight()) return;
    keyHost_->setModelSubmitInFlight(true);
    pushWaitlistState("joining", "");
    sendToKeySite(std::move(call), [this](long status, const JevKeyFlow::Body& body) {
        keyHost_->setModelSubmitInFlight(false);
        if (!JevKeyFlow::offerWaitlisted(status, body)) {
            logLine("[waitlist] joining answered " + std::to_string(status));
            pushWaitlistState("error", status == 401 ? FreeCredit::kCannotJoin : FreeCredit::kJoinUnreachable);
            return;
        }
        logLine("[waitlist] " + PlatformWords::kThisComputer + " joined the waitlist");
        Json place = host_.defaults().value(FreeCredit::kWaitlistKey).value_or(Json::object());
        if (!place.is_object()) place = Json::object();
        const double now = secondsSinceEpoch(keyHost_->now());
        place["joined_at"] = now;
        place["checked_at"] = now;
        host_.defaults().set(FreeCredit::kWaitlistKey, place);
        host_.noteModelChoice("waitlist");
        keyHost_->applyPendingSetup();
    });
}

bool Models::freePlaceReady() const { return FreeCredit::placeReady(host_.defaults().value(FreeCredit::kWaitlistKey)); }

void Models::checkWaitlistPlace(bool force) {
    const auto token = installToken(host_.defaults());
    const double now = secondsSinceEpoch(keyHost_->now());
    const auto place = host_.defaults().value(FreeCredit::kWaitlistKey);
    if (!FreeCredit::placeCheckDue(host_.onboardingComplete(), place, token.has_value(), force, now)) return;
    KeySiteCall call = keySiteCall("/api/jev-key/offer", Json{{"install_token", *token}}, 10, false);
    if (!call.allowed) return;
    // Written before the question goes: a check that fails or is never answered also waits six hours.
    Json written = *place;
    written["checked_at"] = now;
    host_.defaults().set(FreeCredit::kWaitlistKey, written);
    sendToKeySite(std::move(call), [this](long status, const JevKeyFlow::Body& body) {
        if (!JevKeyFlow::offerAvailable(status, body)) return;
        auto current = host_.defaults().value(FreeCredit::kWaitlistKey);
        // A model was connected meanwhile (the record is gone), or the place is known already.
        if (!current || !current->is_object() || FreeCredit::placeReady(current)) return;
        logLine("[waitlist] a free place is ready for " + PlatformWords::kThisComputer);
        (*current)["place_ready"] = true;
        host_.defaults().set(FreeCredit::kWaitlistKey, *current);
        host_.rebuildMenu();
        notifyFreePlaceReady();
    });
}

void Models::notifyFreePlaceReady() {
    NotificationRequest notice;
    notice.id = FreeCredit::kNotificationID;
    notice.title = FreeCredit::kNotificationTitle;
    notice.body = FreeCredit::notificationBody(host_.assistantName());
    notice.sound = true;
    keyHost_->requestNotificationPermission([this, life = life_.weak(), notice](bool granted) {
        if (!life.alive()) return;
        if (!granted) {
            // The place is recorded and the tray menu shows it all the same.
            logLine("[waitlist] no notification server: the free place is shown in the tray menu only");
            return;
        }
        keyHost_->postNotification(notice);
    });
}

void Models::openFreePlaceSettings() { keyHost_->openWebSettings("connectors"); }

void Models::modelCardDismissed() {
    host_.defaults().setNumber(FreeCredit::kSnoozedUntilKey, secondsSinceEpoch(keyHost_->now()) + FreeCredit::kCardSnooze);
}

}  // namespace jev
