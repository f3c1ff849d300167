// Reading and writing tools' configuration files: the refusals and their sentences, empty files, the guarded
// write through links, the final mode, sorted keys, and the recognition and pruning of our own entries.
#include <nlohmann/json.hpp>

#include "surfaces/tool_config_files.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace tc = ToolConfig;

TEST(ToolConfigToken, WellFormedKeys) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abcXYZ019_-", true}, {"k", true}, {"", false}, {"has space", false}, {"line\nfeed", false},
        {"plus+", false}, {"slash/", false}, {"equals=", false}, {"ümlaut", false}, {"tab\t", false},
    };
    for (const auto& [key, ok] : cases)
        EXPECT_EQ(sentenceOf([&] { tc::validateSurfaceToken(key); }),
                  ok ? "no error" : "Jev refused a malformed surface key; no client configuration was changed")
            << key;
}

class ToolConfigFiles : public Scratch {};

TEST_F(ToolConfigFiles, EmptyRoots) {
    EXPECT_EQ(tc::readJSONConfig(at("missing.json")), Json::object());
    EXPECT_EQ(tc::readJSONConfig(file("zero.json", "")), Json::object());
    EXPECT_EQ(tc::readJSONConfig(file("blank.json", "  \n\t\r\n ")), Json::object());
    // A link that leads nowhere counts as missing.
    EXPECT_EQ(tc::readJSONConfig(link("dangling.json", "nowhere.json")), Json::object());
    EXPECT_EQ(tc::readUTF8Config(at("missing.toml")), "");
    EXPECT_EQ(tc::readUTF8Config(file("kept.toml", "a = 1\r\n\n")), "a = 1\r\n\n");
}

TEST_F(ToolConfigFiles, RefusalsLeaveTheFileAsItWas) {
    struct Case {
        const char* what;
        std::string content;
        std::string sentenceStart;  // the path follows "Cannot safely update "
        bool exact;
    };
    const std::string malformed = " because its JSON is malformed. Jev left it unchanged: ";
    const std::vector<Case> cases = {
        {"line comment", "{\n  // mine\n  \"a\": 1\n}\n", malformed, false},
        {"block comment", "{ /* mine */ \"a\": 1 }", malformed, false},
        {"trailing comma", "{\"mcpServers\": {\"x\": {}},}", malformed, false},
        {"single quotes", "{'a': 1}", malformed, false},
        {"unquoted key", "{a: 1}", malformed, false},
        {"bare scalar", "42", malformed, false},
        {"not UTF-8", "{\"a\": \"caf\xe9\"}", malformed, false},
        {"array root", "[1, 2]", " because its JSON root is not an object. Jev left it unchanged.", true},
        {"mcpServers null", "{\"mcpServers\": null}", " because mcpServers is not an object. Jev left it unchanged.",
         true},
        {"mcpServers empty array", "{\"mcpServers\": []}",
         " because mcpServers is not an object. Jev left it unchanged.", true},
        {"mcpServers text", "{\"mcpServers\": \"x\"}", " because mcpServers is not an object. Jev left it unchanged.",
         true},
    };
    for (const auto& c : cases) {
        const fs::path path = file("tool.json", c.content);
        const std::string sentence = sentenceOf([&] {
            const Json root = tc::readJSONConfig(path);
            Json map = tc::jsonConfigMap(root, "mcpServers", path);
            map["jev"] = Json{{"url", "http://127.0.0.1:8211/mcp"}};
        });
        const std::string expected = "Cannot safely update " + path.string() + c.sentenceStart;
        if (c.exact)
            EXPECT_EQ(sentence, expected) << c.what;
        else
            EXPECT_EQ(sentence.substr(0, expected.size()), expected) << c.what << ": " << sentence;
        EXPECT_GT(sentence.size(), c.exact ? 0 : expected.size()) << c.what << ": the parser's description follows";
        EXPECT_EQ(bytesOf(path), c.content) << c.what;
    }
}

TEST_F(ToolConfigFiles, TextThatIsNotUTF8IsRefused) {
    const fs::path path = file("AGENTS.md", "Caf\xe9 notes\n");
    EXPECT_EQ(sentenceOf([&] { tc::readUTF8Config(path); }),
              "Cannot safely update " + path.string() + " because it is not UTF-8. Jev left it unchanged.");
}

TEST_F(ToolConfigFiles, AFolderInPlaceOfTheFile) {
    fs::create_directories(at("settings.json"));
    const std::string read = sentenceOf([&] { tc::readJSONConfig(at("settings.json")); });
    const std::string readStart = "Cannot safely read " + at("settings.json").string() + ". Jev left it unchanged: ";
    EXPECT_EQ(read.substr(0, readStart.size()), readStart) << read;
    EXPECT_EQ(sentenceOf([&] { tc::writeJSONConfig(Json::object(), at("settings.json")); }),
              "Only regular files and symlinks are supported: " + at("settings.json").string());
    EXPECT_TRUE(fs::is_directory(at("settings.json")));
}

TEST_F(ToolConfigFiles, WritesSortedAtEveryLevelWithoutFinalNewline) {
    const fs::path path = at("deep/new/folder/settings.json");
    Json root = Json::parse(R"({"zeta": {"b": 1, "a": [{"y": 1, "x": 2}]}, "alpha": "unknown to us", "mid": null})");
    tc::writeJSONConfig(root, path);
    const std::string bytes = bytesOf(path);
    EXPECT_EQ(bytes,
              "{\n  \"alpha\": \"unknown to us\",\n  \"mid\": null,\n  \"zeta\": {\n    \"a\": [\n      {\n"
              "        \"x\": 2,\n        \"y\": 1\n      }\n    ],\n    \"b\": 1\n  }\n}");
    EXPECT_EQ(tc::readJSONConfig(path), root);
}

TEST_F(ToolConfigFiles, EndsAtMode0600NewOrNot) {
    const fs::path existing = file("existing.json", "{}", 0644);
    tc::writeJSONConfig(Json{{"a", 1}}, existing);
    EXPECT_EQ(modeOf(existing), 0600u);
    const fs::path created = at("created.json");
    tc::writeJSONConfig(Json{{"a", 1}}, created);
    EXPECT_EQ(modeOf(created), 0600u);
}

TEST_F(ToolConfigFiles, ALinkIsWrittenThroughAndStaysALink) {
    const fs::path real = file("dotfiles/gemini/settings.json", R"({"theme": "dark"})", 0644);
    const fs::path settings = link("home/.gemini/settings.json", "../../dotfiles/gemini/settings.json");
    Json root = tc::readJSONConfig(settings);
    Json map = tc::jsonConfigMap(root, "mcpServers", settings);
    map["jev"] = Json{{"httpUrl", "http://127.0.0.1:8211/mcp"}};
    root["mcpServers"] = map;
    tc::writeJSONConfig(root, settings);
    EXPECT_TRUE(isLink(settings));
    EXPECT_EQ(fs::read_symlink(settings), "../../dotfiles/gemini/settings.json");
    EXPECT_EQ(Json::parse(bytesOf(real))["mcpServers"]["jev"]["httpUrl"], "http://127.0.0.1:8211/mcp");
    EXPECT_EQ(Json::parse(bytesOf(real))["theme"], "dark");
    EXPECT_EQ(modeOf(real), 0600u);
}

TEST_F(ToolConfigFiles, ALinkToAMissingFileCreatesItThere) {
    fs::create_directories(at("dotfiles"));
    const fs::path config = link("home/.cursor/mcp.json", root_.string() + "/dotfiles/cursor-mcp.json");
    tc::writeJSONConfig(Json{{"mcpServers", Json::object()}}, config);
    EXPECT_TRUE(isLink(config));
    EXPECT_EQ(bytesOf(at("dotfiles/cursor-mcp.json")), "{\n  \"mcpServers\": {}\n}");
}

TEST_F(ToolConfigFiles, LinkTroubleIsRefusedBeforeAnythingIsWritten) {
    fs::create_directories(at("folder"));
    const fs::path toFolder = link("to-folder.json", "folder");
    EXPECT_EQ(sentenceOf([&] { tc::writeJSONConfig(Json::object(), toFolder); }),
              "Only regular files and symlinks are supported: " + at("folder").string());
    const fs::path loop = link("loop-a.json", "loop-b.json");
    link("loop-b.json", "loop-a.json");
    EXPECT_EQ(sentenceOf([&] { tc::writeJSONConfig(Json::object(), loop); }),
              "Surface write target contains a symlink cycle: " + loop.string());
    const fs::path orphan = link("orphan.json", "no-such-folder/settings.json");
    EXPECT_EQ(sentenceOf([&] { tc::writeJSONConfig(Json::object(), orphan); }),
              "Could not inspect surface write parent " + at("no-such-folder").string() + ": it does not exist");
    EXPECT_TRUE(isLink(toFolder));
    EXPECT_FALSE(present(at("no-such-folder")));
}

OwnServerFacts facts() {
    OwnServerFacts f;
    f.mcpURL = "http://127.0.0.1:8211/mcp";
    f.launcherPath = "/home/op/.local/share/Jev Domo/bin/jev-mcp.sh";
    f.composeProject = "jev-domo";
    f.apiPort = "8111";
    return f;
}

TEST(ToolConfigOwnEntries, Recognition) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"url": "http://127.0.0.1:8211/mcp"})", true},
        {R"({"httpUrl": "http://127.0.0.1:8211/mcp"})", true},
        {R"({"serverUrl": "http://127.0.0.1:8211/mcp"})", true},
        {R"({"url": "http://127.0.0.1:9999/mcp"})", false},
        // The first address present is the one that counts.
        {R"({"url": "http://127.0.0.1:9999/mcp", "httpUrl": "http://127.0.0.1:8211/mcp"})", false},
        {R"({"url": 5, "httpUrl": "http://127.0.0.1:8211/mcp"})", true},
        {R"({"command": "/home/op/.local/share/Jev Domo/bin/jev-mcp.sh"})", true},
        {R"({"command": "/home/op/.local/share/Jev Domo/bin/old-mcp.sh"})", false},
        {R"({"command": "docker", "args": ["exec", "-i", "jev-domo-mcp-1", "serve"]})", true},
        {R"({"command": "docker", "args": ["exec", 1, "jev-domo-mcp-1"]})", false},
        {R"({"command": "docker", "args": ["exec", "other-mcp-1"]})", false},
        {R"({"env": {"JEV_API_URL": "http://localhost:8111"}})", true},
        {R"({"env": {"JEV_API_URL": "http://127.0.0.1:8111/api"}})", true},
        {R"({"env": {"JEV_API_URL": "http://[::1]:8111"}})", true},
        {R"({"env": {"JEV_API_URL": "https://127.0.0.1:8111"}})", false},
        {R"({"env": {"JEV_API_URL": "http://127.0.0.1:8112"}})", false},
        {R"({"env": {"JEV_API_URL": "http://127.0.0.1"}})", false},
        {R"({"env": {"JEV_API_URL": "http://example.com:8111"}})", false},
        {R"({"env": {"JEV_API_URL": "HTTP://127.0.0.1:8111"}})", false},
        {R"({"env": {"JEV_API_URL": "http://localhost:8111@example.com/"}})", false},
        {R"({"env": {"JEV_API_URL": "http://127.0.0.1.example.com:8111"}})", false},
        {R"({"env": {"JEV_API_URL": "http://op@127.0.0.1:8111/x?y#z"}})", true},
        {R"({"env": {"JEV_API_URL": "http://127.0.0.1:99999"}})", false},
        {R"({"env": {"JEV_API_URL": "not a url"}})", false},
        {R"({"env": {"JEV_API_URL": 8111}})", false},
        {R"({"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"]})", false},
        {R"("http://127.0.0.1:8211/mcp")", false},
        {R"(null)", false},
    };
    for (const auto& [entry, own] : cases) {
        const Json value = Json::parse(entry);
        EXPECT_EQ(tc::entryIsOwnServer(&value, facts()), own) << entry;
    }
    EXPECT_FALSE(tc::entryIsOwnServer(nullptr, facts()));
}

TEST(ToolConfigOwnEntries, PortsCompareAsOptionalIntegers) {
    // An API port that is no number matches only a URL without a port; a number never matches a URL without one.
    struct Case {
        const char* apiPort;
        const char* url;
        bool own;
    };
    const std::vector<Case> cases = {
        {"8111", "http://127.0.0.1", false},  {"8111", "http://127.0.0.1:8111", true},
        {"abc", "http://127.0.0.1", true},    {"abc", "http://127.0.0.1:8111", false},
        {"", "http://localhost/", true},      {"9000", "http://[::1]:9000/", true},
    };
    for (const auto& c : cases) {
        OwnServerFacts f = facts();
        f.apiPort = c.apiPort;
        const Json entry = {{"env", {{"JEV_API_URL", c.url}}}};
        EXPECT_EQ(tc::entryIsOwnServer(&entry, f), c.own) << c.apiPort << " " << c.url;
    }
}

TEST(ToolConfigOwnEntries, PruningKeepsTheCurrentNameAndEveryoneElse) {
    Json map = Json::parse(R"({
        "old-owl": {"httpUrl": "http://127.0.0.1:8211/mcp", "headers": {"Authorization": "Bearer old"}},
        "jev": {"httpUrl": "http://127.0.0.1:8211/mcp", "headers": {"Authorization": "Bearer new"}},
        "older": {"command": "/home/op/.local/share/Jev Domo/bin/jev-mcp.sh"},
        "moved-port": {"httpUrl": "http://127.0.0.1:9211/mcp"},
        "github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"]}
    })");
    tc::pruneStaleOwnServers(map, "jev", facts());
    std::vector<std::string> names;
    for (const auto& item : map.items()) names.push_back(item.key());
    EXPECT_EQ(names, (std::vector<std::string>{"github", "jev", "moved-port"}));
    EXPECT_EQ(map["jev"]["headers"]["Authorization"], "Bearer new");
}

TEST_F(ToolConfigFiles, RemovingOurEntry) {
    const fs::path mixed = file("mixed.json", R"({"mcpServers": {"jev": {"url": "http://127.0.0.1:8211/mcp"},
        "github": {"command": "npx"}}, "theme": "dark"})");
    tc::removeJSONManagedServer(mixed, "mcpServers", "jev", facts());
    EXPECT_EQ(tc::readJSONConfig(mixed), Json::parse(R"({"mcpServers": {"github": {"command": "npx"}}, "theme": "dark"})"));

    // An entry under our name that is not ours stays, and the file is not rewritten.
    const std::string foreignText = R"({"mcpServers": {"jev": {"url": "https://jev.example/mcp"}}})";
    const fs::path foreign = file("foreign.json", foreignText);
    tc::removeJSONManagedServer(foreign, "mcpServers", "jev", facts());
    EXPECT_EQ(bytesOf(foreign), foreignText);

    // Nothing left: the map goes, then the file; a link keeps pointing at an empty object.
    const fs::path alone = file("alone.json", R"({"mcpServers": {"jev": {"url": "http://127.0.0.1:8211/mcp"}}})");
    tc::removeJSONManagedServer(alone, "mcpServers", "jev", facts());
    EXPECT_FALSE(present(alone));
    const fs::path real = file("real.json", R"({"mcpServers": {"jev": {"url": "http://127.0.0.1:8211/mcp"}}})");
    const fs::path linked = link("linked.json", "real.json");
    tc::removeJSONManagedServer(linked, "mcpServers", "jev", facts());
    EXPECT_TRUE(isLink(linked));
    EXPECT_EQ(bytesOf(real), "{}");

    tc::removeJSONManagedServer(at("absent.json"), "mcpServers", "jev", facts());
    EXPECT_FALSE(present(at("absent.json")));
    const fs::path broken = file("broken.json", R"({"mcpServers": null})");
    EXPECT_EQ(sentenceOf([&] { tc::removeJSONManagedServer(broken, "mcpServers", "jev", facts()); }),
              "Cannot safely update " + broken.string() + " because mcpServers is not an object. Jev left it unchanged.");
}

}  // namespace
}  // namespace jev::surfaces::test
