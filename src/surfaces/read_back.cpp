/*
 * Decides from text already read from a tool's files or printed by its command line whether this
 * installation's entry, hooks or server is there. One group works on JSON: an entry is judged by
 * the shared own-server test, and hooks by comparing sets of commands. The other searches plain
 * listings, where a small line scanner supplies the status words that the failure check then looks
 * at.
 */
#include "surfaces/read_back.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "fileguard/guidance_dedup.h"

namespace jev::ReadBack {

bool jsonHasOwnServer(std::string_view text, const std::string& serverName, const OwnServerFacts& facts) {
    if (text.empty()) return false;
    // With exceptions turned off, a failed parse gives a discarded value, which is not an object,
    // so bad JSON leaves through the next check instead of throwing.
    const Json root = Json::parse(text, nullptr, false);
    if (!root.is_object()) return false;
    for (const char* key : {"mcpServers", "servers", "mcp"}) {
        const auto map = root.find(key);
        if (map == root.end() || !map->is_object()) continue;
        const auto entry = map->find(serverName);
        // An entry of that name which is not ours does not end the search; a later map may still
        // hold ours.
        if (entry != map->end() && ToolConfig::entryIsOwnServer(&*entry, facts)) return true;
    }
    return false;
}

bool hooksReadBack(const Json& root, const Json& expected) {
    if (!root.is_object() || !expected.is_object()) return false;
    const auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object()) return false;
    // When nothing is expected the loop never runs, so even an empty "hooks" object passes.
    for (const auto& [event, ours] : expected.items()) {
        if (hooks->empty()) return false;
        const auto groups = hooks->find(event);
        if (groups == hooks->end() || !groups->is_array()) return false;
        // Commands are pooled over all groups of the event, so only their presence counts: if we
        // expect one group with a and b, a file with a in one group and b in another still passes.
        std::set<std::string> present;
        for (const Json& group : *groups) {
            if (!group.is_object()) return false;
            for (auto& command : GuidanceDedup::commands(group)) present.insert(std::move(command));
        }
        if (!ours.is_array()) return false;
        for (const Json& group : ours)
            for (const auto& command : GuidanceDedup::commands(group))
                if (!present.count(command)) return false;
    }
    return true;
}

bool cliOutputListsOwn(std::string_view output, const std::string& mcpPort, const OwnServerFacts& facts) {
    // The empty check matters because searching for an empty string always succeeds, and a blank
    // launcher path would then match every output.
    const auto holds = [&](const std::string& needle) {
        return !needle.empty() && output.find(needle) != std::string_view::npos;
    };
    return holds("127.0.0.1:" + mcpPort) || holds("localhost:" + mcpPort) || holds(facts.launcherPath) ||
           holds(facts.composeProject + "-mcp-1");
}

namespace {

// The trimmed text after `label` on the first line that begins (after blanks) with it.
std::optional<std::string> field(std::string_view output, std::string_view label) {
    std::size_t start = 0;
    while (start <= output.size()) {
        // On the last line find gives npos, which the minimum turns into the text's size; start
        // then becomes size + 1 and the loop ends.
        const std::size_t stop = std::min(output.find('\n', start), output.size());
        const std::string line = trimWhitespaceAndNewlines(output.substr(start, stop - start));
        if (line.starts_with(label)) return trimWhitespaceAndNewlines(std::string_view(line).substr(label.size()));
        start = stop + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cliStatus(std::string_view output) {
    auto status = field(output, "Status:");
    if (!status) return std::nullopt;
    // "Status: Failed to connect" with "Issue: timeout" gives "Failed to connect (timeout)"; an
    // empty issue adds no brackets.
    if (const auto issue = field(output, "Issue:"); issue && !issue->empty()) *status += " (" + *issue + ")";
    return status;
}

bool cliStatusFailed(std::string_view status) { return status.find("Failed to connect") != std::string_view::npos; }

}  // namespace jev::ReadBack
