// The hosted model's page messages and the Settings operations behind them.
#include "models/jev_key_bridge.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/log.h"
#include "app/page_values.h"
#include "app/text.h"
#include "models/jev_key_link.h"
#include "models/models.h"
#include "models/models_host.h"
#include "platform/main_loop.h"

namespace jev {

using Json = nlohmann::json;

// The tests run in order of precedence: provider, then key, then wait. A held key outranks an open
// link, so a wait that still has its nonce reads "unchecked" or "checking" once a key is there. A
// key of blanks counts as no key.
std::string JevKeyBridgeRules::modelStateWord(const ModelChoice& c, const JevKeyWait& wait) {
    if (c.provider != "jev") return "own";
    const bool keyHeld = !isBlank(c.providerKey);
    if (keyHeld && c.verifiedModelProbe) return "ready";
    if (keyHeld) return wait.checking ? "checking" : "unchecked";
    if (wait.nonce) return "waiting";
    return wait.sending ? "sending" : "idle";
}

std::string JevKeyBridgeRules::sendTo(const JevKeyWait& wait, const std::string& accountEmail) {
    if (!wait.boundEmail.empty()) return wait.boundEmail;
    if (!wait.email.empty()) return wait.email;
    return accountEmail;
}

Json JevKeyBridgeRules::settingsSaveBody(const std::string& key, const std::string& baseURL) {
    Json body{{"provider", "jev"}, {"model", "jev-chat"}};
    if (!key.empty()) body["api_key"] = key;
    if (!baseURL.empty()) body["base_url"] = baseURL;
    return body;
}

Json JevKeyBridgeRules::heldKeyBody() { return Json{{"provider", "jev"}, {"model", "jev-chat"}}; }

namespace {

constexpr const char* kHeldSentence = "Your key is here, but it could not be saved just now. Try again.";

}  // namespace

void Models::handleJevKeyBridge(const std::string& action, const nlohmann::json& body) {
    const std::string from = page::text(body, "from");
    const bool fromSettingsPage = from == "settings";
    // Only this flag of the wait changes; a link that is already out keeps its nonce and address.
    auto markFromSettings = [this](bool value) { changeJevKeyWait([value](JevKeyWait& w) { w.fromSettings = value; }); };
    // A copy taken before any branch runs, so `c` and `keyCollected` describe the choice as it was
    // when the message came in.
    const ModelChoice c = choice();
    const bool keyCollected = c.provider == "jev" && !c.providerKey.empty();
    if (action == "jevKeyStart") {
        // A start sets the flag either way, so one from the model step clears a mark left by
        // Settings. The retry and offer branches only ever turn it on.
        markFromSettings(fromSettingsPage);
        const std::string email = page::trimmedText(body, "email");
        // This may run long after the message, once a request has been answered, so it holds a
        // weak life and does nothing if the object is gone.
        auto pageStart = [this, life = life_.weak(), email] {
            if (life.alive()) startJevKeyFromPage(email);
        };
        // From Settings the runtime is first asked to use the key it already holds. Only if that
        // request fails does the ordinary start run.
        if (fromSettingsPage)
            useHeldJevKey(pageStart);
        else
            pageStart();
    } else if (action == "jevKeyStatus") {
        markFromSettings(true);
        reportJevKeyStatusToSettings();
    } else if (action == "jevKeyRetrySave") {
        if (fromSettingsPage) markFromSettings(true);
        // Retry works on the key still in memory. With none there, the page is put back to "idle"
        // rather than left on its old state.
        if (keyCollected)
            link_.adoptJevKey(c.providerKey, c.providerBaseURL);
        else
            pushJevKeyState("idle", "", "", "");
    } else if (action == "jevKeyRecheck") {
        if (keyCollected)
            checkSponsoredKey();
        else
            pushJevKeyState("idle", "", "", "");
    } else if (action == "jevOfferAsk") {
        if (fromSettingsPage) markFromSettings(true);
        askFreeCreditOffer();
    } else if (action == "joinWaitlist") {
        joinFreeWaitlist();
    } else if (action == "jevModelConsent") {
        recordJevModelConsent(page::flag(body, "agreed"));
    } else if (action == "jevKeyCancel") {
        changeJevKeyWait([](JevKeyWait& w) {
            ++w.generation;
            w.nonce.reset();
            w.sending = false;
            w.lastMessage.clear();
            w.lastReason.clear();
            w.checkFailure.clear();
        });
        // The record in the state file must go as well as the wait in memory:
        // reportJevKeyStatusToSettings() would otherwise read it and take the cancelled wait up
        // again.
        host_.updateStateFile(Json{{"jev_key_pending", nullptr}});
        pushJevKeyState("idle", "", "", "");
    }
}

void Models::startJevKeyFromPage(const std::string& typed) {
    // An install token decides the route: free credit is claimed directly and the typed address is
    // not used. Without a token a link is requested, to the account address if nothing was typed.
    if (installToken(host_.defaults())) {
        takeFreeCredit();
        return;
    }
    link_.startJevKey(typed.empty() ? host_.accountEmail() : typed);
}

void Models::useHeldJevKey(std::function<void()> otherwise) {
    // `sending` doubles as the guard against a second press: while a request is under way the call
    // returns at once, and `otherwise` is not run for it.
    if (jevKeyWait().sending) return;
    changeJevKeyWait([](JevKeyWait& w) { w.sending = true; });
    // The callback's bool is not looked at. The request goes out either way and its reply alone
    // decides between "saved" and `otherwise`.
    host_.ensureRuntimeForSetup([this, life = life_.weak(), otherwise = std::move(otherwise)](bool) {
        if (!life.alive()) return;
        host_.api().requestJSON(
            "/llm-connectors/default", "PUT", JevKeyBridgeRules::heldKeyBody(), std::nullopt, 20.0, false,
            [this, life, otherwise](Result<Json> reply) {
                // The work hops to the main loop, and the life is tested again there because the
                // object can go away between the reply and this step.
                onMain([this, life, otherwise, ok = reply.ok()] {
                    if (!life.alive()) return;
                    // Lowered before the outcome is looked at, so the fallback starts with the
                    // flag down and a later press is not blocked.
                    changeJevKeyWait([](JevKeyWait& w) { w.sending = false; });
                    if (!ok) {
                        if (otherwise) otherwise();
                        return;
                    }
                    logLine("[jevs-model] back on Jev's model with the key this Jev holds");
                    pushJevKeyState("saved", "", "", "");
                });
            });
    });
}

void Models::reportJevKeyStatusToSettings() {
    const auto state = JevKeyRecords::readStateFile(host_.stateFilePath());
    if (state) {
        // A claimed key comes before any pending wait: it has already been handed over and only
        // needs saving, so nothing is polled.
        if (auto claimed = JevKeyRecords::readClaimed(*state)) {
            // The choice must hold the key before saveJevKeyFromSettings() is called, since that
            // method builds its request from the choice.
            changeChoice([&claimed](ModelChoice& c) {
                c.provider = "jev";
                c.providerKey = claimed->key;
                c.providerBaseURL = claimed->baseURL;
            });
            pushJevKeyState("got", "", "", "");
            saveJevKeyFromSettings();
            return;
        }
    }
    // The file's pending wait is taken up only when no wait is open in memory, which avoids a
    // second poll beside the first. A record naming another device is left alone; one naming no
    // device is accepted.
    if (!jevKeyWait().nonce && state) {
        const auto pending = JevKeyRecords::readPending(*state);
        if (pending && (!pending->deviceID || *pending->deviceID == jevDeviceID()))
            link_.pollJevKeyClaim(link_.takeUpPendingWait(*pending));
    }
    // Read afresh, so a nonce set by the take-up just above already counts as waiting.
    if (jevKeyWait().nonce)
        pushJevKeyState("waiting", "", jevKeyWait().email, "");
    else
        pushJevKeyState("idle", "", host_.accountEmail(), "");
}

void Models::saveJevKeyFromSettings() {
    link_.rememberClaimedJevKey(true);
    // Built now and captured by value, so a change of choice while the runtime is being readied
    // does not alter what is sent.
    const Json body = JevKeyBridgeRules::settingsSaveBody(choice().providerKey, choice().providerBaseURL);
    host_.ensureRuntimeForSetup([this, life = life_.weak(), body](bool) {
        if (!life.alive()) return;
        host_.api().requestJSON(
            "/llm-connectors/default", "PUT", body, std::nullopt, 20.0, false, [this, life](Result<Json> reply) {
                onMain([this, life, ok = reply.ok(), message = reply.ok() ? std::string() : reply.error().message] {
                    if (!life.alive()) return;
                    if (!ok) {
                        logLine("[jevs-model] settings could not save the key: " + message);
                        // The key stays in the choice here, which is what lets a later
                        // jevKeyRetrySave adopt it. A claimed record in the state file stays too,
                        // so the next jevKeyStatus tries the save again.
                        pushJevKeyState("held", kHeldSentence, "", "");
                        return;
                    }
                    host_.updateStateFile(Json{{"jev_key_claimed", nullptr}});
                    // Dropped only after the runtime has accepted the key. From here on a retry or
                    // recheck finds no collected key and answers "idle".
                    changeChoice([](ModelChoice& c) { c.providerKey.clear(); });
                    pushJevKeyState("saved", "", "", "");
                });
            });
    });
}

}  // namespace jev
