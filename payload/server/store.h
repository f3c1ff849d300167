#pragma once
// The runtime's SQLite store in its data folder, in WAL mode: writes go through one connection, one at a time;
// reads take a read-only connection of their own from a pool, so readers never wait for each other or for a
// writer. Every connection keeps its prepared statements. The schema holds everything the runtime keeps
// (store_schema.cpp). The queries live by domain, one file each: store_accounts.cpp (accounts and sessions),
// store_keys.cpp, store_settings.cpp (settings, model connector, telepathy), store_presence.cpp, store_reading.cpp
// (the reading and the dream), store_imports.cpp (chat sessions and transcripts), store_memories.cpp,
// store_search.cpp, store_calendar.cpp, store_capture_pause.cpp and store_folders.cpp, over the connection pieces of
// store_sql.h; store.cpp opens the store.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace jev::runtime {

struct StoreConnection;

struct Account {
    std::int64_t id = 0;
    std::string email;
    std::string passwordHash;
};

struct ApiKeyRow {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    std::string keyId;       // public part of the key, for the lookup
    std::string salt;        // hex
    std::string secretHash;  // SHA-256 hex of salt + secret
    std::string surface;
    std::string kind;  // "owner" (the application's own key) or "api" (a tool's key)
    std::string mode;  // "full"
    std::string scope;
    std::string label;
    std::string createdAt;
    std::optional<std::string> revokedAt;
};

struct ConnectorRow {
    std::string provider;
    std::string model;
    std::optional<std::string> baseUrl;
    std::string state;
    std::string updatedAt;
};

struct ExtractionRow {
    std::string phase = "idle";
    bool running = false;
    bool catchUp = false;
    std::int64_t done = 0, total = 0, written = 0, failed = 0;
    std::optional<std::string> error, errorRecovery, errorAction, errorCause, activity;
    std::optional<std::int64_t> readyAt;
    std::optional<std::int64_t> firstLightDeadline;
};

struct DreamRow {
    bool dreaming = false;
    std::string phase;
    std::optional<std::string> lastCompletedAt;
    std::int64_t consecutiveFailures = 0;
    std::optional<std::string> lastFailureJson;
    std::optional<std::string> deadProducersJson;
};

// The conversation a memory was drawn from.
struct MemoryConversation {
    std::string surface;
    std::string externalId;
    std::string title;  // "" when it has none a person would call a title
    std::optional<std::string> startedAt, lastMessageAt;
};

// A memory as the tools and the web UI show it.
struct MemoryView {
    std::int64_t id = 0;
    std::string title;
    std::string text;
    std::string source;  // the tool it came from (a surface id); "" when the runtime knows none
    std::string date;    // when what it tells happened: its conversation's last message, else when it was kept
    std::optional<MemoryConversation> conversation;
};

// One search result: a memory, or a conversation that has not been read into a memory yet.
struct MemoryHit {
    std::optional<std::int64_t> memoryId;
    std::string title;
    std::string snippet;  // the text around the best match
    std::string source;
    std::string date;
    std::optional<MemoryConversation> conversation;
};

class Checkpointer;
class SearchIndexBuild;
class TermCounts;

class Store {
public:
    // Creates the data folder (0700) and the database (0600) when missing, and brings the schema up to date.
    // None, with `error` set, when the folder or database cannot be used (or was written by a newer runtime).
    static std::unique_ptr<Store> open(const std::filesystem::path& dataDir, std::string* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    static constexpr int kSchemaVersion = 3;
    static std::filesystem::path databasePath(const std::filesystem::path& dataDir);

    bool ping();
    // The data folder the database lives in.
    std::filesystem::path folder() const { return path_.parent_path(); }

    // Account.
    bool hasAccount();
    std::int64_t createAccount(const std::string& email, const std::string& passwordHash);
    std::optional<Account> accountByEmail(const std::string& email);
    // Gives the account a new login e-mail; false when another account already has it.
    bool setAccountEmail(std::int64_t accountId, const std::string& email);
    std::optional<std::int64_t> firstAccountId();

    // Sessions, keyed by the SHA-256 of the cookie value. A session ends when it has not been used for
    // `idleSeconds` or was made more than `lifetimeSeconds` ago; an ended session is deleted.
    struct SessionLimits {
        std::int64_t idleSeconds = 0;
        std::int64_t lifetimeSeconds = 0;
    };
    // Inserts the session and deletes every session that has ended.
    void insertSession(const std::string& tokenHash, std::int64_t accountId, const std::string& kind,
                       const SessionLimits& limits);
    // The account of a session that has not ended; refreshes its last-seen time, and deletes a session that has
    // ended. `readOnly` only reads (nothing is written, so the answer never waits for a writer).
    std::optional<std::int64_t> sessionAccount(const std::string& tokenHash, const SessionLimits& limits,
                                               bool readOnly = false);
    // Ends every session (those of an earlier run of the server, which no cookie can match any more).
    void deleteAllSessions();

    // Keys.
    std::int64_t insertKey(const ApiKeyRow& row);
    std::optional<ApiKeyRow> keyByKeyId(const std::string& keyId);
    void touchKey(std::int64_t id);
    // ---- Surface keys: revoking a tool's keys, and every key row for the readers of the key storage ----
    // Sets revoked_at to `at` on every live key of the surface; answers how many were revoked.
    int revokeSurfaceKeys(const std::string& surface, const std::string& at);
    // Every key row (the tools' and the application's own), oldest first.
    std::vector<ApiKeyRow> allKeys();

    // Settings: key to JSON text.
    std::map<std::string, std::string> config();
    // Writes all entries in one transaction.
    void setConfig(const std::map<std::string, std::string>& entries);

    // Model connector; the provider's key is stored sealed, one per provider.
    std::optional<ConnectorRow> connector(const std::string& name);
    // Writes the connector and, when given, the provider's sealed key, in one transaction.
    void putConnector(const std::string& name, const ConnectorRow& row,
                      const std::optional<std::string>& sealedProviderKey);
    std::optional<std::string> sealedProviderKey(const std::string& provider);

    std::map<std::string, bool> telepathyPreferences();
    // Telepathy preference writes (presence_routes.cpp)
    void setTelepathyPreference(const std::string& surface, bool enabled);
    // ---- Knowledge areas and the live presence of tools' sessions ----
    // Creates the area unless one of that label (letter case ignored) is kept; answers its id and whether it is new.
    std::pair<std::int64_t, bool> createKnowledgeArea(const std::string& label);
    // The session of a tool (surface, callsign) was seen at `at` (ISO 8601, UTC).
    void touchPresence(const std::string& surface, const std::string& callsign, const std::string& at);
    struct PresenceRow {
        std::string surface;
        std::string callsign;
        std::string lastSeenAt;
    };
    // The sessions seen at `since` or later, the latest first.
    std::vector<PresenceRow> presenceSince(const std::string& since);
    // Forgets every session seen (test switch).
    void clearPresence();
    // ---- The first conversation's sessions (store_birth.cpp) ----
    struct BirthSessionRow {
        std::int64_t id = 0;
        std::string answers;  // JSON text: [{question_id, answer_text}]
        bool done = false;    // completed: the questions are over
        bool skipped = false;
        std::optional<std::string> wakingLine;
    };
    std::int64_t startBirthSession();
    // The session of that id, or the newest when none is given.
    std::optional<BirthSessionRow> birthSession(std::optional<std::int64_t> id);
    // Adds an answer to a session that is not completed; false when there is no such session.
    bool addBirthAnswer(std::int64_t id, const std::string& questionId, const std::string& answer);
    void completeBirthSession(std::int64_t id, bool skipped, const std::string& wakingLine);

    ExtractionRow extraction();
    // Writes the reading's progress fields (phase, running, catch_up, done, total, error).
    void putExtractionProgress(const ExtractionRow& row);
    // Chat sessions and documents waiting to be read, and those read.
    struct MaterialCounts {
        std::int64_t pending = 0;
        std::int64_t read = 0;
    };
    MaterialCounts materialCounts();
    // The reading of imported material: every pending chat session and document counts as read (tests).
    void markMaterialRead();
    // ---- The first reading: imported chat sessions read one by one into memories ----
    struct PendingChat {
        std::string surface;
        std::string externalId;
        std::string title;  // "" when the import named none
        std::string head;   // the transcript's first 64 KiB
    };
    // Chat sessions waiting to be read, oldest import first, at most `limit`.
    std::vector<PendingChat> pendingChats(int limit);
    // The session's one memory (title and snippet; made, or told anew when the session was read before), the
    // session marked read and the reading's done and written counts moved on, in one transaction.
    void writeChatMemory(const PendingChat& chat, const std::string& title, const std::string& snippet);
    // Starts a reading over `total` sessions (phase "extracting", running, done 0, no error).
    void beginReading(std::int64_t total);
    // Sets the reading's phase and whether it runs, keeping its counts.
    void setReadingPhase(const std::string& phase, bool running, std::int64_t total);
    struct MemoryBrief {
        std::string title;
        std::string content;
    };
    std::vector<MemoryBrief> recentMemories(int limit);
    // The newest `limit` memories whose id is above `since`, oldest first.
    struct Glimmer {
        std::int64_t id = 0;
        std::string title;
        std::string tier;
        std::string category;
        double importance = 0;
        std::string source;
        std::string createdAt;
    };
    std::vector<Glimmer> glimmersAfter(std::int64_t since, int limit);
    // The most important memories whose title or content holds one of the words (matched as plain text, letter
    // case ignored for ASCII), at most `limit`.
    std::vector<MemoryBrief> memoriesMatching(const std::vector<std::string>& words, int limit);

    // A tool's transcript sent by its hook: stored whole in place of what the session held, waiting to be read.
    struct CapturedSession {
        std::string surface;
        std::string externalId;
        std::optional<std::string> transcriptPath;  // kept as the tool's own words, never opened
        std::optional<std::string> cwd;
        std::string content;
    };
    // Answers true when the session was not held before.
    bool captureChatSession(const CapturedSession& session);
    std::optional<MemoryBrief> topMemory();
    // Keeps a memory as given (tests put memories in place with it); answers its id.
    std::int64_t addMemory(const std::string& title, const std::string& content);

    // Calendar events as the calendar reader sends them, one row per calendar, event and occurrence ("" for an
    // event that does not repeat); a row sent again replaces the one held.
    struct CalendarEventRow {
        std::string calendarUid;
        std::string uid;
        std::string occurrence;
        std::string data;  // the event object as JSON text
    };
    void upsertCalendarEvents(const std::vector<CalendarEventRow>& rows);
    std::int64_t calendarEventCount();
    // Timeline entries not read yet.
    std::int64_t unreadTimelineCount();
    // ---- Chat session import and the held cursor ----
    struct HeldCursor {
        std::int64_t bytes = 0;
        std::string sha256;
    };
    // The held prefix of a session; none when the session is unknown.
    std::optional<HeldCursor> chatSessionCursor(const std::string& surface, const std::string& externalId);
    struct ImportedSession {
        std::string surface;
        std::string externalId;
        std::optional<std::string> transcriptPath, title, scope, project, cwd, startedAt, lastMessageAt;
        std::string content;
        HeldCursor held;  // (0, "") when the import named none
    };
    // Inserts the session or replaces what it held; it waits to be read again.
    void importChatSession(const ImportedSession& session);
    // The same for several sessions, in one transaction.
    void importChatSessions(const std::vector<ImportedSession>& sessions);
    // Where the time of importChatSession goes, for the benchmarks: the importing thread's processor time in
    // milliseconds, summed over the imports made while a tally is set. Words: drawing the transcript's words for
    // the index; rows: the transaction's start, the session's row and its transcript; index: the search index's
    // rows; commit: the commit. Without a tally (the product) each step costs one test of a null pointer. Set it
    // only while no import runs.
    struct ImportStepTimes {
        double words = 0, rows = 0, index = 0, commit = 0;
        std::int64_t imports = 0;
    };
    void tallyImportSteps(ImportStepTimes* tally) { stepTally_ = tally; }
    enum class TailAppend { appended, unknownSession, otherBase, wrongDigest };
    // Appends `tail` when the session's held cursor is (baseBytes, baseSha256) and `fileSha256` is the digest of
    // the held bytes followed by the tail; the cursor then becomes (baseBytes + the tail's length, fileSha256).
    TailAppend appendChatSessionTail(const std::string& surface, const std::string& externalId, const std::string& tail,
                                     std::int64_t baseBytes, const std::string& baseSha256,
                                     const std::string& fileSha256, const std::optional<std::string>& lastMessageAt);
    // Test switch: the held cursor of a session set to any values.
    bool setChatSessionCursor(const std::string& surface, const std::string& externalId, const HeldCursor& cursor);

    // ---- Capture pause: the journal of applied pause and resume events ----
    struct PauseState {
        bool paused = false;
        std::optional<std::string> since;  // "at" of the pause in force
    };
    // Applies the events in order, each (at, paused) once; answers the resulting state.
    PauseState applyCaptureEvents(const std::vector<std::pair<std::string, bool>>& events);
    PauseState capturePause();
    DreamRow dream();
    void putDream(const DreamRow& row);

    // ---- Folder connections: a folder the runtime reads, "pending" until confirmed, then "active" ----
    struct FolderConnectionRow {
        std::int64_t id = 0;
        std::string path;
        std::string label;
        std::optional<std::string> vault;
        std::string status;
    };
    // ---- Documents handed over to keep (document_routes.cpp): waiting to be read ----
    struct NewDocument {
        std::string title;
        std::string content;
        std::string sourceUri;
        std::optional<std::string> filename;  // an uploaded file's name, kept as data only
        std::string origin;                   // "text" or "upload"
    };
    std::int64_t insertDocument(const NewDocument& document);
    std::int64_t insertFolderConnection(const std::string& path, const std::string& label,
                                        const std::optional<std::string>& vault);
    std::optional<FolderConnectionRow> folderConnection(std::int64_t id);
    // Makes the connection active with its reading settings; false when there is no such connection.
    bool activateFolderConnection(std::int64_t id, const std::optional<std::string>& area,
                                  const std::string& sensitivity, bool skipLowSignal);

    // ---- Memories and their search ----
    // The best matches of every term (all of them must match; when nothing does, any of them), memories and the
    // text of conversations together, best first, at most `limit`; none without terms.
    // ---- What the web UI's activity view shows ----
    // Recent work, newest first: conversations imported (per tool and hour), memories made (per hour), tools
    // connected and disconnected (their keys issued and revoked), folders handed over and web-chat exports.
    struct ActivityEvent {
        std::string kind;     // import, memories, connect, disconnect, folder, export
        std::string surface;  // the tool, or the export's provider; "" when none
        std::string at;
        std::int64_t count = 1;
        std::string label;    // a folder's label, an export's status
    };
    std::vector<ActivityEvent> recentActivity(int limit);
    // Per tool, the conversations held and how many of them are read.
    struct HeldConversations {
        std::string surface;
        std::int64_t held = 0;
        std::int64_t read = 0;
    };
    std::vector<HeldConversations> heldConversations();

    std::vector<MemoryHit> searchMemories(const std::vector<std::string>& terms, int limit);
    // The newest memories first, at most `limit`: kept at `since` or later, with ids below `beforeId`.
    std::vector<MemoryView> latestMemories(int limit, const std::optional<std::string>& since = std::nullopt,
                                           std::optional<std::int64_t> beforeId = std::nullopt);
    std::optional<MemoryView> memoryView(std::int64_t id);
    // A memory kept by a tool (`surface`, its source); answers its id.
    std::int64_t keepMemory(const std::string& title, const std::string& text, const std::string& surface);
    // Deletes the memory (and its links); false when there was none.
    bool forgetMemory(std::int64_t id);
    // Whether the index of what the store held before it had one is still being built.
    bool searchIndexBuilding() const;

private:
    friend class SearchIndexBuild;
    Store() = default;
    // Runs f(connection) on a read connection of the pool.
    template <class F>
    auto read(F&& f);
    // Runs f(connection) on the write connection, one writer at a time.
    template <class F>
    auto write(F&& f);
    std::unique_ptr<StoreConnection> openReader(std::string* error);
    void migrate();

    std::filesystem::path path_;
    std::mutex writeMutex_;
    std::unique_ptr<StoreConnection> writer_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<StoreConnection>> idleReaders_;
    // How many rows of each search index hold a term (the search's ranking needs them).
    std::unique_ptr<TermCounts> termCounts_;
    ImportStepTimes* stepTally_ = nullptr;
    // Declared after the writer: it stops before the writer's connection closes.
    std::unique_ptr<Checkpointer> checkpointer_;
    // Declared last: it stops first.
    std::unique_ptr<SearchIndexBuild> indexBuild_;
};

}  // namespace jev::runtime
