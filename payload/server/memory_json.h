#pragma once
// A memory, a search result and a conversation as JSON, the same for the MCP tools and the web UI.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::runtime {

struct MemoryView;
struct MemoryHit;

// "jevdomo://memory/<id>": the link that opens a memory in Jev.
std::string memoryLink(std::int64_t id);
// The name of the tool a memory came from, as people know it ("Jev" when the runtime knows none).
std::string sourceWords(const std::string& source);

// {id, title, source, source_name, date, link, conversation} and the text whole, or a snippet of it (`whole` false).
nlohmann::json memoryJson(const MemoryView& memory, bool whole);
// {id (null for a conversation not read yet), title, snippet, source, source_name, date, link, conversation}.
nlohmann::json hitJson(const MemoryHit& hit);

}  // namespace jev::runtime
