// The surfaces service's Claude work: the launcher and its repair, Claude Code's registration, the Claude app's
// entry and reach, and the Claude note. The decisions live in the claude_* files; this reads the application's
// facts afresh on every call and runs the steps in order.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/redact.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "platform/scheduler.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "surfaces/claude_errors.h"
#include "surfaces/claude_json.h"
#include "surfaces/cli_launch.h"
#include "surfaces/writers/managed_guidance.h"
#include "surfaces/retired_names.h"
#include "surfaces/read_back.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/telepathy_host.h"
#include "surfaces/tool_names.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
namespace EW = EnvironmentWrites;
using ClaudeDesktopReach::Read;
using State = ClaudeDesktopReachState;

namespace {

// Applies to each claude command on its own, not to the whole connect, which can run four in a
// row: get, remove, add and get again.
constexpr double kClaudeCommandLimit = 20;
constexpr const char* kClaudeCode = "claude-code";

// A .env value, or the default when it is absent or blank.
std::string envOr(SurfacesCore& core, const char* key, const char* fallback) {
    // The value is trimmed as well as tested, so " 9000 " comes back as "9000" and a value of
    // spaces alone gives the fallback.
    const auto value = core.envValue(key);
    return value && !isBlank(*value) ? trimWhitespaceAndNewlines(*value) : fallback;
}

// The final `count` characters of a text (all of it when shorter).
std::string lastCharacters(const std::string& text, std::size_t count) {
    // Counts in characters but cuts at a byte offset: for 350 characters and a count of 300, the
    // first 50 are measured and their byte length is where the returned text starts, so no
    // multi-byte character is split.
    const std::size_t total = characterCount(text);
    if (total <= count) return text;
    return text.substr(prefixCharacters(text, total - count).size());
}

}  // namespace

// ---- Launcher ----------------------------------------------------------------------------------------------

fs::path SurfaceFiles::claudeCodeLauncherURL() const { return ToolPaths::claudeCodeLauncherURL(home(), serverName()); }

// Writing and repairing the launcher both start from these facts, so they agree on path, hooks and
// runtime. The values are read at the moment of the call; with no port set, the launcher gets
// 8211.
ClaudeLauncher::LauncherFacts SurfaceFiles::claudeLauncherFacts() const {
    ClaudeLauncher::LauncherFacts facts;
    facts.launcherPath = claudeCodeLauncherURL();
    facts.assistantName = assistantName();
    facts.hooks = hookContext();
    auto& runtime = facts.runtime;
    runtime.docker = ClaudeLauncher::isDockerMode(core_->envValue("JEV_DOMO_RUNTIME"));
    runtime.mcpPort = envOr(*core_, "JEV_DOMO_MCP_PORT", "8211");
    runtime.deployDir = core_->deployDir();
    return facts;
}

// The connect passes the surface's key, while the Claude app's assertion has none at hand and
// passes nullopt. A failure is thrown, and each caller chooses between falling back to HTTP and
// reporting it.
fs::path SurfaceFiles::writeClaudeCodeLauncher(const std::optional<std::string>& token) const {
    return ClaudeLauncher::write(token, claudeLauncherFacts());
}

// Turns a failed launcher write into an empty result, so a caller can carry on with the HTTP
// registration instead of failing.
std::optional<fs::path> SurfaceFiles::claudeCodeLauncherOrNil(const std::string& token) const {
    try {
        return writeClaudeCodeLauncher(token);
    } catch (...) {
        logLine("[surfaces] claude-code: launcher not written (" + ClaudeErrors::describe(std::current_exception()) +
                "); registering over HTTP, so cards will not render");
        return std::nullopt;
    }
}

void Surfaces::repairLauncherForRuntime() { ClaudeLauncher::repair(files_->claudeLauncherFacts()); }

// ---- Claude JSON entries -----------------------------------------------------------------------------------

void SurfaceFiles::writeClaudeJSONManagedServer(const fs::path& url, const std::string& token) const {
    // The launcher writer goes in as a callback, so the JSON writer decides when it runs and with
    // which key. An exception from it passes through the JSON writer's code.
    ClaudeJson::writeClaudeJSONManagedServer(url, token, serverName(), ownServerFacts(),
                                             [this](const std::string& key) { return writeClaudeCodeLauncher(key); });
}

void SurfaceFiles::writeClaudeDesktopServer(const fs::path& launcher) const {
    // Shares the reach memory with the config read and with the restart check, which asks it when
    // our entry was written.
    ClaudeJson::writeClaudeDesktopServer(ToolPaths::url(home(), ToolPaths::ToolFile::claudeDesktopConfig), launcher,
                                         serverName(), ownServerFacts(), *claudeReach_);
}

bool SurfaceFiles::claudeRegistrationPresent(const fs::path& file, const std::optional<std::string>& name) const {
    // Without a name the current server name is looked for; a caller that needs another name
    // passes it.
    return ClaudeJson::registrationPresent(file, name.value_or(serverName()), ownServerFacts());
}

// ---- Claude Code ---------------------------------------------------------------------------------------------

std::string SurfaceFiles::configureClaudeCodeSurface(const std::string& token) const {
    const fs::path backups = support() / "backups" / "settings.noindex";
    const fs::path claudeJson = ToolPaths::url(home(), ToolPaths::ToolFile::claudeJson);
    // Comes before any change below, so a failed snapshot throws while all three files are still
    // as they were. The Claude app's config is not in this set; the launcher route backs it up
    // separately.
    EW::snapshot({ToolPaths::url(home(), ToolPaths::ToolFile::claudeGuidance), claudeJson,
                  ToolPaths::url(home(), ToolPaths::ToolFile::claudeSettings)},
                 kClaudeCode, backups);
    // The note and hooks go in before the CLI is looked up, so both routes get them. If
    // registration then fails, they stay written until the connect's rollback restores its backup.
    refreshClaudeCodeGuidance(token);

    const std::string name = serverName();
    const OwnServerFacts facts = ownServerFacts();
    // Only an existing receipt makes the connect set up the telepathy host again. Both routes do
    // so after the registration has been checked, so a failed registration never gets that far.
    const bool telepathy = fs::exists(TelepathyHost::receiptFile(hookContext()));
    const auto applyTelepathy = [&] {
        ClaudeErrors::asFailure([&] {
            configureTelepathyHost(true);
        });
    };

    // Two routes part here: without the CLI the entry is written straight into ~/.claude.json,
    // with it Claude Code makes the registration itself and is asked to confirm it.
    const auto claude = CLILaunch::executablePath("claude");
    if (!claude) {
        logLine("[surfaces] claude-code: CLI not found on any search path; writing managed block");
        writeClaudeJSONManagedServer(claudeJson, token);
        // Read back from disk, because a running session can overwrite the file just after our
        // write. A missing file parses as empty text and throws, so missing, malformed and
        // entry-less files all leave this false and end in the same failure.
        bool persisted = false;
        try {
            const Json root = Json::parse(readFile(claudeJson).value_or(""));
            persisted = root.is_object() && root.contains("mcpServers") && root["mcpServers"].is_object() &&
                        root["mcpServers"].contains(name);
        } catch (...) {
        }
        if (!persisted)
            throw SetupRequestFailure("wrote " + name +
                                      " into ~/.claude.json but it did not persist; a running Claude Code session may "
                                      "be rewriting that file. Close Claude Code sessions and toggle again.");
        if (telepathy) applyTelepathy();
        // The app's entry needs a launcher to point at, so on this route a failed launcher write
        // fails the connect.
        if (claudeDesktopPresent()) writeClaudeDesktopServer(writeClaudeCodeLauncher(token));
        return "Claude connected";
    }

    logLine("[surfaces] claude-code: CLI at " + claude->string());
    // The command's output can echo an entry's headers: it is redacted before it is logged or shown.
    const auto run = [&](std::vector<std::string> args) {
        // The checks below also parse this redacted text, so none of them may depend on seeing a
        // key in the output.
        ProcessOutcome outcome = core_->runProcessSync(*claude, args, kClaudeCommandLimit);
        outcome.output = redactSecrets(outcome.output);
        return outcome;
    };
    const std::vector<std::string> lookUp = {"mcp", "get", name};

    // Exit 0 means an entry of this name exists and must be dealt with before the add. A nonzero
    // exit is taken as nothing to replace.
    const ProcessOutcome existing = run(lookUp);
    if (existing.exitCode == 0) {
        const std::string port = SurfacesManifest::mcpPortFor(core_->envValue("JEV_DOMO_MCP_PORT"));
        // A server that someone else registered under the same name is left alone: the connect
        // stops before the remove unless the listing matches our port and facts.
        if (!ReadBack::cliOutputListsOwn(existing.output, port, facts)) throw SetupRequestFailure(ClaudeJson::foreignClaudeCodeEntry(name));
        const ProcessOutcome removed = run({"mcp", "remove", name});
        if (removed.exitCode != 0)
            throw SetupRequestFailure("Claude Code could not replace its existing Jev entry: " +
                                      lastCharacters(removed.output, 300));
    }

    std::optional<fs::path> launcher;
    try {
        // Not fatal: without a launcher the entry is registered over HTTP, and the Claude app's
        // entry is skipped because it has no file to start.
        launcher = writeClaudeCodeLauncher(token);
    } catch (...) {
        logLine("[surfaces] claude-code: launcher not written (" + ClaudeErrors::describe(std::current_exception()) +
                "); registering over HTTP, so cards will not render");
    }

    if (launcher) {
        if (claudeDesktopPresent()) {
            // A failed backup is tolerated here but not in assertClaudeDesktopEntry, which runs
            // outside a connect and has no transaction backup to fall back on.
            try {
                EW::snapshot({ToolPaths::url(home(), ToolPaths::ToolFile::claudeDesktopConfig)}, "claude-desktop",
                             backups);
            } catch (...) {
                logLine("[surfaces] claude-code: no separate backup of the Claude app's config (" +
                        ClaudeErrors::describe(std::current_exception()) + "); the connect's own snapshot still holds it");
            }
            // Throws before the add, so a Claude app config that cannot be written fails the whole
            // connect.
            writeClaudeDesktopServer(*launcher);
        }
        // What follows "--" is the command Claude Code will start, here just the launcher's path,
        // which keeps the key off the command line. User scope makes the entry available in all of
        // the user's projects.
        const ProcessOutcome added = run({"mcp", "add", "--scope", "user", name, "--", launcher->string()});
        logLine("[surfaces] claude-code: mcp add exit=" + std::to_string(added.exitCode) +
                " out=" + lastCharacters(added.output, 200));
        if (added.exitCode != 0)
            throw SetupRequestFailure("claude mcp add failed (exit " + std::to_string(added.exitCode) +
                                      "): " + lastCharacters(added.output, 300));
    } else {
        // The HTTP form carries the key: it goes into Claude Code's 0600 file, never onto a command line.
        ToolConfig::validateSurfaceToken(token);
        ClaudeJson::writeClaudeCodeEntry(claudeJson, name, ClaudeJson::httpEntry(mcpURL(), token), facts);
        logLine("[surfaces] claude-code: wrote the HTTP entry into ~/.claude.json");
    }

    // Both the launcher and the HTTP form are confirmed by the same question to Claude Code, not
    // by trusting the add's exit code or our own write.
    const ProcessOutcome confirmed = run(lookUp);
    logLine("[surfaces] claude-code: mcp get exit=" + std::to_string(confirmed.exitCode));
    if (confirmed.exitCode != 0)
        throw SetupRequestFailure("claude mcp add reported success but `claude mcp get " + name +
                                  "` cannot find the entry; nothing was registered");
    // The listing exits 0 whenever the entry is there; whether Claude Code can use it is its own status line.
    if (const auto status = ReadBack::cliStatus(confirmed.output); status && ReadBack::cliStatusFailed(*status)) {
        // Reached only when a status line was found and reads as failed; a listing without a
        // status line passes as connected.
        logLine("[surfaces] claude-code: mcp get lists " + name + " with status: " + *status);
        throw SetupRequestFailure("Claude Code registered " + name + " but cannot connect to it. Its status says: " +
                                  *status);
    }
    if (telepathy) applyTelepathy();
    return "Claude Code connected";
}

// ---- Claude app reach -----------------------------------------------------------------------------------------

bool SurfaceFiles::claudeDesktopPresent() const {
    if (core_->platform().workspace->appInstalled(ClaudeDesktopReach::kAppKey)) return true;
    // Its desktop entry, or its configuration file (a link counts by what it points at).
    std::error_code ec;
    // The error-code form answers false when the path cannot be examined, where the other form
    // would throw.
    return fs::exists(ToolPaths::url(home(), ToolPaths::ToolFile::claudeDesktopConfig), ec);
}

bool SurfaceFiles::claudeDesktopConfigBlank() const {
    return ClaudeJson::configBlank(ToolPaths::url(home(), ToolPaths::ToolFile::claudeDesktopConfig));
}

Read SurfaceFiles::claudeDesktopRead() const {
    return ClaudeDesktopReach::readConfig(ToolPaths::url(home(), ToolPaths::ToolFile::claudeDesktopConfig),
                                          *claudeReach_);
}

ClaudeDesktopReachState SurfaceFiles::claudeDesktopReachState() const {
    // The file is read again on each call, so calling this after a write serves as the read-back.
    // The tests for our own entry and for an executable launcher are handed to the classifier as
    // functions.
    const OwnServerFacts facts = ownServerFacts();
    return ClaudeDesktopReach::classify(
        claudeDesktopPresent(), claudeDesktopRead(), serverName(),
        [&](const Json* entry) { return ToolConfig::entryIsOwnServer(entry, facts); },
        [](const std::string& path) { return CLILaunch::isExecutableFile(path); });
}

bool SurfaceFiles::claudeDesktopRestartNeeded() const {
    // Stays empty when the app is not running. Otherwise the first running copy's launch time is
    // weighed against the time our entry was written, since the app has to be reopened to load a
    // new entry.
    std::optional<ClaudeDesktopReach::Clock::time_point> launched;
    const auto running = core_->platform().workspace->runningApps(ClaudeDesktopReach::kAppKey);
    if (!running.empty()) launched = running.front().launchedAt;
    return ClaudeDesktopReach::needsRestart(claudeReach_->writtenAt(), launched);
}

// Works in a fixed order: launcher, snapshot, write, read-back. A failure in one of these comes
// back as text beside the state instead of being thrown, so callers can show it.
SurfaceFiles::ClaudeDesktopAssertion SurfaceFiles::assertClaudeDesktopEntry(const std::string& reason) const {
    State state = claudeDesktopReachState();
    // A blocked config is tried again only when the user chooses Fix. With the reason "surfaces
    // screen", a blocked state returns at once with no error text and nothing written.
    if (!ClaudeDesktopReach::fixable(state) && !(state == State::blocked && reason == "fix")) return {state, {}};
    const std::string n = assistantName();
    fs::path launcher;
    try {
        // Made before the config is touched, so a new entry does not name a launcher that could
        // not be written.
        launcher = writeClaudeCodeLauncher(std::nullopt);
    } catch (...) {
        const std::string why = ClaudeErrors::describe(std::current_exception());
        logLine("[surfaces] claude-desktop (" + reason + "): no launcher: " + why);
        return {state, n + " could not prepare the file Claude starts it with: " + why};
    }
    const fs::path config = ToolPaths::url(home(), ToolPaths::ToolFile::claudeDesktopConfig);
    // Never written without its backup: a failed snapshot leaves the Claude app's file as it is.
    try {
        EW::snapshot({config}, "claude-desktop", support() / "backups" / "settings.noindex");
    } catch (...) {
        const std::string why = ClaudeErrors::describe(std::current_exception());
        logLine("[surfaces] claude-desktop (" + reason + "): not written, the snapshot failed: " + why);
        return {state, n + " is not in the Claude app: " + why};
    }
    try {
        writeClaudeDesktopServer(launcher);
    } catch (...) {
        const std::string why = ClaudeErrors::describe(std::current_exception());
        int code = 0;
        // Rethrows the exception being handled to learn its type: only a system_error carries a
        // code, and anything else leaves 0.
        try {
            throw;
        } catch (const std::system_error& e) {
            code = e.code().value();
        } catch (...) {
        }
        // A permission denial replaces the state read at the start, so the user gets the blocked
        // message instead of the raw error.
        if (ClaudeDesktopReach::isPermissionDenial(code)) state = State::blocked;
        logLine("[surfaces] claude-desktop (" + reason + "): write failed: " + why);
        if (state == State::blocked) return {state, ClaudeDesktopReach::message(State::blocked, n, false)};
        return {state, n + " is not in the Claude app: " + why};
    }
    // The file decides, not the write's return: only an entry that reads back as connected counts
    // as success.
    state = claudeDesktopReachState();
    logLine("[surfaces] claude-desktop (" + reason + "): wrote entry, read back " + ClaudeDesktopReach::rawValue(state));
    if (state == State::connected) return {state, {}};
    return {state, n + " wrote its entry into the Claude app's settings but it did not stay. Quit Claude fully, then "
                       "choose Fix again."};
}

// Building the row can write: a fixable state is repaired first, and the row then shows the state
// after the attempt.
Json Surfaces::claudeDesktopDetectRow() const {
    State state = files_->claudeDesktopReachState();
    if (ClaudeDesktopReach::fixable(state)) {
        const auto recorded = SurfacesManifest::recordedSurfaces(SurfacesManifest::read(support()));
        // The app's entry is added only for someone who connected Claude Code, shown by the
        // manifest or by our entry in ~/.claude.json. Otherwise the row just reports the state.
        const bool meant = std::find(recorded.begin(), recorded.end(), kClaudeCode) != recorded.end() ||
                           files_->claudeRegistrationPresent(ToolPaths::url(home(), ToolPaths::ToolFile::claudeJson));
        if (meant) state = files_->assertClaudeDesktopEntry("surfaces screen").state;
    }
    if (claudeReach_->accessConfirmed()) watchClaudeDesktopQuit();
    return ClaudeDesktopReach::detectRow(
        state, ClaudeDesktopReach::message(state, files_->assistantName(), files_->claudeDesktopRestartNeeded()));
}

void Surfaces::watchClaudeDesktopQuit() const {
    // Each detect pass can come here, and a watcher sets its own successor, so a false answer must
    // stop a second chain from starting beside the first.
    if (!claudeReach_->startWatching()) return;
    // The workspace's watchers are set on the main thread (the detect pass builds the row on the surface queue).
    if (isMainThread())
        watchNextClaudeDesktopQuit();
    else
        core_->onMainWhileAlive([this] { watchNextClaudeDesktopQuit(); });
}

void Surfaces::watchNextClaudeDesktopQuit() const {
    // The workspace calls a watcher once, at a quit; it is put back each time, so watching never ends.
    std::weak_ptr<ClaudeDesktopReach::Memory> alive = claudeReach_;
    // The callbacks hold a plain this, so the weak pointer is tested before it is used: once at
    // the quit and once more after the delay, as the service may be gone by then.
    core_->platform().workspace->onAppTerminated(ClaudeDesktopReach::kAppKey, [this, alive] {
        if (alive.expired()) return;
        core_->scheduler().after(2.0, [this, alive] {
            if (!alive.expired()) claudeDesktopReassertAfterQuit();
        });
        // Set again at once, without waiting for the two-second timer, so a quit within that time
        // is noticed too.
        watchNextClaudeDesktopQuit();
    });
}

void Surfaces::claudeDesktopReassertAfterQuit() const {
    if (!claudeReach_->accessConfirmed()) return;
    // The Claude app's file changes where every other change of a tool's files runs, never on the main thread.
    queue_->post([this] {
        // Read inside the queued task, so a disconnect that finished earlier on the queue is
        // respected and the entry is not put back. Only the manifest counts here, not an entry in
        // ~/.claude.json.
        const auto recorded = SurfacesManifest::recordedSurfaces(SurfacesManifest::read(support()));
        if (std::find(recorded.begin(), recorded.end(), kClaudeCode) == recorded.end()) return;
        files_->assertClaudeDesktopEntry("Claude quit");
    });
}

void Surfaces::handleClaudeDesktopFix() {
    queue_->post([this] {
        const SurfaceFiles::ClaudeDesktopAssertion outcome = files_->assertClaudeDesktopEntry("fix");
        const std::string n = files_->assistantName();
        // Starts as the message for the state, which stands when the assertion had nothing to do
        // and gave no error. A connected state or a specific error text then replaces it.
        Result<std::string> result = SetupRequestError{ClaudeDesktopReach::message(outcome.state, n, false), false};
        if (outcome.state == State::connected)
            result = "Connected. Quit Claude fully and open it again to load " + n + " in chat and CoWork.";
        else if (outcome.error)
            result = SetupRequestError{*outcome.error, false};
        // The page hears it as Claude's row, like every other result, then gets fresh rows.
        core_->onMainWhileAlive([this, result] {
            pushSurfaceResult(kClaudeCode, result);
            pushSurfaceDetect();
        });
    });
}

// ---- Claude note ------------------------------------------------------------------------------------------

bool SurfaceFiles::claudeNoteEnabled() const { return core_->defaults().boolValue("jevClaudeNote").value_or(true); }

void SurfaceFiles::refreshClaudeCodeGuidance(const std::string& token) const {
    const ManagedGuidance::GuidanceFacts facts = guidanceFacts();
    const std::string block = ManagedGuidance::guidanceBlockName(facts.installId);
    const fs::path claudeMd = ToolPaths::url(home(), ToolPaths::ToolFile::claudeGuidance);
    // The stored setting picks between writing the block and removing it, so a caller changing the
    // setting must save it first. The hooks below are installed either way.
    if (claudeNoteEnabled())
        writeManagedText(claudeMd, ManagedGuidance::markdownStart(block), ManagedGuidance::markdownEnd(block),
                         ManagedGuidance::guidanceBlock(ManagedGuidance::GuidanceTool::claudeCode, facts));
    else
        removeClaudeNote();
    ClaudeErrors::asFailure([&] { SurfaceHooks::installSurfaceHooks(kClaudeCode, token, hookContext()); });
}

void SurfaceFiles::removeClaudeNote() const {
    std::set<std::string> names;
    for (std::string marker : retiredGuidanceMarkers()) {
        // Reduces each marker to its bare name: "jev-domo-notes" loses its nine-character prefix
        // and becomes "notes". The loop repeats until none is left, and the set drops duplicates.
        for (std::size_t at; (at = marker.find("jev-domo-")) != std::string::npos;) marker.erase(at, 9);
        names.insert(marker);
    }
    removeAllManagedBlocks(ToolPaths::url(home(), ToolPaths::ToolFile::claudeGuidance), serverName(), names);
}

void Surfaces::answerClaudeNote(std::optional<bool> on) {
    const auto answer = [this](const std::string& error) {
        toPage().answerWith("jevClaudeNote", {files_->claudeNoteEnabled(), error});
    };
    // No value is a plain question, and an unchanged value needs no work: both are answered at
    // once without touching a file.
    if (!on || *on == files_->claudeNoteEnabled()) {
        answer("");
        return;
    }
    // Saved before the task is posted, because refreshClaudeCodeGuidance reads the setting and
    // would otherwise remove the note when it is being turned on. It stays saved even if the file
    // change fails; the page then gets the new setting and the error.
    core_->defaults().setBool("jevClaudeNote", *on);
    // CLAUDE.md and the hooks change where every other change of a tool's files runs; the page hears after.
    const bool posted = queue_->post([this, turnOn = *on, answer] {
        std::string error;
        const auto recorded = recordedSurfaces();
        // While Claude Code is not connected only the setting changes, and the next connect
        // applies it.
        if (std::find(recorded.begin(), recorded.end(), kClaudeCode) != recorded.end()) {
            const char* word = turnOn ? "on" : "off";
            try {
                EW::snapshot({ToolPaths::url(home(), ToolPaths::ToolFile::claudeGuidance)},
                             std::string("claude-note-") + word, support() / "backups" / "settings.noindex");
                // Turning off removes only the note and needs no key. Turning on goes through the
                // full refresh, which also installs the hooks and therefore needs one.
                if (!turnOn) {
                    files_->removeClaudeNote();
                } else {
                    // The key in the tool's own configuration comes first, then the one the hooks
                    // hold.
                    auto key = files_->bakedSurfaceToken(kClaudeCode);
                    if (!key) key = SurfaceHooks::hookEnvToken(kClaudeCode, files_->hookContext());
                    // Without any key nothing is written: the next repair or connect writes the note.
                    if (key) files_->refreshClaudeCodeGuidance(*key);
                }
            } catch (...) {
                error = ClaudeErrors::describe(std::current_exception());
                logLine(std::string("[surfaces] claude note ") + word + ": " + error);
            }
        }
        core_->onMainWhileAlive([answer, error] { answer(error); });
    });
    // The queue took no task, so nothing else will answer; the page still hears the saved setting.
    if (!posted) answer("");
}

}  // namespace jev
