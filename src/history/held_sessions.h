#pragma once
// Before a tool's past chats are sent, the runtime is asked which of them it already holds (one request per tool,
// carrying all its ids), so that chats it holds are not sent again; tools left with nothing to send have their owed
// history settled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"
#include "history/import_candidates.h"

namespace jev {

class ApiClient;
class Defaults;

// What the question asks of its surroundings.
class HeldSessionsHost {
public:
    virtual ~HeldSessionsHost() = default;
    virtual ApiClient& api() = 0;
    // The owed tool history that a tool with nothing left to send settles.
    virtual Defaults& defaults() = 0;
    // Runs fn on the main thread while the application lives.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
};

namespace HeldSessions {

inline constexpr const char* kHeldPath = "/chat/sessions/import/held";
inline constexpr double kHeldTimeout = 60;

// The runtime's answer: the "held" ids when the reply is an object whose "held" is an array of texts; none for a
// failed request or any other shape.
std::optional<std::vector<std::string>> heldIDs(const Result<nlohmann::json>& reply);

}  // namespace HeldSessions

// The candidates the runtime does not hold yet, in their order, to the completion on the main thread. Never fails:
// a tool whose question gets no usable answer keeps all its files. Main thread.
void notYetHeld(HeldSessionsHost& host, std::vector<ImportCandidate> candidates, std::optional<std::string> asked,
                std::function<void(std::vector<ImportCandidate>)> completion);

}  // namespace jev
