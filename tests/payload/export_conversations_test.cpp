// The conversations of a ChatGPT or Claude export read into chat sessions: which messages make the transcript and
// in what order, the title, the id a conversation is known by, and the reading of a whole conversations file one
// conversation at a time.
#include "server/export_conversations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace jev::runtime {
namespace {

using Json = nlohmann::json;

// The transcript's lines as "role: content".
std::vector<std::string> said(const std::string& transcript) {
    // Parses one JSON object per line and keeps the order, so that a test can compare role,
    // content and sequence at once.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < transcript.size()) {
        const std::size_t end = transcript.find('\n', at);
        const Json line = Json::parse(transcript.substr(at, end - at));
        out.push_back(line["role"].get<std::string>() + ": " + line["content"].get<std::string>());
        // The last line ends with a newline as well, so this step lands on the transcript's size
        // and ends the loop.
        at = end + 1;
    }
    return out;
}

// A ChatGPT node: its message, its parent.
Json node(const std::string& role, const Json& content, const char* parent, double time = 0, bool hidden = false) {
    // A time of 0 leaves create_time out altogether, which gives the tests messages without a
    // time.
    Json message = {{"author", {{"role", role}}}, {"content", content}};
    if (time > 0) message["create_time"] = time;
    if (hidden) message["metadata"] = {{"is_visually_hidden_from_conversation", true}};
    // The root has no parent and passes a null pointer, which must become a JSON null, as a JSON
    // string cannot be built from it.
    return {{"message", message}, {"parent", parent ? Json(parent) : Json(nullptr)}};
}

// The inner braces make parts an array of one string, the shape in which the multimodal message
// below holds several.
Json text(const std::string& words) { return {{"content_type", "text"}, {"parts", {words}}}; }

TEST(ExportConversation, ChatGptFollowsTheBranchItEndedOnAndLeavesOutWhatWasNotSaid) {
    // From think the parents lead back over code, tool, a1, q1, hidden, rules and sys to root. The
    // node a1-old hangs on q1 as well but is not on that way, so its answer is left out. Of those
    // on the way, the system message, the two hidden ones, the tool's result and the thoughts are
    // no part of what was said, which leaves q1, a1 and code.
    const Json mapping = {
        {"root", {{"message", nullptr}, {"parent", nullptr}}},
        {"sys", node("system", text("You are helpful"), "root")},
        {"rules", node("user", {{"content_type", "user_editable_context"}, {"user_profile", "I like tea"}}, "sys", 0, true)},
        {"hidden", node("user", text("instructions"), "rules", 0, true)},
        {"q1", node("user", text("Plan my garden"), "hidden", 1700000000)},
        {"a1-old", node("assistant", text("An answer left behind"), "q1")},
        {"a1", node("assistant", {{"content_type", "multimodal_text"}, {"parts", {"Beds of", {{"asset_pointer", "file"}}, "tomatoes"}}}, "q1")},
        {"tool", node("tool", text("search results"), "a1")},
        {"code", node("assistant", {{"content_type", "code"}, {"text", "plot()"}}, "tool")},
        {"think", node("assistant", {{"content_type", "thoughts"}, {"thoughts", Json::array()}}, "code")},
    };
    const Json conversation = {{"id", "c-1"}, {"title", "  Garden plans\n "}, {"create_time", 1700000000.5},
                               {"update_time", 1700000600}, {"current_node", "think"}, {"mapping", mapping}};
    const auto read = exportConversation(conversation, "chatgpt");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->surface, "chatgpt");
    EXPECT_EQ(read->externalId, "c-1");
    // The spaces and the newline around the exported title are trimmed.
    EXPECT_EQ(read->title, "Garden plans");
    // The export gives seconds since 1970, here 1700000000.5; the half second is dropped. The
    // update time is 600 seconds later, hence ten minutes on the clock.
    EXPECT_EQ(read->startedAt, "2023-11-14T22:13:20Z");
    EXPECT_EQ(read->lastMessageAt, "2023-11-14T22:23:20Z");
    // The image part between the two strings of a1 disappears, and the strings are joined by a
    // newline. The code message gives its text field, as it has no parts.
    EXPECT_EQ(said(read->transcript),
              (std::vector<std::string>{"user: Plan my garden", "assistant: Beds of\ntomatoes", "assistant: plot()"}));
    EXPECT_EQ(Json::parse(read->transcript.substr(0, read->transcript.find('\n')))["at"], "2023-11-14T22:13:20Z");

    // Without a current node, every message in the order of its time.
    Json loose = conversation;
    // The current node is what picks a branch, so without it the times decide: 10 for the first
    // message and 20 for the second.
    loose.erase("current_node");
    loose["mapping"] = {{"b", node("assistant", text("second"), "a", 20)}, {"a", node("user", text("first"), nullptr, 10)}};
    EXPECT_EQ(said(exportConversation(loose, "chatgpt")->transcript), (std::vector<std::string>{"user: first", "assistant: second"}));
}

// The sender human becomes the role user. An empty text falls back to the text parts in content,
// which gives Lisbon; the last message has neither and adds no line.
TEST(ExportConversation, ClaudeTakesTheSendersTextOrItsParts) {
    const Json conversation = {
        {"uuid", "u-9"},
        {"name", "Trip"},
        {"created_at", "2024-03-01T10:00:00.000000Z"},
        {"updated_at", "2024-03-01T11:00:00.000000Z"},
        {"chat_messages",
         {{{"sender", "human"}, {"text", "Where to go?"}, {"created_at", "2024-03-01T10:00:00Z"}},
          {{"sender", "assistant"}, {"text", ""}, {"content", {{{"type", "text"}, {"text", "Lisbon"}}}}},
          {{"sender", "assistant"}, {"text", ""}, {"content", Json::array()}}}}};
    // The kind passed in is chatgpt, yet the surface comes out as claude-web: the shape of the
    // conversation counts for more than the kind given by the caller.
    const auto read = exportConversation(conversation, "chatgpt");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->surface, "claude-web");
    EXPECT_EQ(read->externalId, "u-9");
    EXPECT_EQ(read->title, "Trip");
    // These times are already text and are passed on unchanged, microseconds included.
    EXPECT_EQ(read->startedAt, "2024-03-01T10:00:00.000000Z");
    EXPECT_EQ(said(read->transcript), (std::vector<std::string>{"user: Where to go?", "assistant: Lisbon"}));
}

TEST(ExportConversation, WithoutAnIdTheSameConversationIsTheSameSession) {
    // The two differ in their title alone, so the id made for a conversation without one must
    // depend on its content and not just on its messages.
    const Json a = {{"title", "No id"}, {"mapping", Json::object()}};
    const Json b = {{"title", "Another"}, {"mapping", Json::object()}};
    const auto first = exportConversation(a, "chatgpt"), again = exportConversation(a, "chatgpt"),
               other = exportConversation(b, "chatgpt");
    // rfind with position 0 looks at the start alone, so this asks whether the id begins with the
    // prefix.
    EXPECT_EQ(first->externalId.rfind("sha256:", 0), 0u);
    EXPECT_EQ(first->externalId, again->externalId);
    EXPECT_NE(first->externalId, other->externalId);
    // An empty mapping still gives a conversation, with an empty transcript; an array in place of
    // the object gives none.
    EXPECT_EQ(first->transcript, "");
    EXPECT_FALSE(exportConversation(Json::array(), "chatgpt"));
    // A conversation whose shape says nothing takes the export's kind.
    EXPECT_EQ(exportConversation(Json{{"id", "x"}}, "claude-web")->surface, "claude-web");
}

TEST(ExportConversations, AFileIsReadOneConversationAtATime) {
    // In the first case the brackets inside the message text must not disturb the split into
    // elements, and 7, [1,2] and "s" are counted as failed while the reading goes on to b. A file
    // cut off after its first conversation has already handed over a when the error is found, so a
    // false result does not mean that nothing was delivered. An object around the list and an
    // empty file are refused, while an empty list is fine.
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> ids;
        std::int64_t failed;
    } cases[] = {
        {R"([{"id":"a","mapping":{"n":{"message":{"author":{"role":"user"},"content":{"content_type":"text","parts":["[{]"]}}}}},
            7, [1,2], "s", {"id":"b","chat_messages":[]}])",
         true, {"a", "b"}, 3},
        {"  []  ", true, {}, 0},
        {R"({"conversations":[{"id":"a"}]})", false, {}, 0},
        {R"([{"id":"a"}, {"id":)", false, {"a"}, 0},
        {"", false, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        std::int64_t failed = 0;
        // The callback receives each conversation as it is read, and the count of elements that
        // are no conversation comes back through failed.
        const bool ok = readExportConversations(c.text, "chatgpt", [&](ExportConversation e) { ids.push_back(e.externalId); },
                                                failed);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(ids, c.ids) << c.text;
        EXPECT_EQ(failed, c.failed) << c.text;
    }
}

TEST(ExportConversations, TheMembersOfAZipThatAreRead) {
    // The chosen members come sorted by their whole path, so folder 000 goes before 001 although
    // its file number is higher. Where a plain conversations.json is present, the numbered file is
    // left out. The number must be there and consist of digits, which drops "conversations-.json"
    // and "conversations-1a.json", and a name listed twice is read once.
    struct Case {
        std::vector<std::string> names, read;
    } cases[] = {
        {{"001/conversations-2.json", "000/conversations-10.json", "images/a.png"}, {"000/conversations-10.json", "001/conversations-2.json"}},
        {{"conversations-1.json", "x/conversations.json", "conversations.json"}, {"conversations.json", "x/conversations.json"}},
        {{"conversations-.json", "conversations-1a.json", "chat.html"}, {}},
        {{"000/conversations-1.json", "000/conversations-1.json"}, {"000/conversations-1.json"}},
    };
    for (const auto& c : cases) EXPECT_EQ(conversationsMembers(c.names), c.read) << c.names.front();
}

}  // namespace
}  // namespace jev::runtime
