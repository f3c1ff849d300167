// Inspection, link resolution, folder checks, hashing, renames and naming: the pieces that every guarded write,
// backup and rollback is built from.
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "fileguard/system_calls.h"
#include "platform/crypto.h"

namespace jev::EnvironmentWrites {

namespace sys = fileguard::sys;

namespace {

// The budget is used up when the fortieth link has been followed, so a chain of 39 links still
// resolves.
constexpr int kSymlinkHopBudget = 40;
// A random name is hardly ever taken, so a few tries are enough; the limit keeps unusedSibling
// from looping without end.
constexpr int kSiblingAttempts = 8;
constexpr std::size_t kLabelCharacters = 80;

// "." and ".." resolved lexically (".." at the root stays at the root), repeated and trailing slashes dropped.
Path standardize(std::string_view absolute) {
    // The pieces are views into the argument and are copied only when the result is built.
    // "/a//b/../c/" collects a and b, drops b at the "..", adds c and gives "/a/c".
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < absolute.size()) {
        const std::size_t slash = absolute.find('/', i);
        const std::size_t end = slash == std::string_view::npos ? absolute.size() : slash;
        const std::string_view part = absolute.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string out;
    for (const auto& part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? Path("/") : Path(out);
}

// The caller must rule out negative values first, as sanitisedLabel does; unlike "-" and "_",
// which are tested there, only letters, marks and numbers pass.
bool isAlphanumericScalar(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

const char* kindText(Kind kind) {
    switch (kind) {
        case Kind::regular: return "regular";
        case Kind::symlink: return "symlink";
        case Kind::absent: return "absent";
    }
    return "absent";
}

std::optional<Kind> kindFromText(std::string_view text) {
    if (text == "regular") return Kind::regular;
    if (text == "symlink") return Kind::symlink;
    if (text == "absent") return Kind::absent;
    return std::nullopt;
}

Path absoluteURL(std::string_view path, std::string_view field) {
    // A NUL inside the text is refused because system calls take C strings and would act on the
    // shorter path before it. The leading slash is what standardize relies on.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        throw Failure(std::string(field) + " must be an absolute path");
    return standardize(path);
}

ItemState itemState(const Path& path) {
    struct stat info {};
    if (const int err = sys::lstatPath(path, info)) {
        // ENOTDIR means that a parent in the path is not a folder, so nothing can exist below it;
        // it is treated like a missing item. Other errors throw, so an unreadable place is not
        // mistaken for an empty one.
        if (err == ENOENT || err == ENOTDIR) return {};
        throw Failure("Could not inspect " + path.string() + ": " + sys::errnoText(err));
    }
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    if (S_ISREG(info.st_mode)) return ItemState{Kind::regular, static_cast<unsigned>(info.st_mode & 07777), {}};
    if (S_ISLNK(info.st_mode)) return ItemState{Kind::symlink, {}, sys::readLink(path)};
    throw Failure("Only regular files and symlinks are supported: " + path.string());
}

void requireDirectory(const Path& path, std::string_view field, bool rejectSymlink) {
    const std::string name(field);
    struct stat info {};
    // lstat looks at the last item itself, so a link is refused here even when it leads to a
    // folder. The stat below follows links, and without rejectSymlink it is the only test.
    if (rejectSymlink) {
        if (const int err = sys::lstatPath(path, info))
            throw Failure("Could not inspect " + name + " " + path.string() + ": " + sys::errnoText(err));
        if (!S_ISDIR(info.st_mode)) throw Failure(name + " is not a real directory: " + path.string());
    }
    // Any failure to reach it through its links counts as missing, like a plain existence check.
    if (sys::statPath(path, info) != 0)
        throw Failure("Could not inspect " + name + " " + path.string() + ": it does not exist");
    if (!S_ISDIR(info.st_mode)) throw Failure(name + " is not a directory: " + path.string());
}

void setMode(unsigned mode, const Path& path) { sys::changeMode(path, mode); }

// Follows the links one by one and answers the first path that is not a link. That path may be
// absent: a dangling link resolves to the place it names, so a write through it creates the file
// there.
Path finalSymlinkDestination(const Path& path) {
    Path current = absoluteURL(path.native(), "surface write target");
    std::set<std::string> visited;
    int hops = 0;
    for (;;) {
        // With a leading to b and b back to a, the third round finds a already visited and stops
        // before the budget is reached.
        if (!visited.insert(current.native()).second)
            throw Failure("Surface write target contains a symlink cycle: " + path.string());
        const ItemState state = itemState(current);
        if (state.kind != Kind::symlink) return current;
        if (!state.symlinkTarget || state.symlinkTarget->empty())
            throw Failure("Surface write target has an invalid symlink: " + current.string());
        const std::string& text = *state.symlinkTarget;
        if (text.front() == '/')
            current = absoluteURL(text, "symlink destination");
        else
            current = standardize(current.parent_path().native() + "/" + text);
        if (++hops >= kSymlinkHopBudget)
            throw Failure("Surface write target has too many symlink hops: " + path.string());
    }
}

std::string sha256(const Path& path) {
    std::string error;
    auto digest = crypto::sha256File(path, kMaxGuardedFileBytes, Links::refuse, &error);
    if (!digest) throw std::runtime_error("Could not read " + path.string() + ": " + error);
    return *digest;
}

bool isSHA256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Nothing is converted: a null pointer, the number 1 and the string "true" all give none, so
// callers can tell a missing or mistyped value from false.
std::optional<bool> strictBool(const nlohmann::json* value) {
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

void synchronise(const Path& path) { sys::syncFile(path); }

void atomicRenameExclusive(const Path& source, const Path& destination) {
    if (const int err = sys::renameNoReplace(source, destination))
        throw Failure("Could not atomically move " + source.string() + " to unused " + destination.string() + ": " +
                      sys::errnoText(err));
    // The destination's folder is synchronised first, so that the new entry is on disk before the
    // loss of the old one is. Within a single folder one call covers both.
    sys::syncFolderAfterChange(destination.parent_path());
    if (source.parent_path() != destination.parent_path()) sys::syncFolderAfterChange(source.parent_path());
}

// Both paths must exist. Afterwards `first` names what `second` held, and that is how callers get
// hold of the displaced item.
void atomicSwap(const Path& first, const Path& second) {
    if (const int err = sys::renameExchange(first, second))
        throw Failure("Could not atomically replace " + second.string() + ": " + sys::errnoText(err));
    sys::syncFolderAfterChange(second.parent_path());
    if (first.parent_path() != second.parent_path()) sys::syncFolderAfterChange(first.parent_path());
}

// A name in the same folder keeps later renames within one file system, where they can be atomic.
// For config.toml and the role "restore" it has the form .config.toml.jev-restore- plus a random
// part. The name is only tested, not created, so the caller's next step must itself cope with an
// item that appears meanwhile.
Path unusedSibling(const Path& path, std::string_view role) {
    std::string name = path.filename().string();
    if (name.empty()) name = "item";
    for (int attempt = 0; attempt < kSiblingAttempts; ++attempt) {
        const Path candidate =
            path.parent_path() / ("." + name + ".jev-" + std::string(role) + "-" + crypto::uuid(false));
        if (itemState(candidate).kind == Kind::absent) return candidate;
    }
    throw Failure("Could not reserve a collision-safe staging path beside " + path.string());
}

std::string sanitisedLabel(std::string_view label) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
    const int32_t length = static_cast<int32_t>(label.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // Each rejected character becomes one dash, and runs are not merged: " my file!.txt" turns
        // into "-my-file-.txt" and, after the trimming below, "my-file-.txt". A slash becomes a
        // dash too, so a label cannot add a folder level.
        if (c >= 0 && (isAlphanumericScalar(c) || c == '.' || c == '_' || c == '-'))
            out.append(label.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out += '-';  // anything else, an invalid byte sequence included
    }
    const std::size_t first = out.find_first_not_of('-');
    // Reached for an empty label and for one that left nothing but dashes.
    if (first == std::string::npos) return "surface";
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    return prefixCharacters(out, kLabelCharacters);
}

// UTC with fields from year to second, so that sorting by name also sorts by time. Two calls
// within one second give the same text; uniqueness has to come from elsewhere.
std::string timestampSlug() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

namespace {

// Resolving the target first means that a link stays a link and the file it leads to is replaced.
// With keepMode an existing 0600 file stays 0600 even if newFileMode is 0644; an absent file has
// no mode and takes newFileMode. The answer is the resolved path, which can differ from `target`.
Path writeGuarded(const Path& target, std::string_view bytes, unsigned newFileMode, bool keepMode) {
    const Path real = finalSymlinkDestination(target);
    const ItemState state = itemState(real);
    // The resolver has just answered a path that was not a link, so a link here means that the
    // item changed in between.
    if (state.kind == Kind::symlink) throw Failure("Surface write target is not a regular file: " + real.string());
    requireDirectory(real.parent_path(), "surface write parent", false);
    // The temporary carries the final mode before it is renamed into place, so the target never shows the
    // new bytes with other permissions.
    sys::writeFileDurably(real, bytes, keepMode ? state.mode.value_or(newFileMode) : newFileMode);
    return real;
}

}  // namespace

Path guardedWrite(const Path& target, std::string_view bytes, unsigned newFileMode) {
    return writeGuarded(target, bytes, newFileMode, true);
}

Path guardedWriteWithMode(const Path& target, std::string_view bytes, unsigned mode) {
    return writeGuarded(target, bytes, mode, false);
}

std::optional<std::string> guardedRead(const Path& target) {
    const Path real = finalSymlinkDestination(target);
    const ItemState state = itemState(real);
    // None stands for a missing file, which keeps it apart from an existing empty file, read as an
    // empty string.
    if (state.kind == Kind::absent) return std::nullopt;
    if (state.kind == Kind::symlink) throw Failure("Surface write target is not a regular file: " + real.string());
    return sys::readFileNoFollow(real);
}

Path settingsBackupRoot() { return applicationSupportURL() / "backups" / "settings.noindex"; }

// `error` must hold an exception, since rethrowing a null pointer is undefined. Rethrowing is the
// way to reach its text; objects not derived from std::exception get the fixed sentence.
std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace jev::EnvironmentWrites
