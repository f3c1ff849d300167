#pragma once
// The chat-history capture service that the wiring hands to the application: the capture pause, the tools whose
// chats are not read, the owed tool history, the set-up import's progress line, and the session sweep and live
// capture (session_sweep.h). The calendar reader is its own (calendar_reader.h).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/capture_api.h"

namespace jev {

class ApiClient;
class CalendarReader;
class Defaults;
class FolderSourcesHost;
class ImportMoreHost;
class PageAnswer;
class Scheduler;
class SourcesPageHost;
class SweepHost;
class WebChatImportHost;
namespace SetupImports {
class StartHost;
}

// What the service asks of its surroundings, and the hosts of its parts. Main thread.
class CaptureHost {
public:
    virtual ~CaptureHost() = default;

    // ---- The hosts of the service's parts ----
    virtual SweepHost& sweepHost() = 0;
    virtual ImportMoreHost& importMoreHost() = 0;
    virtual SetupImports::StartHost& setupImportsHost() = 0;
    virtual FolderSourcesHost& folderSourcesHost() = 0;
    virtual WebChatImportHost& webChatImportHost() = 0;
    virtual SourcesPageHost& sourcesPageHost() = 0;
    // The calendar reader over the calendar store, its own host and the application core.
    virtual std::unique_ptr<CalendarReader> makeCalendarReader() = 0;

    // ---- The application core ----
    // The runtime's API: the pauses' requests.
    virtual ApiClient& api() = 0;
    virtual Scheduler& scheduler() = 0;
    // The stopped tools and the owed tool history.
    virtual Defaults& defaults() = 0;
    virtual std::filesystem::path applicationSupportURL() = 0;
    // Runs fn on the main thread while the application lives.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;

    // ---- The shell, the runtime and set-up ----
    // The menu's wording of a pause start ("HH:mm" today, else "d MMMM, HH:mm"); none for none or an
    // unreadable time.
    virtual std::optional<std::string> sinceWords(const std::optional<std::string>& iso) = 0;
    // The tray's icon and menu show the pause state again.
    virtual void showPauseState() = 0;
    // How the service answers the main window's page. Its ask() hears false, not nothing, when no page is shown.
    virtual PageAnswer& toPage() = 0;
    virtual bool runtimeStopped() = 0;
    // The set-up busy line (the menu observes the session and is rebuilt when it changes).
    virtual void setSetupBusyText(const std::string& text) = 0;
};

// The pause file: "capture-pauses.json" in the hooks folder of the support folder.
std::filesystem::path capturePauseFile(const std::filesystem::path& applicationSupport);

std::unique_ptr<CaptureApi> makeCapture(std::unique_ptr<CaptureHost> host);

}  // namespace jev
