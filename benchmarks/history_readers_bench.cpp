// collectImportCandidates over a made-up home: 2,000 transcripts in the three folder layouts (Codex by date,
// Claude Code and Cursor by project), 500 conversations in each database (CodeWhale, OpenCode, Kilo), 500 VS Code
// session logs and 500 Antigravity transcripts. Runs: cold (page cache dropped, no cache transcripts yet), cold
// again (page cache dropped, cache transcripts unchanged), warm (everything in memory, nothing changed).
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "history/import_candidates.h"

namespace fs = std::filesystem;

namespace {

// Missing parent folders are created first, because an ofstream can't create them. The stream is a
// temporary, so the file is flushed and closed before the function returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Both numbers go in as hex: kind in the first group, i in the last. uuid(255, 2) gives
// 00000002-0000-4000-8000-0000000000ff, so equal indexes under different kinds never share an id.
// The 36 characters and the terminator fit in the buffer.
std::string uuid(int i, int kind) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, i);
    return text;
}

// Twenty JSON lines, each ended by a newline. The text depends on i alone, so files of different
// sources made with the same i hold the same content.
std::string transcript(int i) {
    std::string text;
    for (int line = 0; line < 20; ++line)
        text += R"({"type":"message","role":"user","content":"message )" + std::to_string(line) + " of chat " +
                std::to_string(i) + R"( with some words to give it a realistic length of a line"})" + "\n";
    return text;
}

// Runs all statements in the string and ends the process at the first error, so the database
// makers below need no checks of their own.
void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        std::exit(1);
    }
}

void makeCodewhale(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The closing BEGIN keeps one transaction open for all the inserts. Without it each of the
    // 10,500 rows would be its own commit, and building the home would take far longer.
    exec(db, "CREATE TABLE threads(id TEXT PRIMARY KEY, model_provider TEXT, title TEXT, preview TEXT);"
             "CREATE TABLE messages(thread_id TEXT, role TEXT, content TEXT, created_at);"
             "CREATE INDEX messages_thread ON messages(thread_id); BEGIN;");
    for (int t = 0; t < 500; ++t) {
        exec(db, "INSERT INTO threads VALUES ('" + uuid(t, 1) + "', 'deepseek', 'Thread " + std::to_string(t) +
                     "', NULL);");
        // Threads start 100 seconds apart and hold 20 messages a second apart, so their times
        // never overlap: message 5 of thread 3 gets 1,770,000,305.
        for (int m = 0; m < 20; ++m)
            exec(db, "INSERT INTO messages VALUES ('" + uuid(t, 1) + "', '" + (m % 2 ? "assistant" : "user") +
                         "', 'message " + std::to_string(m) + " with some words in it', " +
                         std::to_string(1'770'000'000 + t * 100 + m) + ");");
    }
    // Must come before the close, which would roll back an open transaction and leave the tables
    // empty.
    exec(db, "COMMIT;");
    sqlite3_close(db);
}

// Fills 500 sessions with 20 messages of two parts each: 10,000 message rows and 20,000 part rows.
// It is called for two databases, which therefore hold the same ids.
void makeOpencode(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, time_created INTEGER);"
             "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
             "CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
             "CREATE INDEX message_session ON message(session_id); CREATE INDEX part_session ON part(session_id);"
             "BEGIN;");
    for (int s = 0; s < 500; ++s) {
        const std::string session = "ses_" + std::to_string(s);
        exec(db, "INSERT INTO session VALUES ('" + session + "', NULL, " + std::to_string(s) + ");");
        for (int m = 0; m < 20; ++m) {
            const std::string message = session + "_msg_" + std::to_string(m);
            // Milliseconds here, unlike the seconds in makeCodewhale; the LL suffix keeps the sum
            // in 64 bits. Message 3 of session 2 gets 1,770,000,002,003.
            const std::string time = std::to_string(1'770'000'000'000LL + s * 1000 + m);
            exec(db, "INSERT INTO message VALUES ('" + message + "', '" + session + "', " + time +
                         ", '{\"role\":\"user\",\"time\":{\"created\":" + time + "}}');");
            // Both parts carry their message's time, so only the _p0 and _p1 endings of their ids
            // tell them apart.
            for (int p = 0; p < 2; ++p)
                exec(db, "INSERT INTO part VALUES ('" + message + "_p" + std::to_string(p) + "', '" + message + "', '" +
                             session + "', " + time + ", '{\"type\":\"text\",\"text\":\"part text of the message\"}');");
        }
    }
    exec(db, "COMMIT;");
    sqlite3_close(db);
}

void makeHome(const fs::path& home) {
    // 2,000 transcripts: 700 Codex, 700 Claude Code, 600 Cursor.
    for (int i = 0; i < 700; ++i) {
        char day[32];
        // Days stop at 28 so that every month has them: i = 30 gives 2026/07/03. The two cycles
        // meet again after 84 files, which spreads the 700 over 84 folders.
        std::snprintf(day, sizeof day, "2026/%02d/%02d", 1 + i % 12, 1 + i % 28);
        write(home / ".codex/sessions" / day / ("rollout-2026-01-01T00-00-00-" + uuid(i, 2) + ".jsonl"), transcript(i));
        write(home / ".claude/projects" / ("-home-op-project-" + std::to_string(i % 40)) / (uuid(i, 3) + ".jsonl"),
              transcript(i));
        // Every seventh session also gets a subagent transcript in a folder named after it, 100
        // files on top of the 2,000.
        if (i % 7 == 0)
            write(home / ".claude/projects" / ("-home-op-project-" + std::to_string(i % 40)) / uuid(i, 3) /
                      "subagents" / "agent-a.jsonl",
                  transcript(i));
    }
    for (int i = 0; i < 600; ++i)
        write(home / ".cursor/projects" / ("home-op-project-" + std::to_string(i % 30)) / "agent-transcripts" /
                  (uuid(i, 4) + ".jsonl"),
              transcript(i));
    makeCodewhale(home / ".codewhale/state.db");
    makeOpencode(home / ".local/share/opencode/opencode.db");
    makeOpencode(home / ".local/share/kilo/kilo.db");
    for (int i = 0; i < 500; ++i) {
        // One log is a single line of JSON with ten requests; the text added after the loop closes
        // the array and both objects.
        std::string log = R"({"kind":0,"v":{"creationDate":1770000000000,"requests":[)";
        for (int r = 0; r < 10; ++r)
            log += std::string(r ? "," : "") + R"({"message":{"text":"question )" + std::to_string(r) +
                   R"("},"response":[{"value":"an answer with a few words in it"}]})";
        log += "]}}\n";
        write(home / ".config/Code/User/workspaceStorage" / ("ws" + std::to_string(i % 25)) / "chatSessions" /
                  (uuid(i, 5) + ".jsonl"),
              log);
        write(home / ".gemini/antigravity/brain" / uuid(i, 6) / ".system_generated/logs/transcript.jsonl",
              transcript(i));
    }
    write(home / "Downloads/chatgpt/conversations.json", "[]");
}

// CPU time of this process so far (user and system), in milliseconds: on a busy machine the wall time says more
// about the neighbours than about the readers.
double cpuMilliseconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds times 1e3 plus microseconds over 1e3: 1 s and 250,000 µs make 1,250 ms. All threads
    // of the process count.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool dropCaches() {
    ::sync();
    // The sync comes first because the kernel drops only clean pages, and the files were just
    // written. Writing 3 frees cached directory entries and inodes as well as file pages; it needs
    // root.
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    // Pushes the buffered text to the kernel now, so that good() reports a refused write as well
    // as a failed open.
    drop.flush();
    return drop.good();
}

}  // namespace

int main() {
    // The process id keeps runs at the same time in separate folders.
    const fs::path root = fs::temp_directory_path() / ("jev-history-bench-" + std::to_string(::getpid()));
    const fs::path home = root / "home";
    const fs::path support = root / "support";
    ::setenv("JEV_DOMO_HOME_DIR", home.c_str(), 1);
    ::setenv("JEV_DOMO_SUPPORT_DIR", support.c_str(), 1);
    makeHome(home);

    const std::set<std::string> all = {"codex-history",  "claude-code-history", "cursor-history",
                                       "antigravity-history", "codewhale-history", "opencode-history",
                                       "vscode-history", "kilo-history", "chatgpt-export"};
    const std::set<std::string> walksOnly = {"codex-history", "claude-code-history", "cursor-history"};
    const auto run = [&](const char* label, const std::set<std::string>& ids, bool cold) {
        // The drop happens before either clock is read, so its cost stays out of the figures. When
        // it fails, the row is still measured but marked as not cold.
        const bool dropped = cold && dropCaches();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMilliseconds();
        const auto list = jev::collectImportCandidates(ids);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-58s %6zu candidates %9.1f ms wall %8.1f ms cpu%s\n", label, list.size(), ms,
                    cpuMilliseconds() - cpuStart,
                    cold && !dropped ? "  (page cache NOT dropped: not root)" : "");
    };
    run("walks only (2,000 transcripts), cold", walksOnly, true);
    run("walks only (2,000 transcripts), warm", walksOnly, false);
    // The order of these calls matters: this is the first pass over every source, and the next one
    // relies on what it left behind.
    run("every source, cold page cache, no cache transcripts yet", all, true);
    run("every source, cold page cache, cache transcripts unchanged", all, true);
    run("every source, warm", all, false);
    run("every source, warm (again)", all, false);
    for (const std::string& id : all) run(("  warm, " + id).c_str(), {id}, false);
    std::error_code ec;
    // With the error code, a failed removal doesn't throw after the results are printed.
    fs::remove_all(root, ec);
    return 0;
}
