#pragma once
// The set-up page of history sources as the capture service keeps it: drawing the page, the rows of what each tool
// has and whether its chats are read, and the estimate of the first reading under the ticked sources.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/source_counts.h"

namespace jev {

class ApiClient;
class Defaults;
class PageAnswer;
class WebChatImportFlow;
struct SetupSession;
struct SourceOption;

// What the sources page asks of its surroundings. Main thread, except importEstimateBytes.
class SourcesPageHost {
public:
    virtual ~SourcesPageHost() = default;
    // ---- The application core ----
    // The runtime's API: the estimate's question.
    virtual ApiClient& api() = 0;
    // The stopped tools, the owed tool history and the granted sources.
    virtual Defaults& defaults() = 0;
    virtual bool hasMcpToken() = 0;
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::filesystem::path operatorHomeURL() = 0;
    // Runs fn on the main thread while the application lives.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
    // The ids of the tools the application knows.
    virtual std::vector<std::string> knownSurfaceIDs() = 0;
    // How the rows and the estimate reach the main window's page.
    virtual PageAnswer& toPage() = 0;

    // ---- The tools ----
    // The tool is connected to the runtime (its configuration names it).
    virtual bool surfaceConfigPresent(const std::string& surface) = 0;
    virtual bool isHookCapableSurface(const std::string& surface) = 0;
    virtual std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) = 0;

    // ---- Set-up ----
    virtual void showSelectionPage(const SelectionPageView& view) = 0;
    // The set-up session, read only.
    virtual const SetupSession& setupSession() = 0;
    virtual std::string currentSetupPage() = 0;
    virtual void setCurrentSetupPage(const std::string& page) = 0;
    virtual void detectSetupEnvironment(bool includeProtected, bool force) = 0;
    virtual std::vector<SourceOption> detectedSources() = 0;
    // Set-up's scan keeps the counts it reads: they are forgotten with the page's own.
    virtual void forgetSetupSourceCounts() = 0;
    virtual std::vector<EstimateRow> tickedSourcesForEstimate() = 0;
    // The bytes a ticked source adds to the estimate of the first reading. Worker pool.
    virtual std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                             const std::filesystem::path& home) = 0;
};

class SourcesPage : private ImportEstimateHost {
public:
    // `exportFlow` is the service's web-chat export import, whose control the page shows.
    SourcesPage(SourcesPageHost& host, WebChatImportFlow& exportFlow) : host_(host), exportFlow_(exportFlow) {}

    void loadSelectionPage(const std::string& message);
    void refreshImportEstimate() { estimate_.refresh(); }
    // Sends the rows after the current event: the rescan and the rows are built on the main thread.
    void pushSourceCounts();
    void forgetCachedSourceCounts();
    std::string chatReadingState(const std::string& surface);

private:
    void sendSourceCounts();
    std::filesystem::path home() const { return host_.operatorHomeURL(); }

    // ---- ImportEstimateHost ----
    bool mayEstimate() override;
    std::vector<EstimateRow> tickedRows() override { return host_.tickedSourcesForEstimate(); }
    ExportFacts exportFacts() override;
    std::function<std::int64_t(const EstimateRow&)> measurer() override;
    void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                 std::function<void(Result<Json>)> completion) override;
    void showLine(const std::string& line) override;

    SourcesPageHost& host_;
    WebChatImportFlow& exportFlow_;
    ImportEstimate estimate_{*this};
    std::optional<ImportSourceCounts> cachedSourceCounts_;
};

}  // namespace jev
