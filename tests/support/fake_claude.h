#pragma once
// A stand-in for Claude Code's `claude` command: a small shell script in a folder of its own that records every
// call's arguments and answers each subcommand ("get", "add", "remove" of `claude mcp ...`) with the exit code,
// output and delay a test configures, for every call or for the n-th call of that subcommand only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jev::test {

class FakeClaude {
public:
    // Writes the script as <folder>/claude (mode 0755); its answers are kept in <folder>/state.
    explicit FakeClaude(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path executable() const { return folder_ / "claude"; }

    // The answer of a subcommand: every call, or (with `call`, 1-based) only that call.
    void answer(const std::string& subcommand, int exitCode, const std::string& output = "",
                std::optional<int> call = std::nullopt);
    // Makes the subcommand sleep this many seconds before answering.
    void delay(const std::string& subcommand, double seconds);

    // Every call's arguments, in order.
    std::vector<std::vector<std::string>> calls() const;

private:
    std::filesystem::path folder_;
};

}  // namespace jev::test
