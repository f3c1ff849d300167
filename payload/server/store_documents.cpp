/*
 * Stores a document with its text and size in bytes, and returns the new row's id.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

std::int64_t Store::insertDocument(const NewDocument& d) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "INSERT INTO document(title, content, source_uri, filename, bytes, origin, created_at) "
                  "VALUES(?, ?, ?, ?, ?, ?, ?)");
        // The content is bound without a copy, so d must stay alive and unchanged until run() has
        // finished.
        s.bind(1, d.title).bindBlobUncopied(2, d.content).bind(3, d.sourceUri).bind(4, d.filename);
        s.bind(5, static_cast<std::int64_t>(d.content.size())).bind(6, d.origin).bind(7, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

}  // namespace jev::runtime
