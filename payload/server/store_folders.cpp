/*
 * Keeps folder connections, which begin as pending and become active once their settings are
 * given. Insertion returns the id by which the other two methods find the row.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

// ---- Folder connections ----
std::int64_t Store::insertFolderConnection(const std::string& path, const std::string& label,
                                           const std::optional<std::string>& vault) {
    // Nothing here looks for an existing connection to the same path; the row starts without the
    // settings that activateFolderConnection fills in.
    return write([&](StoreConnection& c) {
        Stmt s(c, "INSERT INTO folder_connection(path, label, vault, status, created_at) VALUES(?, ?, ?, 'pending', ?)");
        s.bind(1, path).bind(2, label).bind(3, vault).bind(4, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

std::optional<Store::FolderConnectionRow> Store::folderConnection(std::int64_t id) {
    return read([&](StoreConnection& c) -> std::optional<FolderConnectionRow> {
        Stmt q(c, "SELECT id, path, label, vault, status FROM folder_connection WHERE id = ?");
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        // The vault starts out absent and is set only from a non-NULL column, so that no vault
        // stays distinct from one with an empty name.
        FolderConnectionRow row{q.integer(0), q.text(1), q.text(2), std::nullopt, q.text(4)};
        if (!q.isNull(3)) row.vault = q.text(3);
        return row;
    });
}

// Sets the status and all three settings in one statement. The present status is not checked, so
// calling it on an active connection replaces its settings. Returns false when no row has the id.
bool Store::activateFolderConnection(std::int64_t id, const std::optional<std::string>& area,
                                     const std::string& sensitivity, bool skipLowSignal) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE folder_connection SET status = 'active', area = ?, sensitivity = ?, skip_low_signal = ? "
                  "WHERE id = ?");
        s.bind(1, area).bind(2, sensitivity).bind(3, std::int64_t{skipLowSignal ? 1 : 0}).bind(4, id).run();
        return sqlite3_changes(c.db) > 0;
    });
}

}  // namespace jev::runtime
