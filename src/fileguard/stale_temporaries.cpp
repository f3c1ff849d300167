/*
 * Removes hidden temporaries that interrupted writes and rollbacks left beside their targets, and
 * keeps the record by which rollback stages are recognised. A write temporary is known by its name
 * and taken as abandoned when its lock is free. A stage needs more proof: recordStages lists it in
 * the transaction folder, and the cleanup removes it only if it still matches that list.
 * TransactionLock and the cleanup lock the same folder, so a running rollback is skipped.
 */
#include "fileguard/stale_temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "fileguard/system_calls.h"
#include "platform/crypto.h"
#include "platform/regular_file.h"

namespace jev::fileguard::stale {

namespace ew = jev::EnvironmentWrites;
using nlohmann::json;

namespace {

// recordStages, forgetStages and removeRecordedStages share this name; after a change, earlier
// records would no longer be found.
constexpr const char* kRecordName = "rollback-stages.json";
constexpr std::string_view kWriteRole = ".jev-write-";
constexpr std::string_view kRestoreRole = ".jev-restore-";
constexpr std::size_t kUuidLength = 36;

// The lower-case text of crypto::uuid(false): 8-4-4-4-12 hex digits.
bool isLowerUuid(std::string_view text) {
    if (text.size() != kUuidLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Eight digits put the first hyphen at 8; each group of four plus its hyphen adds 5,
        // giving 13, 18 and 23. The last twelve digits fill 24 to 35.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Whether a name is ".<name><role><uuid>" with a name of at least one character.
bool isTemporaryName(std::string_view name, std::string_view role) {
    // The shortest match is a dot, one name character, the role and the UUID: 2 + 11 + 36 = 49 for
    // the write role. The length is tested first because front() and the subtractions below depend
    // on it.
    if (name.size() < 2 + role.size() + kUuidLength || name.front() != '.') return false;
    const std::string_view uuid = name.substr(name.size() - kUuidLength);
    const std::string_view middle = name.substr(0, name.size() - kUuidLength);
    return isLowerUuid(uuid) && middle.size() > role.size() + 1 &&
           middle.substr(middle.size() - role.size()) == role;
}

// Owns one descriptor; closing it also releases a lock taken through it. Copying is deleted so
// that two objects cannot close the same number.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// An inode number is unique only within its device, so both must match.
bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// unlink acts on the name itself, so a link is removed and not what it points to. A name already
// gone is the wanted result and is not logged.
void removeLogged(const Path& path) {
    if (::unlink(path.c_str()) == 0)
        logLine("[fileguard] Removed " + path.string() + ", left by an interrupted write or rollback");
    else if (errno != ENOENT)
        logLine("[fileguard] Could not remove " + path.string() + ": " + sys::errnoText(errno));
}

// A write temporary that no writer holds: opened without waiting, locked without waiting, and still the item at
// its name once locked.
void removeUnheldWriteTemporary(const Path& path) {
    ReadProblem problem;
    struct stat opened {};
    Fd fd(openRegularFile(path, std::numeric_limits<std::uint64_t>::max(), Links::refuse, problem, &opened));
    if (fd.get() < 0) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer is still at work
    struct stat now {};
    // The lock is on the opened file but unlink acts on the name, which may have passed to another
    // item between open and lock. The lock is held until the function returns, so it covers the
    // removal.
    if (sys::lstatPath(path, now) != 0 || !sameItem(now, opened)) return;
    removeLogged(path);
}

std::optional<std::uint64_t> unsignedMember(const json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// A missing key and a wrong type both give empty text, which callers take as not recorded.
std::string stringMember(const json& entry, const char* key) {
    auto it = entry.find(key);
    return (it != entry.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Whether the item at a recorded stage is the stage itself (to be removed) rather than anything else.
bool isRecordedStage(const Path& path, const json& entry) {
    // Checks type, then identity, then content. Any mismatch answers false and leaves the item on
    // disk, since it may be a displaced original and not a stage.
    struct stat info {};
    if (sys::lstatPath(path, info) != 0) return false;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
    const auto device = unsignedMember(entry, "device");
    const auto inode = unsignedMember(entry, "inode");
    // Without its identity the record was made before the first commit: nothing else can be at the name.
    if (!device || !inode) return true;
    if (info.st_dev != *device || info.st_ino != *inode) return false;  // a displaced item swapped in by a commit
    const std::string linkText = stringMember(entry, "symlink_target");
    // Recorded link text marks the stage as a link, which must still carry exactly that text;
    // otherwise a regular file with the recorded checksum is expected.
    if (!linkText.empty()) return S_ISLNK(info.st_mode) && sys::readLink(path) == linkText;
    if (!S_ISREG(info.st_mode)) return false;
    const auto digest = crypto::sha256File(path, ew::kMaxGuardedFileBytes, Links::refuse);
    return digest && *digest == stringMember(entry, "sha256");
}

// The stages recorded by one transaction that is not running, in the given folders.
void removeRecordedStages(const Path& transaction, const std::set<Path>& folders) {
    const Path record = transaction / kRecordName;
    struct stat info {};
    if (sys::lstatPath(record, info) != 0 || !S_ISREG(info.st_mode)) return;
    // Locked before the record is read, so a rollback holding the lock cannot be changing it
    // meanwhile.
    Fd lock(::open(transaction.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;  // its rollback is running
    const auto text = readRegularFile(record, kSmallFileReadLimit, Links::refuse);
    if (!text) return;
    // With exceptions off, malformed text gives a discarded value, which is not an object, so a
    // damaged record is left alone.
    const json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return;
    const auto stages = parsed.find("stages");
    if (stages == parsed.end() || !stages->is_array()) return;
    bool anyLeft = false;
    for (const json& entry : *stages) {
        if (!entry.is_object()) continue;
        const Path path = stringMember(entry, "path");
        // Whatever path the record holds, only a name shaped like a restore stage is acted on.
        if (path.empty() || !isTemporaryName(path.filename().native(), kRestoreRole)) continue;
        if (folders.count(path.parent_path()) && isRecordedStage(path, entry)) removeLogged(path);
        struct stat left {};
        // Only ENOENT proves the name is gone. An item still there, in a folder outside the set
        // for example, or another error keeps the record for a later call.
        if (sys::lstatPath(path, left) != ENOENT) anyLeft = true;
    }
    // Nothing recorded is there any more (or what is there is not a stage): the record has served.
    if (!anyLeft) ::unlink(record.c_str());
}

}  // namespace

// Waits until the lock is granted, where the cleanup gives up at once.
TransactionLock::TransactionLock(const Path& transaction) {
    fd_ = ::open(transaction.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "Could not open " + transaction.string());
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved because close may change errno. The descriptor is closed by hand since the
        // destructor does not run when a constructor throws.
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "Could not lock " + transaction.string());
    }
}

TransactionLock::~TransactionLock() {
    if (fd_ >= 0) ::close(fd_);
}

// stages[i] belongs to plan[i], and an empty path means that item has no stage. withIdentity adds
// the device and inode that isRecordedStage uses to tell a stage from an item swapped into its
// name.
void recordStages(const Path& transaction, const std::vector<ew::RestoreItem>& plan, const std::vector<Path>& stages,
                  bool withIdentity) {
    json entries = json::array();
    for (std::size_t i = 0; i < plan.size() && i < stages.size(); ++i) {
        if (stages[i].empty()) continue;
        // Link text is written for link items alone: planEntry may fill symlinkTarget for other
        // kinds, and isRecordedStage reads non-empty text as a link.
        json entry = {{"path", stages[i].string()},
                      {"sha256", plan[i].expectedHash.value_or("")},
                      {"symlink_target", plan[i].desiredKind == ew::Kind::symlink ? plan[i].symlinkTarget.value_or("")
                                                                                   : std::string()}};
        struct stat info {};
        if (withIdentity && sys::lstatPath(stages[i], info) == 0) {
            entry["device"] = static_cast<std::uint64_t>(info.st_dev);
            entry["inode"] = static_cast<std::uint64_t>(info.st_ino);
        }
        entries.push_back(std::move(entry));
    }
    const json record = {{"stages", std::move(entries)}};
    // Invalid UTF-8 throws here instead of being replaced, as an altered path would name a
    // different item.
    sys::writeFileDurably(transaction / kRecordName, record.dump(2, ' ', false, json::error_handler_t::strict), 0600);
}

// Failure is ignored; a record left behind is dropped by a later cleanup once its recorded paths
// are gone.
void forgetStages(const Path& transaction) {
    std::error_code ignored;
    std::filesystem::remove(transaction / kRecordName, ignored);
}

void removeStaleTemporaries(const std::set<Path>& folders, const Path& backupRoot) {
    try {
        bool stagesSeen = false;
        for (const Path& folder : folders) {
            std::error_code ec;
            // An error ends the walk of this folder alone; the next one starts with a fresh ec.
            for (auto it = std::filesystem::directory_iterator(folder, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (isTemporaryName(name, kWriteRole)) removeUnheldWriteTemporary(it->path());
                if (isTemporaryName(name, kRestoreRole)) stagesSeen = true;
            }
        }
        // Without a stage name in these folders there is nothing to match, so the transactions
        // need not be opened.
        if (!stagesSeen) return;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(backupRoot, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code kind;
            // is_directory follows links, so the second test is what keeps out a link to a folder.
            if (it->is_directory(kind) && !it->is_symlink(kind)) removeRecordedStages(it->path(), folders);
        }
    } catch (const std::exception& e) {
        // Logged and not rethrown, so a snapshot goes ahead even when tidying fails.
        logLine(std::string("[fileguard] Could not tidy temporaries left by an interrupted write or rollback: ") +
                e.what());
    }
}

}  // namespace jev::fileguard::stale
