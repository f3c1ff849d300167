#pragma once
// The tools the MCP endpoint offers an assistant: search the memory, list the newest memories, read one memory
// whole, and keep a new one. Each call answers a tool result: readable text content and the same facts as
// structured content; arguments that do not fit the tool's schema give a result marked isError that says what
// is wrong, never a protocol error.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::runtime {

class Store;

// The most a search or a listing answers, and what it answers when not told.
inline constexpr int kMaxToolResults = 50;
inline constexpr int kDefaultToolResults = 10;
// The text `remember` keeps: at least one character that is not white space, at most this many bytes.
inline constexpr std::size_t kMaxRememberBytes = 32 * 1024;
inline constexpr std::size_t kMaxRememberTitleBytes = 400;

class McpTools {
public:
    explicit McpTools(Store& store);

    // The tools/list result: {"tools": [...]}.
    nlohmann::json list() const;
    // The tools/call result for a tool called by a key of `surface`; none when there is no such tool.
    std::optional<nlohmann::json> call(const std::string& name, const nlohmann::json& arguments,
                                       const std::string& surface);

private:
    nlohmann::json searchMemories(const nlohmann::json& arguments);
    nlohmann::json recentMemories(const nlohmann::json& arguments);
    nlohmann::json getMemory(const nlohmann::json& arguments);
    nlohmann::json remember(const nlohmann::json& arguments, const std::string& surface);

    Store& store_;
};

// A moment named by an assistant, as the store writes times ("2024-05-01T09:51:00Z"): a date (the start of that
// day, UTC) or a date and time with "Z" or an offset, seconds and their fraction optional. None for anything else.
std::optional<std::string> parseMoment(std::string_view text);

}  // namespace jev::runtime
