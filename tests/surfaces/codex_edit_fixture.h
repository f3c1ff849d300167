#pragma once
// Codex's own edit of its config.toml, captured from its command: fixtures/codex-connected.toml is what our connect
// writes into an operator's file (key "key_AbC-0123456789", server "jev"), fixtures/codex-after-mcp-add.toml the
// same file after `CODEX_HOME=... codex mcp add ops --env OPS_REGION=eu -- /opt/ops/bin/ops-mcp --stdio` (Codex
// 0.177): Codex put the operator's server between our marker lines, right before our end line.
#include <string>

#include <gtest/gtest.h>

#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {

inline const fs::path kCodexFixtures = fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "surfaces" / "fixtures";
inline const std::string kCodexEndLine = "# JEV DOMO MANAGED END jev-domo-jev";

inline std::string codexConnectedFile() { return bytesOf(kCodexFixtures / "codex-connected.toml"); }
inline std::string codexEditedFile() { return bytesOf(kCodexFixtures / "codex-after-mcp-add.toml"); }

// The bytes Codex inserted (a blank line, then the operator's tables); the fixtures differ by them alone.
inline std::string codexInsertion() {
    const std::string before = codexConnectedFile(), after = codexEditedFile();
    const std::size_t at = before.find(kCodexEndLine);
    EXPECT_EQ(after.substr(0, at), before.substr(0, at));
    EXPECT_EQ(after.substr(after.size() - (before.size() - at)), before.substr(at));
    return after.substr(at, after.size() - before.size());
}

// Codex's insertion made again in a file of ours: right before the end line of our block.
inline std::string withCodexInsertion(const std::string& text) {
    const std::size_t at = text.find(kCodexEndLine);
    EXPECT_NE(at, std::string::npos) << text;
    return text.substr(0, at) + codexInsertion() + text.substr(at);
}

}  // namespace jev::surfaces::test
