/*
 * Supplies sample chats and writes them, with a server configuration, into a home folder laid out
 * for Cursor. Each chat becomes one JSONL transcript under its project's folder, and the returned
 * paths follow the order of the chats given.
 */
#include "support/operator_home.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {

// The first two chats share a project and the third has its own, so both several transcripts in
// one folder and several folders are covered.
std::vector<PastChat> samplePastChats() {
    return {
        {"3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01", "home-ann-atlas",
         "Why does the build cache miss after I rename the source folder?",
         "The cache keys on absolute paths; set CCACHE_BASEDIR to the folder above both names."},
        {"7a2e9b14-0c3d-4e5f-8a6b-1c2d3e4f5a02", "home-ann-atlas",
         "Write a migration that adds an index on orders.created_at",
         "CREATE INDEX orders_created_at ON orders(created_at); it runs online on this table size."},
        {"c41d7e28-5b6a-4f3e-9d2c-8b7a6f5e4d03", "home-ann-garden",
         "Plan the watering schedule for tomatoes in July",
         "Water deeply every second morning; mulch keeps the soil from drying between."},
    };
}

std::vector<fs::path> writeCursorHome(const fs::path& home, const std::vector<PastChat>& chats) {
    fs::create_directories(home / ".cursor");
    // The entry is parsed rather than inserted as text, so it becomes a nested object; a malformed
    // constant would throw here.
    Json config = {{"mcpServers", {{kOperatorServerName, Json::parse(kOperatorServerEntry)}}}};
    std::ofstream(home / ".cursor" / "mcp.json") << config.dump(2) << "\n";
    std::vector<fs::path> written;
    // Taken once, so all transcripts carry the same time, ten minutes back.
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const PastChat& chat : chats) {
        const fs::path folder = home / ".cursor" / "projects" / chat.project / "agent-transcripts";
        fs::create_directories(folder);
        const fs::path file = folder / (chat.id + ".jsonl");
        std::ofstream out(file);
        const auto line = [&out](const char* role, const std::string& text) {
            // One JSON object per line, with the text as the single element of a content array:
            // {"message":{"content":[{"text":"...","type":"text"}]},"role":"user"}. dump() escapes
            // line breaks in the text, so a message cannot spill onto a second line.
            out << Json{{"role", role}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}.dump()
                << "\n";
        };
        line("user", chat.ask);
        line("assistant", chat.answer);
        // Closed before the time is set: buffered text written later would move the modification
        // time back to now.
        out.close();
        fs::last_write_time(file, settled);
        written.push_back(file);
    }
    return written;
}

}  // namespace jev::test
