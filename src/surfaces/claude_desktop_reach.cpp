/*
 * Reduces one read of the Claude app's configuration file to a single state, and turns that state
 * into the operator's sentence and the surfaces row. readConfig sorts the read into data, failure
 * or absence; classify takes that result, and message and detectRow take the state it returns. The
 * functions keep nothing between calls: the write time, the access flag and the watch flag live in
 * a Memory, guarded by its one mutex. needsRestart compares such a write time with the app's
 * launch time, and its answer changes the sentence only for a connected state.
 */
#include "surfaces/claude_desktop_reach.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "app/text.h"
#include "platform/regular_file.h"

namespace jev::ClaudeDesktopReach {

namespace {

using State = ClaudeDesktopReachState;

struct Name {
    State state;
    const char* raw;
};
// Both directions of the mapping search this one table, so they cannot disagree. A state without a
// row would come out of rawValue, and so out of the row's reach field, as an empty string.
constexpr Name kNames[] = {
    {State::notInstalled, "not-installed"}, {State::connected, "connected"},   {State::missing, "missing"},
    {State::launcherMissing, "launcher-missing"}, {State::blocked, "blocked"}, {State::unreadable, "unreadable"},
    {State::nameTaken, "name-taken"},
};

// Invalid sequences become U+FFFD, so that only real text decides whether the file is blank.
std::string repairedUtf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3.
        // Continuation bytes and 0xF8 upward give 0 and are replaced.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len && i + len <= bytes.size() && isValidUtf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Stepping one byte, not the claimed length, keeps good text after a bad lead byte: 20
            // C3 20 becomes space, U+FFFD, space. That is not blank, so classify goes on to the
            // parser and answers unreadable, not missing.
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string rawValue(State state) {
    for (const auto& n : kNames)
        if (n.state == state) return n.raw;
    return "";
}

std::optional<State> fromRawValue(std::string_view raw) {
    for (const auto& n : kNames)
        if (raw == n.raw) return n.state;
    return std::nullopt;
}

bool fixable(State state) { return state == State::missing || state == State::launcherMissing; }

State classify(bool installed, const Read& read, const std::string& serverName,
               const std::function<bool(const Json*)>& isOwn,
               const std::function<bool(const std::string&)>& launcherExists) {
    if (!installed) return State::notInstalled;
    if (read.kind == Read::Kind::failed)
        return isPermissionDenial(read.errorCode) ? State::blocked : State::unreadable;
    if (read.kind == Read::Kind::absent) return State::missing;
    if (trimWhitespaceAndNewlines(repairedUtf8(read.bytes)).empty()) return State::missing;
    // The repaired copy serves the blank test alone; the parser gets the original bytes. With
    // exceptions off, bad text gives a discarded value instead of a throw.
    const Json root = Json::parse(read.bytes, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return State::unreadable;
    const auto servers = root.find("mcpServers");
    if (servers == root.end()) return State::missing;
    if (!servers->is_object()) return State::unreadable;
    const auto entry = servers->find(serverName);
    if (entry == servers->end()) return State::missing;
    if (!isOwn(&*entry)) return State::nameTaken;
    if (entry->is_object()) {
        const auto command = entry->find("command");
        if (command != entry->end() && command->is_string()) {
            const std::string path = command->get<std::string>();
            // Only a command with this suffix is looked up. An entry of ours in another form, such
            // as one without a string command, counts as connected.
            if (path.ends_with("-mcp.sh") && !launcherExists(path)) return State::launcherMissing;
        }
    }
    return State::connected;
}

bool isPermissionDenial(int errorCode) { return errorCode == EPERM || errorCode == EACCES; }

bool needsRestart(const std::optional<Clock::time_point>& writtenAt,
                  const std::optional<Clock::time_point>& claudeLaunchedAt) {
    // Strictly later: written 10:05 and launched 10:00 gives true, while equal times or an unknown
    // time give false.
    return writtenAt && claudeLaunchedAt && *writtenAt > *claudeLaunchedAt;
}

std::string message(State state, const std::string& n, bool restartNeeded) {
    const std::string lead = "Claude chat and CoWork: not connected. ";
    switch (state) {
        case State::notInstalled:
            return "";
        case State::connected:
            return restartNeeded ? "Claude chat and CoWork: connected. Quit Claude fully (Claude menu, Quit) and open "
                                   "it again to load " + n + "."
                                 : "Claude chat and CoWork: connected.";
        case State::missing:
            return lead + n + " is missing from the Claude app's settings.";
        case State::launcherMissing:
            return lead + "The file Claude starts " + n + " with has gone.";
        case State::blocked:
            return lead + PlatformWords::kFilePermissionsAtStart + " did not let " + n +
                   " open the Claude app's settings. Check that the Claude app's settings file belongs to you and "
                   "that you can change it, then choose Fix.";
        case State::unreadable:
            return lead + "The Claude app's settings file is not valid JSON, so " + n +
                   " left it alone. Open Claude, Settings, Developer, Edit config to repair it.";
        case State::nameTaken:
            return lead + "Claude already has another connection named " + n + ".";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state lacks a case.
    return "";
}

Json detectRow(State state, const std::string& reachMessage) {
    // Blocked is offered as fixable here although fixable(state) is false for it, in step with its
    // sentence, which tells the operator to choose Fix.
    return Json{{"surface", "claude-desktop"},
                {"available", state != State::notInstalled},
                {"on", state == State::connected},
                {"drift", false},
                {"reach", rawValue(state)},
                {"reachMessage", reachMessage},
                {"fixable", state == State::blocked || fixable(state)}};
}

std::optional<Clock::time_point> Memory::writtenAt() const {
    std::lock_guard guard(lock_);
    return writtenAt_;
}

void Memory::noteWritten(Clock::time_point at) {
    std::lock_guard guard(lock_);
    writtenAt_ = at;
}

bool Memory::accessConfirmed() const {
    std::lock_guard guard(lock_);
    return accessConfirmed_;
}

void Memory::confirmAccess() {
    std::lock_guard guard(lock_);
    accessConfirmed_ = true;
}

bool Memory::startWatching() {
    std::lock_guard guard(lock_);
    // Test and set happen under one lock, so two threads calling together cannot both get true.
    // Nothing in the class clears the flag again.
    if (watching_) return false;
    watching_ = true;
    return true;
}

Read readConfig(const std::filesystem::path& file, Memory& memory) {
    ReadProblem problem;
    auto bytes = readRegularFile(file, kFileReadLimit, Links::follow, &problem);
    if (bytes) {
        // Being able to read the bytes is enough, even if classify then finds them unreadable as
        // JSON. A later failed read does not withdraw the confirmation.
        memory.confirmAccess();
        return Read::ofData(std::move(*bytes));
    }
    if (problem.code == ENOENT) return Read::ofAbsence();
    return Read::ofFailure(problem.code, problem.description);
}

}  // namespace jev::ClaudeDesktopReach
