/*
 * Declares first light's host: features are reached through a borrowed application object, and
 * only the page answerer belongs to the host.
 */
#pragma once
// First light over the application object.
#include <memory>

#include "setup/road/first_light_host.h"

namespace jev {

class JevDomoApp;

class AppFirstLightHost : public FirstLightHost {
public:
    explicit AppFirstLightHost(JevDomoApp& app);
    // Defined in the .cpp, because destroying page_ needs the complete PageAnswer type.
    ~AppFirstLightHost() override;

    Scheduler& scheduler() override;
    PageAnswer& page() override;
    RuntimeApi& runtime() override;
    RestoreApi& restore() override;
    void ensureResidentSession(bool force, std::function<void(bool)> report) override;
    void rebuildMenu() override;
    void sendWelcomeEmail() override;
    bool mainWindowExists() override;
    bool mainWindowOnScreen() override;
    // The waiting observer is held by the shell and is not withdrawn when this host is destroyed,
    // so whatever `then` captures must stay valid or be guarded by the caller.
    void whenMainWindowOnScreen(std::function<void()> then) override;
    void ensureStatusItem() override;
    void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) override;
    void stepSetupFilmAside(std::function<void()> then) override;
    void bringForward() override;
    void loadSelectionPage(const std::string& message) override;
    void verifyRecordedSurfaces() override;
    std::optional<std::filesystem::path> deployDir() override;
    bool localOnly() override;
    std::string bundledAppVersion() override;
    Sound& sound() override;

private:
    JevDomoApp& app_;
    // Empty until page() first runs; being a unique_ptr, it also makes the host impossible to
    // copy.
    std::unique_ptr<PageAnswer> page_;
};

}  // namespace jev
