#pragma once
// The conversations of a ChatGPT or Claude export turned into chat sessions of the runtime's own: one session per
// conversation, keyed by the conversation's id so that importing the same export again replaces what it holds,
// titled by the conversation's own title, its transcript one JSON line per message ({"role", "content", "at"?}),
// the form the reading takes its first message from.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::runtime {

struct ExportConversation {
    std::string surface;     // "chatgpt" or "claude-web"
    std::string externalId;  // the conversation's id, else "sha256:<digest of the conversation>"
    std::string title;       // "" when the conversation has none
    std::optional<std::string> startedAt, lastMessageAt;
    std::string transcript;
};

// One exported conversation; none when it is not an object. `provider` is the export's kind, used when the
// conversation's own shape does not tell.
std::optional<ExportConversation> exportConversation(const nlohmann::json& conversation, const std::string& provider);

// Reads a conversations file (a JSON array of conversations) one conversation at a time, so that only one is
// ever held parsed, and hands each to `each` in file order; an element that is not a conversation adds one to
// `failed`. False when the text is not a JSON array.
bool readExportConversations(std::string_view text, const std::string& provider,
                             const std::function<void(ExportConversation)>& each, std::int64_t& failed);

// Which members of a zip of conversations files are read: every "conversations.json" (by base name) when there is
// one, else every "conversations-<digits>.json", in ascending name order.
std::vector<std::string> conversationsMembers(const std::vector<std::string>& names);

}  // namespace jev::runtime
