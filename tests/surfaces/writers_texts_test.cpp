// The decisions of the configurator and the writers that touch no file: the dispatch table, the entry shapes,
// the Codex TOML block and the DeepSeek Harness YAML block.
#include <nlohmann/json.hpp>

#include "surfaces/writers/codex_toml.h"
#include "surfaces/configurator_table.h"
#include "surfaces/writers/dsh_patch.h"
#include "surfaces/writers/json_map_writer.h"
#include "surfaces/source_registry.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;

// The ids are compared as ordered lists, so a surface added to the table or to the registry's
// built-in list must take the same position in both.
TEST(ConfiguratorTable, MatchesTheBuiltInIdsInOrderAndExactly) {
    std::vector<std::string> ids;
    for (const auto& row : Configurator::builtIns()) ids.emplace_back(row.surface);
    EXPECT_EQ(ids, SourceRegistry::builtInSurfaceIDs());
    // Lookup is exact: a capital letter or a trailing space gives null. "kilo" gives null too
    // although the configurator can write it, since it is configured through the registry's MCP
    // tools; a null row alone therefore does not mean an unknown surface.
    for (const char* other : {"Cursor", "claude-desktop", "codex ", "", "kilo"})
        EXPECT_EQ(Configurator::builtIn(other), nullptr) << other;
    EXPECT_EQ(Configurator::unknownSurfaceSentence("Cursor"), "Unknown surface Cursor");
    EXPECT_EQ(Configurator::noMcpConfigSentence("Zed"), "Zed has no MCP config to write");
}

TEST(ConfiguratorTable, ConnectedNoteNamesTheAssistantEveryTime) {
    struct Case {
        const char* note;
        const char* name;
        const char* want;
    } cases[] = {
        {"{jev} is on. Ask {jev}.", "Night Owl", "Night Owl is on. Ask Night Owl."},
        {"No placeholder.", "Owl", "No placeholder."},
        {"{jev}{jev}", "{jev}", "{jev}{jev}"},
        {"{je", "x", "{je"},
    };
    // The third row pins that inserted text is not scanned again: with the name "{jev}" each
    // placeholder is replaced by itself once, where a search restarted from the beginning would
    // never end. An unclosed "{je" is plain text.
    for (const auto& c : cases) EXPECT_EQ(Configurator::connectedNote(c.note, c.name), c.want) << c.note;
}

// The shapes differ in the key that holds the address (url, httpUrl or serverUrl), in the type
// value and, for remote alone, in an enabled flag.
TEST(JsonMapEntries, EachToolGetsItsShape) {
    using Shape = JsonMapWriter::EntryShape;
    const std::string url = "http://127.0.0.1:8211/mcp";
    const Json headers = {{"Authorization", "Bearer k-1"}};
    const std::vector<std::pair<Shape, Json>> cases = {
        {Shape::httpTyped, {{"headers", headers}, {"type", "http"}, {"url", url}}},
        {Shape::httpUrl, {{"headers", headers}, {"httpUrl", url}}},
        {Shape::streamable, {{"headers", headers}, {"type", "streamable"}, {"url", url}}},
        {Shape::serverUrl, {{"headers", headers}, {"serverUrl", url}}},
        {Shape::remote, {{"enabled", true}, {"headers", headers}, {"type", "remote"}, {"url", url}}},
        {Shape::plainUrl, {{"headers", headers}, {"url", url}}},
    };
    // The key is passed bare and mcpEntry adds the "Bearer " prefix. JSON objects are compared, so
    // the order of members does not matter.
    for (const auto& [shape, want] : cases) EXPECT_EQ(JsonMapWriter::mcpEntry(shape, url, "k-1"), want) << want.dump();
}

TEST(CodexToml, BlockLinesAndQuoting) {
    // The block ends at its end marker without a line feed, so whoever places it in a file
    // supplies the separator.
    EXPECT_EQ(CodexToml::block("night-owl", "http://127.0.0.1:8211/mcp", "key_1"),
              "# JEV DOMO MANAGED START jev-domo-night-owl\n"
              "[mcp_servers.\"night-owl\"]\n"
              "url = \"http://127.0.0.1:8211/mcp\"\n"
              "http_headers = { \"Authorization\" = \"Bearer key_1\" }\n"
              "# JEV DOMO MANAGED END jev-domo-night-owl");
    // Backslashes first, so the escapes added for quotes and line feeds are not doubled again.
    EXPECT_EQ(CodexToml::quoted("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    // The current and recorded names are passed bare and get the "jev-domo-" prefix, while the
    // retired ones arrive as complete markers. A null recorded name adds nothing.
    const std::string recorded = "old-owl";
    EXPECT_EQ(CodexToml::configMarkers("owl", &recorded, {"jev-domo-jev"}),
              (std::set<std::string>{"jev-domo-jev", "jev-domo-old-owl", "jev-domo-owl"}));
    EXPECT_EQ(CodexToml::configMarkers("owl", nullptr, {}), (std::set<std::string>{"jev-domo-owl"}));
}

// The limit counts characters, not bytes: the 36 ASCII characters lose their last four, and the
// accented row keeps 32 letters although each takes two bytes in UTF-8. A dot or a space becomes
// one dash.
TEST(DshPatch, ClientIdKeepsLettersNumbersDashAndUnderscoreUpTo32Characters) {
    struct Case {
        const char* server;
        const char* want;
    } cases[] = {
        {"night-owl", "night-owl"},
        {"a.b c_d", "a-b-c_d"},
        {"çağrı-2", "çağrı-2"},
        {"e\xcc\x81t\xc3\xa9", "e\xcc\x81t\xc3\xa9"},  // a combining accent stays with its letter
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz012345"},
        {"ééééééééééééééééééééééééééééééééééé", "éééééééééééééééééééééééééééééééé"},
    };
    for (const auto& c : cases) EXPECT_EQ(DshPatch::clientId(c.server), c.want) << c.server;
}

TEST(DshPatch, BlockIsOneInsertOperationWithQuotedValues) {
    // At 40 characters the name exceeds the id limit: the markers keep it whole, so the block can
    // be found by the full server name, while id and serverName use the 32-character form. The
    // quote in the key is doubled, as YAML single-quoted strings require.
    const std::string name(40, 'x');
    const std::string id(32, 'x');
    EXPECT_EQ(DshPatch::block(name, "http://127.0.0.1:8211/mcp", "k'ey"),
              "# JEV DOMO MANAGED START jev-domo-" + name + "\n"
              "- insert:\n"
              "    - id: mcp-" + id + "\n"
              "      name: '@deepseek-ai/dsh-mcp-client'\n"
              "      config:\n"
              "        serverName: " + id + "\n"
              "        transport: streamable-http\n"
              "        url: 'http://127.0.0.1:8211/mcp'\n"
              "        headers:\n"
              "          Authorization: 'Bearer k''ey'\n"
              "# JEV DOMO MANAGED END jev-domo-" + name);
    EXPECT_EQ(DshPatch::markers("owl"),
              std::make_pair(std::string("# JEV DOMO MANAGED START jev-domo-owl"),
                             std::string("# JEV DOMO MANAGED END jev-domo-owl")));
}

// A true result lets the writer put its block in place of the whole text, because a list item
// cannot follow a finished "[]" in YAML. Whitespace around the brackets is ignored, but at most
// one space is accepted between them, and empty text does not count as a list.
TEST(DshPatch, OnlyAWholeEmptyListIsReplaced) {
    struct Case {
        const char* text;
        bool empty;
    } cases[] = {
        {"[]", true},         {" [ ]\n\n", true},       {"\n\t[]\t\n", true},
        {"", false},          {"[  ]", false},          {"- a\n[]\n", false},
        {"tools:\n  []\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DshPatch::isEmptyList(c.text), c.empty) << c.text;
}

TEST(DshPatch, ManagedBlockIsTheTextBetweenTheMarkers) {
    const std::string start = "# JEV DOMO MANAGED START jev-domo-owl";
    const std::string end = "# JEV DOMO MANAGED END jev-domo-owl";
    // The line feeds next to both markers belong to the result, so start marker, result and end
    // marker joined give back the exact block.
    EXPECT_EQ(DshPatch::managedBlock("a\n" + start + "\nx\n" + end + "\n", "owl"), "\nx\n");
    // An end marker counts only after the start marker; reversed, unclosed and absent blocks all
    // give nullopt rather than an empty string.
    EXPECT_EQ(DshPatch::managedBlock(end + "\n" + start + "\n", "owl"), std::nullopt);
    EXPECT_EQ(DshPatch::managedBlock(start + "\nx\n", "owl"), std::nullopt);
    EXPECT_EQ(DshPatch::managedBlock("nothing", "owl"), std::nullopt);
}

}  // namespace
}  // namespace jev::surfaces::test
