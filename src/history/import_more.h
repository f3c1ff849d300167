#pragma once
// Importing more of a tool's past chats (or of every available source) and the owed tool history that drives it:
// a run syncs the pauses, collects the candidates, drops what the runtime holds, sends the rest one at a time
// through the sweep's reader (read on the worker pool), reports its progress and its count to the page, and settles
// the tool's owed entry when nothing failed. Owed entries are created at connect time and resumed once per launch.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/held_sessions.h"
#include "platform/life_token.h"

namespace jev {

class PageAnswer;
struct SourceOption;

// What a run and the owed tool history ask of their surroundings (with the held-sessions question's api, defaults
// and main-thread hop). Main thread.
class ImportMoreHost : public HeldSessionsHost {
public:
    // The application's life: candidates collected and bodies prepared for it are dropped once it ends.
    virtual LifeToken::Weak lifeWeak() = 0;
    virtual bool onboardingComplete() = 0;
    // The tool is connected to the runtime (its configuration names it).
    virtual bool surfaceConfigPresent(const std::string& surface) = 0;
    // How the runs' progress and counts reach the main window's page.
    virtual PageAnswer& toPage() = 0;

    // ---- The capture service ----
    virtual bool capturePaused() = 0;
    virtual void syncCapturePauses(std::function<void(bool)> completion) = 0;
    // Starts a run through the service (a run queued for a tool).
    virtual void handleImportMore(const std::optional<std::string>& surface) = 0;

    // ---- Set-up's sources ----
    virtual void detectSetupEnvironment(bool includeProtected, bool force) = 0;
    // Runs `then` once the detection's counts have landed (at once when none is under way).
    virtual void whenSourcesCounted(std::function<void()> then) = 0;
    // The history sources on this computer as the last detection found them.
    virtual std::vector<SourceOption> detectedSources() = 0;
};

// Starts a run and returns at once; runs side by side without coordination. Main thread.
void handleImportMore(ImportMoreHost& host, const std::optional<std::string>& surface);
// window.jevImportProgress({"surface", "done", "total"}) and window.jevDataSourcesRefresh({"imported"}), queued.
void pushImportProgress(ImportMoreHost& host, const std::optional<std::string>& surface, std::int64_t done,
                        std::int64_t total);
void pushImportMoreResult(ImportMoreHost& host, std::int64_t imported);

// After a successful connect: grants the tool's history source and owes its past chats (unless the operator had
// removed the tool), once set-up is complete.
void grantHistorySource(ImportMoreHost& host, const std::string& surface, bool resumed);
// A tool the operator had removed and connects again: off the removed list, and its past chats imported.
void reimportIfRemoved(ImportMoreHost& host, const std::string& surface);
// Records the debt at 0, logs it and queues a run for the tool.
void oweToolHistory(ImportMoreHost& host, const std::string& surface);
// Once per launch: entries at 3 tries, of stopped tools or of tools no longer connected are abandoned; the others
// are raised by one and run again.
void resumeOwedToolHistory(ImportMoreHost& host);

}  // namespace jev
