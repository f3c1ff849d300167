#pragma once
// Services of chat-history capture and import.
#include <filesystem>
#include <functional>
#include <optional>

namespace jev {

class CaptureApi {
public:
    virtual ~CaptureApi() = default;
    // (Re)starts the live-capture timer.
    virtual void startLiveCapture() = 0;
    virtual void startSessionSweep() = 0;
    virtual void startCalendarReader() = 0;
    // A folder panel titled "Which folder?" (folders only, one choice, button "Include"); the completion gets
    // the chosen folder, or none after a cancel.
    virtual void runFolderPanel(std::function<void(const std::optional<std::filesystem::path>&)> completion) = 0;
};

}  // namespace jev
