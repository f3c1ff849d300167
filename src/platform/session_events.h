#pragma once
// The machine waking from suspend (logind PrepareForSleep(false)) and the session ending (logind
// PrepareForShutdown, the session manager's end). The application turns a session end into
// AppHost::requestQuit(QuitReason::sessionEnd); SIGTERM reaches AppHost directly.
// Not on Linux: when the display goes away GTK ends the process before any record can be written.
#include <functional>
#include <memory>
#include <string>

namespace jev {

class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // Handlers run on the main loop; setting one replaces the previous one.
    virtual void onWake(std::function<void()> handler) = 0;
    virtual void onSessionEnd(std::function<void()> handler) = 0;
};

// logind's PrepareForSleep(false) (woke) and PrepareForShutdown(true) on the system bus, or on the bus at
// `systemBusAddress` (tests). Connects when the first handler is set; without a bus it logs and stays silent.
// Make and use it on the main thread.
std::unique_ptr<SessionEvents> makeLogindSessionEvents(std::string systemBusAddress = "");

}  // namespace jev
