// Where our server sits in ~/.claude.json, taking it out, and the sentence of what is left after switching off.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "surfaces/claude_registration.h"

namespace jev::surfaces::test {
namespace {

namespace CR = ClaudeRegistration;
using Json = nlohmann::json;

// Ours: an object whose "url" is our endpoint.
bool ours(const Json* entry) {
    // A missing entry arrives as a null pointer and value() throws on anything but an object, so
    // both checks must come before it. An entry without a "url", such as kTheirs, falls back to
    // the empty string and is not ours.
    return entry && entry->is_object() && entry->value("url", "") == "http://127.0.0.1:8211/mcp";
}

const Json kOurs = {{"url", "http://127.0.0.1:8211/mcp"}};
const Json kTheirs = {{"command", "npx"}};

TEST(ClaudeRegistration, LocationsListUserThenProjectsInPathOrder) {
    // The default nlohmann object keeps its keys sorted, so /a comes before /z although it is
    // written after it. /m has our name with someone else's entry, and /odd and /b have the wrong
    // JSON type; these are passed over without an exception.
    const Json root = {{"mcpServers", {{"jev", kOurs}}},
                       {"projects",
                        {{"/z", {{"mcpServers", {{"jev", kOurs}}}}},
                         {"/a", {{"mcpServers", {{"jev", kOurs}, {"other", kTheirs}}}}},
                         {"/m", {{"mcpServers", {{"jev", kTheirs}}}}},
                         {"/odd", "not an object"},
                         {"/b", {{"mcpServers", "not a map"}}}}},
                       {"numStartups", 3}};
    EXPECT_EQ(CR::locations(root, "jev", ours), (std::vector<std::string>{"user", "project /a", "project /z"}));
    // The name alone is not enough: "other" exists under /a, but its entry fails the predicate.
    EXPECT_TRUE(CR::locations(root, "other", ours).empty());
    EXPECT_TRUE(CR::locations(Json{{"mcpServers", 5}}, "jev", ours).empty());
}

TEST(ClaudeRegistration, RemovingOwnTakesOnlyOurEntries) {
    const Json root = {{"mcpServers", {{"jev", kOurs}}},
                       {"projects",
                        {{"/a", {{"mcpServers", {{"jev", kOurs}}}, {"history", 1}}},
                         {"/m", {{"mcpServers", {{"jev", kTheirs}}}}}}},
                       {"numStartups", 3}};
    // The user's map held only our entry and disappears with it, whereas the project's emptied map
    // stays as an empty object. Neighbouring keys such as "history" and the foreign "jev" in /m
    // are kept.
    const Json expected = {{"projects",
                            {{"/a", {{"mcpServers", Json::object()}, {"history", 1}}},
                             {"/m", {{"mcpServers", {{"jev", kTheirs}}}}}}},
                           {"numStartups", 3}};
    EXPECT_EQ(CR::removingOwn(root, "jev", ours), expected);

    const Json shared = {{"mcpServers", {{"jev", kOurs}, {"other", kTheirs}}}};
    EXPECT_EQ(CR::removingOwn(shared, "jev", ours), (Json{{"mcpServers", {{"other", kTheirs}}}}));
    const Json foreign = {{"mcpServers", {{"jev", kTheirs}}}};
    EXPECT_EQ(CR::removingOwn(foreign, "jev", ours), foreign);
}

TEST(ClaudeRegistration, OffGapSentences) {
    // This advice is expected only where Claude Code is among what is left; the row with desktop
    // alone ends without it.
    const std::string running =
        " A running Claude Code session may be saving its own copy over Jev's change: quit every Claude Code session "
        "and switch Claude off again.";
    struct Case {
        std::vector<std::string> left;
        bool cli;
        bool desktop;
        std::optional<std::string> sentence;
    } cases[] = {
        {{"user", "project /a"}, false, true,
         "Claude is still connected in Claude Code (~/.claude.json: user, project /a) and Claude desktop (Settings, "
         "Developer)." + running},
        {{}, false, true, std::string("Claude is still connected in Claude desktop (Settings, Developer).")},
        {{}, false, false, std::nullopt},
        {{}, true, false, "Claude is still connected in Claude Code (claude mcp get still lists it)." + running},
        {{"user"}, true, false, "Claude is still connected in Claude Code (~/.claude.json: user)." + running},
    };
    // Locations found in the file take precedence over the cli flag: {"user"} with cli true names
    // ~/.claude.json and leaves out the "claude mcp get" wording, which appears only when the list
    // is empty. With nothing left there is no sentence at all.
    for (const auto& c : cases) EXPECT_EQ(CR::offGap(c.left, c.cli, c.desktop), c.sentence);
}

TEST(ClaudeRegistration, ProtectedAppNames) {
    EXPECT_EQ(CR::protectedAppName("claude-code"), "the Claude app");
    EXPECT_EQ(CR::protectedAppName("vscode"), "VS Code");
    EXPECT_EQ(CR::protectedAppName("anythingllm"), "AnythingLLM");
    // A tool without a protected app gives nullopt, not an empty name.
    EXPECT_EQ(CR::protectedAppName("codex"), std::nullopt);
}

}  // namespace
}  // namespace jev::surfaces::test
