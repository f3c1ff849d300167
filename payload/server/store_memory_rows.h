#pragma once
// What the store's memory, search and import files share (store_*.cpp only): reading a memory row with its source
// and conversation, and putting a session's words into the search index.
#include <optional>
#include <string>

#include "store.h"
#include "store_sql.h"

namespace jev::runtime {

// The conversation's own title when a person would call it one, cut to a title's length; "" otherwise.
std::string humanTitleOf(const std::optional<std::string>& title);

std::optional<MemoryConversation> conversationOf(StoreConnection& c, const std::string& surface,
                                                 const std::string& externalId);

// The memory columns that memoryFrom reads, in its order.
inline constexpr const char* kMemoryColumns =
    "m.id, coalesce(m.title, ''), m.content, coalesce(m.source_surface, ''), coalesce(m.source_kind, ''), "
    "coalesce(m.source_ref, ''), coalesce(m.original_timestamp, ''), m.created_at";

// A memory from a statement that selects kMemoryColumns first.
MemoryView memoryFrom(StoreConnection& c, const Stmt& s);

// Replaces a session's words in the index with `words` (its transcript's, transcriptText) and its title, and marks
// the session current; inside the caller's transaction, after the session's row is written.
void indexChatText(StoreConnection& c, const std::string& surface, const std::string& externalId,
                   const std::string& words);
// Adds the words of a tail to those of a current session.
void appendChatText(StoreConnection& c, const std::string& surface, const std::string& externalId,
                    const std::string& words);

}  // namespace jev::runtime
