#pragma once
// The first conversation, held when set-up reaches first light with nothing to read: the runtime asks a few
// questions, the operator answers or skips them on the birth page, and once they are over the runtime wakes from
// what it learnt. The state lives in the set-up session (kept in the state file across a relaunch); this step
// holds the page, the conversation's requests, the question's re-offers and the status poll.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/result.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

class BirthConversationHost;
class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

// The reply members the conversation reads: a member that is missing or of another type counts as absent.
namespace BirthReplies {
// A string member, "" when absent.
std::string text(const Json& reply, const char* key);
// A Boolean member, false when absent.
bool flag(const Json& reply, const char* key);
// "session_id" when it is a whole number above 0.
std::optional<std::int64_t> sessionID(const Json& reply);
// The skip-one reply continues only with "done" present and false and both next members strings.
bool skipContinues(const Json& reply);
}  // namespace BirthReplies

class BirthConversationStep {
public:
    BirthConversationStep(SetupHost& host, BirthConversationHost& birth, SetupApi& road, SetupRoad& wizard)
        : host_(host), birth_(birth), road_(road), wizard_(wizard) {}
    ~BirthConversationStep();

    // Per request: the runtime may take its time to answer a question.
    static constexpr double kRequestSeconds = 180;
    static constexpr double kPollSeconds = 2;
    static constexpr double kOfferSeconds = 0.25;
    static constexpr int kOfferTries = 20;
    static constexpr double kResumeSeconds = 0.35;

    void loadBirthConversationPage();
    void beginBirthConversation();
    void postBirthAnswer(const std::string& answer);
    void postBirthSkipOne();
    void postBirthComplete(bool skipped);
    void enterBirthPause(const std::optional<std::string>& sub);
    // Offers the question to the page until its function takes it, `tries` times at most.
    void pushBirthNext(const Json& payload, int tries);
    void persistBirthConversationState();
    void startBirthConversationPolling();
    void tickBirthConversationPoll();
    // Sends one request of the conversation; the completion runs on the main thread while this step lives.
    void birthRequest(const std::string& path, const std::string& method, const Json& payload,
                      std::function<void(const Result<Json>&)> completion);

    // Whether a status request is under way, and whether the poll's timer runs.
    bool statusInFlight() const { return statusInFlight_; }
    bool polling() const { return pollTimer_ != 0; }

private:
    void stopPolling();
    // The conversation's question as the page takes it.
    Json questionPayload(const std::string& acknowledgement) const;

    SetupHost& host_;
    BirthConversationHost& birth_;
    SetupApi& road_;
    SetupRoad& wizard_;
    TimerId pollTimer_ = 0;
    bool statusInFlight_ = false;
    LifeToken life_;
};

}  // namespace jev
