// Codex through the whole transactions against the real runtime: an operator's server that Codex's own
// `codex mcp add` put between our marker lines survives the disconnect, the repair and the next connect byte for
// byte, and the file that holds our key is private after each of them.
#include "codex_edit_fixture.h"
#include "surfaces/tool_paths.h"
#include "transaction_fixture.h"

namespace jev::surfaces::test {
namespace {

using ToolPaths::ToolFile;

class CodexTransaction : public TransactionFixture {
protected:
    fs::path config() const { return ToolPaths::url(home(), ToolFile::codexConfig); }
    std::string text() const { return bytesOf(config()); }
    // The operator's server as Codex adds it (one copy: an earlier one goes first), and the file left readable by
    // others as an editor may leave it.
    void codexAddsItsServer() {
        std::string now = text();
        if (const std::size_t at = now.find(codexInsertion()); at != std::string::npos)
            now.erase(at, codexInsertion().size());
        put(config(), withCodexInsertion(now));
        fs::permissions(config(), fs::perms(0644));
    }
    // The operator's tables are in the file once, as Codex wrote them, and outside our block.
    void expectOperatorTablesKept() {
        const std::string now = text();
        const std::string tables = codexInsertion().substr(1);
        EXPECT_EQ(ManagedText::occurrences(now, tables), 1u) << now;
        const std::size_t at = now.find(tables);
        const std::size_t start = now.find("# JEV DOMO MANAGED START"), end = now.find(kCodexEndLine);
        EXPECT_TRUE(start == std::string::npos || at < start || at > end) << now;
    }
};

TEST_F(CodexTransaction, AServerCodexAddedInsideOurBlockSurvivesDisconnectRepairAndReconnect) {
    put(config(), "model = \"gpt-5-codex\"\n");
    fs::permissions(config(), fs::perms(0644));
    const auto connected = connect("codex");
    ASSERT_TRUE(connected.ok()) << outcome(connected);
    EXPECT_EQ(modeOf(config()), 0600u);

    // Repair: the guidance is gone, so the writer runs again over the block Codex wrote into.
    codexAddsItsServer();
    fs::remove(ToolPaths::url(home(), ToolFile::codexAgents));
    const auto repaired = run([&](Completion done) { s().repairs().repairSurface("codex", std::move(done)); });
    ASSERT_TRUE(repaired.ok()) << outcome(repaired);
    EXPECT_EQ(repaired.value(), "Codex guidance and capture repaired");
    expectOperatorTablesKept();
    EXPECT_EQ(modeOf(config()), 0600u);

    codexAddsItsServer();
    const auto off = disconnect("codex");
    ASSERT_TRUE(off.ok()) << outcome(off);
    EXPECT_EQ(text().find("jev-domo"), std::string::npos) << text();
    EXPECT_EQ(text().find("[mcp_servers.\"jev\"]"), std::string::npos) << text();
    expectOperatorTablesKept();
    EXPECT_EQ(text().rfind("model = \"gpt-5-codex\"\n", 0), 0u) << text();

    const auto again = connect("codex");
    ASSERT_TRUE(again.ok()) << outcome(again);
    expectOperatorTablesKept();
    EXPECT_EQ(ManagedText::occurrences(text(), "[mcp_servers.\"jev\"]"), 1u) << text();
    EXPECT_EQ(modeOf(config()), 0600u);
}

}  // namespace
}  // namespace jev::surfaces::test
