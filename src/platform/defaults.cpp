/*
 * Keeps settings as one JSON object in memory and rewrites the whole file when a value changes.
 * The constructor loads the file; the typed getters go through value() and answer nullopt when the
 * key is absent or holds another type. The setters and remove() all end in set(), which changes
 * the object under one mutex, saves a snapshot under a second one, and then hands the observers'
 * notification to the main loop. The state is shared so that a notification still queued can tell
 * when the Defaults object is gone.
 */
#include "platform/defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/regular_file.h"

namespace jev {
namespace fs = std::filesystem;

namespace {

// The same discipline as the application's private writer (which lives above this library): a 0600 temporary
// created exclusively beside the file, fsync, rename, fsync of the folder. Answers 0 or an errno value.
int writePrivately(const fs::path& file, const std::string& bytes) {
    const fs::path folder = file.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return ec.value();
        ::chmod(folder.c_str(), 0700);
    }
    // Placed beside the target because rename cannot cross file systems. The random suffix keeps
    // two writers from picking the same name, and O_EXCL makes the open fail if the name exists
    // after all.
    const fs::path temp = folder / ("." + file.filename().string() + ".tmp-" + crypto::randomHex(6));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    int err = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) err = errno;
    // A write error can surface as late as close, so that is checked too; an earlier error keeps
    // precedence.
    if (::close(fd) != 0 && err == 0) err = errno;
    // The rename replaces the file in one step: a reader finds the old contents or the new, and a
    // failure before it leaves the old file untouched.
    if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here is not reported.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Moves an unparsable file aside so that the next write does not destroy what may still be recovered by hand.
void keepAside(const fs::path& file) {
    const std::string base = file.string() + ".corrupt-" + utcStamp();
    fs::path aside = base;
    std::error_code ec;
    // rename would replace an existing file, so a free name is looked for first: a second file set
    // aside within the same second gets "-2".
    for (int n = 2; fs::exists(aside, ec); ++n) aside = base + "-" + std::to_string(n);
    if (::rename(file.c_str(), aside.c_str()) == 0)
        logLine("[defaults] " + file.string() + " could not be read as settings; kept it as " +
                aside.filename().string() + " and started with empty settings");
    else
        logLine("[defaults] " + file.string() + " could not be read as settings, nor moved aside (" +
                std::strerror(errno) + "); started with empty settings");
}

}  // namespace

// The two mutexes are not held together: set() releases `mutex` before it takes writeMutex, so
// getters do not wait for the disk. The generation numbers the changes, and writtenGeneration,
// guarded by writeMutex, is the newest one saved.
struct Defaults::State {
    fs::path file;
    mutable std::mutex mutex;  // guards everything below but the write bookkeeping
    Json values = Json::object();
    std::uint64_t generation = 0;
    ObserverId nextObserver = 1;
    std::map<ObserverId, std::pair<std::string, Observer>> observers;

    std::mutex writeMutex;  // orders file writes; the newest generation always lands last
    std::uint64_t writtenGeneration = 0;
};

Defaults::Defaults(fs::path file) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    ReadProblem problem;
    const std::optional<std::string> text = readRegularFile(state_->file, kSmallFileReadLimit, Links::follow, &problem);
    if (!text) {
        // A missing file is the normal first start and is not logged.
        if (!problem.missing())
            logLine("[defaults] cannot read " + state_->file.string() + ": " + problem.description);
        return;
    }
    Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // Valid JSON that is not an object, such as a bare list, counts as unreadable too, since the
    // values are looked up by key.
    if (parsed.is_discarded() || !parsed.is_object()) {
        keepAside(state_->file);
        return;
    }
    state_->values = std::move(parsed);
}

Defaults::~Defaults() = default;

const fs::path& Defaults::file() const { return state_->file; }

// Answers a copy made under the lock, so the caller can use it while other threads change the
// settings.
std::optional<Json> Defaults::value(const std::string& key) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    return *it;
}

bool Defaults::contains(const std::string& key) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->values.contains(key);
}

std::optional<bool> Defaults::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> Defaults::number(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> Defaults::integer(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // Tested first because is_number_integer() is also true for unsigned values, and those above
    // the int64 maximum must give nullopt instead of wrapping to a negative number.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    // A whole number stored as a float is accepted: 3.0 gives 3, while 3.5 gives nullopt.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // 2^63 itself does not fit; every double below it that is whole does.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> Defaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> Defaults::stringList(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // One item that is not a string rejects the whole list; an empty array gives an empty
        // list.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A null value removes the key. Setting an equal value or removing an absent key returns true at
// once, with no write and no notification. The result tells whether the save worked; after a
// failed one the change still holds in memory.
bool Defaults::set(const std::string& key, const Json& newValue) {
    std::string snapshot;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->values.find(key);
        if (newValue.is_null()) {
            if (it == state_->values.end()) return true;
            state_->values.erase(it);
        } else {
            // The same value changes nothing (JSON equality: 1 and 1.0 are equal, true and 1 are not).
            if (it != state_->values.end() && *it == newValue) return true;
            state_->values[key] = newValue;
        }
        // Number and snapshot are taken under the same lock, so a higher generation includes every
        // earlier change. The replace handler substitutes invalid UTF-8 in strings, where dump()
        // would otherwise throw.
        generation = ++state_->generation;
        snapshot = state_->values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }

    bool written = true;
    {
        // Threads can arrive here out of order. If change 6 is saved before change 5, the writer
        // of 5 finds 5 > 6 false and skips, so the older snapshot does not overwrite the newer.
        std::lock_guard<std::mutex> lock(state_->writeMutex);
        // A later change already wrote a snapshot that includes this one.
        if (generation > state_->writtenGeneration) {
            if (const int err = writePrivately(state_->file, snapshot); err != 0) {
                written = false;
                logLine("[defaults] cannot save " + state_->file.string() + ": " + std::strerror(err));
            } else {
                state_->writtenGeneration = generation;
            }
        }
    }

    // Posted even when the save failed, since the value in memory did change. The weak pointer
    // keeps a queued notification from prolonging the state's life.
    onMain([weak = std::weak_ptr<State>(state_), key] {
        std::vector<ObserverId> due;
        {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> lock(state->mutex);
            // An empty key in the registration matches a change of any key. Only ids are
            // collected, because observers must not be called with the mutex held: they may call
            // back into this object.
            for (const auto& [id, entry] : state->observers)
                if (entry.first.empty() || entry.first == key) due.push_back(id);
        }
        for (ObserverId id : due) {
            Observer observer;
            {
                auto state = weak.lock();
                if (!state) return;
                std::lock_guard<std::mutex> lock(state->mutex);
                auto it = state->observers.find(id);
                if (it == state->observers.end()) continue;  // removed by an earlier observer
                // Copied, so that an observer that unregisters itself does not destroy the
                // function while it runs.
                observer = it->second.second;
            }
            observer(key);
        }
    });
    return written;
}

bool Defaults::setBool(const std::string& key, bool value) { return set(key, Json(value)); }
bool Defaults::setNumber(const std::string& key, double value) { return set(key, Json(value)); }
bool Defaults::setInteger(const std::string& key, std::int64_t value) { return set(key, Json(value)); }
bool Defaults::setString(const std::string& key, const std::string& value) { return set(key, Json(value)); }
bool Defaults::setStringList(const std::string& key, const std::vector<std::string>& value) {
    return set(key, Json(value));
}
bool Defaults::remove(const std::string& key) { return set(key, Json()); }

// The observer is not called for the current value, just for later changes. Ids are not reused, so
// an old id cannot hit a newer observer.
Defaults::ObserverId Defaults::observe(const std::string& key, Observer observer) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const ObserverId id = state_->nextObserver++;
    state_->observers.emplace(id, std::make_pair(key, std::move(observer)));
    return id;
}

// Also stops notifications already queued, since each observer is looked up again right before its
// call. An unknown id does nothing.
void Defaults::unobserve(ObserverId id) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->observers.erase(id);
}

}  // namespace jev
