/*
 * Turns tool and history-source ids into the labels, logos and phrases that the set-up pages show,
 * asking SourceRegistry for the name of an id not listed here. The three maps build on one another
 * at first use: sourceToSurface, then historySourceToSurface with one more row, then its inverse.
 * Each is a function-local static, so the returned references stay valid while the program runs.
 */
#include "surfaces/tool_names.h"

#include "surfaces/source_registry.h"

namespace jev {

std::string setupToolName(std::string_view surface) {
    if (surface == "claude-code") return "Claude Code";
    if (surface == "claude" || surface == "claude-desktop") return "Claude";
    if (surface == "codex") return "Codex";
    if (surface == "vscode") return "VS Code";
    return SourceRegistry::displayName(surface);
}

std::string optionLogoSurface(const std::string& optionID, std::string_view listName,
                              const std::map<std::string, std::string>& sourceToSurface) {
    if (listName == "surfaces") return optionID;
    const auto hit = sourceToSurface.find(optionID);
    return hit == sourceToSurface.end() ? optionID : hit->second;
}

const std::map<std::string, std::string>& sourceToSurface() {
    static const std::map<std::string, std::string> map = [] {
        std::map<std::string, std::string> rows = {
            {"codex-history", "codex"},         {"claude-code-history", "claude-code"}, {"cursor-history", "cursor"},
            {"antigravity-history", "antigravity"}, {"codewhale-history", "codewhale"}, {"opencode-history", "opencode"},
            {"vscode-history", "vscode"}};
        // insert leaves an existing key alone, which is what lets a built-in row win over a
        // registry row with the same source id.
        for (const auto& row : SourceRegistry::historySourceToSurface()) rows.insert(row);
        return rows;
    }();
    return map;
}

const std::map<std::string, std::string>& historySourceToSurface() {
    static const std::map<std::string, std::string> map = [] {
        std::map<std::string, std::string> rows = sourceToSurface();
        rows.emplace("chatgpt-export", "chatgpt");
        return rows;
    }();
    return map;
}

const std::map<std::string, std::string>& surfaceToHistorySource() {
    static const std::map<std::string, std::string> map = [] {
        std::map<std::string, std::string> rows;
        // Sources come in id order and emplace keeps the first, so when two sources share a
        // surface the alphabetically earlier source is the one kept.
        for (const auto& [source, surface] : historySourceToSurface()) rows.emplace(surface, source);
        return rows;
    }();
    return map;
}

std::string joinSurfaceLabels(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    if (names.size() == 1) return names.front();
    if (names.size() == 2) return names[0] + " or " + names[1];
    std::string out;
    // Stops before the last name: for A, B and C the loop gives "A, B, " and the return adds "or
    // C".
    for (std::size_t i = 0; i + 1 < names.size(); ++i) out += names[i] + ", ";
    return out + "or " + names.back();
}

}  // namespace jev
