#include "wiring/capture_host.h"

#include "app/jev_domo_app.h"
#include "platform/scheduler.h"
#include "shell/jev_stamps.h"

namespace jev {

namespace {

class AppCaptureHost final : public CaptureHost {
public:
    explicit AppCaptureHost(JevDomoApp& app) : app_(app) {}
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override {
        return jev::sinceWords(iso, app_.scheduler().now());
    }

private:
    JevDomoApp& app_;
};

}  // namespace

std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app) {
    return makeCapture(app, std::make_unique<AppCaptureHost>(app));
}

}  // namespace jev
