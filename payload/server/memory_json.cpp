/*
 * Turns the store's memories and search hits into JSON objects with shared key names. Both
 * builders lean on the same helpers for the link, the source's name and the nested conversation,
 * so the two shapes stay alike. Absent values become null, and their keys stay in place.
 */
#include "memory_json.h"

#include <nlohmann/json.hpp>

#include "memory_titles.h"
#include "store.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

constexpr std::size_t kSnippetCharacters = 200;

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A memory without a conversation gives JSON null, not an empty object. An unknown surface id
// comes out unchanged as its own name.
Json conversationJson(const std::optional<MemoryConversation>& conversation) {
    if (!conversation) return nullptr;
    return Json{{"source", conversation->surface},
                {"source_name", sourceName(conversation->surface)},
                {"session_id", conversation->externalId},
                {"title", conversation->title},
                {"started_at", optionalText(conversation->startedAt)},
                {"last_message_at", optionalText(conversation->lastMessageAt)}};
}

}  // namespace

std::string memoryLink(std::int64_t id) { return "jevdomo://memory/" + std::to_string(id); }

std::string sourceWords(const std::string& source) { return source.empty() ? "Jev" : sourceName(source); }

Json memoryJson(const MemoryView& memory, bool whole) {
    Json out = {{"id", memory.id},
                {"title", memory.title},
                {"source", memory.source},
                {"source_name", sourceWords(memory.source)},
                {"date", memory.date},
                {"link", memoryLink(memory.id)},
                {"conversation", conversationJson(memory.conversation)}};
    // Exactly one of the two keys is present, so a reader can tell a whole text from a cut one.
    if (whole) out["text"] = memory.text;
    else out["snippet"] = cutAtWord(memory.text, kSnippetCharacters);
    return out;
}

Json hitJson(const MemoryHit& hit) {
    // Without a memory id, id and link are both null. The snippet is passed on as the hit holds
    // it.
    return Json{{"id", hit.memoryId ? Json(*hit.memoryId) : Json(nullptr)},
                {"title", hit.title},
                {"snippet", hit.snippet},
                {"source", hit.source},
                {"source_name", sourceWords(hit.source)},
                {"date", hit.date},
                {"link", hit.memoryId ? Json(memoryLink(*hit.memoryId)) : Json(nullptr)},
                {"conversation", conversationJson(hit.conversation)}};
}

}  // namespace jev::runtime
