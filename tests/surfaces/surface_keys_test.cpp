// Reading the key a tool already holds, from files shaped the way the tools and our writers leave them.
#include <nlohmann/json.hpp>

#include "surfaces/writers/codex_toml.h"
#include "surfaces/writers/dsh_patch.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/surface_keys.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace sk = SurfaceKeys;

// The prefix is matched without regard to case and must stand at the very start of the value. What
// follows is trimmed of spaces and tabs, and an empty remainder is no key.
TEST(SurfaceKeys, TheBearerRule) {
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {"Bearer abc", "abc"},
        {"BEARER    abc  ", "abc"},
        {" \tbearer\tabc", std::nullopt},  // the prefix is "bearer" and one space
        {"bearer \t abc-9_Z\t", "abc-9_Z"},
        {"abc", std::nullopt},
        {"Bearer ", std::nullopt},
        {"Bearer    ", std::nullopt},
        {"Token abc", std::nullopt},
        {42, std::nullopt},
        {Json::array({"Bearer abc"}), std::nullopt},
        {nullptr, std::nullopt},
    };
    // Numbers, arrays and null give no key instead of throwing, since a tool's file may hold any
    // JSON type here. The dumped value names the failing row.
    for (const auto& [value, key] : cases) EXPECT_EQ(sk::bearer(value), key) << value.dump();
}

// The server's entry may sit under mcpServers, servers or mcp, and its key under headers or
// http_headers.
TEST(SurfaceKeys, JSONFilesOfTheToolsOwnShape) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> key;
    };
    // A place that yields no bearer key does not end the search. In the fourth row headers holds
    // plain h, so the reader goes on to http_headers and finds hh. When both are usable, as in the
    // third row, headers wins. Text that is broken, empty or not an object at its root gives no
    // key and no exception.
    const std::vector<Case> cases = {
        {"cursor, beside another server",
         R"({"mcpServers": {"github": {"command": "npx", "env": {"GITHUB_TOKEN": "ghp_x"}},
             "night-owl": {"url": "http://127.0.0.1:8211/mcp", "headers": {"Authorization": "Bearer cur-1"}}}})",
         "cur-1"},
        {"codewhale's http_headers only",
         R"({"mcpServers": {"night-owl": {"url": "u", "http_headers": {"Authorization": "bearer  cw-2"}}}})", "cw-2"},
        {"headers before http_headers",
         R"({"mcpServers": {"night-owl": {"headers": {"Authorization": "Bearer h"}, "http_headers": {"Authorization": "Bearer hh"}}}})",
         "h"},
        {"headers without the prefix fall through to http_headers",
         R"({"mcpServers": {"night-owl": {"headers": {"Authorization": "h"}, "http_headers": {"Authorization": "Bearer hh"}}}})",
         "hh"},
        {"vscode's servers map when mcpServers lacks the name",
         R"({"mcpServers": {"other": {}}, "servers": {"night-owl": {"type": "http", "headers": {"Authorization": "Bearer vs-3"}}}, "inputs": []})",
         "vs-3"},
        {"opencode's mcp map",
         R"({"$schema": "https://opencode.ai/config.json", "mcp": {"night-owl": {"type": "remote", "headers": {"Authorization": "Bearer oc-4"}}}})",
         "oc-4"},
        {"another name only", R"({"mcpServers": {"jev": {"headers": {"Authorization": "Bearer x"}}}})", std::nullopt},
        {"an array root", R"([{"mcpServers": {}}])", std::nullopt},
        {"not JSON", R"({"mcpServers": )", std::nullopt},
        {"empty", "", std::nullopt},
        {"headers of another type", R"({"mcpServers": {"night-owl": {"headers": ["Authorization: Bearer x"]}}})",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sk::fromJSON(c.text, "night-owl"), c.key) << c.name;
}

TEST(SurfaceKeys, CodexTables) {
    // Our writer's block, beside the operator's own tables and comments.
    const std::string ours = CodexToml::block("night-owl", "http://127.0.0.1:8211/mcp", "cx-1");
    // The file holds two decoys ahead of our block: a comment that mentions Authorization, and
    // another server's table whose key is gh. Only the table with the asked name may supply the
    // key.
    const std::string file = "model = \"o3\"\n# Authorization kept elsewhere\n[mcp_servers.github]\n"
                             "http_headers = { \"Authorization\" = \"Bearer gh\" }\n\n" + ours + "\n[profiles.x]\n";
    // The text comes from the real writer, so a change to its layout that the reader cannot follow
    // fails here.
    EXPECT_EQ(sk::fromCodexTOML(file, "night-owl"), "cx-1");
    EXPECT_EQ(sk::fromCodexTOML(file, "jev"), std::nullopt);

    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> key;
    };
    // Within the right table, a line counts by its quoted Authorization entry, whatever the name
    // on its left. Any further table header ends the search, even a subtable such as
    // night-owl.env. A value without its closing quote is passed over, so the reader skips "Bearer
    // open" and takes b3 from the next line. The table name must match whole, so night-owl-2 is
    // not night-owl.
    const std::vector<Case> cases = {
        {"plain header", "[mcp_servers.night-owl]\nhttp_headers = { \"Authorization\" = \"Bearer p1\" }\n", "p1"},
        {"quoted header", "  [mcp_servers.\"night-owl\"]  \n\thttp_headers = { \"Authorization\" = \"BEARER   q2\" }\n", "q2"},
        {"another table closes ours",
         "[mcp_servers.night-owl]\n[mcp_servers.night-owl.env]\nx = { \"Authorization\" = \"Bearer no\" }\n",
         std::nullopt},
        {"no closing quote is skipped",
         "[mcp_servers.night-owl]\na = { \"Authorization\" = \"Bearer open\nb = { \"Authorization\" = \"Bearer b3\" }\n", "b3"},
        {"no bearer prefix", "[mcp_servers.night-owl]\na = { \"Authorization\" = \"raw\" }\n", std::nullopt},
        {"a longer name is another table", "[mcp_servers.night-owl-2]\na = { \"Authorization\" = \"Bearer x\" }\n",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sk::fromCodexTOML(c.text, "night-owl"), c.key) << c.name;
    // A name that needs quoting is found under its quoted header.
    EXPECT_EQ(sk::fromCodexTOML("[mcp_servers.\"a\\\"b\"]\nh = { \"Authorization\" = \"Bearer qq\" }\n", "a\"b"), "qq");
}

TEST(SurfaceKeys, DeepSeekHarnessBlock) {
    const std::string block = DshPatch::block("night-owl", "http://127.0.0.1:8211/mcp", "ds-1");
    // The writer's block is placed in a larger patch and cut out again by its markers, so the
    // foreign line before it is not part of what the key reader sees.
    const auto inside = DshPatch::managedBlock("- op: keep\n" + block + "\n", "night-owl");
    // The result is dereferenced next, which would be undefined on an empty optional.
    ASSERT_TRUE(inside);
    EXPECT_EQ(sk::fromDSHBlock(*inside), "ds-1");
    EXPECT_EQ(sk::fromDSHBlock("  Authorization: \"Bearer  d2\"\n"), "d2");
    // Single quotes serve as well as double ones, and the first Authorization line decides: d3 is
    // returned, not later.
    EXPECT_EQ(sk::fromDSHBlock("Authorization: 'bearer d3'\nAuthorization: Bearer later\n"), "d3");
    EXPECT_EQ(sk::fromDSHBlock("headers:\n  X: 1\n"), std::nullopt);
    // A start marker without an end after it is no block, so no key.
    const auto [start, end] = DshPatch::markers("night-owl");
    // Both markers are present but the end comes first. The end must therefore be looked for after
    // the start, not anywhere in the text.
    EXPECT_EQ(DshPatch::managedBlock(end + "\n" + start + "\nAuthorization: Bearer x\n", "night-owl"), std::nullopt);
}

// The name must begin its line, so an indented one is not recognised. The value is trimmed of
// spaces and tabs.
TEST(SurfaceKeys, HookEnvironmentFile) {
    // The first JEV_API_KEY line settles the answer. If its value is empty or blank the result is
    // no key, and the later line is not consulted.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=hk-1", "hk-1"},
        {"\n\nJEV_API_KEY=  hk-2\t\n", "hk-2"},
        {"JEV_API_KEY=\nJEV_API_KEY=later", std::nullopt},
        {"JEV_API_KEY= \t\nJEV_API_KEY=later", std::nullopt},
        {"JEV_API_URL=x", std::nullopt},
        {" JEV_API_KEY=indented", std::nullopt},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(SurfaceHooks::hookEnvKey(text), key) << text;
}

}  // namespace
}  // namespace jev::surfaces::test
