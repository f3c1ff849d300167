#pragma once
// Reconnect after an update: which connected tools an update left with unfinished guidance, and the callouts the
// surfaces page shows for them. Pure functions over the manifest; the receipt rules (complete, settled, the
// failure words) are handed in, so that one reading of a receipt serves the update work and this.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jev::ReconnectRules {

using Json = nlohmann::json;

// The web UI's view of the connected tools.
inline constexpr const char* kConnectedToolsView = "where-jev-lives";
// The menu action waits this long after asking for the view.
inline constexpr double kReconnectDelaySeconds = 0.5;

struct ReceiptRules {
    // receipt (null when none), version, persona
    std::function<bool(const Json*, const std::string&, const std::string&)> complete;
    std::function<bool(const Json*, const std::string&, const std::string&)> settled;
    // detail, assistant name, protected app name
    std::function<std::string(const std::string&, const std::string&, const std::optional<std::string>&)> failureWords;
};

// "the Claude app", "VS Code", "AnythingLLM" for the tools whose settings live in protected app data.
std::optional<std::string> protectedAppName(const std::string& surface);

// The recorded surfaces, sorted, whose receipt is not settled for this version and persona. Before any refresh
// pass of this process only receipts written for this version count.
std::vector<std::string> unfinishedSurfaces(const Json& manifest, const std::string& version,
                                            const std::string& persona, bool passRan, const ReceiptRules& rules);

struct CalloutFacts {
    std::string version;
    std::string persona;
    std::string assistantName;
    // The Codex hooks step of a "done" callout for "codex".
    std::string codexManualStep;
    std::set<std::string> asked;
    std::set<std::string> tried;
};

// One {"surface", "state", "message"} per recorded surface that needs one, in ascending order.
Json callouts(const Json& manifest, const CalloutFacts& facts, const ReceiptRules& rules);

// The surfaces whose callout says "done".
std::set<std::string> doneSurfaces(const Json& callouts);

// The ids of `requested` that are recorded surfaces, in the given order.
std::vector<std::string> recordedOnly(const std::vector<std::string>& requested, const std::vector<std::string>& recorded);

}  // namespace jev::ReconnectRules
