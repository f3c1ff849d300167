/*
 * Packs the runtime's database and its carried settings into one zip and, when a password is
 * given, seals that whole zip inside a second one; the same code reads such archives and puts a
 * database back. Writing takes a snapshot, gathers settings from several sources, and records
 * sizes and SHA-256 sums in a manifest. Sealing encrypts the inner zip once under a random data
 * key and stores that key wrapped once per opener. Reading undoes these layers in reverse and
 * reports what it found as JSON. Restoring builds on reading, and prepares and checks the new
 * database in a file beside the live one before renaming it into place.
 */
#include "backup_archive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "env_file.h"
#include "secrets.h"
#include "store.h"
#include "util.h"
#include "zip_members.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::runtime {

namespace {

constexpr const char* kFormat = "jev-backup";
constexpr const char* kSealedFormat = "jev-backup-sealed";
constexpr const char* kDatabaseMember = "jev.sqlite3";
constexpr const char* kCarriedMember = "carried.json";
constexpr const char* kManifestMember = "manifest.json";
// A sealed archive shows just this member and payload.bin on the outside. The database, carried
// settings and manifest then sit in the inner zip that payload.bin holds encrypted.
constexpr const char* kSealedMember = "sealed.json";
constexpr const char* kPayloadMember = "payload.bin";
// scrypt at 2^15 x 8: about 32 MiB and a tenth of a second per try.
constexpr std::uint64_t kScryptN = std::uint64_t{1} << 15;
// sealArchive writes the current scrypt numbers into the header for all openers, and readArchive
// derives with the numbers it finds there. A minted recovery opener stores no numbers of its own,
// so its public half matches only while these constants equal those in force when it was minted.
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
// A longer password read from the descriptor is dropped, and the command then goes on as if none
// had been given.
constexpr std::size_t kMaxPasswordBytes = 4096;
// The settings an archive carries from the .env, by their key names.
const std::vector<std::string> kCarriedEnvKeys = {"JEV_DISPLAY_NAME",   "JEV_OPERATOR_NAME",    "JEV_OPERATOR_ABOUT",
                                                  "JEV_ADMIN_EMAIL",    "LLM_PROVIDER",         "JEV_TAGLINE",
                                                  "JEV_OPERATOR_PERSONA", "JEV_OPERATOR_PERSONA_ALSO",
                                                  "JEV_TELEGRAM_ENABLED"};

// Zip fields are little-endian, so the low byte goes first: 0x0314 is written as 14 03.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark that opens a zip
// entry.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string toHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned so that bytes of 0x80 and above shift to 8..15 rather than to
    // a negative index. Byte 0xAF gives "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
// Decodes untrusted JSON: a value that is not a string, has an odd length or holds a non-hex
// character gives nullopt. An empty string decodes to zero bytes, so a caller that needs a fixed
// length has to check it. "4f" gives 4 * 16 + 15 = 79.
std::optional<std::string> fromHex(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    // Keys, salts and nonces all come from here, so a failing generator ends the process rather
    // than letting a zero-filled string be used as one.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
    return out;
}

// Derives 32 bytes, the key length of AES-256 and also the seed length of an X25519 private key.
// The 2^30 argument caps the memory scrypt may take, which is about 128 * n * r bytes: the written
// parameters need 32 MiB, while n = 2^20 with r = 32 would need 4 GiB and gives nullopt.
std::optional<std::string> scryptKey(std::string_view secret, std::string_view salt, std::uint64_t n, std::uint64_t r,
                                     std::uint64_t p) {
    std::string key(32, '\0');
    if (EVP_PBE_scrypt(secret.data(), secret.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                       n, r, p, std::uint64_t{1} << 30, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1)
        return std::nullopt;
    return key;
}

// ciphertext followed by the 16-byte tag.
std::string gcmSeal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM ciphertext is as long as the plaintext, so the buffer needs just the 16 tag bytes on
    // top.
    std::string out(plain.size() + 16, '\0');
    int len = 0, total = 0;
    auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set, since the nonce is read at the length in force. The extra data goes in with a
    // null output, which authenticates it without encrypting it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1)
        std::abort();
    // In pieces: EVP lengths are ints.
    std::size_t at = 0;
    while (at < plain.size()) {
        int piece = static_cast<int>(std::min<std::size_t>(plain.size() - at, 1 << 24));
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len, u(plain) + at,
                              piece) != 1)
            std::abort();
        total += len;
        at += piece;
    }
    // The tag exists only after the final step, so it is fetched afterwards and placed directly
    // behind the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1) std::abort();
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total) != 1) std::abort();
    out.resize(static_cast<std::size_t>(total) + 16);
    return out;
}

// Reverses gcmSeal. A wrong key, nonce or extra data and a changed byte all end in the same
// nullopt, because each makes the tag comparison fail.
std::optional<std::string> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                   std::string_view aad) {
    // Sixteen bytes is the tag alone, which is what sealing an empty text yields; anything shorter
    // cannot have come from gcmSeal.
    if (sealed.size() < 16 || key.size() != 32) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    const std::string_view body = sealed.substr(0, sealed.size() - 16);
    // The tag is copied because the control call below takes a non-const pointer, and the view
    // refers to the caller's bytes.
    std::string tag(sealed.substr(sealed.size() - 16));
    std::string out(body.size(), '\0');
    int len = 0;
    std::size_t total = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    std::size_t at = 0;
    // The plaintext written here is not yet authenticated. It must not leave this function before
    // the final step below has accepted the tag.
    while (at < body.size()) {
        int piece = static_cast<int>(std::min<std::size_t>(body.size() - at, 1 << 24));
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len, u(body) + at,
                              piece) != 1)
            return std::nullopt;
        total += static_cast<std::size_t>(len);
        at += static_cast<std::size_t>(piece);
    }
    // The expected tag has to be set before the final call, which is the one that compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        return std::nullopt;
    out.resize(total + static_cast<std::size_t>(len));
    return out;
}

// Ties a wrapped key to the name of its opener: if "by" is altered in sealed.json, the extra data
// differs and unwrapping fails.
std::string openerAad(const std::string& by) { return std::string("jev-backup-key-v1:") + by; }
// This text is authenticated with the payload but not stored, so sealing and opening must pass the
// same one. Changing it makes existing sealed archives unreadable.
constexpr const char* kPayloadAad = "jev-backup-payload-v1";

// ---- The recovery key's opener: X25519 with a private key derived from the key's text ----

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
constexpr const char* kRecoveryForm = "x25519";
constexpr const char* kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // no I, L, O, U

// OpenSSL accepts exactly 32 bytes here; another length gives a null key, which rawPublic and
// agree both turn into nullopt.
PKey x25519Private(std::string_view seed) {
    return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                             seed.size()),
                EVP_PKEY_free);
}
PKey x25519Public(std::string_view raw) {
    return PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()),
                                            raw.size()),
                EVP_PKEY_free);
}
// Accepts null, so a key that could not be built can be passed straight in and shows up as
// nullopt.
std::optional<std::string> rawPublic(EVP_PKEY* key) {
    std::string out(32, '\0');
    std::size_t len = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32)
        return std::nullopt;
    return out;
}
// Both sides reach the same 32 bytes: sealing combines the ephemeral private key with the recovery
// public key, and opening combines the recovery private key with the stored ephemeral public key.
std::optional<std::string> agree(EVP_PKEY* own, EVP_PKEY* peer) {
    if (!own || !peer) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(own, nullptr), EVP_PKEY_CTX_free);
    std::string out(32, '\0');
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32)
        return std::nullopt;
    return out;
}
// The wrapping key of one archive: SHA-256 over a label, the agreed secret and both public halves.
std::string recoveryWrapKey(std::string_view shared, std::string_view ephemeral, std::string_view recipient) {
    // The label is fixed and the three other parts are 32 bytes each, so joining them without
    // separators is unambiguous. Sealing and opening must keep this order.
    std::string input = std::string("jev-backup-recovery-v1") + std::string(shared) + std::string(ephemeral) +
                        std::string(recipient);
    std::string out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(), nullptr) != 1)
        std::abort();
    return out;
}
// The recovery key's private half from its text.
PKey recoveryPrivate(std::string_view text, std::string_view salt, std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    // The text is normalized before derivation, so hyphens, spaces and letter case do not change
    // the key: "ab12-cd" and "AB12CD" give the same private half for one salt.
    auto seed = scryptKey(normalizeRecoveryKey(text), salt, n, r, p);
    if (!seed) return PKey(nullptr, EVP_PKEY_free);
    return x25519Private(*seed);
}

// Negative window bits make zlib leave out its own header and trailer, as zip method 8 requires
// raw deflate data.
std::string rawDeflate(std::string_view bytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    // deflateBound gives room for the worst case, so a single Z_FINISH call can complete the
    // stream and a different result is treated as fatal.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    return out;
}

// The file's bytes, at most kMaxBackupBytes.
std::optional<std::string> readWhole(const fs::path& file, std::string* error) {
    FileText read = readRegularFile(file, kMaxBackupBytes);
    if (!read.text) {
        if (error) *error = read.error;
        return std::nullopt;
    }
    return std::move(*read.text);
}

// Takes the first entry with the name and compares its listed size with the ceiling before
// extracting it. Missing, oversized and unextractable members all give nullopt, so callers cannot
// tell these apart.
std::optional<std::string> member(std::string_view zip, const std::vector<ZipMember>& members, const std::string& name,
                                  std::uint64_t ceiling) {
    for (const auto& m : members)
        if (m.name == name) {
            if (m.size > ceiling) return std::nullopt;
            return zipMemberBytes(zip, m);
        }
    return std::nullopt;
}

// A missing key, a wrong type or text that failed to parse reads as an empty object, so archive
// contents of an unexpected shape do not throw. textOr does the same for strings.
Json objectOr(const Json& j, const char* key) {
    if (j.is_object() && j.contains(key) && j[key].is_object()) return j[key];
    return Json::object();
}
std::string textOr(const Json& j, const char* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
    return "";
}

// A private file written whole through a temporary beside it and a rename.
bool writePrivate(const fs::path& file, std::string_view bytes, std::string* error) {
    // The temporary sits in the target's own folder because rename replaces a file in one step
    // only within a filesystem. Readers see the old file or the complete new one.
    fs::path temp = file;
    temp += ".part-" + randomHex(4);
    // O_EXCL refuses a name that already exists and O_NOFOLLOW refuses a link, so the bytes go
    // into a new file, which mode 0600 keeps to its owner from the start.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The error text is taken before close and unlink, since those calls may overwrite errno.
    if (!writeAll(fd, bytes)) {
        *error = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // The bytes are flushed to disk before the rename, so after a crash the final name does not
    // stand for contents that were still waiting to be written.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        *error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Owns one connection and closes it on scope exit. SQLite can hand back a handle even when opening
// fails, and the destructor releases that one too.
struct Sqlite {
    sqlite3* db = nullptr;
    ~Sqlite() {
        if (db) sqlite3_close(db);
    }
    bool open(const fs::path& file, int flags) { return sqlite3_open_v2(file.c_str(), &db, flags, nullptr) == SQLITE_OK; }
    // Gives the first column of the first row. A query that cannot be prepared, for example
    // because a table is absent, counts as 0 just like an empty table.
    std::int64_t count(const char* sql) {
        sqlite3_stmt* st = nullptr;
        std::int64_t n = 0;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }
    // A query that cannot be prepared gives no rows, and SQL NULL becomes an empty string. The
    // columns argument must agree with what the query selects.
    std::vector<std::vector<std::string>> rows(const char* sql, int columns) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < columns; ++i) {
                // SQLite's text pointer is good only until the next step or finalize, so each
                // value is copied into the row at once.
                auto* t = sqlite3_column_text(st, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
};

// The account this computer's .env names takes over the restored database's account: a backup never carries
// the password, and the operator chose a new one for the restore. The account with that e-mail, else the first,
// gets the .env's password; its sessions end with the old password.
bool adoptEnvAccount(const fs::path& database, const std::string& email, const std::string& password, std::string* error) {
    Sqlite db;
    if (!db.open(database, SQLITE_OPEN_READWRITE)) {
        if (error) *error = "cannot open the restored database";
        return false;
    }
    sqlite3_busy_timeout(db.db, 5000);
    const std::string hash = hashPassword(password);
    const std::string now = isoTime(epochNow());
    // Returns the number of changed rows, or -1 when preparing or running fails. The caller needs
    // the two apart: 0 means no account matched and leads to the second statement, while -1 is an
    // error.
    auto run = [&](const char* sql, std::initializer_list<std::string> values) -> int {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db.db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
        int i = 0;
        // SQLite numbers parameters from 1, hence the increment before use. Values are bound in
        // list order, so each list below must follow the order of the question marks in its
        // statement.
        for (const auto& v : values) sqlite3_bind_text(st, ++i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        return rc == SQLITE_DONE ? sqlite3_changes(db.db) : -1;
    };
    int changed = run("UPDATE account SET password_hash = ?, updated_at = ? WHERE email = ?", {hash, now, email});
    // No account has this e-mail, so the one with the lowest id takes both the address and the
    // password. A database without accounts leaves the count at 0, which is not treated as an
    // error.
    if (changed == 0)
        changed = run("UPDATE account SET email = ?, password_hash = ?, updated_at = ? WHERE id = (SELECT MIN(id) FROM account)",
                      {email, hash, now});
    if (changed < 0) {
        if (error) *error = sqlite3_errmsg(db.db);
        return false;
    }
    // Sessions signed in with the old password end with it.
    run("DELETE FROM session", {});
    return true;
}

// Gives 15 characters, YYYYMMDD-HHMMSS in local time. The text sorts by time within one zone and
// contains nothing a file name cannot hold.
std::string localStamp(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

// Keeps ASCII letters, lowered, and digits. A run of other bytes becomes one hyphen, written only
// when a kept character follows, so the result has none at either end: " My Jev! 2" gives
// "my-jev-2". Bytes of non-ASCII characters count as separators too.
std::string backupNamePart(std::string_view name) {
    std::string out;
    bool hyphen = false;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (hyphen && !out.empty()) out.push_back('-');
            hyphen = false;
            out.push_back(static_cast<char>(c));
        } else if (c >= 'A' && c <= 'Z') {
            if (hyphen && !out.empty()) out.push_back('-');
            hyphen = false;
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            hyphen = true;
        }
    }
    // A name with no usable character, such as one in a non-Latin script, would otherwise leave
    // the file name with an empty part.
    return out.empty() ? "jev" : out;
}

// A setting that is absent or blank falls through to the default, two levels above the data
// folder: /a/b/data gives /a/backups. A trailing slash on dataDir would count as one of those
// levels.
fs::path backupsFolder(const EnvFile* env, const fs::path& dataDir) {
    if (env) {
        if (auto location = env->value("JEV_BACKUP_LOCATION")) {
            std::string text = *location;
            while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
            std::size_t start = 0;
            while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
            text = text.substr(start);
            if (!text.empty()) {
                const char* home = std::getenv("HOME");
                // "~/x" gives HOME/x. For "~" alone the min keeps substr within the string and
                // yields an empty rest. Without HOME the text is used as it stands, tilde
                // included.
                if (home && (text == "~" || text.rfind("~/", 0) == 0)) return fs::path(home) / text.substr(std::min<std::size_t>(2, text.size()));
                return text;
            }
        }
    }
    return dataDir.parent_path().parent_path() / "backups";
}

// Builds local headers with data in one string and the central directory in another, then joins
// them and adds the end record. Sizes and offsets are 32-bit fields and the entry count is 16-bit,
// so the format has a ceiling; writeBackup refuses a result that reaches 0xFFFFFFFF bytes.
std::string buildZip(const std::vector<ZipEntry>& entries, std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Five bits of hours, six of minutes and five of half-seconds: 13:45:30 is 13 * 2048 + 45 * 32
    // + 15 = 28079. An odd second is rounded down.
    const std::uint32_t dosTime = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
    // tm_year counts from 1900 and the zip date from 1980, so year value 100 is stored as 20.
    // Earlier years are clamped to 1980, as the field cannot go negative.
    const std::uint32_t dosDate = ((std::max(tm.tm_year, 80) - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;
    std::string zip, directory;
    for (const auto& e : entries) {
        // The checksum covers the original bytes for both methods; a reader compares it after
        // inflating.
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.bytes.data()), e.bytes.size()));
        const std::string data = e.deflate ? rawDeflate(e.bytes) : e.bytes;
        // Taken before the header is appended, because the directory has to point at the header's
        // first byte and not at the data.
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t method = e.deflate ? 8 : 0;
        put32(zip, 0x04034b50);
        put16(zip, 20);
        // Bit 11 declares the entry name to be UTF-8. The directory record repeats the flag.
        put16(zip, 0x0800);
        put16(zip, method);
        put16(zip, dosTime);
        put16(zip, dosDate);
        put32(zip, crc);
        // The stored size comes first and the original size second. They are equal for an entry
        // that is not deflated.
        put32(zip, static_cast<std::uint32_t>(data.size()));
        put32(zip, static_cast<std::uint32_t>(e.bytes.size()));
        put16(zip, static_cast<std::uint32_t>(e.name.size()));
        put16(zip, 0);
        zip += e.name;
        zip += data;
        // From here the directory repeats the entry's method, time, checksum and sizes. Readers
        // may use either copy, so a change to one header has to be made in both.
        put32(directory, 0x02014b50);
        put16(directory, 0x0314);  // made on Unix
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, method);
        put16(directory, dosTime);
        put16(directory, dosDate);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(data.size()));
        put32(directory, static_cast<std::uint32_t>(e.bytes.size()));
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        // Four empty fields: extra data length, comment length, disk number and internal
        // attributes.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The upper 16 bits hold the Unix mode, here octal 0600, so tools that honour it extract
        // the file for its owner alone.
        put32(directory, 0600u << 16);
        put32(directory, offset);
        directory += e.name;
    }
    // The directory's offset must be read before the directory is appended.
    const std::uint32_t directoryAt = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    // The count is written twice, once for this disk and once for the whole archive, which are the
    // same in a single-file zip.
    put16(zip, static_cast<std::uint32_t>(entries.size()));
    put16(zip, static_cast<std::uint32_t>(entries.size()));
    put32(zip, static_cast<std::uint32_t>(directory.size()));
    put32(zip, directoryAt);
    put16(zip, 0);
    return zip;
}

// Drops everything but letters and digits and raises the case. Look-alike characters are not
// mapped, so a typed O stays different from 0.
std::string normalizeRecoveryKey(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// Returns the key text and an opener holding just a salt and a public key. Later backups can be
// sealed from the opener alone; the text is needed only to open them, and it cannot be read back
// out of the opener.
MintedRecoveryKey mintRecoveryKey() {
    MintedRecoveryKey minted;
    const std::string random = randomBytes(30);
    // Thirty characters in six groups of five make 35 with the hyphens. Each character carries
    // five random bits, 150 in all.
    for (std::size_t i = 0; i < random.size(); ++i) {
        if (i && i % 5 == 0) minted.text.push_back('-');
        // The alphabet has 32 characters, and 32 divides 256, so masking picks each one equally
        // often. Byte 42 gives index 10, the letter A.
        minted.text.push_back(kRecoveryAlphabet[static_cast<unsigned char>(random[i]) & 31]);
    }
    const std::string salt = randomBytes(16);
    // The same derivation runs when an archive is opened, so the public half stored here is the
    // one readArchive will compare against.
    PKey key = recoveryPrivate(minted.text, salt, kScryptN, kScryptR, kScryptP);
    auto pub = rawPublic(key.get());
    if (!pub) std::abort();
    minted.opener = {{"form", kRecoveryForm}, {"salt", toHex(salt)}, {"public", toHex(*pub)}};
    return minted;
}

// The inner zip is encrypted once under a random data key, and each opener holds that same key
// wrapped under its own secret. One more way to open the archive therefore adds a short header
// entry, not a second copy of the contents.
std::string sealArchive(const std::string& inner, const std::string& password, const std::string& recoveryKey,
                        const Json& header, std::int64_t when, const Json& recoveryOpener) {
    const std::string dataKey = randomBytes(32);
    const std::string nonce = randomBytes(12);
    // This header stays readable without a password: the name, time and recovery key date in it
    // are what readArchive reports for a locked archive.
    Json sealed = {{"format", kSealedFormat},
                   {"version", 1},
                   {"jev", textOr(header, "jev")},
                   {"written_at", textOr(header, "written_at")},
                   {"recovery_key_set_at", recoveryKey.empty() && !recoveryOpener.is_object() ? "" : textOr(header, "recovery_key_set_at")},
                   {"kdf", {{"name", "scrypt"}, {"n", kScryptN}, {"r", kScryptR}, {"p", kScryptP}}},
                   {"nonce", toHex(nonce)},
                   {"openers", Json::array()}};
    // Each opener gets its own salt and nonce, so equal secrets still give different wrapping
    // keys. The 32-byte data key plus its tag makes 48 bytes, or 96 hex characters.
    auto addOpener = [&](const std::string& by, const std::string& secret) {
        const std::string salt = randomBytes(16), wrapNonce = randomBytes(12);
        auto key = scryptKey(secret, salt, kScryptN, kScryptR, kScryptP);
        if (!key) std::abort();
        sealed["openers"].push_back({{"by", by},
                                     {"salt", toHex(salt)},
                                     {"nonce", toHex(wrapNonce)},
                                     {"wrapped", toHex(gcmSeal(*key, wrapNonce, dataKey, openerAad(by)))}});
    };
    addOpener("password", password);
    // This secret goes to scrypt exactly as passed, and readArchive uses typed text unchanged for
    // openers of this form. The X25519 form below normalizes its text instead.
    if (!recoveryKey.empty()) addOpener("recovery_key", recoveryKey);
    // The runtime's own recovery key: a fresh ephemeral key agrees a wrapping key with the kept public half.
    if (recoveryOpener.is_object() && textOr(recoveryOpener, "form") == kRecoveryForm) {
        auto salt = fromHex(recoveryOpener.value("salt", Json())), recipient = fromHex(recoveryOpener.value("public", Json()));
        // A public half of another length becomes a null peer, and the condition below then adds
        // no opener for it.
        PKey peer = recipient && recipient->size() == 32 ? x25519Public(*recipient) : PKey(nullptr, EVP_PKEY_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (salt && peer && gen && EVP_PKEY_keygen_init(gen.get()) == 1 && EVP_PKEY_keygen(gen.get(), &made) == 1) {
            // The raw pointer passes to its owner at once, so the later exits free it. The
            // ephemeral private key is gone when this block ends; from then on only the recovery
            // key's private half can agree the same secret.
            PKey ephemeral(made, EVP_PKEY_free);
            auto ephemeralPublic = rawPublic(ephemeral.get());
            auto shared = agree(ephemeral.get(), peer.get());
            if (ephemeralPublic && shared) {
                const std::string wrapNonce = randomBytes(12);
                const std::string wrapKey = recoveryWrapKey(*shared, *ephemeralPublic, *recipient);
                // Both public halves are stored because opening needs them: "public" tells whether
                // the typed key is the right one, and "ephemeral" is the other side of the
                // agreement.
                sealed["openers"].push_back({{"by", "recovery_key"},
                                             {"form", kRecoveryForm},
                                             {"salt", toHex(*salt)},
                                             {"public", toHex(*recipient)},
                                             {"ephemeral", toHex(*ephemeralPublic)},
                                             {"nonce", toHex(wrapNonce)},
                                             {"wrapped", toHex(gcmSeal(wrapKey, wrapNonce, dataKey, openerAad("recovery_key")))}});
            }
        }
    }
    // Both members are stored without deflate, since hex text is small and ciphertext does not
    // compress.
    return buildZip({{kSealedMember, sealed.dump(2) + "\n", false},
                     {kPayloadMember, gcmSeal(dataKey, nonce, inner, kPayloadAad), false}},
                    when);
}

// Path and size are filled in only after the archive is in place; on an early return error says
// why.
BackupWritten writeBackup(const fs::path& dataDir, const EnvFile* env, const fs::path& folder,
                          const BackupRequest& request) {
    BackupWritten out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            out.error = "cannot create " + folder.string() + ": " + ec.message();
            return out;
        }
        // Applies to a folder created by this call; one that already existed keeps its
        // permissions.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    // A consistent copy of the database, taken while the server goes on.
    const fs::path copy = folder / (".jev-backup-copy-" + randomHex(6) + ".sqlite3");
    // Deletes the plaintext database copy on each way out of the function. It is declared before
    // the connection that reads the copy, so it is destroyed after that connection has closed.
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code e;
            fs::remove(p, e);
        }
    } removeCopy{copy};
    {
        Sqlite source;
        if (!source.open(Store::databasePath(dataDir), SQLITE_OPEN_READONLY)) {
            out.error = "cannot open the database";
            return out;
        }
        sqlite3_busy_timeout(source.db, 10000);
        std::string sql = "VACUUM INTO '";
        for (char c : copy.string()) {
            sql.push_back(c);
            // The path stands inside an SQL string literal, where a quote is written twice: /o'b
            // becomes '/o''b'.
            if (c == '\'') sql.push_back('\'');
        }
        sql += "'";
        char* message = nullptr;
        if (sqlite3_exec(source.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            out.error = std::string("cannot copy the database: ") + (message ? message : "unknown error");
            sqlite3_free(message);
            return out;
        }
    }
    Sqlite db;
    if (!db.open(copy, SQLITE_OPEN_READONLY)) {
        out.error = "cannot read the database copy";
        return out;
    }
    // Counted in the copy and not in the live database, so the numbers describe exactly what is
    // archived even if the server has written since.
    const Json counts = {{"memories", db.count("SELECT COUNT(*) FROM memory")},
                         {"edges", db.count("SELECT COUNT(*) FROM memory_edge")},
                         {"files", db.count("SELECT COUNT(*) FROM document")}};
    const std::int64_t sealedSecrets = db.count("SELECT COUNT(*) FROM provider_key");

    // The settings: what the .env names, the display name the operator gave, the account's e-mail, the model.
    Json settings = Json::object();
    // Later sources override earlier ones: the .env, then the display name from config and the
    // default connector's provider, and last the request's own settings. The account's e-mail is
    // used only where the .env names none.
    if (env)
        for (const auto& key : kCarriedEnvKeys)
            if (auto v = env->nonEmpty(key)) settings[key] = *v;
    for (const auto& row : db.rows("SELECT value FROM config WHERE key = 'display_name'", 1)) {
        // Config values are stored as JSON text, so a name arrives with its quotes. Text that does
        // not parse gives a value that is not a string, and the earlier setting stays.
        Json v = Json::parse(row[0], nullptr, false);
        if (v.is_string() && !v.get<std::string>().empty()) settings["JEV_DISPLAY_NAME"] = v;
    }
    if (!settings.contains("JEV_ADMIN_EMAIL"))
        for (const auto& row : db.rows("SELECT email FROM account ORDER BY id LIMIT 1", 1))
            if (!row[0].empty()) settings["JEV_ADMIN_EMAIL"] = row[0];
    Json model = Json::object();
    for (const auto& row : db.rows("SELECT provider, model, COALESCE(base_url, '') FROM connector WHERE name = 'default'", 3)) {
        model = {{"provider", row[0]}, {"model", row[1]}, {"base_url", row[2]}};
        if (!row[0].empty()) settings["LLM_PROVIDER"] = row[0];
    }
    // These win over what was gathered so far. Values that are not strings are skipped, which
    // keeps the settings a flat map of texts.
    if (request.settings.is_object())
        for (const auto& [key, value] : request.settings.items())
            if (value.is_string()) settings[key] = value;
    // Lists only which surfaces had an unrevoked key of kind 'api'; the keys are not part of this
    // list.
    Json surfaces = Json::array();
    for (const auto& row : db.rows("SELECT DISTINCT surface FROM api_key WHERE kind = 'api' AND revoked_at IS NULL "
                                   "ORDER BY surface", 1))
        surfaces.push_back(row[0]);
    // The copy is closed before its bytes are read as a file. Clearing the pointer keeps the
    // destructor from closing it a second time.
    sqlite3_close(db.db);
    db.db = nullptr;

    std::string error;
    auto database = readWhole(copy, &error);
    if (!database) {
        out.error = "cannot read the database copy: " + error;
        return out;
    }
    const std::string jev = settings.value("JEV_DISPLAY_NAME", std::string("Jev"));
    const std::string writtenAt = isoTime(request.now);
    const Json carried = {{"settings", settings},
                          {"onboarding", request.onboarding.is_object() ? request.onboarding : Json::object()},
                          {"surfaces", surfaces},
                          {"app_preferences", request.appPreferences.is_object() ? request.appPreferences : Json::object()},
                          {"model", model}};
    // The text is produced once and reused, because the size and hash in the manifest must
    // describe the very bytes that go into the zip.
    const std::string carriedText = carried.dump(2) + "\n";
    // The manifest lists the two other members but not itself. It also counts the stored provider
    // secrets, whose encryption key the archive does not contain.
    const Json manifest = {
        {"format", kFormat},
        {"version", 1},
        {"jev", jev},
        {"written_at", writtenAt},
        {"kind", "full"},
        {"counts", counts},
        {"not_included", {{"encryption_key", {{"encrypted_secrets", sealedSecrets}}}}},
        {"files",
         {{{"name", kDatabaseMember}, {"bytes", database->size()}, {"sha256", sha256Hex(*database)}},
          {{"name", kCarriedMember}, {"bytes", carriedText.size()}, {"sha256", sha256Hex(carriedText)}}}}};
    std::string zip = buildZip({{kManifestMember, manifest.dump(2) + "\n", false},
                                {kCarriedMember, carriedText, false},
                                {kDatabaseMember, *database, true}},
                               request.now);
    // Frees the database before sealing, which holds the zip, its ciphertext and the outer archive
    // in memory together.
    database.reset();
    // Without a password the inner zip is written as the archive itself, and the recovery options
    // have no effect.
    if (!request.password.empty())
        zip = sealArchive(zip, request.password, request.recoveryKey,
                          {{"jev", jev}, {"written_at", writtenAt}, {"recovery_key_set_at", request.recoveryKeySetAt}},
                          request.now, request.recoveryOpener);
    // The first limit is that of the 32-bit zip fields. The second is the one readWhole applies,
    // so an archive that could not be read back is not written.
    if (zip.size() >= 0xFFFFFFFFull || zip.size() > kMaxBackupBytes) {
        out.error = "the database is too large for one archive";
        return out;
    }
    fs::path file = folder / ("jev-backup-" + backupNamePart(jev) + "-" + localStamp(request.now) + ".zip");
    // symlink_status looks at the name itself, so even a dangling link counts as taken. A second
    // backup within the same second gets "-2".
    for (int i = 2; fs::exists(fs::symlink_status(file, ec)); ++i)
        file = folder / ("jev-backup-" + backupNamePart(jev) + "-" + localStamp(request.now) + "-" + std::to_string(i) + ".zip");
    if (!writePrivate(file, zip, &error)) {
        out.error = "cannot write " + file.string() + ": " + error;
        return out;
    }
    out.path = file;
    out.bytes = zip.size();
    return out;
}

// Ends in one of three ways: error set and no answer; an answer with needs_password true and no
// inner zip; or a full answer together with the decrypted inner zip. Callers must test them in
// that order.
ArchiveReading readArchive(const fs::path& archive, const std::optional<std::string>& password) {
    ArchiveReading out;
    std::string error;
    auto bytes = readWhole(archive, &error);
    if (!bytes) {
        out.error = "cannot read " + archive.filename().string() + ": " + error;
        return out;
    }
    auto members = zipMembers(*bytes);
    if (!members) {
        out.error = archive.filename().string() + " is not a zip archive";
        return out;
    }
    // Kept now because the buffer is released or moved away below, while the answer reports the
    // size of the outer file.
    const std::uint64_t archiveBytes = bytes->size();
    std::string inner;
    bool sealed = false;
    Json sealedHeader;
    // The presence of this member is what marks an archive as sealed. One above 1 MiB reads as
    // absent, so the file is then treated as an unsealed zip and judged by its manifest.
    if (auto head = member(*bytes, *members, kSealedMember, 1 << 20)) {
        sealed = true;
        sealedHeader = Json::parse(*head, nullptr, false);
        if (!sealedHeader.is_object() || textOr(sealedHeader, "format") != kSealedFormat ||
            !sealedHeader.contains("openers") || !sealedHeader["openers"].is_array()) {
            out.error = archive.filename().string() + " is not a backup this runtime wrote";
            return out;
        }
        // Serves both for no password and for one that opens nothing; wrong_password tells the two
        // apart.
        Json locked = {{"needs_password", true},
                       {"wrong_password", password.has_value() && !password->empty()},
                       {"sealed", true},
                       {"name", archive.filename().string()},
                       {"jev", textOr(sealedHeader, "jev")},
                       {"written_at", textOr(sealedHeader, "written_at")},
                       {"recovery_key_set_at", textOr(sealedHeader, "recovery_key_set_at")},
                       {"bytes", archiveBytes}};
        if (!password || password->empty()) {
            out.answer = locked;
            return out;
        }
        const Json kdf = objectOr(sealedHeader, "kdf");
        // A missing, negative or fractional number becomes 0, which the range check below refuses.
        auto num = [&](const char* k) -> std::uint64_t {
            return kdf.contains(k) && kdf[k].is_number_unsigned() ? kdf[k].get<std::uint64_t>() : 0;
        };
        const std::uint64_t n = num("n"), r = num("r"), p = num("p");
        // Parameters beyond what this runtime writes would let a file ask for any amount of work or memory.
        if (textOr(kdf, "name") != "scrypt" || n < 2 || n > (std::uint64_t{1} << 20) || r < 1 || r > 32 || p < 1 ||
            p > 16) {
            out.error = archive.filename().string() + " is sealed in a way this runtime does not read";
            return out;
        }
        std::optional<std::string> dataKey;
        // One secret is tried against each opener in turn, so the caller need not say whether it
        // is the password or a recovery key. A malformed opener is skipped, and a later one can
        // still open the archive.
        for (const auto& opener : sealedHeader["openers"]) {
            if (!opener.is_object()) continue;
            auto salt = fromHex(opener.value("salt", Json())), nonce = fromHex(opener.value("nonce", Json())),
                 wrapped = fromHex(opener.value("wrapped", Json()));
            if (!salt || !nonce || !wrapped) continue;
            if (textOr(opener, "form") == kRecoveryForm) {
                auto recipient = fromHex(opener.value("public", Json())), ephemeral = fromHex(opener.value("ephemeral", Json()));
                if (!recipient || !ephemeral || recipient->size() != 32 || ephemeral->size() != 32) continue;
                // Derived anew for each opener because each has its own salt, so the time spent
                // grows with the number of openers.
                PKey own = recoveryPrivate(*password, *salt, n, r, p);
                // Another secret gives another public half: no agreement to try.
                if (rawPublic(own.get()) != recipient) continue;
                auto shared = agree(own.get(), x25519Public(*ephemeral).get());
                if (!shared) continue;
                dataKey = gcmOpen(recoveryWrapKey(*shared, *ephemeral, *recipient), *nonce, *wrapped,
                                  openerAad("recovery_key"));
                if (dataKey) break;
                continue;
            }
            auto key = scryptKey(*password, *salt, n, r, p);
            if (!key) continue;
            // The opener's stated name goes in as extra data and must be the one it was sealed
            // with.
            dataKey = gcmOpen(*key, *nonce, *wrapped, openerAad(textOr(opener, "by")));
            if (dataKey) break;
        }
        if (!dataKey) {
            out.answer = locked;
            return out;
        }
        auto nonce = fromHex(sealedHeader.value("nonce", Json()));
        auto payload = member(*bytes, *members, kPayloadMember, kMaxBackupBytes);
        // The payload has been extracted into its own string, so the file's bytes can be freed
        // before the decrypted copy is made.
        bytes.reset();
        std::optional<std::string> opened;
        if (nonce && payload) opened = gcmOpen(*dataKey, *nonce, *payload, kPayloadAad);
        // The data key was already authenticated when it was unwrapped, so a failure here points
        // to the contents and not to the password.
        if (!opened) {
            out.error = archive.filename().string() + " opened with this password, but its contents are damaged";
            return out;
        }
        inner = std::move(*opened);
    } else {
        // An unsealed archive is its own inner zip, so the rest treats both kinds alike.
        inner = std::move(*bytes);
    }

    auto innerMembers = zipMembers(inner);
    std::optional<std::string> manifestText;
    if (innerMembers) manifestText = member(inner, *innerMembers, kManifestMember, 1 << 20);
    Json manifest = manifestText ? Json::parse(*manifestText, nullptr, false) : Json();
    // Text that is not a zip has no manifest and ends here. Past this point innerMembers is known
    // to hold a value, which the dereferences below rely on.
    if (!manifest.is_object() || textOr(manifest, "format") != kFormat) {
        out.error = archive.filename().string() + " is not a backup this runtime wrote";
        return out;
    }
    // The checksums: every file the manifest lists is present and matches.
    bool checked = manifest.contains("files") && manifest["files"].is_array();
    // A manifest without a file list counts as unverified, so restoreArchive refuses it.
    bool verified = checked;
    std::int64_t total = 0;
    if (checked)
        for (const auto& f : manifest["files"]) {
            ++total;
            // The loop goes on after a mismatch so that total still counts each listed file.
            auto data = member(inner, *innerMembers, textOr(f, "name"), kMaxBackupBytes);
            if (!data || sha256Hex(*data) != textOr(f, "sha256")) verified = false;
        }
    Json carried;
    // Absent or malformed carried settings do not fail the reading; the answer then shows them as
    // empty.
    if (auto text = member(inner, *innerMembers, kCarriedMember, 16 << 20)) carried = Json::parse(*text, nullptr, false);
    Json answer = {{"needs_password", false},
                   {"wrong_password", false},
                   {"sealed", sealed},
                   {"name", archive.filename().string()},
                   {"jev", textOr(manifest, "jev")},
                   {"written_at", textOr(manifest, "written_at")},
                   {"recovery_key_set_at", sealed ? textOr(sealedHeader, "recovery_key_set_at") : ""},
                   {"kind", textOr(manifest, "kind")},
                   {"bytes", archiveBytes},
                   {"counts", objectOr(manifest, "counts")},
                   {"checksum", {{"checked", checked}, {"verified", verified}, {"total", total}}},
                   {"not_included", objectOr(manifest, "not_included")},
                   {"settings", objectOr(carried, "settings")},
                   {"onboarding", objectOr(carried, "onboarding")},
                   {"surfaces", carried.is_object() && carried.contains("surfaces") && carried["surfaces"].is_array()
                                    ? carried["surfaces"]
                                    : Json::array()},
                   {"app_preferences", objectOr(carried, "app_preferences")},
                   {"model", objectOr(carried, "model")}};
    out.answer = std::move(answer);
    // Handed on so that a restore takes the database from the bytes just verified, without reading
    // or decrypting the file again.
    out.inner = std::move(inner);
    return out;
}

RestoreOutcome restoreArchive(const fs::path& archive, const std::optional<std::string>& password,
                              const fs::path& dataDir, const EnvFile* env) {
    RestoreOutcome out;
    ArchiveReading reading = readArchive(archive, password);
    if (!reading.answer) {
        out.line = "Nothing was restored: " + reading.error + ".";
        return out;
    }
    // Refers into reading, so reading must outlive it; resetting reading.inner further down leaves
    // the answer intact.
    const Json& answer = *reading.answer;
    if (answer.value("needs_password", false)) {
        out.line = answer.value("wrong_password", false)
                       ? "Nothing was restored: that password does not open " + archive.filename().string() + "."
                       : "Nothing was restored: " + archive.filename().string() + " is sealed and needs its password.";
        return out;
    }
    // Indexing a const JSON object needs the key to exist. readArchive puts "checksum" and
    // "counts" into each answer that is not locked, so this check has to come after the
    // needs_password one.
    if (!answer["checksum"].value("verified", false)) {
        out.line = "Nothing was restored: " + archive.filename().string() + " does not match its manifest.";
        return out;
    }
    auto members = zipMembers(*reading.inner);
    auto database = members ? member(*reading.inner, *members, kDatabaseMember, kMaxBackupBytes) : std::nullopt;
    if (!database) {
        out.line = "Nothing was restored: " + archive.filename().string() + " holds no database.";
        return out;
    }
    reading.inner.reset();
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    const fs::path target = Store::databasePath(dataDir);
    fs::path incoming = target;
    // Beside the target, so that the last step is a rename within one folder.
    incoming += ".restoring";
    // Clears what an interrupted earlier restore may have left under this name.
    fs::remove(incoming, ec);
    std::string error;
    if (!writePrivate(incoming, *database, &error)) {
        out.line = "Nothing was restored: cannot write into " + dataDir.string() + ": " + error + ".";
        return out;
    }
    database.reset();
    {
        Sqlite check;
        bool good = check.open(incoming, SQLITE_OPEN_READONLY);
        if (good) {
            // SQLite answers with the single row "ok" for a sound database and with a description
            // of the problems otherwise. A file that is not a database gives no such row and fails
            // as well.
            auto rows = check.rows("PRAGMA quick_check", 1);
            good = rows.size() == 1 && rows[0][0] == "ok";
        }
        if (!good) {
            fs::remove(incoming, ec);
            out.line = "Nothing was restored: the database in " + archive.filename().string() + " is damaged.";
            return out;
        }
    }
    // The account is changed in the incoming file, so a failure costs that file and leaves the
    // current database as it was. Without an .env the backup's own accounts stay.
    if (env) {
        const auto email = env->nonEmpty("JEV_ADMIN_EMAIL");
        const auto adminPassword = env->nonEmpty("JEV_ADMIN_PASSWORD");
        std::string address = email.value_or("");
        // Trims blanks: " a@b " becomes "a@b". For an all-blank value the first erase removes
        // everything, and in the second npos + 1 wraps to 0, which is harmless on an empty string.
        address.erase(0, address.find_first_not_of(" \t"));
        address.erase(address.find_last_not_of(" \t") + 1);
        if (email && adminPassword && !adoptEnvAccount(incoming, address, *adminPassword, &error)) {
            fs::remove(incoming, ec);
            out.line = "Nothing was restored: the account could not be set in the restored database: " + error + ".";
            return out;
        }
    }
    // The database it replaces is kept beside it as jev.sqlite3.before-restore; its write-ahead log and
    // shared-memory file belong to it and are renamed with it, so the restored file starts without a log.
    fs::path before = target;
    before += ".before-restore";
    if (fs::exists(target, ec)) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path from = target, to = before;
            from += suffix;
            to += suffix;
            // One set-aside database is kept: the one from an earlier restore is deleted to make
            // room.
            fs::remove(to, ec);
            if (fs::exists(from, ec)) fs::rename(from, to, ec);
            if (ec) {
                out.line = "Nothing was restored: cannot set the current database aside: " + ec.message() + ".";
                fs::remove(incoming, ec);
                return out;
            }
        }
    }
    fs::rename(incoming, target, ec);
    if (ec) {
        // Put the old one back.
        std::error_code back;
        // Uses its own error code so that the message below still gives the reason of the failed
        // rename.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path from = before, to = target;
            from += suffix;
            to += suffix;
            if (fs::exists(from, back)) fs::rename(from, to, back);
        }
        out.line = "Nothing was restored: cannot put the backup's database in place: " + ec.message() + ".";
        return out;
    }
    out.ok = true;
    const std::string jev = answer.value("jev", std::string());
    out.line = "Restored " + (jev.empty() ? std::string("Jev") : jev) + " from " + archive.filename().string() + " (" +
               std::to_string(answer["counts"].value("memories", 0)) + " memories).";
    return out;
}

// Exits with 0 on success, 1 when reading or restoring fails and 2 for wrong arguments. Parsing
// starts at index 2, after the program and the subcommand.
int restoreCommandMain(int argc, char** argv) {
    std::optional<fs::path> archive, dataDir, envPath;
    bool describe = false, yes = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--describe") {
            describe = true;
        } else if (arg == "--yes") {
            yes = true;
        } else if (arg == "--into" && i + 1 < argc) {
            dataDir = fs::path(argv[++i]);
        } else if (arg == "--env" && i + 1 < argc) {
            envPath = fs::path(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-' && !archive) {
            archive = fs::path(arg);
        } else {
            std::cerr << "jev-runtime restore: unknown argument " << arg << "\n";
            return 2;
        }
    }
    // Equal flags mean both or neither were given, and exactly one is required. A restore also
    // needs its folder, which the dereference of dataDir below depends on.
    if (!archive || describe == yes || (yes && !dataDir)) {
        std::cerr << "usage: jev-runtime restore <archive> (--describe | --yes --into <folder> [--env <file>])\n";
        return 2;
    }
    // The password comes through a descriptor, never through the environment or the command line.
    std::optional<std::string> password;
    if (const char* fdText = std::getenv("JEV_BACKUP_PASSWORD_FD"); fdText && *fdText) {
        char* end = nullptr;
        long fd = std::strtol(fdText, &end, 10);
        // The whole text has to be a number: "7x" stops the parse at x and is ignored, which
        // leaves the password unset.
        if (*end == '\0' && fd >= 0 && fd < 1024) {
            std::string text;
            char buf[512];
            for (;;) {
                ssize_t n = ::read(static_cast<int>(fd), buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text.append(buf, static_cast<std::size_t>(n));
                // Stops as soon as the limit is passed, so an endless stream cannot fill memory;
                // the length test below then discards the text.
                if (text.size() > kMaxPasswordBytes) break;
            }
            // Standard input, output and error stay open, since the command still writes its
            // result.
            if (fd > 2) ::close(static_cast<int>(fd));
            // The bytes are used as they came, so a trailing newline would be part of the
            // password.
            if (!text.empty() && text.size() <= kMaxPasswordBytes) password = text;
        }
    }
    ::unsetenv("JEV_BACKUP_PASSWORD_FD");
    // Prints the answer as one line of JSON. A locked archive is a valid answer too and exits with
    // 0, with needs_password set in the output.
    if (describe) {
        ArchiveReading reading = readArchive(*archive, password);
        if (!reading.answer) {
            std::cerr << "jev-runtime restore: " << reading.error << "\n";
            return 1;
        }
        std::cout << reading.answer->dump() << "\n";
        return 0;
    }
    std::optional<EnvFile> env;
    if (envPath) env = EnvFile::load(*envPath);
    // A null env tells restoreArchive to leave the restored accounts alone.
    RestoreOutcome outcome = restoreArchive(*archive, password, *dataDir, env ? &*env : nullptr);
    std::cout << outcome.line << "\n";
    return outcome.ok ? 0 : 1;
}

}  // namespace jev::runtime
