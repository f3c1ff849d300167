#pragma once
// The use-with page's decisions: its rows, their words, the hosted model's state word, the tool choice
// read from a page message and where a Continue leads. Pure functions over values; the wizard gathers the facts
// and draws.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/setup_api.h"

namespace jev::use_with {

// The fixed rows, in page order. "claude" stands for Claude Code and the Claude app together.
const std::vector<std::string>& useWithOrder();

// What the rows are built from. Every member has an initializer, so that a designated initializer may name only
// some of them.
struct RowFacts {
    std::vector<SourceOption> detectedSurfaces{};
    std::vector<SourceOption> detectedSources{};
    bool claudeDesktopPresent = false;
    // The drafted tool choice when a draft is known; none: the rows carry no "on" value.
    std::optional<std::set<std::string>> draftSurfaces{};
    // JEV_DOMO_RIG_NO_TOOLS and JEV_DOMO_BIRTH_RIG both "1": every row is a placeholder.
    bool noToolsRig = false;
};

// The rows as the page's script takes them (a JSON array of objects with key, surface, label, mark, history,
// chats, found, meta, on).
nlohmann::json useWithRows(const RowFacts& facts);
// The rig of the birth test: both variables hold "1".
bool noToolsRigFromEnvironment();

std::string pastChatsWords(std::int64_t count, bool readable);

// What the hosted model's state word depends on.
struct ModelFacts {
    std::string provider{};
    bool keyGiven = false;  // the provider key is not empty
    bool probePassed = false;
    bool keyChecking = false;
    bool keyCheckFailed = false;
    bool linkPending = false;  // an e-mail link is awaited
};
// "own", "ready", "checking", "unchecked", "waiting" or "idle".
std::string useWithModelState(const ModelFacts& facts);

// The choice a "useWith" or "useWithDraft" message carries. A missing key or a value that is not a list of
// strings gives an empty set; empty strings are dropped; "claude-app" counts as "claude-code".
struct Choice {
    std::set<std::string> imports{};
    std::set<std::string> surfaces{};
    bool operator==(const Choice&) const = default;
};
std::set<std::string> useWithSurfaceIDs(const nlohmann::json* value);
Choice choiceFromBody(const nlohmann::json& body);

// Where a Continue leads.
enum class Next {
    modelStep,          // the model step
    modelStepNowReady,  // the install-ready flag is set first, then the model step
    useWithStarting,    // the use-with page again with the "is still starting" sentence
    gettingReady,       // the getting-ready page
    soul,               // the soul page with the "needs installing" sentence
};
Next afterContinue(bool installReady, bool tokenSaved, bool busy);

}  // namespace jev::use_with
