#pragma once
// An operator's home as a person who uses Cursor has it: `~/.cursor/mcp.json` holding an MCP server of the
// operator's own, and agent transcripts of past chats under `~/.cursor/projects/<project>/agent-transcripts/`.
#include <filesystem>
#include <string>
#include <vector>

namespace jev::test {

// The operator's own server in the Cursor configuration: its name and its entry, which no set-up may touch.
inline constexpr const char* kOperatorServerName = "operator-notes";
inline constexpr const char* kOperatorServerEntry = R"({"command":"notes-mcp","args":["--stdio"],"env":{"NOTES":"~/notes"}})";

struct PastChat {
    std::string id;       // the transcript's file name without ".jsonl" (a UUID, as Cursor names them)
    std::string project;  // the folder under ~/.cursor/projects
    std::string ask;      // the operator's first message
    std::string answer;
};

// Three past chats of two projects, each a question and its answer.
std::vector<PastChat> samplePastChats();

// Writes Cursor's configuration and the transcripts into `home`; the transcripts are dated a few minutes back,
// as settled files are. Answers the transcripts' paths.
std::vector<std::filesystem::path> writeCursorHome(const std::filesystem::path& home, const std::vector<PastChat>& chats);

}  // namespace jev::test
