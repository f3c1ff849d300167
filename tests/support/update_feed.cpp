/*
 * Runs an HTTP server on a free loopback port that answers from an in-memory file map and records
 * what was asked, and builds the things such a feed offers. A test packs an archive with tarGz,
 * signs its bytes with signEd25519, puts signature and length into appcastItem, wraps the items
 * with appcast and registers the results through serve. The server's threads and the test share
 * the file map and the request list under one mutex.
 */
#include "support/update_feed.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace jev::test {

// The mutex guards files and requests. port is written once, before the thread starts, and is read
// without the lock.
struct UpdateFeed::State {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, std::string> files;
    std::vector<Request> requests;
};

UpdateFeed::UpdateFeed() : state_(std::make_unique<State>()) {
    State& s = *state_;
    // The pattern matches every path, so a request is recorded even when it ends in 404. req.path
    // comes without the query: a file served at /a also answers /a?x=1.
    s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(s.mutex);
        Request seen;
        seen.path = req.path;
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Names are lowered so that a test can look them up in one spelling; of a header sent
            // twice, the last value stays.
            seen.headers[lower] = value;
        }
        s.requests.push_back(std::move(seen));
        const auto it = s.files.find(req.path);
        if (it == s.files.end()) {
            res.status = 404;
            return;
        }
        // The body is copied into the response, so a later serve for the same path cannot change
        // an answer under way.
        res.set_content(it->second, "application/octet-stream");
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("the stand-in update feed could not listen");
    // listen_after_bind blocks until the server stops, hence the thread. The constructor then
    // waits for is_running, because a stop that came before the server ran would have no effect
    // and the destructor's join would hang.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateFeed::~UpdateFeed() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string UpdateFeed::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

// Serving a path again replaces its body for later requests, also while the server runs.
void UpdateFeed::serve(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->files[path] = std::move(body);
}

std::vector<UpdateFeed::Request> UpdateFeed::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminator.
    // A 32-byte key needs 44 + 1; the resize then drops the terminator.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The caller owns the key and must free it with EVP_PKEY_free.
EVP_PKEY* readKey(const std::string& pemFile) {
    FILE* f = std::fopen(pemFile.c_str(), "r");
    if (!f) throw std::runtime_error("no test key at " + pemFile);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) throw std::runtime_error("the test key cannot be read: " + pemFile);
    return key;
}

}  // namespace

std::string signEd25519(const std::string& pemFile, const std::string& bytes) {
    EVP_PKEY* key = readKey(pemFile);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call. len enters as the buffer's room and leaves as the signature's size. The result is kept
    // in ok so that both objects are freed before a throw.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("signing failed");
    return base64(sig, len);
}

std::string publicKeyOf(const std::string& pemFile) {
    EVP_PKEY* key = readKey(pemFile);
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    const bool ok = EVP_PKEY_get_raw_public_key(key, raw, &len) == 1;
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("no raw public key");
    return base64(raw, len);
}

std::string tarGz(const std::vector<TarEntry>& entries) {
    std::string tar;
    for (const TarEntry& e : entries) {
        char header[512] = {};
        // A name of 100 bytes fills the field without a terminator, which the format allows;
        // anything longer is cut.
        std::strncpy(header, e.name.c_str(), 100);
        std::snprintf(header + 100, 8, "%07o", e.mode);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        // Only a regular file ('0') has a body in the archive. For a symbolic link ('2') the body
        // is the target and goes into the header, so its size is 0.
        std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(e.type == '0' ? e.body.size() : 0));
        std::snprintf(header + 136, 12, "%011o", 0);
        header[156] = e.type;
        if (e.type == '2') std::strncpy(header + 157, e.body.c_str(), 100);
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        // The checksum is taken with its own field read as eight spaces, so this must come after
        // the other fields are filled and before the sum.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        // Six octal digits and a terminator take seven bytes; the eighth keeps its space, as the
        // format expects.
        std::snprintf(header + 148, 8, "%06o", sum);
        tar.append(header, sizeof header);
        if (e.type == '0') {
            tar += e.body;
            // Bodies are filled up to whole 512-byte blocks: 700 bytes get 324 more, while 1024
            // get none thanks to the outer remainder.
            tar.append((512 - e.body.size() % 512) % 512, '\0');
        }
    }
    // Two zero blocks mark the end of a tar archive.
    tar.append(1024, '\0');
    // gzip wrapping (windowBits 15 + 16).
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the settings made by deflateInit2, so it is asked afterwards. With
    // that much room, one deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, tar.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(tar.data());
    z.avail_in = static_cast<uInt>(tar.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string appcastItem(const std::string& version, const std::string& url, const std::string& type,
                        const std::string& signature, std::size_t length, const std::string& extra) {
    // An empty signature or version leaves out its attribute or element altogether, which lets a
    // test offer an unsigned or unversioned item. The arguments go in without XML escaping, so
    // callers pass text that is already valid there.
    std::string enclosure = "<enclosure url=\"" + url + "\" type=\"" + type + "\" length=\"" + std::to_string(length) +
                            "\"" + (signature.empty() ? "" : " sparkle:edSignature=\"" + signature + "\"") + "/>";
    return "<item><title>Jev " + version + "</title>" +
           (version.empty() ? "" : "<sparkle:version>" + version + "</sparkle:version>") + extra + enclosure +
           "</item>";
}

std::string appcast(const std::vector<std::string>& items) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
        "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Jev</title>";
    for (const std::string& item : items) out += item;
    return out + "</channel></rss>";
}

}  // namespace jev::test
