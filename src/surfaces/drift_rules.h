#pragma once
// The pure rules of drift detection and of the guidance refresh: how the runtime's answers are read, which drift a
// set of facts gives, and which recorded surfaces a refresh pass touches. The surfaces service gathers the facts.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"

namespace jev {

// What a recorded surface has drifted into; each value has exactly one repair (surfaces_drift.cpp).
enum class SurfaceDrift { none, missingLocally, incompleteContract, strandedLocally, deadToken, unknown, unreadableConfig };

namespace DriftRules {

std::string name(SurfaceDrift drift);

// GET /actors/<surface>: none when the request failed; true only for a non-empty object whose "has_key" is the
// boolean true.
std::optional<bool> hasKeyFrom(const Result<nlohmann::json>& reply);
// GET /keys/verify: false only for an answered object whose "valid" is the boolean false.
bool keyValidFrom(const Result<nlohmann::json>& reply);

struct DriftFacts {
    std::optional<bool> hasKey;  // none: the runtime could not be asked
    bool present = false;        // our MCP entry is in the tool's files
    bool complete = false;       // the whole contract reads back (only when present)
    bool codewhaleWithoutBakedKey = false;
    bool keyFound = false;           // a key in the tool's config or its hook environment file
    std::optional<bool> keyValid;    // the runtime's check of that key; none: not asked (counts as valid)
};
SurfaceDrift classify(const DriftFacts& facts);
// The facts call for the runtime's check of the key the tool holds.
bool needsKeyCheck(const DriftFacts& facts);

// What a refresh pass does with one surface, from its receipt.
enum class RefreshStep { leave, markPending, refresh };
RefreshStep refreshStep(const nlohmann::json* receipt, const std::string& version, const std::string& persona,
                        bool isProtected, bool allowProtected);
// "vscode", "anythingllm" and "claude-code" keep their settings in app data the operator must allow.
bool isProtectedSurface(const std::string& surface);

}  // namespace DriftRules
}  // namespace jev
