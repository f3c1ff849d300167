#pragma once
// A stand-in for the application's update feed on the loopback interface: an appcast and the files it points to,
// served as the test sets them, with every request kept (path and headers). And what a release needs around it:
// an Ed25519 signature made with a test key, and a gzip-compressed tar archive of an install folder.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jev::test {

class UpdateFeed {
public:
    struct Request {
        std::string path;
        std::map<std::string, std::string> headers;  // names lower-cased
    };

    UpdateFeed();
    ~UpdateFeed();
    UpdateFeed(const UpdateFeed&) = delete;
    UpdateFeed& operator=(const UpdateFeed&) = delete;

    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    // What a path answers (200 with these bytes); an unknown path answers 404.
    void serve(const std::string& path, std::string body);
    std::vector<Request> requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Signatures with the private key in a PEM file (the key the build's tests generate at configure time).
std::string signEd25519(const std::string& pemFile, const std::string& bytes);  // base64
std::string publicKeyOf(const std::string& pemFile);                           // base64 of the 32 raw bytes

struct TarEntry {
    std::string name;  // as the archive names it
    std::string body;
    char type = '0';   // '0' a file, '5' a folder, '2' a link
    int mode = 0644;
};
// A gzip-compressed ustar archive of the entries.
std::string tarGz(const std::vector<TarEntry>& entries);

// One appcast item: <item> with the version, optional critical floor and one enclosure.
std::string appcastItem(const std::string& version, const std::string& url, const std::string& type,
                        const std::string& signature, std::size_t length, const std::string& extra = "");
std::string appcast(const std::vector<std::string>& items);

}  // namespace jev::test
