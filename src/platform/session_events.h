#pragma once
// The machine waking from suspend (logind PrepareForSleep(false)) and the session ending (logind
// PrepareForShutdown, the session manager's end). The application turns a session end into
// AppHost::requestQuit(QuitReason::sessionEnd); SIGTERM reaches AppHost directly.
// Not on Linux: when the display goes away GTK ends the process before any record can be written.
#include <functional>

namespace jev {

class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // Handlers run on the main loop; setting one replaces the previous one.
    virtual void onWake(std::function<void()> handler) = 0;
    virtual void onSessionEnd(std::function<void()> handler) = 0;
};

}  // namespace jev
