/*
 * Decides, over the parsed configuration document, whether a registration still has to move from
 * the projects to the top-level "mcpServers" map, and computes the document without the project
 * entries. alreadyDone and userEntry read the top-level map through userServers, while
 * projectHoldsOwn and stripProjectEntries walk the projects with the same shape checks, so an
 * entry one of them finds is an entry the other removes. A map of the wrong JSON type counts as
 * absent, and the caller's document is not modified.
 */
#include "surfaces/claude_scope_migration.h"

namespace jev::ClaudeScopeMigration {

namespace {

// The pointer leads into `root` and is usable only while that document lives unchanged.
const Json* userServers(const Json& root) {
    auto servers = root.find("mcpServers");
    return servers != root.end() && servers->is_object() ? &*servers : nullptr;
}

bool projectHoldsOwn(const Json& root, const std::set<std::string>& names, const Owns& owns) {
    auto projects = root.find("projects");
    if (projects == root.end() || !projects->is_object()) return false;
    for (const auto& [path, project] : projects->items()) {
        if (!project.is_object()) continue;
        auto servers = project.find("mcpServers");
        if (servers == project.end() || !servers->is_object()) continue;
        for (const std::string& name : names) {
            auto entry = servers->find(name);
            if (entry != servers->end() && owns(*entry)) return true;
        }
    }
    return false;
}

}  // namespace

bool alreadyDone(const Json& root, const std::string& name, const std::set<std::string>& names, const Owns& owns) {
    const Json* servers = userServers(root);
    if (!servers) return false;
    auto entry = servers->find(name);
    // An entry of ours without "command", which userEntry calls httpOurs, does not count as done.
    if (entry == servers->end() || !owns(*entry) || !entry->is_object() || !entry->contains("command")) return false;
    return !projectHoldsOwn(root, names, owns);
}

Json stripProjectEntries(const Json& root, const std::set<std::string>& names, const Owns& owns,
                         std::vector<std::string>& changed) {
    changed.clear();
    Json out = root;
    auto projects = out.find("projects");
    if (projects == out.end() || !projects->is_object()) return out;
    for (auto& [path, project] : projects->items()) {
        if (!project.is_object()) continue;
        auto servers = project.find("mcpServers");
        if (servers == project.end() || !servers->is_object()) continue;
        bool removed = false;
        for (const std::string& name : names) {
            auto entry = servers->find(name);
            if (entry == servers->end() || !owns(*entry)) continue;
            // The loop runs over `names`, not over the map being changed, so the erase invalidates
            // no iterator still in use.
            servers->erase(entry);
            removed = true;
        }
        if (removed) changed.push_back(path);
    }
    return out;
}

UserEntry userEntry(const Json& root, const std::string& name, const Owns& owns) {
    const Json* servers = userServers(root);
    if (!servers) return UserEntry::absent;
    auto entry = servers->find(name);
    if (entry == servers->end()) return UserEntry::absent;
    // Ownership is not asked here: somebody else's entry with a "command" is stdio too.
    if (entry->is_object() && entry->contains("command")) return UserEntry::stdio;
    return owns(*entry) ? UserEntry::httpOurs : UserEntry::httpForeign;
}

std::string bracketedList(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        // dump() adds the quotes and escapes, so a comma inside a path cannot be taken for the
        // separator.
        out += Json(paths[i]).dump();
    }
    return out + "]";
}

}  // namespace jev::ClaudeScopeMigration
