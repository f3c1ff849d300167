#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "search_functions.h"
#include "store_search_build.h"
#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

std::filesystem::path Store::databasePath(const std::filesystem::path& dataDir) { return dataDir / "jev.sqlite3"; }

// Copies the write-ahead log into the database on a thread of its own. SQLite's automatic checkpoint runs on the
// connection that commits, so an import whose commit crossed the log's limit waited for megabytes of other
// sessions' pages to be copied first; here the commit only marks a checkpoint due. The checkpoint is passive: it
// never waits for, or holds up, the writer.
class Checkpointer {
public:
    static constexpr int kDuePages = 1000;  // SQLite's own automatic limit

    static std::unique_ptr<Checkpointer> start(const std::filesystem::path& path, sqlite3* writer, std::string* error) {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE, error);
        if (!db) return nullptr;
        std::unique_ptr<Checkpointer> c(new Checkpointer(db));
        // A connection knows the database is in WAL mode only once it has read it; until then a checkpoint does
        // nothing.
        try {
            execSql(db, "PRAGMA journal_mode=WAL");
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            return nullptr;
        }
        // Replaces the automatic checkpoint of the writer.
        sqlite3_wal_hook(writer, &Checkpointer::committed, c.get());
        c->thread_ = std::thread([raw = c.get()] { raw->loop(); });
        return c;
    }

    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sqlite3_close_v2(db_);
    }

private:
    explicit Checkpointer(sqlite3* db) : db_(db) {}

    static int committed(void* self, sqlite3*, const char*, int pages) {
        if (pages >= kDuePages) {
            auto* c = static_cast<Checkpointer*>(self);
            {
                std::lock_guard lock(c->mutex_);
                c->due_ = true;
            }
            c->wake_.notify_one();
        }
        return SQLITE_OK;
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return due_ || stopping_; });
            if (stopping_) return;
            due_ = false;
            lock.unlock();
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    sqlite3* db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

std::unique_ptr<StoreConnection> Store::openReader(std::string* error) {
    auto conn = std::make_unique<StoreConnection>();
    conn->db = openConnection(path_, SQLITE_OPEN_READONLY, error);
    if (!conn->db) return nullptr;
    try {
        registerSearchFunctions(conn->db);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
    return conn;
}

std::unique_ptr<Store> Store::open(const std::filesystem::path& dataDir, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Store> {
        if (error) *error = why;
        return nullptr;
    };
    std::error_code ec;
    if (!dataDir.parent_path().empty()) std::filesystem::create_directories(dataDir.parent_path(), ec);
    if (::mkdir(dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot create the data folder: " + std::string(std::strerror(errno)));
    }
    struct stat st{};
    if (::lstat(dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("the data folder is not a folder");
    if ((st.st_mode & 0777) != 0700 && ::chmod(dataDir.c_str(), 0700) != 0) {
        return fail("cannot make the data folder private: " + std::string(std::strerror(errno)));
    }
    // The database file is created private before SQLite opens it (its journal files follow the umask).
    auto dbPath = databasePath(dataDir);
    int fd = ::open(dbPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail("cannot open the database: " + std::string(std::strerror(errno)));
    // Anything but a regular file (a fifo would hold SQLite's first read for ever) is refused.
    struct stat dbStat{};
    if (::fstat(fd, &dbStat) != 0 || !S_ISREG(dbStat.st_mode)) {
        ::close(fd);
        return fail("the database is not a regular file");
    }
    ::fchmod(fd, 0600);
    ::close(fd);

    std::unique_ptr<Store> store(new Store());
    store->path_ = dbPath;
    store->termCounts_ = std::make_unique<TermCounts>();
    store->writer_ = std::make_unique<StoreConnection>();
    std::string why;
    store->writer_->db = openConnection(dbPath, SQLITE_OPEN_READWRITE, &why);
    if (!store->writer_->db) return fail(why);
    try {
        execSql(store->writer_->db, "PRAGMA journal_mode=WAL");
        execSql(store->writer_->db, "PRAGMA foreign_keys=ON");
        execSql(store->writer_->db, "PRAGMA synchronous=NORMAL");
        store->migrate();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    store->checkpointer_ = Checkpointer::start(dbPath, store->writer_->db, &why);
    if (!store->checkpointer_) return fail(why);
    // A first reader now, so that a database that cannot be read fails here and not on the first request.
    auto reader = store->openReader(&why);
    if (!reader) return fail(why);
    store->idleReaders_.push_back(std::move(reader));
    try {
        if (SearchIndexBuild::owed(*store)) store->indexBuild_ = std::make_unique<SearchIndexBuild>(*store);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return store;
}

Store::~Store() = default;

bool Store::ping() {
    try {
        return read([&](StoreConnection& c) {
            Stmt s(c, "SELECT count(*) FROM account");
            return s.step();
        });
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace jev::runtime
