#pragma once
// The operator's road of a web-chat export: the file picked, staged off the main thread, the conversations chosen
// in the chooser, the chosen part uploaded, and the outcome shown where the import began: the set-up sources page
// (one export control whose whole state is pushed, the accepted run remembered and followed) or the Data sources
// view of the runtime's UI (one event per step, nothing kept). One import at a time.
//
// Main thread, except stageWebChatExport (a worker).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "history/webchat_export.h"
#include "app/http_engine.h"
#include "history/webchat_import.h"
#include "platform/life_token.h"

namespace jev {

class ApiClient;
class FilePanels;
class MainWindow;
class PageAnswer;
class Scheduler;
class WindowSystem;
struct ConversationChooserView;
struct SetupSession;

namespace WebChatImport {

using Json = nlohmann::json;
using Origin = CaptureApi::WebChatExportOrigin;

// What the set-up page's export control shows, decided from these facts.
struct ControlFacts {
    bool hasToken = false;
    bool choosing = false;  // a chooser is on screen
    bool inFlight = false;
    std::optional<std::string> pendingRunID;
    std::string finishedNote;
    std::string provider;  // "Claude" or "ChatGPT"; empty reads as ChatGPT
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::string refusal;
    std::string jevName;  // resolved
};
Json controlState(const ControlFacts& facts);

// "Claude" for the runtime's "claude-web", "ChatGPT" for anything else.
std::string providerName(const std::string& provider);
// The closing note of a run that ended with `status` ("done", "failed", ...).
std::string finishedNote(const std::string& provider, const std::string& status, std::int64_t done, std::int64_t total);
// The Data sources event for an outcome.
Json dataSourcesEvent(const Outcome& outcome, const std::string& jevName);
// The set-up control's error for an outcome other than accepted.
std::string setupRefusal(const Outcome& outcome, const std::string& jevName);
// name + " is not ready to receive an import yet. ..."
std::string notReadySentence(const std::string& jevName);

// Stages the picked file in a new work folder "jev-export-<UUID>" (0700) under `temporaryFolder` and lists its
// conversations. Blocks: call it on a worker. On a refusal nothing of the work folder is left.
std::variant<WebChatExportSelection::StagedList, WebChatExportSelection::Refusal> stageWebChatExport(
    const std::filesystem::path& picked, const std::filesystem::path& temporaryFolder);

}  // namespace WebChatImport

// What the road of a web-chat export asks of its surroundings. Main thread.
class WebChatImportHost {
public:
    virtual ~WebChatImportHost() = default;
    // ---- The application core ----
    // The runtime's API: the upload's address and its bearer-only call, a run's progress.
    virtual ApiClient& api() = 0;
    virtual Scheduler& scheduler() = 0;
    virtual std::optional<std::string> mcpToken() = 0;
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    // Merges the updates into the state file.
    virtual void updateStateFile(const nlohmann::json& updates) = 0;
    // Runs fn on the main thread while the application lives.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;

    // ---- The desktop and the pages ----
    virtual FilePanels& filePanels() = 0;
    virtual WindowSystem& windows() = 0;
    // The window the conversation chooser attaches to; none without a main window.
    virtual MainWindow* sheetHost() = 0;
    virtual bool mainWindowExists() = 0;
    // The conversation chooser's document.
    virtual std::string conversationChooserPage(const ConversationChooserView& view) = 0;
    // How the flow answers the main window's page. Its ask() hears false, not nothing, when no page is shown.
    virtual PageAnswer& toPage() = 0;

    // ---- Set-up ----
    virtual std::string currentSetupPage() = 0;
    // The set-up session, read only: the pending run that the sources page follows.
    virtual const SetupSession& setupSession() = 0;
    // Records the accepted run (id, provider's name, conversations) as the session's pending one.
    virtual void recordPendingWebChatImport(const std::string& runID, const std::string& provider, std::int64_t total) = 0;
};

class WebChatImportFlow {
public:
    // `capture` is the service this belongs to (its import estimate and sources page follow the control).
    WebChatImportFlow(WebChatImportHost& host, CaptureApi& capture);
    ~WebChatImportFlow();
    WebChatImportFlow(const WebChatImportFlow&) = delete;
    WebChatImportFlow& operator=(const WebChatImportFlow&) = delete;

    void importWebChatExport(WebChatImport::Origin origin);
    void finishWebChatExport(const WebChatImport::Outcome& outcome, WebChatImport::Origin origin);
    WebChatImport::Json webChatExportControlState() const;
    // Pushes the control state to the set-up page (sources or use-with); a sources page without the page's
    // function is drawn again.
    void refreshWebChatExportControl();
    // One event to the Data sources view.
    void pushWebChatExport(const WebChatImport::Json& event);
    // Asks the pending set-up run's progress every 3 s while the sources or use-with page shows.
    void followWebChatImportOnSourcesStep();

    bool inFlight() const { return inFlight_; }
    bool finished() const { return !finishedNote_.empty(); }

private:
    void staged(std::variant<WebChatExportSelection::StagedList, WebChatExportSelection::Refusal> result,
                WebChatImport::Origin origin, const std::string& endpoint, const std::string& token,
                const std::string& jevName);
    bool onSetupStep() const;

    WebChatImportHost& host_;
    CaptureApi& capture_;
    bool inFlight_ = false;
    bool choosing_ = false;
    std::string refusal_;
    std::int64_t done_ = 0;
    std::string finishedNote_;
    bool following_ = false;
    // Answers that arrive after the flow has gone are dropped.
    LifeToken life_;
};

}  // namespace jev
