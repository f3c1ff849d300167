#pragma once
// The runtime's SQLite store in its data folder. One connection, serialised by a mutex: every call is short.
// The schema holds everything the runtime keeps (see schemaSql in store.cpp); features add queries, not tables.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace jev::runtime {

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

class Store {
public:
    // Creates the data folder (0700) and the database (0600) when missing, and brings the schema up to date.
    // None, with `error` set, when the folder or database cannot be used (or was written by a newer runtime).
    static std::unique_ptr<Store> open(const std::filesystem::path& dataDir, std::string* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    static constexpr int kSchemaVersion = 1;
    static std::filesystem::path databasePath(const std::filesystem::path& dataDir);

    bool ping();

    // Account.
    bool hasAccount();
    std::int64_t createAccount(const std::string& email, const std::string& passwordHash);
    std::optional<Account> accountByEmail(const std::string& email);
    std::optional<std::int64_t> firstAccountId();

    // Sessions, keyed by the SHA-256 of the cookie value.
    void insertSession(const std::string& tokenHash, std::int64_t accountId, const std::string& kind);
    // The session's account; refreshes its last-seen time.
    std::optional<std::int64_t> sessionAccount(const std::string& tokenHash);

    // Keys.
    std::int64_t insertKey(const ApiKeyRow& row);
    std::optional<ApiKeyRow> keyByKeyId(const std::string& keyId);
    void touchKey(std::int64_t id);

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

    ExtractionRow extraction();
    // Writes the reading's progress fields (phase, running, catch_up, done, total, error).
    void putExtractionProgress(const ExtractionRow& row);
    // Chat sessions and documents waiting to be read, and those read.
    struct MaterialCounts {
        std::int64_t pending = 0;
        std::int64_t read = 0;
    };
    MaterialCounts materialCounts();
    struct MemoryBrief {
        std::string title;
        std::string content;
    };
    std::vector<MemoryBrief> recentMemories(int limit);
    std::optional<MemoryBrief> topMemory();
    DreamRow dream();
    void putDream(const DreamRow& row);

private:
    Store() = default;
    template <class F>
    auto locked(F&& f) {
        std::lock_guard lock(mutex_);
        return f();
    }
    void exec(const char* sql);
    void migrate();

    std::mutex mutex_;
    sqlite3* db_ = nullptr;

    friend class Tx;
};

}  // namespace jev::runtime
