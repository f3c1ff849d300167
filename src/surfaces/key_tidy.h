#pragma once
// The stranded-key tidy's pure parts: which tools the runtime holds a live key for, what is stranded, the receipt
// kept in the surfaces manifest ("keyTidy") and the words of the notification and the page notice. The surfaces
// service (surfaces_tidy.cpp) reads the files and the runtime and applies them.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::KeyTidy {

using Json = nlohmann::json;

// A receipt of this version means the tidy has run.
inline constexpr const char* kVersion = "2026-09-stranded-surfaces";
inline constexpr const char* kKeyWithoutSettings = "keyWithoutSettings";
inline constexpr const char* kSettingsWithoutKey = "settingsWithoutKey";

// The "surface" of every agent of the key list's "agents" whose "has_key" is true, whose "revoked_at" is not a
// string and whose "kind" is exactly "api". Anything of another shape counts for nothing.
std::set<std::string> liveKeySurfaces(const Json& reply);
// Why a tool that is not recorded is stranded, from whether the runtime holds a live key for it, whether its entry
// is in its files, and whether its files still point at this installation; none when there is nothing to tidy.
std::optional<std::string> strandedReason(bool hasKey, bool present, bool pointsHere);

// The receipt of a run: {"version", "at", "surfaces", "order"}.
Json receipt(const std::string& at);
// Adds a tidied surface to the receipt.
void addTidied(Json& receipt, const std::string& surface, const std::string& reason, const std::string& label);
// The receipt's version is this tidy's.
bool ranThisVersion(const Json& receipt);
// The receipt's "order" while it has no "answered" (empty otherwise, and when either is missing or malformed).
std::vector<std::string> tidiedSurfaces(const Json& receipt);
// The page notice's payload: {"at", "surfaces": [{"surface", "label", "reason"}]}; `displayName` names a tidied
// surface whose entry has no label.
Json noticePayload(const Json& receipt, std::string (*displayName)(const std::string&));
// The receipt answered (none for an empty receipt: nothing is written).
std::optional<Json> answered(const Json& receipt, const std::string& answer, const std::string& at);
// The receipt without the surface in "order", "restored" when it was the last one; none when the surface is not in
// it (or "order" is not a list of texts).
std::optional<Json> withoutSurface(const Json& receipt, const std::string& surface, const std::string& at);

// One label; "A and B"; "A, B, and C".
std::string joinedLabels(const std::vector<std::string>& labels);
std::string notificationTitle(const std::string& name, const std::vector<std::string>& labels);
std::string notificationBody(const std::string& name, const std::vector<std::string>& labels);

}  // namespace jev::KeyTidy
