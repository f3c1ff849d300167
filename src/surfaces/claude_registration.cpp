/*
 * Finds and removes our server entry in parsed Claude Code settings, at the top level and under
 * each project, and words what is left after switching off. locations and removingOwn walk the
 * same two places and leave the ownership decision to the caller's predicate. Neither touches a
 * file: removingOwn returns a changed copy for the caller to store. offGap takes a list of places
 * in the form locations produces, together with two flags, and makes one message of them.
 */
#include "surfaces/claude_registration.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace jev::ClaudeRegistration {

namespace {

// The entry under the name in a server map, null when the map is not an object or lacks it.
const Json* entryIn(const Json& owner, const std::string& name) {
    const auto servers = owner.find("mcpServers");
    if (servers == owner.end() || !servers->is_object()) return nullptr;
    const auto entry = servers->find(name);
    // The pointer leads into the caller's document and holds only while that document lives and
    // the entry is not erased.
    return entry == servers->end() ? nullptr : &*entry;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

}  // namespace

std::vector<std::string> locations(const Json& root, const std::string& name, const Owns& owns) {
    std::vector<std::string> out;
    if (!root.is_object()) return out;
    // The predicate is called with null when there is no entry here, so it must accept null and
    // answer false for it.
    if (owns(entryIn(root, name))) out.push_back("user");
    const auto projects = root.find("projects");
    if (projects == root.end() || !projects->is_object()) return out;
    std::vector<std::string> keys;
    for (const auto& [key, _] : projects->items()) keys.push_back(key);
    // Sorting fixes the order of the report: an entry at the top level and in projects /b and /a
    // gives "user", "project /a", "project /b".
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        const Json& project = (*projects)[key];
        if (owns(project.is_object() ? entryIn(project, name) : nullptr)) out.push_back("project " + key);
    }
    return out;
}

Json removingOwn(Json root, const std::string& name, const Owns& owns) {
    if (!root.is_object()) return root;
    if (auto servers = root.find("mcpServers"); servers != root.end() && servers->is_object()) {
        const auto entry = servers->find(name);
        if (entry != servers->end() && owns(&*entry)) {
            servers->erase(entry);
            // The top-level map goes only when our entry was its last one; a map that was already
            // empty stays. In a project the emptied map is kept.
            if (servers->empty()) root.erase("mcpServers");
        }
    }
    if (auto projects = root.find("projects"); projects != root.end() && projects->is_object()) {
        for (auto& [key, project] : projects->items()) {
            if (!project.is_object()) continue;
            auto servers = project.find("mcpServers");
            if (servers == project.end() || !servers->is_object()) continue;
            const auto entry = servers->find(name);
            // This erases inside a project's own map, not in the projects object being iterated,
            // so the loop stays valid.
            if (entry != servers->end() && owns(&*entry)) servers->erase(entry);
        }
    }
    return root;
}

std::optional<std::string> offGap(const std::vector<std::string>& claudeCodeLeft, bool cliStillLists,
                                  bool desktopLeft) {
    std::vector<std::string> places;
    if (!claudeCodeLeft.empty())
        places.push_back("Claude Code (~/.claude.json: " + joined(claudeCodeLeft, ", ") + ")");
    else if (cliStillLists)
        places.push_back("Claude Code (claude mcp get still lists it)");
    if (desktopLeft) places.push_back("Claude desktop (Settings, Developer)");
    if (places.empty()) return std::nullopt;
    std::string sentence = "Claude is still connected in " + joined(places, " and ") + ".";
    // The advice about running sessions concerns Claude Code alone, so a leftover only in the
    // desktop app gives just the first sentence.
    if (!claudeCodeLeft.empty() || cliStillLists)
        sentence += " A running Claude Code session may be saving its own copy over Jev's change: quit every Claude "
                    "Code session and switch Claude off again.";
    return sentence;
}

std::optional<std::string> protectedAppName(std::string_view surface) {
    if (surface == "claude-code") return "the Claude app";
    if (surface == "vscode") return "VS Code";
    if (surface == "anythingllm") return "AnythingLLM";
    // Names are matched exactly, and any other surface gives no value, which the caller has to
    // handle.
    return std::nullopt;
}

}  // namespace jev::ClaudeRegistration
