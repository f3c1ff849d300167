#pragma once
// What the surfaces service asks of its surroundings, in two narrow interfaces that the wiring implements
// (src/wiring/app_surfaces_host.*) and tests fake in a few lines:
// - SurfacesCore: the application core's facts and means (names, the support files and .env, user defaults, the
//   platform, the clock, a blocking process run, the main thread).
// - SurfacesHost: the services around it (the runtime's API and the resident sign-in, chat history, set-up's
//   detection and rows, the shell's page answers and menu, the feedback record).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/feedback_attachment.h"
#include "app/process_sync.h"
#include "app/result.h"

namespace jev {

struct Platform;
struct SourceOption;
class Defaults;
class PageAnswer;
class Scheduler;
using Json = nlohmann::json;

class SurfacesCore {
public:
    virtual ~SurfacesCore() = default;

    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    // Every surface id the application knows (built-in tools and the registry's).
    virtual std::vector<std::string> knownSurfaceIDs() = 0;
    virtual Platform& platform() = 0;
    virtual Defaults& defaults() = 0;
    virtual Scheduler& scheduler() = 0;

    // ---- Support files and .env ----
    virtual std::filesystem::path operatorHomeURL() = 0;
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    virtual bool onboardingComplete() = 0;

    // Runs a program to its end or the time limit; blocks, so never on the main thread.
    virtual ProcessOutcome runProcessSync(const std::filesystem::path& executable,
                                          const std::vector<std::string>& arguments, double timeout) = 0;
    // Runs `fn` on the main thread unless the application went first.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
};

class SurfacesHost {
public:
    virtual ~SurfacesHost() = default;

    // ---- The runtime ----
    // A request to the runtime's API (session cookie; `bearer` when given); the completion runs off the main thread.
    virtual void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                             const std::optional<std::string>& bearer, double timeout,
                             std::function<void(Result<Json>)> completion) = 0;
    // Main thread: freshens the resident session; `report` runs on the main thread with whether it is signed in.
    virtual void ensureFreshSession(std::function<void(bool)> report) = 0;

    // ---- Chat history ----
    // Lifts a stop of the tool's capture; answers whether one was lifted. Any thread.
    virtual bool resumeSurfaceCapture(const std::string& surface) = 0;
    // Main thread, after a connect: the tool's chats become a history source, read again when they were removed.
    virtual void grantHistorySource(const std::string& surface, bool resumed) = 0;
    virtual void reimportIfRemoved(const std::string& surface) = 0;
    // Main thread.
    virtual void stopReadingChats(const std::string& surface) = 0;
    virtual void pushSourceCounts() = 0;

    // ---- Set-up ----
    // The persona choice: true, false, or none when never made.
    virtual std::optional<bool> personaChoice() = 0;
    // The tool's chats are read without hooks (it has a history source of its own).
    virtual bool hasHistorySource(const std::string& surface) = 0;
    // Main thread: looks for the tools again, and the ones it found.
    virtual void detectSetupEnvironment(bool includeProtected, bool force) = 0;
    virtual std::vector<SourceOption> detectedSurfaces() = 0;
    // Moves the tool's row on the applying page (status and label).
    virtual void pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                          const std::string& label) = 0;

    // ---- The shell ----
    // How the service answers the main window's page.
    virtual PageAnswer& toPage() = 0;
    // Opens the connected tools where the operator last had the window.
    virtual void openConnectedTools(const std::string& view) = 0;
    virtual void refreshStatusIcon() = 0;
    virtual void rebuildMenu() = 0;

    // ---- Feedback ----
    virtual std::optional<FeedbackAttachment> connectedToolsRecord(const Json& manifest, const std::string& appVersion,
                                                                   const std::string& persona,
                                                                   const std::vector<std::string>& protectedTools,
                                                                   const std::set<std::string>& asked,
                                                                   const std::set<std::string>& tried,
                                                                   std::chrono::system_clock::time_point now) = 0;
};

}  // namespace jev
