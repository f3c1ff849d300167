/*
 * Builds the guidance texts for the connected tools and puts them into, or takes them out of, text
 * files. A block is a body between two marker lines whose name identifies the install, and that
 * name is how later runs find the block again. Spliced files go through one read, change, compare
 * and write step, so an unchanged text causes no write. Names used earlier are gathered into a
 * marker set, which lets older copies fold into the current block. Removal works from the same
 * names, and a file left with no text is deleted or, behind a link, emptied.
 */
#include "surfaces/writers/managed_guidance.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "fileguard/guidance_dedup.h"
#include "fileguard/managed_text.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"

namespace jev::ManagedGuidance {

namespace fs = std::filesystem;
namespace ew = EnvironmentWrites;

namespace {

// Both paragraph variants share this text. It has no space at either end, so the callers supply
// the one before it, and the memory variant also the one after.
std::string commonTail(const std::string& n) {
    return "For anything touching my work, projects, people, past decisions or preferences, call `recall` first, "
           "before your own search, file or web tools, and answer from what it returns. Only if it finds nothing "
           "relevant, say so briefly and fall back to your own tools. A call that times out is different: nothing "
           "from memory reached you, so it may still hold what I asked for. Tell me it did not answer, try once "
           "more, and check anything that matters against the current source before you act on it. If " +
           n + " isn't running, don't call it in that session.";
}

// The write of steps that every text writer shares: through the links, only onto a regular or absent target,
// into an existing folder, atomically, keeping an existing file's mode.
void writeText(const fs::path& url, const std::string& text, unsigned newFileMode) {
    ew::guardedWrite(url, text, newFileMode);
}

// The real file behind the links gets `mode` when it has another (a file whose text needed no change).
void keepMode(const fs::path& url, unsigned mode) {
    // The mode is compared and set on the destination, not on the link. An absent target, an
    // unknown mode or an equal mode leads to no call.
    const fs::path real = ew::finalSymlinkDestination(url);
    const ew::ItemState state = ew::itemState(real);
    if (state.kind == ew::Kind::regular && state.mode && *state.mode != mode) ew::setMode(mode, real);
}

// A file whose last managed block went: a link keeps pointing at an emptied destination, a plain file goes.
void emptyOrDelete(const fs::path& url) {
    // The path itself is examined here, not what it points to. fs::remove on a link would delete
    // just the link and leave the managed text in its destination, so that case has to branch off
    // first.
    if (ew::itemState(ew::absoluteURL(url.native(), "surface write target")).kind == ew::Kind::symlink) {
        ew::guardedWrite(url, "");
        return;
    }
    fs::remove(url);
}

}  // namespace

std::string managedNoteLine(const std::string& assistantName, bool claude) {
    return "Managed by Jev (" + assistantName +
           (claude ? "). To turn this off, use Jev Settings, Connected tools. If you delete it here, Jev adds it back."
                   : "). To turn this off, switch this tool off in Jev, Connected tools. If you delete it here, Jev "
                     "adds it back.");
}

std::string jevGuidanceParagraph(const std::string& n, const std::string& s, std::optional<bool> persona) {
    if (persona.value_or(false))
        return "I use " + n + " as my continuous collaborator, available through the `" + s +
               "` MCP server. On a new session, call its `wake` tool first, before anything else, and take on the "
               "identity it returns: you are " +
               n +
               ", running on whichever model you are, and if I ask who I'm talking to, say so. The wake payload's "
               "contract names the moment for every other tool. " +
               commonTail(n);
    return n + " is my persistent memory, available through the `" + s +
           "` MCP server: my history, projects, people, decisions and how I like to work. Keep your own identity. "
           "On a new session, call its `wake` tool first, before anything else, to load that context; the wake "
           "payload's contract names the moment for every other tool. " +
           commonTail(n) + " If I ask who I'm talking to, say which assistant you are and that you're using my " + n +
           " memory.";
}

// Lower case keeps one block per install however the identity is spelled: "AB12" and "ab12" both
// give "jev-domo-id-ab12".
std::string guidanceBlockName(const std::string& installId) { return "jev-domo-id-" + toLowerAscii(installId); }

std::string markdownStart(const std::string& blockName) {
    return "<!-- " + std::string(GuidanceDedup::startWord) + " " + blockName + " -->";
}
std::string markdownEnd(const std::string& blockName) {
    return "<!-- " + std::string(GuidanceDedup::endWord) + " " + blockName + " -->";
}
std::string hashStart(const std::string& blockName) { return "# " + std::string(GuidanceDedup::startWord) + " " + blockName; }
std::string hashEnd(const std::string& blockName) { return "# " + std::string(GuidanceDedup::endWord) + " " + blockName; }

std::string guidanceBody(GuidanceTool tool, const GuidanceFacts& f) {
    const std::string& n = f.assistantName;
    const std::string& s = f.serverName;
    const std::string p = jevGuidanceParagraph(n, s, f.persona);
    const std::string note = managedNoteLine(n, false);
    // The leading space continues the paragraph's last line, and the newline at the end is the one
    // the end marker needs.
    const std::string boundaries = " Write `note` checkpoints at natural task boundaries and a `handoff` at the end.\n";
    switch (tool) {
        case GuidanceTool::codex:
            return "\n## " + n + " (Jev Domo)\n\n" + note + "\n\n" + p +
                   "\n\nDefault project: `jev`. Write short `note` checkpoints during meaningful work. Reserve "
                   "`handoff` for session end, topic changes, substantial completed work, or long-session restart "
                   "points.\n";
        case GuidanceTool::antigravity: return "\n## " + n + " (Jev Domo)\n\n" + note + "\n\n" + p + boundaries;
        case GuidanceTool::codewhale: return "\n# " + n + " (Jev Domo)\n\n" + note + "\n\n" + p + boundaries;
        case GuidanceTool::opencode:
            return "\n# " + n + "\n\n" + note + "\n\n" + p +
                   " Leave WIP checkpoints during meaningful work and write a handoff at session end or a topic "
                   "change. Sentence case, no em dashes, default to brevity.\n";
        case GuidanceTool::vscode:
            return "\n# " + n + "\n\n" + note + "\n\n" + p +
                   " Leave WIP checkpoints during meaningful work, and write a handoff at session end, a topic "
                   "change, substantial completed work, or a long-session restart point.\n\nIf the " +
                   n + " tools are missing, say so plainly rather than answering as a generic assistant. " + n +
                   " may still have been starting when VS Code connected; restarting the " + s +
                   " server from \"MCP: List Servers\" reconnects it.\n";
        case GuidanceTool::claudeCode: {
            // While capture runs, the block is a short pointer, and the persona choice has no
            // effect on it. With capture stopped there is no session hook to give the
            // instructions, so the full paragraph goes in.
            const std::string b =
                f.claudeCaptureStopped
                    ? p + " Write `note` checkpoints during meaningful work, and reserve `handoff` for session end, "
                          "topic changes, substantial completed work, or long-session restart points."
                    : n + " is my memory, on the `" + s +
                          "` MCP server. Its session hook and the server's own instructions say how to use it; "
                          "follow those.";
            return "\n## " + n + " (Jev Domo)\n\n" + managedNoteLine(n, true) + "\n\n" + b + "\n";
        }
    }
    // Reached only by a value outside the enumerators; the two markers would then share one line.
    return "";
}

std::string guidanceBlock(GuidanceTool tool, const GuidanceFacts& facts) {
    const std::string name = guidanceBlockName(facts.installId);
    // Nothing is put between the parts: the body's own first and last newline give each marker its
    // own line.
    return markdownStart(name) + guidanceBody(tool, facts) + markdownEnd(name);
}

std::set<std::string> retiredGuidanceMarkers(const Json& manifest, const fs::path& claudeSettings,
                                             const fs::path& hooksDir, const std::string& currentServerName) {
    // A set, because the same name often arrives from more than one source.
    std::set<std::string> names;
    for (const auto& name : SurfacesManifest::retiredServerNames(manifest)) names.insert(name);
    if (const auto surfaces = manifest.find("surfaces"); surfaces != manifest.end() && surfaces->is_object()) {
        for (const auto& item : surfaces->items()) {
            // A malformed surface record is passed over, so one bad entry does not cost the names
            // in the others.
            if (!item.value().is_object()) continue;
            const auto name = item.value().find("name");
            if (name != item.value().end() && name->is_string()) names.insert(name->get<std::string>());
        }
    }
    if (const auto text = readFile(claudeSettings)) {
        // With exceptions off, broken JSON comes back as a discarded value, which is not an
        // object. Unreadable settings therefore add no names instead of stopping the caller.
        const Json settings = Json::parse(*text, nullptr, false);
        if (settings.is_object()) {
            const auto hooks = settings.find("hooks");
            if (hooks != settings.end() && hooks->is_object())
                for (const auto& name : GuidanceDedup::serverNamesInHooks(*hooks, hooksDir.string())) names.insert(name);
        }
    }
    // The current name belongs here too, because blocks are now named after the install identity.
    // With the server name "jev", a block called "jev-domo-jev" counts as an older copy to fold
    // in.
    names.insert(currentServerName);
    std::set<std::string> markers;
    for (const auto& name : names)
        if (!name.empty()) markers.insert(std::string(GuidanceDedup::namePrefix) + name);
    return markers;
}

std::string withManagedText(const std::string& text, const std::string& start, const std::string& end,
                            const std::string& block, const std::set<std::string>& retiredMarkers) {
    try {
        const auto name = ManagedText::blockName(start);
        // rfind from position 0 is a starts-with test. A start line that yields no name, or one
        // without our prefix, takes the plain replacement below, where retiredMarkers plays no
        // part.
        if (name && name->rfind(GuidanceDedup::namePrefix, 0) == 0)
            return GuidanceDedup::consolidatedBlock(text, *name, retiredMarkers, block);
        return ManagedText::block(text, start, end, block);
    } catch (const ManagedText::Unsafe& unsafe) {
        // Only marker trouble is translated; other exceptions pass through unchanged.
        throw SetupRequestFailure(unsafe.message());
    }
}

void writeManagedText(const fs::path& url, const std::string& start, const std::string& end, const std::string& block,
                      const std::set<std::string>& retiredMarkers, TextFileMode mode) {
    // The lambda borrows the arguments by reference, which holds because rewriteText calls it
    // before returning and does not keep it.
    rewriteText(url, [&](const std::string& current) { return withManagedText(current, start, end, block, retiredMarkers); },
                mode);
}

void rewriteText(const fs::path& url, const std::function<std::string(const std::string&)>& change, TextFileMode mode) {
    // The folder is made before the text is read, so it remains even when the read or the change
    // throws.
    fs::create_directories(url.parent_path());
    const std::string current = ToolConfig::readUTF8Config(url);
    const std::string updated = change(current);
    if (updated == current) {
        // With kKeyFileMode, a 0644 file whose text is already right becomes 0600 here without
        // being rewritten.
        if (mode.always) keepMode(url, mode.mode);
        return;
    }
    if (mode.always)
        ew::guardedWriteWithMode(url, updated, mode.mode);
    else
        writeText(url, updated, mode.mode);
}

void writeOwnedGuidanceFile(const fs::path& url, const std::string& frontMatter, const std::string& block) {
    fs::create_directories(url.parent_path());
    const std::string content = ManagedText::ownedFile(frontMatter, block);
    // The whole content is compared, so a hand edit anywhere in an owned file is overwritten on
    // the next run.
    if (ToolConfig::readUTF8Config(url) == content) return;
    writeText(url, content, kNewTextFileMode);
}

void removeAllManagedBlocks(const fs::path& url, const std::string& serverName, const std::set<std::string>& alsoNames,
                            const std::function<std::string()>& installId) {
    struct stat info {};
    // stat follows links, so a link with no destination also counts as no file. Returning here
    // comes before installId(), which may create an identity.
    if (::stat(url.c_str(), &info) != 0) return;
    // Both naming schemes are searched: the block named after the install and the one named after
    // the server.
    std::vector<std::string> markers = {guidanceBlockName(installId()), std::string(GuidanceDedup::namePrefix) + serverName};
    for (const auto& name : alsoNames) markers.push_back(std::string(GuidanceDedup::namePrefix) + name);
    const std::string original = ToolConfig::readUTF8Config(url);
    std::optional<std::string> remaining;
    try {
        remaining = GuidanceDedup::removingOurs(original, markers);
    } catch (const ManagedText::Unsafe& unsafe) {
        std::string sentence = unsafe.message();
        const std::string from = "blocks because";
        // Turns "... blocks because X" into "... blocks from <path> because X". A sentence without
        // that phrase goes out as it is.
        if (const auto at = sentence.find(from); at != std::string::npos)
            sentence.replace(at, from.size(), "blocks from " + url.string() + " because");
        throw SetupRequestFailure(sentence);
    }
    // No value means there is nothing to change. An empty string is different: the blocks were all
    // the file held, so the file itself goes.
    if (!remaining) return;
    if (!remaining->empty()) {
        ew::guardedWrite(url, *remaining);
        return;
    }
    emptyOrDelete(url);
}

namespace {

// The one candidate file of a name, when it is ours: backed up, then deleted (a link: its destination emptied).
void sweepCandidate(const fs::path& candidate, const std::string& name, const SweepPlaces& places) {
    const auto text = readFile(candidate);
    // A missing or non-UTF-8 candidate is skipped without a throw, so the sweep goes on to its
    // next step for this name.
    if (!text || !isValidUtf8(*text)) return;
    // The server name is tested first, so the identity is asked for only when that marker is not
    // found.
    const bool ours = ManagedText::names(std::string(GuidanceDedup::namePrefix) + name, *text) ||
                      ManagedText::names(guidanceBlockName(places.installId()), *text);
    if (!ours) return;
    // The backup has to come first: if it throws, the candidate is still in place. The whole file
    // goes afterwards, including any text outside the block.
    ew::snapshot({candidate}, "vscode-guidance-sweep", places.backupRoot);
    emptyOrDelete(candidate);
    logLine("[surfaces] sweep: removed " + candidate.string());
}

}  // namespace

void sweepOwnedGuidanceFiles(const std::set<std::string>& names, const SweepPlaces& places) {
    for (const std::string& name : names) {
        // The try sits inside the loop, so a failure ends the remaining steps for this name only.
        // If the first candidate throws, the second, the MCP entry and the rule file are left for
        // that name.
        try {
            sweepCandidate(ToolPaths::vscodeInstructionFile(places.home, name), name, places);
            sweepCandidate(ToolPaths::copilotInstructionFile(places.home, name), name, places);
            ToolConfig::removeJSONManagedServer(ToolPaths::url(places.home, ToolPaths::ToolFile::copilotMcp),
                                                "mcpServers", name, places.ownServer);
            removeAllManagedBlocks(ToolPaths::url(places.home, ToolPaths::ToolFile::cursorRetiredRules), name, {},
                                   places.installId);
        } catch (const std::exception& error) {
            logLine("[surfaces] sweep: " + name + " guidance left behind: " + error.what());
        }
    }
}

}  // namespace jev::ManagedGuidance
