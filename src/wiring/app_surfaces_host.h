/*
 * Splits what the surfaces service needs into two adapters over one JevDomoApp. AppSurfacesCore
 * covers facts and tools of the application core, such as paths, defaults and running a process,
 * and keeps no state. AppSurfacesHost covers actions on neighbouring services and keeps one object
 * of its own, the page answer. makeWiredSurfaces pairs them, so both halves see the same
 * application.
 */
#pragma once
// The surfaces service's surroundings over the application object: the one place its parts reach JevDomoApp.
#include <memory>

#include "surfaces/surfaces_host.h"

namespace jev {

// Naming these types is enough for the reference and the factory's return type; a caller that
// destroys the returned service needs the full SurfacesApi.
class JevDomoApp;
class SurfacesApi;

// Holds nothing but the reference, so the compiler's own destructor will do, unlike in
// AppSurfacesHost.
class AppSurfacesCore : public SurfacesCore {
public:
    explicit AppSurfacesCore(JevDomoApp& app) : app_(app) {}

    std::string displayName() override;
    std::vector<std::string> knownSurfaceIDs() override;
    Platform& platform() override;
    Defaults& defaults() override;
    Scheduler& scheduler() override;
    std::filesystem::path operatorHomeURL() override;
    std::filesystem::path applicationSupportURL() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::string bundledAppVersion() override;
    std::optional<std::filesystem::path> deployDir() override;
    bool onboardingComplete() override;
    // Returns the outcome directly instead of through a callback, so avoid calling it where the
    // caller cannot afford to wait for up to the timeout.
    ProcessOutcome runProcessSync(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  double timeout) override;
    void onMainWhileAlive(std::function<void()> fn) override;

private:
    // Not owned: the application has to be alive for each call made through this adapter.
    JevDomoApp& app_;
};

// Owning a unique_ptr makes this adapter impossible to copy, so there is one page answer for each
// host.
class AppSurfacesHost : public SurfacesHost {
public:
    explicit AppSurfacesHost(JevDomoApp& app);
    // Declared here and defined in the source file, so that users of this header need not have the
    // complete PageAnswer type just to destroy a host.
    ~AppSurfacesHost() override;

    void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                     const std::optional<std::string>& bearer, double timeout,
                     std::function<void(Result<Json>)> completion) override;
    // The outcome comes through report; code placed after the call must not assume a session.
    void ensureFreshSession(std::function<void(bool)> report) override;
    bool resumeSurfaceCapture(const std::string& surface) override;
    void grantHistorySource(const std::string& surface, bool resumed) override;
    void reimportIfRemoved(const std::string& surface) override;
    void stopReadingChats(const std::string& surface) override;
    void pushSourceCounts() override;
    // An optional bool keeps "not chosen" apart from "no", so do not reduce it to a plain bool
    // with a default on the way.
    std::optional<bool> personaChoice() override;
    bool hasHistorySource(const std::string& surface) override;
    void detectSetupEnvironment(bool includeProtected, bool force) override;
    std::vector<SourceOption> detectedSurfaces() override;
    void pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                  const std::string& label) override;
    // The reference belongs to this host, and the first call needs the application's shell to be
    // reachable.
    PageAnswer& toPage() override;
    void openConnectedTools(const std::string& view) override;
    void refreshStatusIcon() override;
    void rebuildMenu() override;
    // The asked and tried tools arrive as sets, so a tool counts once in each however often it was
    // added.
    std::optional<FeedbackAttachment> connectedToolsRecord(const Json& manifest, const std::string& appVersion,
                                                           const std::string& persona,
                                                           const std::vector<std::string>& protectedTools,
                                                           const std::set<std::string>& asked,
                                                           const std::set<std::string>& tried,
                                                           std::chrono::system_clock::time_point now) override;

private:
    // Declared before toPage_, so the page answer is destroyed first, while the reference is still
    // in place.
    JevDomoApp& app_;
    // Made on first use, once the application's shell is in place.
    std::unique_ptr<PageAnswer> toPage_;
};

// The surfaces service over the application's core and services.
std::unique_ptr<SurfacesApi> makeWiredSurfaces(JevDomoApp& app);

}  // namespace jev
