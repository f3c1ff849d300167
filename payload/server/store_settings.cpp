/*
 * Keeps the store's small keyed tables: configuration pairs, connectors, sealed provider keys and
 * the telepathy preference of each surface. Reads borrow a pooled connection, while writes take
 * turns on the single writer and insert or update by key, so a key has one row. Provider keys are
 * stored by provider and not by connector, so connectors of the same provider share one key.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

std::map<std::string, std::string> Store::config() {
    return read([&](StoreConnection& c) {
        std::map<std::string, std::string> out;
        Stmt s(c, "SELECT key, value FROM config");
        while (s.step()) out[s.text(0)] = s.text(1);
        return out;
    });
}

// Merges: keys not in `entries` keep their values. The entries are stored together or not at all,
// since an exception before the commit rolls the transaction back.
void Store::setConfig(const std::map<std::string, std::string>& entries) {
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        for (const auto& [key, value] : entries) {
            // Made anew for each entry so that the cached statement is reset before the next bind;
            // SQLite refuses to bind a statement that is still in mid-run.
            Stmt s(c, "INSERT INTO config(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
            s.bind(1, key).bind(2, value).run();
        }
        tx.commit();
    });
}

std::optional<ConnectorRow> Store::connector(const std::string& name) {
    return read([&](StoreConnection& c) -> std::optional<ConnectorRow> {
        Stmt s(c, "SELECT provider, model, base_url, state, updated_at FROM connector WHERE name = ?");
        s.bind(1, name);
        if (!s.step()) return std::nullopt;
        // base_url may be null and stays absent in the row; the other columns would read null as
        // an empty string.
        return ConnectorRow{s.text(0), s.text(1), s.optText(2), s.text(3), s.text(4)};
    });
}

void Store::putConnector(const std::string& name, const ConnectorRow& row,
                         const std::optional<std::string>& sealedProviderKey) {
    // One transaction for both tables, so a connector is not saved without the key that came with
    // it.
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        {
            Stmt s(c,
                   "INSERT INTO connector(name, provider, model, base_url, state, updated_at) VALUES(?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(name) DO UPDATE SET provider = excluded.provider, model = excluded.model, "
                   "base_url = excluded.base_url, state = excluded.state, updated_at = excluded.updated_at");
            s.bind(1, name).bind(2, row.provider).bind(3, row.model).bind(4, row.baseUrl).bind(5, row.state).bind(6, row.updatedAt);
            s.run();
        }
        // No key given leaves the stored one in place; a key that is present but empty would
        // replace it.
        if (sealedProviderKey) {
            Stmt k(c,
                   "INSERT INTO provider_key(provider, sealed, updated_at) VALUES(?, ?, ?) ON CONFLICT(provider) "
                   "DO UPDATE SET sealed = excluded.sealed, updated_at = excluded.updated_at");
            k.bind(1, row.provider).bindBlob(2, *sealedProviderKey).bind(3, row.updatedAt).run();
        }
        tx.commit();
    });
}

// Gives the bytes as they were stored, still sealed; no value means the provider has no row.
std::optional<std::string> Store::sealedProviderKey(const std::string& provider) {
    return read([&](StoreConnection& c) -> std::optional<std::string> {
        Stmt s(c, "SELECT sealed FROM provider_key WHERE provider = ?");
        s.bind(1, provider);
        if (!s.step()) return std::nullopt;
        return s.blob(0);
    });
}

// A surface without a row is missing from the map, so the caller decides what that means.
std::map<std::string, bool> Store::telepathyPreferences() {
    return read([&](StoreConnection& c) {
        std::map<std::string, bool> out;
        Stmt s(c, "SELECT surface, enabled FROM telepathy_preference");
        while (s.step()) out[s.text(0)] = s.integer(1) != 0;
        return out;
    });
}

// Telepathy preference writes (presence_routes.cpp)
void Store::setTelepathyPreference(const std::string& surface, bool enabled) {
    // A single statement is atomic in SQLite by itself, so no Tx is opened.
    write([&](StoreConnection& c) {
        Stmt s(c,
               "INSERT INTO telepathy_preference(surface, enabled, updated_at) VALUES(?, ?, ?) ON CONFLICT(surface) "
               "DO UPDATE SET enabled = excluded.enabled, updated_at = excluded.updated_at");
        s.bind(1, surface).bind(2, std::int64_t{enabled ? 1 : 0}).bind(3, isoNow()).run();
    });
}

}  // namespace jev::runtime
