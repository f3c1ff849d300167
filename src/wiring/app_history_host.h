#pragma once
// The capture service's surroundings over the application: the hosts of the service and of its parts (the session
// sweep, importing more, set-up imports, folder sources, the web-chat export import, the sources page) as one
// object, each call reaching the owner of what it asks; and the hosts of a set-up import run and of the calendar
// reader.
#include <memory>

#include "history/capture.h"
#include "history/folder_sources.h"
#include "history/import_more.h"
#include "history/session_sweep.h"
#include "history/setup_imports.h"
#include "history/sources_page.h"
#include "history/webchat_import_flow.h"

namespace jev {

class JevDomoApp;
class Shell;

class AppHistoryHost : public CaptureHost,
                       public SweepHost,
                       public ImportMoreHost,
                       public SetupImports::StartHost,
                       public FolderSourcesHost,
                       public WebChatImportHost,
                       public SourcesPageHost {
public:
    // `shell`: the product's shell the wiring built, none when a test put its own in its place (the sheet and the
    // page questions then have no window to go to).
    AppHistoryHost(JevDomoApp& app, Shell* shell);
    ~AppHistoryHost() override;

    // ---- The parts: this object is every part's host ----
    SweepHost& sweepHost() override { return *this; }
    ImportMoreHost& importMoreHost() override { return *this; }
    SetupImports::StartHost& setupImportsHost() override { return *this; }
    FolderSourcesHost& folderSourcesHost() override { return *this; }
    WebChatImportHost& webChatImportHost() override { return *this; }
    SourcesPageHost& sourcesPageHost() override { return *this; }
    std::unique_ptr<CalendarReader> makeCalendarReader() override;

    // ---- The application core ----
    ApiClient& api() override;
    Scheduler& scheduler() override;
    Defaults& defaults() override;
    bool hasMcpToken() override;
    std::optional<std::string> mcpToken() override;
    bool onboardingComplete() override;
    std::filesystem::path applicationSupportURL() override;
    std::filesystem::path operatorHomeURL() override;
    std::string displayName() override;
    void updateStateFile(const nlohmann::json& updates) override;
    void onMainWhileAlive(std::function<void()> fn) override;
    LifeToken::Weak lifeWeak() override;
    std::vector<std::string> knownSurfaceIDs() override;
    FilePanels& filePanels() override;
    WindowSystem& windows() override;

    // ---- The shell, the runtime, the tools and the capture service ----
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override;
    void showPauseState() override;
    PageAnswer& toPage() override;
    MainWindow* sheetHost() override;
    bool mainWindowExists() override;
    std::string conversationChooserPage(const ConversationChooserView& view) override;
    bool runtimeStopped() override;
    bool surfaceConfigPresent(const std::string& surface) override;
    bool isHookCapableSurface(const std::string& surface) override;
    std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) override;
    bool capturePaused() override;
    void syncCapturePauses(std::function<void(bool)> completion) override;
    void handleImportMore(const std::optional<std::string>& surface) override;

    // ---- Set-up ----
    void showSelectionPage(const SelectionPageView& view) override;
    const SetupSession& setupSession() override;
    bool firstDreamRunning() override;
    std::set<std::string> selectedImportIDs() override;
    std::string jevName() override;
    std::string currentSetupPage() override;
    void setCurrentSetupPage(const std::string& page) override;
    void setSetupBusyText(const std::string& text) override;
    void detectSetupEnvironment(bool includeProtected, bool force) override;
    void whenSourcesCounted(std::function<void()> then) override;
    std::vector<SourceOption> detectedSources() override;
    void forgetSetupSourceCounts() override;
    std::vector<EstimateRow> tickedSourcesForEstimate() override;
    std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                     const std::filesystem::path& home) override;
    void noteDetectedVaults(std::vector<ObsidianVault> vaults) override;
    void updateImportGate(const ImportGate& gate) override;
    void beginExtraction() override;
    std::shared_ptr<SetupImports::Host> runHost(LifeToken::Weak alive) override;
    void recordPendingWebChatImport(const std::string& runID, const std::string& provider, std::int64_t total) override;

private:
    class CapturePageAnswer;
    JevDomoApp& app_;
    Shell* shell_;
    std::unique_ptr<CapturePageAnswer> toPage_;
};

// A set-up import run's host over the application: it does nothing once `alive` has ended.
std::shared_ptr<SetupImports::Host> appSetupImportsHost(JevDomoApp& app, LifeToken::Weak alive);

// `shell`: as for AppHistoryHost.
std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app, Shell* shell);

}  // namespace jev
