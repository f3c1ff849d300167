/*
 * Turns the inputs of one scan into two sorted lists of cards, one for chat histories and one for
 * tools. The history counts arrive already taken, so the work here is limited to path checks,
 * calls to the caller's install probe and text assembly. Rows written out in the code and entries
 * of the tool registry end up as the same kind of card, and both lists are sorted only once they
 * are complete. Nothing is kept between calls, so a repeated scan reflects the inputs and the disk
 * at that moment.
 */
#include "setup/environment_detection.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/text.h"
#include "history/obsidian_vaults.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_paths.h"

namespace fs = std::filesystem;

namespace jev::EnvironmentDetection {

namespace {

std::string shownName(const std::string& name) {
    std::string trimmed = trimWhitespaceAndNewlines(name);
    return trimmed.empty() ? "Jev" : trimmed;
}

// The error_code overload keeps an unreadable folder from throwing out of the scan; a path that
// cannot be examined counts as absent.
bool existsQuietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string replaceJev(std::string text, const std::string& name) {
    const std::string token = "{jev}";
    // The search resumes after the inserted name, so a name that itself contains the token is not
    // expanded again and the loop ends. With "{jev} and {jev}" and the name Ada, the first hit is
    // at 0, the search goes on from 3 and finds the second at 8.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + name.size()))
        text.replace(at, token.size(), name);
    return text;
}

// The path is put on the card without being checked: the count alone decides availability, so a
// source with 0 conversations still gets a card, marked unavailable.
SourceOption source(const char* id, const char* title, std::string detail, const fs::path& path, std::int64_t count) {
    return SourceOption{id, title, std::move(detail), path.string(), count, count > 0, false};
}

}  // namespace

void sortByTitle(std::vector<SourceOption>& options) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // Without a usable collator the titles are still ordered, by their lowercased text instead of
    // the locale's rules. This sort is stable too, so ties behave the same on both roads.
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(options.begin(), options.end(), [](const SourceOption& a, const SourceOption& b) {
            return toLowerUnicode(a.title) < toLowerUnicode(b.title);
        });
        return;
    }
    // Secondary strength: letters and accents count, letter case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    // Titles are compared case-folded, so that letter case never decides even where the collation data is thin.
    std::vector<icu::UnicodeString> folded;
    folded.reserve(options.size());
    for (const SourceOption& o : options) folded.push_back(icu::UnicodeString::fromUTF8(o.title).foldCase());
    // Positions are sorted instead of the cards, because folded[i] belongs to options[i] and
    // moving cards during the sort would break that pairing. Titles "b" and "A" fold to "b" and
    // "a", order goes from 0, 1 to 1, 0, and the cards come out as "A", "b".
    std::vector<std::size_t> order(options.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The status is fresh for each comparison, since ICU calls do nothing useful once handed a
        // status that already holds a failure.
        UErrorCode s = U_ZERO_ERROR;
        return collator->compare(folded[a], folded[b], s) == UCOL_LESS;
    });
    std::vector<SourceOption> sorted;
    sorted.reserve(options.size());
    // Each position occurs once in order, so no card is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(options[i]));
    options = std::move(sorted);
}

SourceOption obsidianCard(const ObsidianVault& vault, const std::string& jevName) {
    return SourceOption{"obsidian-vault", "Obsidian notes", ObsidianVaults::detail(vault, jevName), vault.path,
                        vault.noteCount, vault.noteCount > 0, false};
}

Detected detect(const Inputs& in) {
    const std::string name = shownName(in.jevName);
    const fs::path& home = in.home;
    const ImportSourceCounts& c = in.counts;
    Detected out;

    // Codex keeps its files where CODEX_HOME points when that is set, as it reads them itself.
    const fs::path codexBase = ToolPaths::codexHome(home);
    // The archive folder is the fallback whenever the sessions folder is absent, even if the
    // archive does not exist either. The choice affects only the path on the card, not the count.
    const fs::path codexPath =
        existsQuietly(codexBase / "sessions") ? codexBase / "sessions" : codexBase / "archived_sessions";
    out.sources = {
        source("codex-history", "Codex sessions", "Codex conversations " + name + " can preserve.", codexPath, c.codex),
        source("claude-code-history", "Claude Code sessions", "Local Claude Code project transcripts.",
               home / ".claude" / "projects", c.claude),
        source("cursor-history", "Cursor sessions", "Cursor agent transcripts when present.",
               home / ".cursor" / "projects", c.cursor),
        source("antigravity-history", "Antigravity conversations",
               "Antigravity IDE transcripts " + name + " can preserve.", home / ".gemini" / "antigravity" / "brain",
               c.antigravity),
        source("codewhale-history", "CodeWhale sessions", "CodeWhale conversation history " + name + " can preserve.",
               home / ".codewhale" / "state.db", c.codewhale),
        source("opencode-history", "OpenCode sessions", "OpenCode conversation history " + name + " can preserve.",
               home / ".local" / "share" / "opencode" / "opencode.db", c.opencode),
        source("vscode-history", "VS Code sessions", "VS Code chat sessions " + name + " can preserve.",
               home / ".config" / "Code" / "User" / "workspaceStorage", c.vscode),
    };
    if (in.vaultCard) out.sources.push_back(*in.vaultCard);
    for (const SourceRegistry::Tool& tool : SourceRegistry::tools()) {
        // A registry tool without an entry in the counts is treated as having 0 conversations, so
        // its card is still listed.
        const auto count = c.registry.find(tool.sourceID);
        const std::int64_t n = count == c.registry.end() ? 0 : count->second;
        out.sources.push_back(SourceOption{tool.sourceID, tool.label + " sessions", replaceJev(tool.historyDetail, name),
                                           (home / tool.historyPath).string(), n, n > 0, false});
    }

    // The path shown and the path tested may differ: a home with .claude but no CLAUDE.md in it
    // gives Claude a count of 1, while the card names the CLAUDE.md file.
    struct ToolRow {
        const char* id;
        const char* title;
        std::string detail;
        const char* path;     // relative to the row's base: the home, or Codex's folder for Codex
        const char* present;  // what makes the count 1, relative to the same base
        bool protectedPlace;  // looked at only with includeProtected
    };
    const std::vector<ToolRow> tools = {
        {"codex", "ChatGPT", "Add " + name + " as an HTTP MCP server and update Codex guidance.", "config.toml",
         "config.toml", false},
        {"claude-code", "Claude",
         "Connect " + name + " to Claude Code (desktop and CLI) and Claude Desktop Chat together.",
         ".claude/CLAUDE.md", ".claude", false},
        {"cursor", "Cursor", "Merge " + name + " into Cursor's MCP config and add a Cursor rule.", ".cursor/mcp.json",
         ".cursor", false},
        {"vscode", "VS Code", "Add " + name + " as an MCP server in VS Code's user config.", ".config/Code/User/mcp.json",
         ".config/Code/User/mcp.json", true},
        {"gemini", "Gemini CLI", "Add " + name + " as an MCP server in Gemini CLI's settings.", ".gemini/settings.json",
         ".gemini/settings.json", false},
        {"qwen", "Qwen Code", "Add " + name + " as an MCP server in Qwen Code's settings.", ".qwen/settings.json",
         ".qwen/settings.json", false},
        {"anythingllm", "AnythingLLM", "Add " + name + " as an MCP server in AnythingLLM (Agent Skills).",
         ".config/anythingllm-desktop/storage/plugins/anythingllm_mcp_servers.json",
         ".config/anythingllm-desktop/storage/plugins/anythingllm_mcp_servers.json", true},
        {"dsh", "DeepSeek Harness", "Add " + name + " as an MCP server in DeepSeek Harness.", ".dsh/cordis.patch.yml",
         ".dsh/cordis.patch.yml", false},
        {"codewhale", "CodeWhale", "Add " + name + " as an MCP server in CodeWhale's config.", ".codewhale/mcp.json",
         ".codewhale/mcp.json", false},
        {"antigravity", "Antigravity", "Add " + name + " as an MCP server in Antigravity's config.",
         ".gemini/config/mcp_config.json", ".gemini/config/mcp_config.json", false},
        {"opencode", "OpenCode", "Add " + name + " as an MCP server in OpenCode's config.",
         ".config/opencode/opencode.json", ".config/opencode/opencode.json", false},
    };
    for (const ToolRow& row : tools) {
        const fs::path& base = std::string_view(row.id) == "codex" ? codexBase : home;
        // The protection test comes first so that a protected path is not even touched without
        // includeProtected. VS Code then shows a count of 0 even if its mcp.json exists.
        const bool present = (!row.protectedPlace || in.includeProtected) && existsQuietly(base / row.present);
        // An empty probe means unavailable; calling it unchecked would throw. Availability is
        // independent of the count: an installed tool with no config yet gives 0 and available, a
        // leftover config of a removed tool 1 and unavailable.
        const bool available = in.installed && in.installed(row.id, in.includeProtected);
        out.surfaces.push_back(SourceOption{row.id, row.title, row.detail, (base / row.path).string(), present ? 1 : 0,
                                            available, false});
    }
    for (const SourceRegistry::Tool& tool : SourceRegistry::tools()) {
        // A registry tool without MCP settings contributes a history card only.
        if (!tool.mcp) continue;
        const fs::path config = home / tool.mcp->configPath;
        // Registry tools are looked for with protected places included, whatever this scan may look at.
        const bool available = in.installed && in.installed(tool.surface, true);
        out.surfaces.push_back(SourceOption{tool.surface, tool.label, replaceJev(tool.mcp->detail, name),
                                            config.string(), existsQuietly(config) ? 1 : 0, available, false});
    }
    // Sorting comes last, so the order in which cards were added matters only between equal
    // titles.
    sortByTitle(out.sources);
    sortByTitle(out.surfaces);
    return out;
}

}  // namespace jev::EnvironmentDetection
