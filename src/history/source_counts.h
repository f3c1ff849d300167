#pragma once
// The history sources page's numbers: how many conversations each source holds (kept for 90 s), the availability
// rows the tools pages draw, each tool's reading state, and the estimate line of the first reading, which the
// runtime composes and which must never show an answer to an older selection.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "history/protected_access.h"
#include "app/result.h"
#include "surfaces/tool_names.h"

namespace jev {

using Json = nlohmann::json;

// How many importable conversations each history source holds. Every member has an initializer, so that a
// designated initializer may name only some of them (the same for the structs below).
struct ImportSourceCounts {
    std::int64_t codex = 0, claude = 0, cursor = 0, antigravity = 0, codewhale = 0, opencode = 0;
    std::int64_t vscode = 0;  // 0 unless protected folders were counted
    std::map<std::string, std::int64_t> registry{};  // by the registry tool's history source id
    bool includedProtected = false;
    std::chrono::system_clock::time_point takenAt{};
};

// Whether a cached count answers a new question: not forced, under 90 s old, and protected folders either not
// wanted or counted.
bool cachedCountsServe(const std::optional<ImportSourceCounts>& cached, std::chrono::system_clock::time_point now,
                       bool includeProtected, bool force);

// ---- Reading state of a tool: "none", "stopped", "catching", "reading" or "off", decided in this order. ----
struct ReadingFacts {
    bool hasHistorySource = false;
    bool stopped = false;        // in the defaults list jevCaptureStopped
    bool owed = false;           // its past chats are still owed
    bool granted = false;        // its history source is granted for import
    bool configPresent = false;  // the application's MCP entry is in the tool's configuration
};
std::string readingState(const ReadingFacts& facts);

// ---- Availability rows ("window.jevSourcesAvailable") ----
struct SurfaceAvailability {
    std::string surface{};
    std::int64_t available = 0;
    bool installed = false;
    bool capturing = false;
    bool hookCapable = false;
    std::string reading{};
};
struct DetectedVault {
    std::string name;
    std::string path;
    std::int64_t notes = 0;
};
// One row per surface, then the vault row.
Json sourceAvailabilityRows(const std::vector<SurfaceAvailability>& surfaces, const std::vector<DetectedVault>& vaults);

// ---- Tools on this computer ----
// How the installed test looks: whether a desktop entry id is installed (the desktop's own lookup; none: never),
// and whether a program is found (none: the process's search path, then the usual program folders of the user's
// real home and of the system).
struct InstallProbes {
    std::function<bool(const std::string&)> desktopEntry{};
    std::function<bool(const std::string&)> program{};
};
// A program probe over a given search path (colon-separated) and the usual program folders.
std::function<bool(const std::string&)> programOnSearchPath(const std::string& searchPath);
// Whether an AI tool is on this computer, by the places of its row in the tools' path table (tried in order, the
// first found answers), or by a registry tool's programs and markers. Places that need full folder access count
// only with `includeProtected`. False for any other id ("chatgpt" included).
bool surfaceInstalled(const std::filesystem::path& home, const std::string& surface, bool includeProtected,
                      const InstallProbes& probes);
// The same, finding programs on `searchPath` and no desktop entry.
bool surfaceInstalled(const std::filesystem::path& home, const std::string& surface, bool includeProtected,
                      const std::string& searchPath);
// Whether the Claude desktop application is here: its desktop entry, its system install folder or its
// configuration file under the home.
bool claudeDesktopPresent(const std::filesystem::path& home, const InstallProbes& probes);

// ---- History folders the application could not read ----
struct FolderSurvey {
    std::vector<std::pair<std::string, std::filesystem::path>> readable, denied, missing;
};
// Lists each folder with `probe` (none: the directory listing), telling a refused listing from a missing folder.
FolderSurvey surveyFolders(const std::vector<std::pair<std::string, std::filesystem::path>>& folders,
                           const std::function<FolderAccess(const std::filesystem::path&)>& probe = {});
// The history folders of Claude Code, Cursor, Codex, Antigravity and VS Code under the home.
std::vector<std::pair<std::string, std::filesystem::path>> protectedHistoryFolders(const std::filesystem::path& home);
// Those five folders by label: readable, refused (EACCES, EPERM) or missing (any other failure), in that order.
ProtectedAccess::Survey protectedFolderSurvey(const std::filesystem::path& home, const ProtectedAccess::Probe& probe = {});

// The notes of a vault: its ".md" files, counted up to a bound.
std::int64_t vaultNoteCount(const std::filesystem::path& vault);

// ---- The set-up page of history sources (page id "connect"), as pages/selection_page draws it ----
struct SelectionPageView {
    std::string name{};     // the assistant's name as the operator gave it
    std::string message{};  // the message box's text, "" for none
    FolderSurvey survey{};
    std::vector<SourceOption> detected{};
    std::set<std::string> selected{};
    Json exportState = Json::object();  // the export control's initial state
};

// ---- The estimate of the first reading ----
// The web-chat export's part in the question.
struct ExportFacts {
    bool inFlight = false;                   // an export is being sent
    std::optional<std::string> pendingRunID{};  // a set-up export run
    bool pendingFinished = false;            // that run has finished
    std::int64_t expected = 0;               // its conversations
};
struct EstimateQuestion {
    std::vector<EstimateRow> counted;
    std::vector<std::string> uncounted;  // "notes", "export"
    std::string key;                     // identifies the selection the answer belongs to
};
EstimateQuestion estimateQuestion(const std::vector<EstimateRow>& ticked, const ExportFacts& exportFacts);

class ImportEstimateHost {
public:
    virtual ~ImportEstimateHost() = default;
    // The sources page shows and the MCP token is present.
    virtual bool mayEstimate() = 0;
    virtual std::vector<EstimateRow> tickedRows() = 0;
    virtual ExportFacts exportFacts() = 0;
    // Measures a row's bytes; the function runs on the worker pool, so it must not touch main-thread state.
    virtual std::function<std::int64_t(const EstimateRow&)> measurer() = 0;
    virtual void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                         std::function<void(Result<Json>)> completion) = 0;
    // Shows the line on the page ("" clears it).
    virtual void showLine(const std::string& line) = 0;
};

// The estimate's request cycle (main thread): a changed selection clears the line at once and voids every older
// answer; a request in flight for an unchanged selection suppresses new ones.
class ImportEstimate {
public:
    explicit ImportEstimate(ImportEstimateHost& host) : host_(host) {}
    void refresh();

    int asked() const { return ask_; }
    bool inFlight() const { return inFlight_; }

private:
    ImportEstimateHost& host_;
    int ask_ = 0;
    int shown_ = 0;
    bool inFlight_ = false;
    std::string question_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace jev
