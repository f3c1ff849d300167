#pragma once
// Services of chat-history capture and import.
namespace jev {

class CaptureApi {
public:
    virtual ~CaptureApi() = default;
    // (Re)starts the live-capture timer.
    virtual void startLiveCapture() = 0;
    virtual void startSessionSweep() = 0;
    virtual void startCalendarReader() = 0;
};

}  // namespace jev
