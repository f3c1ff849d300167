/*
 * Runs a script through the shell on its own thread and turns its raw output into text, a log file
 * and a completion call. The environment is built on the calling thread from a snapshot, then
 * handed over with the process description. Output chunks pass through one locked buffer that also
 * feeds the observer. When the process ends, the log is queued to the main thread before the
 * completion is called. Log tasks reach the runner through a weak link, so a run may outlast it.
 */
#include "runtime/script_runner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/platform_words.h"
#include "app/text.h"
#include "runtime/runtime_core.h"
#include "platform/main_loop.h"
#include "platform/process_runner.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

constexpr std::size_t kLogsKept = 10;
const std::string kDefaultTagline = "Coding/chat continuity, local to " + PlatformWords::kThisComputer;
const char* const kRelationshipFraming = "a local, memory-backed coding and chat collaborator";
const char* const kFallbackPath = "/usr/bin:/bin:/usr/sbin:/sbin";
const char* const kDockerToolFolder = "/Applications/Docker.app/Contents/Resources/bin";

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    replaceAll(text, what, with);
    return text;
}

// Length of an unfinished multi-byte sequence at the end of `bytes` (0 when the end is complete), so that a
// character split between two pipe reads is decoded with the next read instead of being lost.
std::size_t unfinishedUtf8Tail(const std::string& bytes) {
    // If a read ends in E2 82, the step back passes 82, finds the lead E2 needing 3 bytes with 2
    // present, and returns 2. With the third byte there, need equals back and the result is 0.
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        std::size_t need = 0;
        if ((c & 0xE0) == 0xC0) need = 2;
        else if ((c & 0xF0) == 0xE0) need = 3;
        else if ((c & 0xF8) == 0xF0) need = 4;
        return (need > back) ? back : 0;
    }
    return 0;
}

// One run's shared state: the pipe reader (the runner's thread) and the waiting code share the buffer.
struct RunState {
    std::mutex lock;
    std::string buffer;
    std::string carry;  // bytes of a character not yet complete
};

}  // namespace

// Held strongly by the runner and weakly by queued log tasks, so a task that arrives late can find
// out that the runner is gone without touching it.
struct ScriptRunner::Life {
    ScriptRunner* owner = nullptr;  // cleared on the main thread when the runner goes away
    std::optional<fs::path> lastScriptLogURL;
};

std::map<std::string, std::string> scriptEnvironment(const ScriptSnapshot& s, const std::optional<std::string>& ownPath,
                                                     const std::string& realHome,
                                                     const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env;
    // The shell searches from left to right, so these folders win over the application's own PATH.
    // The Docker folder appears twice: once system-wide and once under the user's home, whose path
    // is put directly in front of the absolute folder.
    env["PATH"] = std::string("/usr/local/bin:/opt/homebrew/bin:") + kDockerToolFolder + ":" + realHome +
                  kDockerToolFolder + ":" + (ownPath ? *ownPath : kFallbackPath);
    env["JEV_DOMO_NO_OPEN"] = "1";
    env["JEV_OPERATOR_NAME"] = s.operatorName;
    env["JEV_DISPLAY_NAME"] = s.jevName;
    env["JEV_OPERATOR_ABOUT"] = s.operatorAbout;
    env["JEV_OPERATOR_PERSONA"] = s.operatorPersona;
    env["JEV_OPERATOR_PERSONA_ALSO"] = s.operatorPersonaAlso;
    env["JEV_TAGLINE"] = s.operatorAbout.empty() ? kDefaultTagline : s.operatorAbout;
    env["JEV_RELATIONSHIP_FRAMING"] = kRelationshipFraming;
    // Left unset when empty, so that a value in the application's own environment passes through.
    if (!s.adminEmail.empty()) env["JEV_ADMIN_EMAIL"] = s.adminEmail;
    if (!s.adminPassword.empty()) env["JEV_ADMIN_PASSWORD"] = s.adminPassword;
    env["LLM_PROVIDER"] = s.provider;
    env["LLM_MODEL"] = s.model;
    // Comes last so that a caller's pair replaces any value set above, PATH included.
    for (const auto& [key, value] : extraEnv) env[key] = value;
    return env;
}

std::string systemHomeFolder() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string scriptLogName(const std::string& script, const std::string& version, const std::string& finished) {
    // For "install.sh", version "1.2" and finish time "T" this gives "install-1.2-T.log".
    return replaced(script, ".sh", "") + "-" + version + "-" + finished + ".log";
}

std::string scriptLogContent(const std::string& script, const std::string& version, const std::string& finished,
                             const std::string& output) {
    return "Jev Domo " + version + "\nscript: " + script + "\nfinished: " + finished + "\n" + output;
}

void pruneFolder(const fs::path& folder, std::size_t keep) {
    struct Entry {
        fs::path path;
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;  // a listing error skips the pruning
    for (const auto& entry : it) {
        std::error_code timeError;
        auto when = fs::last_write_time(entry.path(), timeError);
        // An entry whose time cannot be read is still listed, without a date, so it counts towards
        // the limit and can be removed.
        entries.push_back({entry.path(), timeError ? std::nullopt : std::optional<fs::file_time_type>(when)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // This test comes first so that two undated entries compare as equal, which the sort's
        // ordering rules require. Dated entries run from newest to oldest, with undated ones after
        // them.
        if (!a.modified) return false;  // no date: the distant past
        if (!b.modified) return true;
        return *a.modified > *b.modified;
    });
    // With 12 entries and a limit of 10, the entries at indexes 10 and 11 go. A failed removal is
    // ignored and the loop moves on.
    for (std::size_t i = keep; i < entries.size(); ++i) {
        std::error_code removeError;
        // Never recursive: a folder someone keeps here goes only when it is empty.
        fs::remove(entries[i].path, removeError);
    }
}

ScriptRunner::ScriptRunner(RuntimeCore& core) : ScriptRunner(core, systemProcessRunner()) {}

ScriptRunner::ScriptRunner(RuntimeCore& core, ProcessRunner& runner)
    : core_(core), runner_(runner), life_(std::make_shared<Life>()) {
    life_->owner = this;
}

// The record may briefly outlive the runner while a log task holds it, so the pointer back is
// cleared here. This must happen on the main thread, where those tasks read it without a lock.
ScriptRunner::~ScriptRunner() { life_->owner = nullptr; }

std::optional<fs::path> ScriptRunner::lastScriptLogURL() const { return life_->lastScriptLogURL; }

fs::path ScriptRunner::scriptLogDirectory() const {
    fs::path folder = core_.applicationSupportURL() / "logs";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        // Only a folder created here gets the private mode; one that already exists keeps its
        // permissions.
        if (!ec) ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

fs::path ScriptRunner::writeScriptLog(const std::string& script, const std::string& output) {
    const fs::path folder = scriptLogDirectory();
    const std::string version = core_.bundledAppVersion();
    // The same stamp goes into the file's name and its text, so the two agree.
    const std::string finished = replaced(iso8601Now(), ":", "-");
    const fs::path file = folder / scriptLogName(script, version, finished);
    writeFileAtomicPrivate(file, scriptLogContent(script, version, finished, output));  // errors are ignored
    // Pruning follows the write so that the new log counts among those kept.
    pruneFolder(folder, kLogsKept);
    return file;
}

std::string ScriptRunner::lastScriptLogTail(int lines) const {
    if (!life_->lastScriptLogURL) return "";
    auto text = readFile(*life_->lastScriptLogURL);
    if (!text) return "";
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text->find('\n', start);
        if (nl == std::string::npos) {
            pieces.push_back(text->substr(start));
            break;
        }
        pieces.push_back(text->substr(start, nl - start));
        start = nl + 1;
    }
    // Asking for more lines than exist gives the whole text, and zero or less gives "". For
    // "a\nb\nc" and 2, the loop starts at index 1 and returns "b\nc".
    const std::size_t keep = lines <= 0 ? 0 : std::min(pieces.size(), static_cast<std::size_t>(lines));
    std::string out;
    for (std::size_t i = pieces.size() - keep; i < pieces.size(); ++i) {
        if (i != pieces.size() - keep) out += '\n';
        out += pieces[i];
    }
    return out;
}

void ScriptRunner::runScript(const std::string& script, const std::vector<std::string>& args, const fs::path& folder,
                             const std::map<std::string, std::string>& extraEnv, Observer onOutput,
                             Completion completion) {
    const ScriptSnapshot snapshot = core_.scriptSnapshot();
    const char* ownPathValue = std::getenv("PATH");
    std::optional<std::string> ownPath = ownPathValue ? std::optional<std::string>(ownPathValue) : std::nullopt;

    ProcSpec spec;
    spec.exe = shellPath;
    // The script is passed to the shell as an argument, so its file needs no execute permission.
    spec.args.push_back((folder / script).string());
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = folder;
    spec.inheritEnv = true;
    spec.env = scriptEnvironment(snapshot, ownPath, systemHomeFolder(), extraEnv);
    // The runtime's test switch reaches a script only together with the secret that guards it.
    const char* testSecret = std::getenv("JEV_RUNTIME_TEST_CONTROL_SECRET");
    if (!testSecret || !*testSecret) spec.unsetEnv = {"JEV_RUNTIME_TEST_CONTROL", "JEV_RUNTIME_TEST_CONTROL_SECRET"};
    spec.mergeStderr = true;
    // A script may leave the runtime's server running in the background on purpose.
    spec.killGroupAfterExit = false;

    auto run = std::make_shared<RunState>();
    auto deliver = [run, onOutput](std::string_view piece, bool last) {
        std::string text;
        {
            std::lock_guard<std::mutex> guard(run->lock);
            // Bytes held back from the previous read go in front of this one, so a split character
            // is whole again before it is checked.
            std::string bytes = run->carry + std::string(piece);
            run->carry.clear();
            // On the last call nothing more can complete a character, so nothing is held back; a
            // leftover fragment then fails the UTF-8 check below and is dropped.
            const std::size_t tail = last ? 0 : unfinishedUtf8Tail(bytes);
            if (tail > 0) {
                run->carry = bytes.substr(bytes.size() - tail);
                bytes.resize(bytes.size() - tail);
            }
            if (bytes.empty() || !isValidUtf8(bytes)) return;  // undecodable bytes count as no text
            run->buffer += bytes;
            text = std::move(bytes);
        }
        // Called after the lock is released, so a slow observer does not hold up access to the
        // buffer.
        if (onOutput) onOutput(text);
    };
    spec.onChunk = [deliver](std::string_view piece) { deliver(piece, false); };

    std::weak_ptr<Life> life = life_;
    // The thread keeps this bare pointer, so the process runner must outlive each run, even when
    // the script runner does not.
    ProcessRunner* runner = &runner_;
    auto queueLog = [life](std::string name, std::string output) {
        onMain([life, name = std::move(name), output = std::move(output)] {
            auto alive = life.lock();
            // When the runner is gone by now, this run leaves no log file, though its completion
            // is still called.
            if (!alive || !alive->owner) return;
            alive->lastScriptLogURL = alive->owner->writeScriptLog(name, output);
        });
    };

    runOnOwnThread([runner, spec = std::move(spec), run, deliver, queueLog, script, completion]() mutable {
        ProcResult result = runner->runSync(spec);
        // A script that never started is reported like a failed one: status 1, with the message as
        // output for both the log and the completion. The observer is not told.
        if (result.launchError) {
            const std::string message = "Could not run " + script + ": " + *result.launchError;
            queueLog(script, message);
            if (completion) completion(1, message);
            return;
        }
        deliver({}, true);  // whatever bytes of an unfinished character remain
        std::string output;
        {
            std::lock_guard<std::mutex> guard(run->lock);
            output = run->buffer;
        }
        // Must stay ahead of the completion: main-thread work queued by the completion relies on
        // the log path being set already.
        queueLog(script, output);
        if (completion) completion(static_cast<std::int32_t>(result.exitCode), output);
    });
}

}  // namespace jev
