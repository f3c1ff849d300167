#pragma once
// The answers to what a page asks of the operator: alert, confirm and prompt as alerts titled with the
// assistant's name, file inputs through an open panel, downloads through a save panel (a download is never
// opened, only saved where the operator says), and the end of a page load, which runs work waiting for a holding
// page to be drawn. Every answer goes back exactly once, through the platform's dialogs. Main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/alerts.h"
#include "platform/file_panels.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"
#include "platform/web_view.h"

namespace jev {

class AppHost;
class MainWindow;

namespace PageDialogRules {
// The name a download's save panel proposes: the suggestion, or "jev-export.json" when it is empty.
std::string downloadName(const std::string& suggested);
// A response is saved as a download when it is HTTP and its "Content-Disposition" says "attachment" (any
// letter case); everything else is shown.
NavigationDecision responseDecision(const NavigationResponse& response);
// The alert for a page's dialog: message text the title, informative text the page's words.
AlertSpec alertFor(const ScriptDialog& dialog, const std::string& title, const MainWindow* parent);
// What the page hears back from the alert's answer.
ScriptDialogAnswer answerFor(ScriptDialogKind kind, const AlertAnswer& answer);
}  // namespace PageDialogRules

// Work that waits until a holding page has been drawn: it runs once, at the fallback time or a quarter second
// after the next page load finishes, whichever comes first.
class HoldPainted {
public:
    static constexpr double kFallbackSeconds = 1.5;
    static constexpr double kAfterLoadSeconds = 0.25;

    explicit HoldPainted(Scheduler& scheduler) : scheduler_(scheduler) {}
    HoldPainted(const HoldPainted&) = delete;
    HoldPainted& operator=(const HoldPainted&) = delete;

    // Replaces any pending work.
    void whenHoldPainted(std::function<void()> work);
    // A page load finished.
    void pageLoadFinished();
    bool pending() const { return static_cast<bool>(work_); }

private:
    void runPending();

    Scheduler& scheduler_;
    std::function<void()> work_;
    std::optional<TimerId> fallback_;
    LifeToken life_;
};

class PageDialogs {
public:
    PageDialogs(Alerts& alerts, FilePanels& panels, AppHost& host, Scheduler& scheduler,
                std::function<std::string()> dialogTitle);
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

    // Answers this view's dialogs, file inputs and downloads; its dialogs are attached to `window`.
    void attach(WebView& view, const MainWindow* window);
    HoldPainted& holdPainted() { return holdPainted_; }

private:
    void runDialog(const ScriptDialog& dialog, const MainWindow* window,
                   std::function<void(const ScriptDialogAnswer&)> answer);
    void chooseFiles(const FileChooserRequest& request, const MainWindow* window,
                     std::function<void(const std::vector<std::filesystem::path>&)> answer);
    void saveDownload(const DownloadRequest& request,
                      std::function<void(const std::optional<std::filesystem::path>&)> answer);

    Alerts& alerts_;
    FilePanels& panels_;
    AppHost& host_;
    std::function<std::string()> dialogTitle_;
    HoldPainted holdPainted_;
    LifeToken life_;
};

}  // namespace jev
