/*
 * Builds a calendar reader on the application's own services. Its requests go out through the
 * application's API client, and its access reports reach the page as an answer given through the
 * shell.
 */
#include "history/calendar_app_host.h"

#include "app/api_client.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "platform/platform.h"

namespace jev {
namespace {

class AppCalendarReaderHost final : public CalendarReaderHost {
public:
    explicit AppCalendarReaderHost(JevDomoApp& app) : app_(app) {}
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    void tellPageCalendarAccess(const Json& access) override { ShellPageAnswer(app_.shell()).answer("jevCalendarAccess", access); }
    std::string displayName() override { return app_.displayName(); }

private:
    JevDomoApp& app_;
};

}  // namespace

std::unique_ptr<CalendarReader> makeAppCalendarReader(JevDomoApp& app) {
    // The reader and its host keep references to the application, the store, the scheduler and the
    // defaults, so these must outlive the reader. The platform's calendar is dereferenced here and
    // must already be set.
    return std::make_unique<CalendarReader>(std::make_unique<AppCalendarReaderHost>(app), *app.platform().calendar,
                                            app.scheduler(), app.defaults());
}

}  // namespace jev
