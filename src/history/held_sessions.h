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

class JevDomoApp;

namespace HeldSessions {

inline constexpr const char* kHeldPath = "/chat/sessions/import/held";
inline constexpr double kHeldTimeout = 60;

// The runtime's answer: the "held" ids when the reply is an object whose "held" is an array of texts; none for a
// failed request or any other shape.
std::optional<std::vector<std::string>> heldIDs(const Result<nlohmann::json>& reply);

}  // namespace HeldSessions

// The candidates the runtime does not hold yet, in their order, to the completion on the main thread. Never fails:
// a tool whose question gets no usable answer keeps all its files. Main thread.
void notYetHeld(JevDomoApp& app, std::vector<ImportCandidate> candidates, std::optional<std::string> asked,
                std::function<void(std::vector<ImportCandidate>)> completion);

}  // namespace jev
