#pragma once
// Zips for the web-chat export tests, made with the system's /usr/bin/zip from small or sparse files (payloads
// that compress well), and the few byte edits a real export would never need: an archive that declares another
// size than it holds, or a member name zip itself would not store.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace jev::test {

struct ZipMember {
    std::string path;
    std::string content;
    // When above 0: a sparse file of this many zero bytes instead of `content`.
    std::uint64_t zeros = 0;
};

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Writes the members below a scratch folder beside `zip` and packs them, in the order given, with /usr/bin/zip.
inline std::filesystem::path makeZip(const std::filesystem::path& zip, const std::vector<ZipMember>& members) {
    const std::filesystem::path source = zip.parent_path() / (zip.filename().string() + ".source");
    std::filesystem::create_directories(source);
    ProcSpec spec;
    spec.exe = "/usr/bin/zip";
    spec.args = {"-q", "-X", zip.string()};
    for (const ZipMember& m : members) {
        const std::filesystem::path file = source / m.path;
        std::filesystem::create_directories(file.parent_path());
        if (m.zeros > 0) {
            writeBytes(file, "");
            std::filesystem::resize_file(file, m.zeros);
        } else {
            writeBytes(file, m.content);
        }
        spec.args.push_back(m.path);
    }
    spec.cwd = source;
    spec.env = {{"LC_ALL", "C.UTF-8"}};
    const ProcResult result = systemProcessRunner().runSync(spec);
    std::filesystem::remove_all(source);
    if (result.exitCode != 0) throw std::runtime_error("zip failed: " + result.output);
    return zip;
}

// The archive's entries as its central directory lists them.
struct ZipEntry {
    std::size_t central;  // offset of the central directory record
    std::size_t local;    // offset of the local header
    std::string name;
};

inline std::uint32_t le(const std::string& b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline void putLe32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::vector<ZipEntry> zipEntries(const std::string& b) {
    const std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end of central directory");
    const std::uint32_t count = le(b, end + 10, 2);
    std::size_t at = le(b, end + 16, 4);
    std::vector<ZipEntry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t nameLength = le(b, at + 28, 2);
        out.push_back({at, le(b, at + 42, 4), b.substr(at + 46, nameLength)});
        at += 46 + nameLength + le(b, at + 30, 2) + le(b, at + 32, 2);
    }
    return out;
}

// Makes the archive declare `size` as the member's uncompressed size (central directory and local header).
inline void declareSize(const std::filesystem::path& zip, const std::string& member, std::uint32_t size) {
    std::string b = readBytes(zip);
    bool found = false;
    for (const ZipEntry& e : zipEntries(b)) {
        if (e.name != member) continue;
        putLe32(b, e.central + 24, size);
        putLe32(b, e.local + 22, size);
        found = true;
    }
    if (!found) throw std::runtime_error("no member " + member);
    writeBytes(zip, b);
}

// Renames a member in place to a name of the same length (one zip would not store, such as "a/../b").
inline void renameMember(const std::filesystem::path& zip, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::runtime_error("names differ in length");
    std::string b = readBytes(zip);
    bool found = false;
    for (const ZipEntry& e : zipEntries(b)) {
        if (e.name != from) continue;
        b.replace(e.central + 46, from.size(), to);
        b.replace(e.local + 30, from.size(), to);
        found = true;
    }
    if (!found) throw std::runtime_error("no member " + from);
    writeBytes(zip, b);
}

}  // namespace jev::test
