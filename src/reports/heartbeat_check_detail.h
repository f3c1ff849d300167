#pragma once
// The privacy filter for the runtime's failing health checks: what of their detail may leave the machine in a health
// report. Only four known checks, only short identifier-like texts that pass strict whole-text patterns, only small
// non-negative counts and only frames in the runtime's own source files are kept; everything else is dropped
// without a trace. Pure functions, safe on any thread; none of them fails.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::HeartbeatCheckDetail {

using Json = nlohmann::json;

// The whole-text patterns.
// part name:  [a-z][a-z0-9_]{0,39}
bool isPartName(std::string_view text);
// cause name: [a-z][a-z0-9_]{0,59}
bool isCauseName(std::string_view text);
// type name:  [A-Za-z_][A-Za-z0-9_]{0,59}
bool isTypeName(std::string_view text);
// frame file: [A-Za-z0-9_][A-Za-z0-9_.-]{0,79}\.py (a bare file name, no folders)
bool isFrameFile(std::string_view text);
// model name: [A-Za-z0-9][A-Za-z0-9._:/@+-]{0,79}
bool isModelName(std::string_view text);

// The part of a text before its first ":" when it is a part name; none for anything else.
std::optional<std::string> ownPartName(const Json& value);
// A JSON number (not a Boolean) cut toward zero, none when negative, at most 999999.
std::optional<std::int64_t> smallCount(const Json& value);
std::optional<std::string> errorTypeName(const Json& value);
// The first 4 elements of an array that are type names, in order.
std::vector<std::string> errorTypes(const Json& value);
// "file#func" of the first frame of a non-empty array of objects when both pass; none otherwise.
std::optional<std::string> ownFrame(const Json& value);
std::optional<std::string> modelName(const Json& value);

// The check key of an id: its first two dot-separated pieces (empty pieces dropped), joined by ".".
std::string checkKey(std::string_view id);

// The detail of the failing checks, keyed by check key ("llm.lanes", "source.documents", "system.watchers",
// "recall.re-explain"); a later check of the same key that gives an entry replaces the earlier one.
Json build(const Json& checks);
// Check key to cause of the first 12 checks; the first check of a key wins.
std::map<std::string, std::string> causes(const Json& checks);
// The same over checks held elsewhere (no copy of the reply's checks).
Json build(const std::vector<const Json*>& checks);
std::map<std::string, std::string> causes(const std::vector<const Json*>& checks);
// The model-detail reply filtered: {jobs, providers}, each only when not empty.
Json models(const Json& reply);

}  // namespace jev::HeartbeatCheckDetail
