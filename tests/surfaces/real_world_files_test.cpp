// Tools' files as the tools and their operators write them (other servers, comments where the format allows
// them, tabs, CRLF lines, another install's block, odd indentation) edited the way the writers edit them: nothing
// outside our entry or block changes.
#include <nlohmann/json.hpp>

#include "surfaces/writers/managed_guidance.h"
#include "surfaces/tool_config_files.h"
#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace tc = ToolConfig;
namespace mg = ManagedGuidance;

const fs::path kFixtures = fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "surfaces" / "fixtures";

std::string fixture(const std::string& name) { return bytesOf(kFixtures / name); }

// The tests build the entry they write from this same mcpURL, so the address given to the pruning
// step and the one in our entry agree.
OwnServerFacts facts() {
    OwnServerFacts f;
    f.mcpURL = "http://127.0.0.1:8211/mcp";
    f.launcherPath = "/home/op/.local/share/Jev Domo/bin/owl-mcp.sh";
    return f;
}

// What a JSON-map writer does with a tool file: read, take the map, prune our stale entries, set ours, write.
void putOurEntry(const fs::path& path, const std::string& mapKey, const std::string& name, const Json& entry) {
    // The map is taken out as a separate value, so pruning and setting touch the file only once it
    // is put back under mapKey and written. An error while reading leaves this function before the
    // write, and the file on disk stays as it was.
    Json root = tc::readJSONConfig(path);
    Json map = tc::jsonConfigMap(root, mapKey, path);
    // Pruning gets the current name as well as the facts, and it runs before our entry is set, so
    // it looks at the entries the file already had and not at the new one.
    tc::pruneStaleOwnServers(map, name, facts());
    // The whole entry is replaced, not merged, so keys from an earlier entry under the same name
    // do not linger and a repeated call ends with the same value.
    map[name] = entry;
    root[mapKey] = map;
    tc::writeJSONConfig(root, path);
}

class RealWorldFiles : public Scratch {};

TEST_F(RealWorldFiles, GeminiSettingsKeepEverythingButOurRenamedEntry) {
    const std::string original = fixture("gemini-settings.json");
    // The file starts at 0644 so that the 0600 expected below can only come from the write: the
    // entry holds a bearer key that other users must not read.
    const fs::path path = file("home/.gemini/settings.json", original, 0644);
    const Json entry = {{"headers", {{"Authorization", "Bearer newkey_4567"}}}, {"httpUrl", facts().mcpURL}};
    putOurEntry(path, "mcpServers", "owl", entry);

    // The expectation starts from the original and applies just the two changes, so any other
    // server or setting that is lost or altered makes the comparison fail. It compares parsed
    // values, so key order and spacing play no part.
    Json expected = Json::parse(original);
    expected["mcpServers"].erase("night-owl");  // ours under the old name
    expected["mcpServers"]["owl"] = entry;
    const Json written = Json::parse(bytesOf(path));
    EXPECT_EQ(written, expected);
    // This number is far above the 32-bit limit of about 4.29 billion, so it shows that large
    // integers come through at full width.
    EXPECT_EQ(written["bigNumber"].get<std::int64_t>(), 12345678901234);
    EXPECT_EQ(written["mcpServers"]["staging-api"]["headers"]["X-Team"], "Çağrı é\t\"quoted\"");
    EXPECT_EQ(modeOf(path), 0600u);

    // The same connection again changes nothing.
    const std::string once = bytesOf(path);
    putOurEntry(path, "mcpServers", "owl", entry);
    // Bytes are compared here, not values, so the layout the writer produces must also be stable
    // from one write to the next.
    EXPECT_EQ(bytesOf(path), once);
}

TEST_F(RealWorldFiles, VSCodeTabsAndInputsSurvive) {
    const std::string original = fixture("vscode-mcp.json");
    const fs::path path = file("home/.config/Code/User/mcp.json", original);
    const Json entry = {{"headers", {{"Authorization", "Bearer k"}}}, {"type", "http"}, {"url", facts().mcpURL}};
    // This tool keeps its map under "servers" instead of "mcpServers". The expectation removes
    // nothing, so pruning must also leave each server already in this file alone.
    putOurEntry(path, "servers", "owl", entry);
    Json expected = Json::parse(original);
    expected["servers"]["owl"] = entry;
    EXPECT_EQ(Json::parse(bytesOf(path)), expected);
}

TEST_F(RealWorldFiles, VSCodeWithCommentsIsLeftAlone) {
    const std::string original = fixture("vscode-mcp-with-comments.json");
    const fs::path path = file("home/.config/Code/User/mcp.json", original);
    // JSON has no comments, so the file counts as malformed and the update ends in an error whose
    // sentence is checked. The empty entry is just a filler, as it must not reach the file.
    const std::string sentence = sentenceOf([&] { putOurEntry(path, "servers", "owl", Json::object()); });
    const std::string start = "Cannot safely update " + path.string() + " because its JSON is malformed. Jev left it unchanged: ";
    // Only the beginning is compared. What follows the colon is free to vary and is printed if the
    // check fails.
    EXPECT_EQ(sentence.substr(0, start.size()), start) << sentence;
    EXPECT_EQ(bytesOf(path), original);
}

// The original with the text from `from` through `through` replaced by `with`, ending with a line feed.
std::string replaced(const std::string& original, const std::string& from, const std::string& through,
                     const std::string& with) {
    // Both markers must occur in the original, since a failed search is not checked. The search
    // for the closing marker begins at the opening one, so an earlier block's end is not taken.
    // With "a<S>x<E>b", "<S>", "<E>" and "N", start is 1, end is 5 + 3 = 8, and the result is
    // "aNb" plus a line feed.
    const std::size_t start = original.find(from);
    const std::size_t end = original.find(through, start) + through.size();
    std::string out = original.substr(0, start) + with + original.substr(end);
    if (out.back() != '\n') out += '\n';
    return out;
}

TEST_F(RealWorldFiles, CodexTOMLBlockReplacesTheRetiredOneInPlace) {
    const std::string original = fixture("codex-config.toml");
    // Mode 0640 differs from the private mode passed to the writer, so the last check shows that
    // the mode argument applies to new files and an existing file keeps its own.
    const fs::path path = file("home/.codex/config.toml", original, 0640);
    const std::string name = "jev-domo-night-owl";
    const std::string block = mg::hashStart(name) +
                              "\n[mcp_servers.night-owl]\nurl = \"http://127.0.0.1:8211/mcp\"\n"
                              "http_headers = { Authorization = \"Bearer newkey_4567\" }\n" +
                              mg::hashEnd(name);
    // The list of retired names holds the current name too. The fixture's block carries the other
    // one, "jev-domo-old-owl", and the new block must take exactly its place instead of being
    // added at the end.
    mg::writeManagedText(path, mg::hashStart(name), mg::hashEnd(name), block,
                         {"jev-domo-night-owl", "jev-domo-old-owl"}, mg::kNewPrivateFileMode);
    EXPECT_EQ(bytesOf(path), replaced(original, "# JEV DOMO MANAGED START jev-domo-old-owl",
                                      "# JEV DOMO MANAGED END jev-domo-old-owl", block));
    EXPECT_EQ(modeOf(path), 0640u);
}

TEST_F(RealWorldFiles, MarkdownGuidanceKeepsCRLFLinesAndOtherInstalls) {
    const std::string original = fixture("AGENTS.md");
    const fs::path path = file("home/.codex/AGENTS.md", original);
    mg::GuidanceFacts f;
    f.assistantName = "Owl";
    f.serverName = "owl";
    // The block's name comes from the install id and not from the assistant's name, whereas the
    // retired names passed below are built from server names.
    f.installId = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    const std::string block = mg::guidanceBlock(mg::GuidanceTool::codex, f);
    const std::string id = mg::guidanceBlockName(f.installId);
    mg::writeManagedText(path, mg::markdownStart(id), mg::markdownEnd(id), block,
                         {"jev-domo-owl", "jev-domo-night-owl"});
    // The comparison is by bytes, so the carriage returns around the block and another install's
    // block must come through untouched. The new block is expected with the line endings
    // guidanceBlock gave it.
    EXPECT_EQ(bytesOf(path), replaced(original, "<!-- JEV DOMO MANAGED START jev-domo-night-owl -->",
                                      "<!-- JEV DOMO MANAGED END jev-domo-night-owl -->", block));
}

}  // namespace
}  // namespace jev::surfaces::test
