#pragma once
// The guidance that every connected tool gets: Markdown instructions for the assistant inside that tool, naming
// the memory server and saying how and when to use it. It is either a managed block inside a file the operator
// also edits (AGENTS.md, GEMINI.md, CLAUDE.md; the Codex TOML and DeepSeek Harness YAML blocks go through the
// same splice) or a whole file the application owns (the VS Code instruction files). Here are the texts, the
// marker lines, the splice-and-write of every text file, the owned-file writer, the retired block names that are
// folded into the current block, and the uninstall sweep of owned guidance files.
//
// Nothing is written when a guard fails: the file keeps its bytes and mode. Marker problems are thrown as
// SetupRequestFailure with the sentence of the managed-text engine; link, item and folder checks as
// EnvironmentWrites::Failure; the file system's own errors unchanged.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/tool_config_files.h"

namespace jev::ManagedGuidance {

using Json = nlohmann::json;

// The front matter of every owned guidance file.
inline constexpr const char* kOwnedFrontMatter = "applyTo: '**'";
// A text file created by a splice gets this mode; one whose block holds a key is created 0600 by its writer.
inline constexpr unsigned kNewTextFileMode = 0644;
inline constexpr unsigned kNewPrivateFileMode = 0600;

// What a splice does with the file's permission bits.
struct TextFileMode {
    // An existing file keeps its own mode; a new one gets `mode`.
    constexpr TextFileMode(unsigned mode) : mode(mode) {}  // NOLINT(google-explicit-constructor): a mode reads as one
    constexpr TextFileMode(unsigned mode, bool always) : mode(mode), always(always) {}
    unsigned mode;
    // The file ends with `mode` whatever it had, also when its text was already right.
    bool always = false;
};
// A file whose block holds a key: 0600 whatever mode it had, like every JSON file of a tool that holds one. Its new
// bytes never show other permissions (the write's temporary carries the mode before it replaces the file).
inline constexpr TextFileMode kKeyFileMode{kNewPrivateFileMode, true};

// "Managed by Jev (<name>). ..." in the Claude wording or the wording of every other tool.
std::string managedNoteLine(const std::string& assistantName, bool claude);

// The guidance paragraph: the persona text when `persona` is true, the memory text when false or absent.
std::string jevGuidanceParagraph(const std::string& assistantName, const std::string& serverName,
                                 std::optional<bool> persona);

// The tools whose guidance differs. OpenCode's text serves the source registry's tools too.
enum class GuidanceTool { codex, antigravity, codewhale, opencode, vscode, claudeCode };

struct GuidanceFacts {
    std::string assistantName;  // effective: trimmed, "Jev" when blank
    std::string serverName;
    std::optional<bool> persona;
    std::string installId;
    // Claude Code only: capture is stopped for it (no session hooks), so the block carries the whole paragraph.
    bool claudeCaptureStopped = false;
};

// "jev-domo-id-" + the install identity in lower case.
std::string guidanceBlockName(const std::string& installId);
// "<!-- JEV DOMO MANAGED START <name> -->" and its end line.
std::string markdownStart(const std::string& blockName);
std::string markdownEnd(const std::string& blockName);
// "# JEV DOMO MANAGED START <name>" and its end line (TOML and YAML blocks).
std::string hashStart(const std::string& blockName);
std::string hashEnd(const std::string& blockName);

// The text between the marker lines (begins and ends with "\n"), and the whole block with its Markdown markers.
std::string guidanceBody(GuidanceTool tool, const GuidanceFacts& facts);
std::string guidanceBlock(GuidanceTool tool, const GuidanceFacts& facts);

// "jev-domo-" + every name this install has used or may have used as a server name: the manifest's
// retiredServerNames, the names recorded per surface, the names our hook commands carry in Claude Code's
// settings (`claudeSettings`, commands in `hooksDir`), and the current server name. Empty names are dropped.
std::set<std::string> retiredGuidanceMarkers(const Json& manifest, const std::filesystem::path& claudeSettings,
                                             const std::filesystem::path& hooksDir,
                                             const std::string& currentServerName);

// The text with `block` (marker lines included) in place of its previous copy: a block of ours ("jev-domo-..."
// name) is consolidated with every copy under a retired name, any other block is replaced alone; appended when
// there was none. Marker trouble throws SetupRequestFailure with the managed-text engine's sentence.
std::string withManagedText(const std::string& text, const std::string& start, const std::string& end,
                            const std::string& block, const std::set<std::string>& retiredMarkers);
// Puts `block` (marker lines included) into the text file at `url`, replacing the previous copy: a block of ours
// ("jev-domo-..." name) is consolidated with every copy under a retired name, any other block is replaced
// alone. Writes nothing when the text comes out the same (a file whose mode must always be `mode.mode` only gets
// that mode). Otherwise writes through links, atomically, with the mode `mode` says.
void writeManagedText(const std::filesystem::path& url, const std::string& start, const std::string& end,
                      const std::string& block, const std::set<std::string>& retiredMarkers,
                      TextFileMode mode = kNewTextFileMode);
// The file step under every splice of a text file: creates the file's folder, reads its text ("" when missing; a
// file that is not UTF-8 is refused), and writes what `change` makes of it, as writeManagedText says.
void rewriteText(const std::filesystem::path& url, const std::function<std::string(const std::string&)>& change,
                 TextFileMode mode);

// Writes the whole owned file ("---", front matter, "---", the block) unless it already holds exactly that.
void writeOwnedGuidanceFile(const std::filesystem::path& url, const std::string& frontMatter,
                            const std::string& block);

// Removes every managed block named after this install, the server name or the further names from a text file
// (nothing when no file is there). A file left empty is deleted; a link to one gets its destination emptied.
// Marker trouble throws SetupRequestFailure with the file's path in the sentence.
// `installId` is asked only when the file is there.
void removeAllManagedBlocks(const std::filesystem::path& url, const std::string& serverName,
                            const std::set<std::string>& alsoNames, const std::function<std::string()>& installId);

// What the uninstall sweep needs to know.
struct SweepPlaces {
    std::filesystem::path home;
    std::filesystem::path backupRoot;  // <support>/backups/settings.noindex
    // The install identity; creates one when there is none, so it is asked only when a file needs it.
    std::function<std::string()> installId;
    OwnServerFacts ownServer;
};

// For each name: deletes the VS Code and Copilot instruction files that name one of our blocks (after a backup;
// a link has its destination emptied instead), removes the name's entry from Copilot's MCP file and the name's
// blocks from the retired Cursor rule file. Never throws: a failure is logged and the next name goes on.
void sweepOwnedGuidanceFiles(const std::set<std::string>& names, const SweepPlaces& places);

}  // namespace jev::ManagedGuidance
