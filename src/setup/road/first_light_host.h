#pragma once
// What first light asks of its surroundings beyond the set-up host: the timers, the main window's page, the
// runtime's state and the recovery-key offer it reaches through their faces, the resident session, the shell's
// menu, windows and set-up film, the history sources page, the tools' recorded connections, the deploy folder and
// whether films stay local, this build's version and the desktop's sound. The wiring implements it (src/wiring/app_first_light_host.*); tests record it in a
// few lines.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace jev {

class PageAnswer;
class RestoreApi;
class RuntimeApi;
class Scheduler;
class Sound;

class FirstLightHost {
public:
    virtual ~FirstLightHost() = default;

    // The watch's and the hello listener's timers and clock.
    virtual Scheduler& scheduler() = 0;
    // The main window's page: the reading's progress, the recovery offer, what the hello page learned.
    virtual PageAnswer& page() = 0;
    // The runtime's state, its import failure line, the engine state and the pending way in.
    virtual RuntimeApi& runtime() = 0;
    // The recovery-key offer made before the first reading.
    virtual RestoreApi& restore() = 0;
    // Signs in again (or checks the session) and reports whether a session is held.
    virtual void ensureResidentSession(bool force, std::function<void(bool)> report) = 0;

    // ---- The shell ----
    virtual void rebuildMenu() = 0;
    // Asks once per install for the welcome e-mail (the reports service decides whether it may).
    virtual void sendWelcomeEmail() = 0;
    virtual bool mainWindowExists() = 0;
    // The main window is on screen: shown and not minimised.
    virtual bool mainWindowOnScreen() = 0;
    // Runs `then` once, the next time the main window comes on screen.
    virtual void whenMainWindowOnScreen(std::function<void()> then) = 0;
    virtual void ensureStatusItem() = 0;
    virtual void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) = 0;
    // Steps the set-up film aside, then runs `then`.
    virtual void stepSetupFilmAside(std::function<void()> then) = 0;
    // The application comes to the front, its main window forward when there is one.
    virtual void bringForward() = 0;

    // ---- The other services ----
    // The history sources page with a sentence.
    virtual void loadSelectionPage(const std::string& message) = 0;
    // Checks that the tools recorded as connected still are.
    virtual void verifyRecordedSurfaces() = 0;
    // The runtime's deploy folder, none when not known.
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    // The films are taken from the bundle only (local-only mode).
    virtual bool localOnly() = 0;
    // The version this build carries.
    virtual std::string bundledAppVersion() = 0;

    // ---- The desktop ----
    // The waking sound's player.
    virtual Sound& sound() = 0;
};

}  // namespace jev
