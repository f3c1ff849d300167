#pragma once
// The application's side of its own updates: when the update engine is created and started and with which
// settings, whether a check may run now, what happens around a found, installing, relaunching or aborted update,
// and the prompt for a found update, which becomes the application's own alert when the update may not be skipped.
// The engine itself (the platform's Updater) finds, downloads and installs.
#include <functional>
#include <optional>
#include <string>

#include "app/jev_state.h"
#include "platform/updater.h"

namespace jev {

class Alerts;
class Defaults;

// What the driver asks of the application around it.
class UpdateDriverHost {
public:
    virtual ~UpdateDriverHost() = default;
    virtual Updater& updater() = 0;
    virtual Alerts& alerts() = 0;
    virtual Defaults& defaults() = 0;
    virtual bool onboardingComplete() = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual bool localOnlyIsOn() = 0;
    // The product site's host name, named in the Local only alert.
    virtual std::string productSiteHost() = 0;
    // The application token sent with every request of the engine.
    virtual std::string appToken() = 0;
    virtual JevState jevState() = 0;
    virtual bool firstDreamRunning() = 0;
    // The assistant's name as stored (the driver trims it).
    virtual std::string jevName() = 0;
    // Brings the application to the front.
    virtual void comeForward() = 0;
};

// What the update service does around an update's life (its release payload, the clean stop before the
// relaunch); the service answers it itself.
class UpdateLifeKeeper {
public:
    virtual ~UpdateLifeKeeper() = default;
    virtual void updateFound(const AppcastItem& item) = 0;
    virtual void updateWillInstall(const AppcastItem& item) = 0;
    virtual void updateWillRelaunch() = 0;
    virtual void updateAborted() = 0;
    virtual void noteUpdateCheckDeferred(bool deferred) = 0;
    virtual bool updateCheckDeferred() = 0;
};

class UpdateDriver {
public:
    UpdateDriver(UpdateDriverHost& host, UpdateLifeKeeper& keeper) : host_(host), keeper_(keeper) {}

    // Creates, configures and starts the engine once per process (before set-up is complete only when forced).
    void startUpdateChecks(bool force);
    // The menu's "Check for updates".
    void checkForUpdatesManual();
    // The scheduled check that was refused for a busy runtime, once it is healthy (Local only off).
    void runDeferredUpdateCheck();

    // The engine's questions.
    std::optional<UpdateCheckRefusal> mayPerformUpdateCheck(UpdateCheckKind kind);
    void showUpdateFound(const AppcastItem& item, bool userInitiated, Updater::Reply reply);

    bool started() const { return started_; }

private:
    std::string displayName();

    UpdateDriverHost& host_;
    UpdateLifeKeeper& keeper_;
    bool started_ = false;  // the controller exists, whatever its start answered
};

}  // namespace jev
