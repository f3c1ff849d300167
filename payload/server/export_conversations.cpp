/*
 * Converts the conversations of a ChatGPT or Claude export into one common form: an id, a title,
 * times and a transcript with one JSON object per line. readExportConversations walks the top
 * array and passes each element to exportConversation, which picks the provider's shape and builds
 * the transcript through the matching function. Lookups go through member() and textOf(), so an
 * absent or oddly typed field becomes an empty value rather than an exception. Conversations reach
 * the caller during parsing, so some may already be delivered when the text turns out to be
 * broken. conversationsMembers separately picks which archive entries hold conversations.
 */
#include "export_conversations.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "first_reading.h"
#include "secrets.h"
#include "util.h"

namespace jev::runtime {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxIdBytes = 1024;
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxTimeBytes = 64;

// Gives null for a missing key and also when the value is not an object, so lookups can be
// chained. The pointer leads into the given object and is valid only while that object lives
// unchanged. A JSON null that is present still gives a pointer.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string textOf(const Json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// A time of the export: seconds since 1970 (ChatGPT) or a text as the export gives it (Claude).
std::optional<std::string> timeOf(const Json* value) {
    // Fractions of a second are cut off. Zero and negative numbers fall through to the text case,
    // where a number reads as empty, and so give no time.
    if (value && value->is_number() && value->get<double>() > 0)
        return isoTime(static_cast<std::int64_t>(value->get<double>()));
    const std::string text = textOf(value);
    if (text.empty() || text.size() > kMaxTimeBytes) return std::nullopt;
    return text;
}

// The title without control characters, trimmed of spaces and tabs.
std::string titleText(std::string title) {
    // The cast matters where char is signed: without it the bytes of multi-byte UTF-8 characters
    // would compare as negative and be removed as control characters.
    title.erase(std::remove_if(title.begin(), title.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                title.end());
    const auto first = title.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    title = title.substr(first, title.find_last_not_of(" \t") - first + 1);
    return shortened(title, kMaxTitleBytes);
}

// Texts of a list of parts: strings, and the "text" of objects; one a line.
std::string partsText(const Json* parts) {
    std::string out;
    if (!parts || !parts->is_array()) return out;
    for (const auto& part : *parts) {
        std::string text = part.is_string() ? part.get<std::string>() : textOf(member(part, "text"));
        if (text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += text;
    }
    return out;
}

void addLine(std::string& transcript, const std::string& role, const std::string& text,
             const std::optional<std::string>& at) {
    // Dumping escapes line breaks inside the content, so a message stays on one line of the
    // transcript. The replace handler substitutes bytes that are not UTF-8; the default one would
    // throw.
    Json line = {{"role", role}, {"content", text}};
    if (at) line["at"] = *at;
    transcript += line.dump(-1, ' ', false, Json::error_handler_t::replace);
    transcript += '\n';
}

// What a ChatGPT message says; only the kinds of content that are the conversation itself (custom instructions,
// browsing displays and the model's thoughts are left out).
std::string chatGptText(const Json& message) {
    const Json* content = member(message, "content");
    const std::string type = content ? textOf(member(*content, "content_type")) : "";
    if (type == "text" || type == "multimodal_text") return partsText(member(*content, "parts"));
    if (type == "code") return textOf(member(*content, "text"));
    return "";
}

// The nodes of a ChatGPT conversation in the order they were said: the branch it ended on, from its root to its
// current node; without a current node, every node by the time of its message.
std::vector<const Json*> chatGptNodes(const Json& mapping, const std::string& current) {
    std::vector<const Json*> nodes;
    // Walks from the current node up through the parents, then reverses. With root -> a -> b and
    // root -> c, a current node b collects b, a, root and returns root, a, b; the abandoned branch
    // c is left out.
    if (mapping.contains(current)) {
        std::set<std::string> seen;
        // The seen set ends the walk if the parent links form a loop. A parent missing from the
        // mapping ends it too, and what was collected so far is kept.
        for (std::string at = current; !at.empty() && seen.insert(at).second;) {
            const Json* node = member(mapping, at.c_str());
            if (!node || !node->is_object()) break;
            nodes.push_back(node);
            at = textOf(member(*node, "parent"));
        }
        std::reverse(nodes.begin(), nodes.end());
        return nodes;
    }
    for (const auto& node : mapping) nodes.push_back(&node);
    // Nodes without a usable time count as 0 and come first. The stable sort keeps nodes of equal
    // time in the mapping's order.
    auto when = [](const Json* node) {
        const Json* message = member(*node, "message");
        const Json* time = message ? member(*message, "create_time") : nullptr;
        return time && time->is_number() ? time->get<double>() : 0.0;
    };
    std::stable_sort(nodes.begin(), nodes.end(), [&](const Json* a, const Json* b) { return when(a) < when(b); });
    return nodes;
}

std::string chatGptTranscript(const Json& conversation) {
    std::string transcript;
    const Json* mapping = member(conversation, "mapping");
    if (!mapping || !mapping->is_object()) return transcript;
    for (const Json* node : chatGptNodes(*mapping, textOf(member(conversation, "current_node")))) {
        const Json* message = member(*node, "message");
        if (!message || !message->is_object()) continue;
        // A message without an author gets an empty role and is skipped below, as are roles such
        // as "system" and "tool".
        const std::string role = textOf(member(*message, "author") ? member(*member(*message, "author"), "role") : nullptr);
        if (role != "user" && role != "assistant") continue;
        const Json* metadata = member(*message, "metadata");
        const Json* hidden = metadata ? member(*metadata, "is_visually_hidden_from_conversation") : nullptr;
        if (hidden && hidden->is_boolean() && hidden->get<bool>()) continue;
        const std::string text = chatGptText(*message);
        // Content that yields no text writes no line, so the transcript can have fewer lines than
        // the conversation has messages.
        if (!text.empty()) addLine(transcript, role, text, timeOf(member(*message, "create_time")));
    }
    return transcript;
}

std::string claudeTranscript(const Json& conversation) {
    std::string transcript;
    const Json* messages = member(conversation, "chat_messages");
    if (!messages || !messages->is_array()) return transcript;
    for (const auto& message : *messages) {
        const std::string sender = textOf(member(message, "sender"));
        // Renames "human" so both providers' transcripts use the same two roles; "assistant"
        // passes through, and any other sender is skipped.
        const std::string role = sender == "human" ? "user" : sender;
        if (role != "user" && role != "assistant") continue;
        std::string text = textOf(member(message, "text"));
        // The parts are a fallback, not an addition; taking both could put the same words in the
        // transcript twice.
        if (text.empty()) text = partsText(member(message, "content"));
        if (!text.empty()) addLine(transcript, role, text, timeOf(member(message, "created_at")));
    }
    return transcript;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<ExportConversation> exportConversation(const Json& conversation, const std::string& provider) {
    if (!conversation.is_object()) return std::nullopt;
    ExportConversation out;
    // The shape of the data outweighs the provider given: chat_messages means Claude, otherwise
    // mapping means ChatGPT. The provider decides only when neither is there.
    const bool claude = member(conversation, "chat_messages") ||
                        (!member(conversation, "mapping") && provider == "claude-web");
    out.surface = claude ? "claude-web" : "chatgpt";
    // The first usable id in this order wins; an empty or overlong one is passed over for the next
    // key.
    for (const char* key : {"conversation_id", "id", "uuid"}) {
        const std::string id = textOf(member(conversation, key));
        if (!id.empty() && id.size() <= kMaxIdBytes) {
            out.externalId = id;
            break;
        }
    }
    // Without an id of its own the conversation is known by what it holds: the same conversation imported again
    // is the same session.
    if (out.externalId.empty())
        out.externalId = "sha256:" + sha256Hex(conversation.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::string title = textOf(member(conversation, claude ? "name" : "title"));
    // Falls back to the other provider's key for the title, still empty if neither holds a text.
    if (title.empty()) title = textOf(member(conversation, claude ? "title" : "name"));
    out.title = titleText(title);
    out.startedAt = timeOf(member(conversation, claude ? "created_at" : "create_time"));
    out.lastMessageAt = timeOf(member(conversation, claude ? "updated_at" : "update_time"));
    out.transcript = claude ? claudeTranscript(conversation) : chatGptTranscript(conversation);
    return out;
}

bool readExportConversations(std::string_view text, const std::string& provider,
                             const std::function<void(ExportConversation)>& each, std::int64_t& failed) {
    // Anything but an array is turned down here, before each is called or failed is changed.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '[') return false;
    // Each element of the top array is handed over as soon as it is parsed and then dropped from the result.
    Json::parser_callback_t elementDone = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 marks the elements of the top array. Deeper events must return true, or parts of
        // a conversation would be missing by the time its end event arrives; the start events of
        // an element must return true as well, or its contents would be skipped.
        if (depth != 1) return true;
        if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end ||
            event == Json::parse_event_t::value) {
            // An element that is not an object, such as a number or a nested list, adds to failed
            // and the reading goes on. The counter is never reset here, so the caller sets its
            // starting value.
            if (auto conversation = exportConversation(parsed, provider)) each(std::move(*conversation));
            else ++failed;
            // Returning false drops the finished element, so the parsed conversations do not pile
            // up in memory.
            return false;
        }
        return true;
    };
    // Broken JSON, or further text after the array, gives a discarded value and the answer false.
    // Elements completed before the error have already gone to each, so false does not mean that
    // nothing was delivered.
    const Json rest = Json::parse(text.begin(), text.end(), elementDone, false);
    return !rest.is_discarded();
}

std::vector<std::string> conversationsMembers(const std::vector<std::string>& names) {
    // A numbered name is "conversations-" (14 bytes), digits, then ".json" (5 bytes).
    // "conversations-001.json" has 22 bytes, so the 3 after the prefix are tested as digits; a
    // length above 19 guarantees at least one.
    std::vector<std::string> plain, numbered;
    for (const auto& name : names) {
        const std::string base = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
        if (base == "conversations.json") plain.push_back(name);
        else if (base.size() > 19 && base.rfind("conversations-", 0) == 0 && base.substr(base.size() - 5) == ".json" &&
                 isDigits(std::string_view(base).substr(14, base.size() - 19)))
            numbered.push_back(name);
    }
    // A single plain file anywhere in the names makes the numbered ones ignored; with neither kind
    // the result is empty.
    auto& chosen = plain.empty() ? numbered : plain;
    // Sorting also serves the next step, since unique removes only neighbouring duplicates. The
    // order is that of text over the full path, so "conversations-10.json" comes before
    // "conversations-2.json" while "002" comes before "010".
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

}  // namespace jev::runtime
