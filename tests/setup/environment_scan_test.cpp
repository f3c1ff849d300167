// The scan of this computer over fixture homes: the history counts and their 90 s keeping, the two lists of
// cards in their order, and the bytes a ticked source would send.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_source_counts.h"
#include "history/protected_access.h"
#include "surfaces/tool_names.h"
#include "surfaces/tool_paths.h"
#include "setup/environment_detection.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// Builds small fixture homes in temporary folders and runs the scan of the computer over them.
// EnvironmentDetection::detect turns its inputs (home, name, counts, flags and an installed test)
// into source and tool cards, which the helpers here read by title or id. Other tests call the
// parts directly: the transcript and database counts, the installed test with its probes, the
// folder survey, the maps between sources and tools, and the byte estimates. Files and environment
// variables must be in place before a call, because the results describe the disk at that moment.
std::vector<std::string> titles(const std::vector<SourceOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.title);
    return out;
}

// Returns a reference into the caller's vector, good only until that vector is changed or assigned
// again. A missing id is recorded as a failure but does not stop the test.
const SourceOption& card(const std::vector<SourceOption>& options, const std::string& id) {
    for (const auto& o : options)
        if (o.id == id) return o;
    // Static so that the reference returned for a missing card still points at a living object.
    static SourceOption none;
    ADD_FAILURE() << "no card " << id;
    return none;
}

TEST(EnvironmentScan, ListsSourcesAndToolsInTitleOrder) {
    test::TempDir home("scanhome");
    EnvironmentDetection::Inputs in;
    in.home = home.path();
    in.jevName = "Ada";
    in.includeProtected = true;
    // The vault card is made apart from the scan and handed in, yet it is expected between Kilo
    // Code and OpenCode, so it has to be part of the sort.
    in.vaultCard = EnvironmentDetection::obsidianCard({(home / "Notes").string(), "v1", "Notes", true, 3, false}, "Ada");
    // Answering no for every tool keeps programs on the machine that runs the test out of the
    // result. The tool cards are listed all the same.
    in.installed = [](const std::string&, bool) { return false; };
    const auto detected = EnvironmentDetection::detect(in);
    EXPECT_EQ(titles(detected.sources),
              (std::vector<std::string>{"Antigravity conversations", "Claude Code sessions", "CodeWhale sessions",
                                        "Codex sessions", "Cursor sessions", "Kilo Code sessions", "Obsidian notes",
                                        "OpenCode sessions", "VS Code sessions"}));
    EXPECT_EQ(titles(detected.surfaces),
              (std::vector<std::string>{"Antigravity", "AnythingLLM", "ChatGPT", "Claude", "CodeWhale", "Cursor",
                                        "DeepSeek Harness", "Gemini CLI", "Kilo Code", "OpenCode", "Qwen Code",
                                        "VS Code"}));
    // A source with nothing to read is listed all the same, unavailable.
    EXPECT_EQ(card(detected.sources, "codex-history").count, 0);
    EXPECT_FALSE(card(detected.sources, "codex-history").available);
    EXPECT_TRUE(card(detected.sources, "obsidian-vault").available);
}

TEST(EnvironmentScan, SortsByLettersAloneAndKeepsEqualTitlesInOrder) {
    std::vector<SourceOption> options = {{"1", "codex b"}, {"2", "Claude"}, {"3", "Codex B"}, {"4", "alpha"}};
    EnvironmentDetection::sortByTitle(options);
    std::vector<std::string> ids;
    for (const auto& o : options) ids.push_back(o.id);
    // With case ignored, "codex b" and "Codex B" are equal, so 1 stays ahead of 3 as in the input.
    // A plain byte sort would put capitals first and give 2, 3, 4, 1.
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "1", "3"}));
}

TEST(EnvironmentScan, NamesPathsAndProtectedPlacesFollowTheScansFlags) {
    test::TempDir home("scanhome");
    // Only the archived folder exists at first, so the Codex card has to name that one. The
    // sessions folder is added further down.
    home.write(".codex/archived_sessions/a.jsonl", "{}");
    home.write(".config/Code/User/mcp.json", "{}");
    home.write(".config/anythingllm-desktop/storage/plugins/anythingllm_mcp_servers.json", "{}");
    home.write(".claude/settings.json", "{}");
    home.write(".cursor/other.json", "{}");
    EnvironmentDetection::Inputs in;
    in.home = home.path();
    in.jevName = " \n ";
    // Keeps each question with the flag it was asked with, so the loop below can tell the
    // registry's tool from the built-in ones.
    std::vector<std::pair<std::string, bool>> asked;
    in.installed = [&asked](const std::string& surface, bool withProtected) {
        asked.emplace_back(surface, withProtected);
        return surface == "cursor";
    };
    // The transcript count is an input of the scan; with 1 here the card is expected to be
    // available.
    in.counts.codex = 1;
    auto detected = EnvironmentDetection::detect(in);
    const SourceOption& codex = card(detected.sources, "codex-history");
    EXPECT_EQ(codex.detail, "Codex conversations Jev can preserve.");  // a blank name is Jev
    EXPECT_EQ(codex.path, (home / ".codex/archived_sessions").string());
    EXPECT_TRUE(codex.available);
    // Protected places are not looked at: the files exist, the counts stay 0.
    EXPECT_EQ(card(detected.surfaces, "vscode").count, 0);
    EXPECT_EQ(card(detected.surfaces, "anythingllm").count, 0);
    // The Claude and Cursor cards count their folders, not the files they name.
    EXPECT_EQ(card(detected.surfaces, "claude-code").count, 1);
    // No CLAUDE.md was written: the path names the file even when it is missing, while the count
    // of 1 comes from the .claude folder that settings.json brought into being.
    EXPECT_EQ(card(detected.surfaces, "claude-code").path, (home / ".claude/CLAUDE.md").string());
    EXPECT_EQ(card(detected.surfaces, "cursor").count, 1);
    EXPECT_TRUE(card(detected.surfaces, "cursor").available);
    // Built-in tools are asked with the scan's flag, the registry's with protected places included.
    for (const auto& [surface, withProtected] : asked) EXPECT_EQ(withProtected, surface == "kilo") << surface;
    EXPECT_EQ(card(detected.surfaces, "kilo").title, "Kilo Code");

    // Both Codex folders exist from here on, and the card is expected to move to sessions, which
    // goes before archived_sessions.
    home.write(".codex/sessions/b.jsonl", "{}");
    in.includeProtected = true;
    // This replaces the vectors that the codex reference above points into, so that reference must
    // not be read after this line; the cards are looked up afresh.
    detected = EnvironmentDetection::detect(in);
    EXPECT_EQ(card(detected.sources, "codex-history").path, (home / ".codex/sessions").string());
    EXPECT_EQ(card(detected.surfaces, "vscode").count, 1);
    EXPECT_EQ(card(detected.surfaces, "anythingllm").count, 1);
}

TEST(EnvironmentScan, CodexCardsLookWhereCodexHomePoints) {
    test::TempDir home("scanhome");
    test::TempDir elsewhere("codexhome");
    // The default folder gets both a config and a transcript, so a scan that ignored CODEX_HOME
    // would show a count of 1 and the wrong paths.
    home.write(".codex/config.toml", "");
    home.write(".codex/sessions/old.jsonl", "{}");
    elsewhere.write("archived_sessions/a.jsonl", "{}");
    EnvironmentDetection::Inputs in;
    in.home = home.path();
    in.installed = [](const std::string&, bool) { return false; };

    test::ScopedEnv env{"CODEX_HOME", elsewhere.path().string()};
    auto detected = EnvironmentDetection::detect(in);
    // The cards carry the path with links resolved, so the expected one is resolved too; otherwise
    // a temporary folder reached through a link would not compare equal.
    const fs::path codex = fs::canonical(elsewhere.path());
    EXPECT_EQ(card(detected.sources, "codex-history").path, (codex / "archived_sessions").string());
    // The card names config.toml before the file exists; only the count tells whether it is there.
    EXPECT_EQ(card(detected.surfaces, "codex").path, (codex / "config.toml").string());
    EXPECT_EQ(card(detected.surfaces, "codex").count, 0);  // the file in ~/.codex is not the one Codex reads

    elsewhere.write("config.toml", "");
    detected = EnvironmentDetection::detect(in);
    EXPECT_EQ(card(detected.surfaces, "codex").count, 1);
}

TEST(EnvironmentScan, InstalledToolsByCommandFolderOrProtectedPlace) {
    test::ScopedToolFolder onlyTheRowsPrograms;  // the rows' search path is the whole answer
    test::TempDir home("scanhome");
    test::TempDir bin("scanbin");
    bin.write("gemini", "#!/bin/sh\n", 0755);
    bin.write("qwen", "not a program\n");  // not executable: not found
    home.write(".config/Claude/claude_desktop_config.json", "{}");
    // The file's name does not matter here: writing it creates .config/Code, the folder the scan
    // looks for.
    home.write(".config/Code/settings.json", "{}");
    home.write(".local/share/opencode/x", "");
    const std::string path = bin.path().string();
    // The two flags are the expected answers without and with protected places, matching the two
    // calls in the loop below.
    struct Row {
        const char* surface;
        bool without, with;
    } rows[] = {
        {"gemini", true, true},         // its command on the search path
        {"claude-code", false, true},   // only the desktop application's file, a protected place
        {"vscode", false, true},
        {"opencode", true, true},       // its data folder
        {"qwen", false, false},
        {"chatgpt", false, false},      // not a tool of this computer
        {"no-such-tool", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(surfaceInstalled(home.path(), row.surface, false, path), row.without) << row.surface;
        EXPECT_EQ(surfaceInstalled(home.path(), row.surface, true, path), row.with) << row.surface;
    }
}

TEST(EnvironmentScan, TranscriptCountsKeepToDepthsAndSkipSubagentsAndHiddenEntries) {
    test::TempDir home("counthome");
    // Extensions are given in lower case and without the dot. UPPER.JSONL still counts, so the
    // comparison ignores case.
    const std::set<std::string> jsonl{"jsonl"};
    home.write("codex/1/2/3/at-depth-4.jsonl", "");
    home.write("codex/1/2/3/4/at-depth-5.jsonl", "");
    home.write("codex/UPPER.JSONL", "");
    home.write("codex/.hidden.jsonl", "");
    home.write("codex/.hidden/inside.jsonl", "");
    // The folder name subagents shuts out what lies below it. The next file, subagents.jsonl, only
    // resembles it and counts.
    home.write("codex/p/subagents/skipped.jsonl", "");
    home.write("codex/p/subagents.jsonl", "");
    home.write("codex/p/notes.txt", "");
    fs::create_directories(home / "codex/folder.jsonl");
    // at-depth-4, UPPER, subagents.jsonl and the folder whose name ends in .jsonl.
    EXPECT_EQ(historyFileCount(home / "codex", jsonl, 4), 4);
    // A file directly in the root is at depth 1, so only UPPER.JSONL and folder.jsonl are in
    // reach. subagents.jsonl sits in p, at depth 2.
    EXPECT_EQ(historyFileCount(home / "codex", jsonl, 1), 2);
    EXPECT_EQ(historyFileCount(home / "missing", jsonl, 4), 0);
}

// Creates a database and runs the statements in order. The schema is the caller's, so it also
// serves for the CodeWhale table further down. An ASSERT that fails in here leaves this helper
// only; the calling test goes on.
void makeOpencodeDB(const fs::path& file, const std::vector<std::string>& statements) {
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const std::string& sql : statements) ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

TEST(EnvironmentScan, CountsTheHomesHistoriesAndKeepsThemNinetySeconds) {
    test::TempDir home("counthome");
    test::ScopedEnv homeEnv("JEV_DOMO_HOME_DIR", home.path().string());
    // Three date folders put this file at depth 4 below sessions, and it is counted. Below
    // archived_sessions only the top level is, so the Codex total is 1 + 1 = 2.
    home.write(".codex/sessions/2026/01/01/a.jsonl", "");
    home.write(".codex/archived_sessions/b.jsonl", "");
    home.write(".codex/archived_sessions/old/c.jsonl", "");  // depth 2 there: not counted
    home.write(".claude/projects/p/s.jsonl", "");
    home.write(".claude/projects/p/subagents/t.jsonl", "");
    // Of the three sessions only a counts: b has a message but a parent, and c has no parent but
    // no message either.
    makeOpencodeDB(home / ".local/share/opencode/opencode.db",
                   {"CREATE TABLE session (id TEXT, parent_id TEXT)", "CREATE TABLE message (id TEXT, session_id TEXT)",
                    "INSERT INTO session VALUES ('a', NULL), ('b', 'a'), ('c', NULL)",
                    "INSERT INTO message VALUES ('m1', 'a'), ('m2', 'b')"});
    // One fixed time is passed in and reused, so the ages checked below are exact and do not
    // depend on how long the count takes.
    const auto now = std::chrono::system_clock::now();
    const ImportSourceCounts counts = countImportSources(home.path(), false, now);
    EXPECT_EQ(counts.codex, 2);
    EXPECT_EQ(counts.claude, 1);
    EXPECT_EQ(counts.opencode, 1);  // a sub-session and a session without messages do not count
    EXPECT_EQ(counts.vscode, 0);
    EXPECT_FALSE(counts.includedProtected);
    EXPECT_EQ(counts.takenAt, now);

    // The keeping rule: under 90 s and protected places counted whenever they are wanted.
    const std::optional<ImportSourceCounts> kept = counts;
    EXPECT_TRUE(cachedCountsServe(kept, now + std::chrono::seconds(89), false, false));
    // The limit itself is already too old: 89 seconds serve, 90 do not.
    EXPECT_FALSE(cachedCountsServe(kept, now + std::chrono::seconds(90), false, false));
    EXPECT_FALSE(cachedCountsServe(kept, now, false, true));
    EXPECT_FALSE(cachedCountsServe(kept, now, true, false));
}

// The installed test through the tools' path table, over a fixture home, with the desktop's lookup and the program
// lookup answered by the test (a real machine may hold any of these programs).
struct Probed {
    // The names answered with yes. The rows below fill this struct by position: desktop entries
    // first, then programs, then the log, which starts empty.
    std::set<std::string> entries, programs;
    std::vector<std::string> asked;
    // Both answers hold a pointer to this object, so it must stay in place and outlive the probes.
    // Each question is logged before it is answered, so the log shows the order and where the
    // asking stopped.
    InstallProbes probes() {
        InstallProbes p;
        p.desktopEntry = [this](const std::string& id) { asked.push_back("entry " + id); return entries.contains(id); };
        p.program = [this](const std::string& name) { asked.push_back("program " + name); return programs.contains(name); };
        return p;
    }
};

TEST(ToolDetection, EachToolsPlacesDecideAsTheTableSays) {
    struct Row {
        const char* what;
        std::vector<std::string> files;  // under the home; a name ending in "/" is a folder
        Probed probed;
        const char* surface;
        bool without, with;
    };
    // Each row gets a home of its own, and an empty Probed means that neither desktop entry nor
    // program is found. The vector is not const because probes() writes to the row's log.
    std::vector<Row> rows = {
        {"Claude's desktop config alone", {".config/Claude/claude_desktop_config.json"}, {}, "claude-code", false, true},
        {"the same for the desktop app itself", {".config/Claude/claude_desktop_config.json"}, {}, "claude-desktop", true, true},
        {"Claude's desktop entry", {}, {{"claude-desktop.desktop"}, {}, {}}, "claude-code", true, true},
        {"Claude Code's folder", {".claude/"}, {}, "claude-code", true, true},
        {"Code's config folder", {".config/Code/"}, {}, "vscode", false, true},
        {"Code's desktop entry", {}, {{"code.desktop"}, {}, {}}, "vscode", true, true},
        {"Code as a Flatpak", {}, {{"com.visualstudio.code.desktop"}, {}, {}}, "vscode", true, true},
        {"AnythingLLM's data", {".config/anythingllm-desktop/"}, {}, "anythingllm", false, true},
        {"OpenCode's data folder", {".local/share/opencode/"}, {}, "opencode", true, true},
        {"OpenCode's program", {}, {{}, {"opencode"}, {}}, "opencode", true, true},
        {"Ollama's places under the home count nothing", {"usr/bin/ollama", "usr/share/ollama/", "Applications/Ollama.app/", ".ollama/"}, {}, "ollama", false, false},
        {"Ollama's program", {}, {{}, {"ollama"}, {}}, "ollama", true, true},
        {"Gemini's settings", {".gemini/settings.json"}, {}, "gemini", true, true},
        {"Gemini's folder without settings", {".gemini/"}, {}, "gemini", false, false},
        {"Antigravity's folder", {".gemini/antigravity/"}, {}, "antigravity", true, true},
        {"the registry's Kilo Code marker", {".local/share/kilo/"}, {}, "kilo", true, true},
        {"the registry's Kilo Code program", {}, {{}, {"kilo"}, {}}, "kilo", true, true},
        {"chatgpt is never a tool here", {".config/Claude/", ".codex/"}, {{"chatgpt.desktop"}, {"chatgpt"}, {}}, "chatgpt", false, false},
        {"an unknown id", {}, {{"x.desktop"}, {"x"}, {}}, "x", false, false},
    };
    // A machine that has Ollama installed for the whole system answers yes for it, rightly.
    bool ollamaHere = false;
    // These places are outside the fixture home, so the test cannot hide them. One that exists
    // would turn the row expecting no Ollama into a yes, which is why the loop skips the Ollama
    // rows then.
    for (std::string_view p : ToolPaths::installPlaces("ollama")->paths) ollamaHere |= fs::exists(fs::path(p));
    for (Row& row : rows) {
        if (ollamaHere && std::string(row.surface) == "ollama") continue;
        test::TempDir home("installhome");
        for (const std::string& f : row.files) {
            // Folder rows need a real, empty folder, as with .gemini/, which must not count
            // without its settings file.
            if (f.ends_with("/")) fs::create_directories(home / f);
            else home.write(f, "{}");
        }
        EXPECT_EQ(surfaceInstalled(home.path(), row.surface, false, row.probed.probes()), row.without) << row.what;
        // Same home, same answers, only the flag differs. A row with false then true marks a trace
        // that counts only with protected places included.
        EXPECT_EQ(surfaceInstalled(home.path(), row.surface, true, row.probed.probes()), row.with) << row.what;
    }
}

TEST(ToolDetection, ChecksTheApplicationThenTheProgramThenThePathsAndStopsAtTheFirstFound) {
    test::TempDir home("orderhome");
    Probed nothing;
    // With nothing to find, the search runs to its end, so the log holds every question: three
    // desktop entries in turn, then the program. Paths are not asked through the probes and leave
    // no trace in it.
    EXPECT_FALSE(surfaceInstalled(home.path(), "cursor", true, nothing.probes()));
    EXPECT_EQ(nothing.asked, (std::vector<std::string>{"entry cursor.desktop", "entry co.anysphere.cursor.desktop",
                                                       "entry cursor_cursor.desktop", "program cursor"}));
    Probed byEntry{{"cursor.desktop"}, {}, {}};
    EXPECT_TRUE(surfaceInstalled(home.path(), "cursor", false, byEntry.probes()));
    // The first entry answers yes, so the other two entries and the program are never asked.
    EXPECT_EQ(byEntry.asked, (std::vector<std::string>{"entry cursor.desktop"}));
    // Full access only widens: the Claude desktop's traces are looked at last, and only with it.
    Probed claude;
    // The flag is off and the home is empty, so the program is the last thing asked.
    EXPECT_FALSE(surfaceInstalled(home.path(), "claude-code", false, claude.probes()));
    EXPECT_EQ(claude.asked.back(), "program claude");
}

TEST(ToolDetection, SystemWidePlacesAreAbsoluteAndNoMacPlaceIsLeft) {
    for (const char* surface : {"claude-code", "claude-desktop", "codex", "cursor", "vscode", "gemini", "qwen", "ollama",
                                "codewhale", "dsh", "antigravity", "anythingllm", "opencode"}) {
        const ToolPaths::InstallPlaces* places = ToolPaths::installPlaces(surface);
        // Stops the test before the pointer is used, since installPlaces gives a null pointer for
        // an id it does not know.
        ASSERT_NE(places, nullptr) << surface;
        for (const auto& list : {places->paths, places->fullAccessPaths})
            for (std::string_view p : list) {
                EXPECT_EQ(p.find("Applications"), std::string_view::npos) << surface << " " << p;
                EXPECT_EQ(p.find("Library/"), std::string_view::npos) << surface << " " << p;
            }
        // The table has to hold whole file names with their suffix, the form in which the probe is
        // asked, as in "cursor.desktop".
        for (std::string_view id : places->desktopEntries) EXPECT_TRUE(id.ends_with(".desktop")) << id;
    }
    // Absolute paths cannot be met by files under a home, which is why the Ollama row with such
    // files above expects no.
    for (std::string_view p : ToolPaths::installPlaces("ollama")->paths) EXPECT_EQ(p.front(), '/') << p;
    // ChatGPT is no tool of this computer and has no places at all, so callers must check for null
    // before reading any.
    EXPECT_EQ(ToolPaths::installPlaces("chatgpt"), nullptr);
}

TEST(ToolDetection, TheFolderSurveySortsRefusedAndMissingFoldersByLabel) {
    test::TempDir home("surveyhome");
    fs::create_directories(home / ".claude/projects");
    fs::create_directories(home / ".codex/sessions");
    fs::create_directories(home / ".config/Code/User");
    // A CODEX_HOME left over from the shell that runs the tests would send the survey away from
    // the fixture's .codex folder.
    test::ScopedEnv codexHome("CODEX_HOME", std::nullopt);
    // Root lists every folder: the refusal comes from the probe, as EACCES would from the system.
    const auto probe = [&](const fs::path& folder) {
        // A refusal can come as EACCES, thrown here, or as EPERM, thrown on the next line. Both
        // have to end up under denied and not under missing.
        if (folder == home / ".codex/sessions") throw fs::filesystem_error("refused", folder, std::make_error_code(std::errc::permission_denied));
        if (folder == home / ".config/Code/User") throw fs::filesystem_error("refused", folder, std::error_code(EPERM, std::generic_category()));
        // The other folders are really listed: .claude/projects exists and is readable, while the
        // Cursor and Antigravity folders are absent and fail by themselves.
        ProtectedAccess::listFolder(folder);
    };
    const ProtectedAccess::Survey survey = protectedFolderSurvey(home.path(), probe);
    EXPECT_EQ(survey.readable, (std::vector<std::string>{"Claude Code"}));
    EXPECT_EQ(survey.denied, (std::vector<std::string>{"Codex", "VS Code"}));
    EXPECT_EQ(survey.missing, (std::vector<std::string>{"Cursor", "Antigravity"}));
    // A file where a folder should be is missing, not refused.
    home.write(".cursor/projects", "not a folder");
    // Without a probe of the test's own, the real listing decides, so Codex and VS Code move from
    // denied to readable. Cursor stays missing although its path now exists as a file.
    const ProtectedAccess::Survey listed = protectedFolderSurvey(home.path());
    EXPECT_EQ(listed.readable, (std::vector<std::string>{"Claude Code", "Codex", "VS Code"}));
    EXPECT_EQ(listed.missing, (std::vector<std::string>{"Cursor", "Antigravity"}));
}

TEST(ToolDetection, TheThreeMapsBetweenSourcesAndTools) {
    EXPECT_EQ(historySourceToSurface().at("chatgpt-export"), "chatgpt");
    // The ChatGPT export is a history source, but this narrower map leaves it out, so the two maps
    // cannot stand in for each other.
    EXPECT_EQ(sourceToSurface().count("chatgpt-export"), 0u);
    EXPECT_EQ(surfaceToHistorySource().at("kilo"), "kilo-history");
    EXPECT_EQ(surfaceToHistorySource().at("chatgpt"), "chatgpt-export");
    EXPECT_EQ(sourceToSurface().size(), 8u);  // seven built-in sources and Kilo Code's
    // Going from source to tool and back must end at the same source, which also means that no two
    // sources share a tool.
    for (const auto& [source, surface] : historySourceToSurface()) EXPECT_EQ(surfaceToHistorySource().at(surface), source);
}

TEST(HistoryCounts, BadEntriesCountNothingAndNeverHang) {
    test::TempDir home("badhome");
    const std::set<std::string> jsonl{"jsonl"};
    home.write(".claude/projects/p/real.jsonl", "{}");
    // A link loop, a link to a folder outside (not followed) and a fifo named like a transcript.
    fs::create_directory_symlink(home / ".claude/projects", home / ".claude/projects/p/loop");
    // The target is a second temporary folder, so far.jsonl can only be counted by following the
    // link.
    test::TempDir outside("outside");
    outside.write("far.jsonl", "{}");
    fs::create_directory_symlink(outside.path(), home / ".claude/projects/elsewhere");
    // Opening a fifo to read waits for a writer, and there is none, so a count that opened its
    // files would hang here. The expected 2 are real.jsonl and pipe.jsonl.
    ASSERT_EQ(::mkfifo((home / ".claude/projects/p/pipe.jsonl").c_str(), 0600), 0);
    // The fifo counts by its name, as any entry does; it is never opened.
    EXPECT_EQ(historyFileCount(home / ".claude/projects", jsonl, 6), 2);
    // A tool folder that is a file counts 0.
    home.write(".cursor/projects", "a file");
    // The root itself is a file here, and that gives 0 just as a missing folder does, with no
    // error.
    EXPECT_EQ(historyFileCount(home / ".cursor/projects", jsonl, 9), 0);
    // Databases that are a fifo, a folder or not a database count 0.
    ASSERT_EQ(::mkfifo((home / "fifo.db").c_str(), 0600), 0);
    fs::create_directories(home / "folder.db");
    home.write("text.db", "not sqlite");
    // none.db is never created, so a missing file is tried as well. Each one goes through both
    // readers, which must return 0 without waiting on the fifo.
    for (const char* db : {"fifo.db", "folder.db", "text.db", "none.db"}) {
        EXPECT_EQ(opencodeSessionCount(home / db), 0) << db;
        EXPECT_EQ(codewhaleThreadCount(home / db), 0) << db;
    }
}

TEST(HistoryCounts, OpencodeCountsTopLevelSessionsWithMessagesAndCodewhaleDistinctThreads) {
    test::TempDir home("dbhome");
    // Both sessions have messages, but their parent x is not in the table. Having a parent is
    // enough to leave a session out, whether or not that parent can be found.
    makeOpencodeDB(home / "all-children.db",
                   {"CREATE TABLE session (id TEXT, parent_id TEXT)", "CREATE TABLE message (id TEXT, session_id TEXT)",
                    "INSERT INTO session VALUES ('a', 'x'), ('b', 'x')", "INSERT INTO message VALUES ('m1', 'a'), ('m2', 'b')"});
    EXPECT_EQ(opencodeSessionCount(home / "all-children.db"), 0);
    makeOpencodeDB(home / "state.db", {"CREATE TABLE messages (id TEXT, thread_id TEXT)",
                                       "INSERT INTO messages VALUES ('1', 't1'), ('2', 't1'), ('3', 't2')"});
    // Three messages name t1 twice and t2 once, so there are 2 threads.
    EXPECT_EQ(codewhaleThreadCount(home / "state.db"), 2);
}

TEST(EnvironmentScan, EstimateBytesCountTheNewestTranscriptsOfEachSource) {
    test::TempDir home("bytehome");
    // A folder source: 600 transcripts of 10 bytes, the 100 oldest of them 1000 bytes; only the newest 500 count,
    // hidden folders included.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    // The file times are set by hand, one minute apart, because files written in a quick loop
    // could share a time and leave no clear newest. File 0 is the oldest, file 599 the newest.
    for (int i = 0; i < 600; ++i) {
        const fs::path f = home.write(".gemini/antigravity/brain/.h/" + std::to_string(i) + ".jsonl", std::string(i < 100 ? 1000 : 10, 'x'));
        fs::last_write_time(f, base + std::chrono::minutes(i));
    }
    // The newest 500 are files 100 to 599, at 10 bytes each 5000. Every older file let in by
    // mistake would add 1000.
    EXPECT_EQ(importEstimateBytes("antigravity-history", (home / ".gemini/antigravity/brain").string(), home.path()), 5000);

    // The rooted sources: every transcript within the depth, none in subagents, capitals count, hidden do not.
    home.write(".codex/sessions/1/2/3/d4.jsonl", std::string(7, 'x'));
    // One folder deeper than the file above and so past the limit of 4; the size of 100 makes a
    // wrong inclusion plain in the sum.
    home.write(".codex/sessions/1/2/3/4/d5.jsonl", std::string(100, 'x'));
    home.write(".codex/archived_sessions/top.JSONL", std::string(3, 'x'));
    home.write(".codex/archived_sessions/deeper/x.jsonl", std::string(100, 'x'));
    // 7 bytes from sessions and 3 from archived_sessions. The path argument plays no part for this
    // source: its folders are found from the home.
    EXPECT_EQ(importEstimateBytes("codex-history", "/ignored", home.path()), 10);
    home.write(".claude/projects/p/a.jsonl", std::string(5, 'x'));
    home.write(".claude/projects/p/subagents/b.jsonl", std::string(100, 'x'));
    home.write(".claude/projects/p/subagents.jsonl", std::string(2, 'x'));
    home.write(".claude/projects/p/.hidden.jsonl", std::string(100, 'x'));
    // 5 for a.jsonl and 2 for subagents.jsonl; the hidden file and the one inside subagents stay
    // out.
    EXPECT_EQ(importEstimateBytes("claude-code-history", "", home.path()), 7);

    // Databases with and without their write-ahead log.
    const fs::path db = home.write("state.db", std::string(10, 'x'));
    // The file holds ten letters and no database, so the figure can only be its size on disk.
    EXPECT_EQ(importEstimateBytes("codewhale-history", db.string(), home.path()), 10);
    home.write("state.db-wal", std::string(5, 'x'));
    // The log beside the database is added to it, 10 + 5, since SQLite may keep recent rows there
    // that are not yet in the main file.
    EXPECT_EQ(importEstimateBytes("codewhale-history", db.string(), home.path()), 15);
    EXPECT_EQ(importEstimateBytes("opencode-history", (home / "none.db").string(), home.path()), 0);
}

TEST(EnvironmentScan, AHomeWithFiveThousandTranscriptsIsCountedWhole) {
    test::TempDir home("bighome");
    test::ScopedEnv homeEnv("JEV_DOMO_HOME_DIR", home.path().string());
    // The running number makes each file name unique, so the remainders only spread the files: 50
    // project folders, and 28 day folders for Codex.
    for (int i = 0; i < 2500; ++i) {
        home.write(".claude/projects/p" + std::to_string(i % 50) + "/" + std::to_string(i) + ".jsonl", "{}\n");
        home.write(".codex/sessions/2026/01/" + std::to_string(i % 28) + "/" + std::to_string(i) + ".jsonl", "{}\n");
    }
    // The steady clock measures the time taken, as the system clock may be set back or forward
    // during the count.
    const auto started = std::chrono::steady_clock::now();
    const ImportSourceCounts counts = countImportSources(home.path(), true, std::chrono::system_clock::now());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // The limit of 500 newest files belongs to the byte estimate; the counts have to include every
    // transcript.
    EXPECT_EQ(counts.claude + counts.codex, 5000);
    ::testing::Test::RecordProperty("scan_ms", std::to_string(ms));
    // The time is recorded and printed but not compared with a limit, so a slow machine does not
    // fail the test.
    std::printf("[ figure ] counting a home of 5,000 transcripts took %.1f ms\n", ms);
}

}  // namespace
}  // namespace jev
