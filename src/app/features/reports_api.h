#pragma once
// Services of health, diagnostics and reports.
#include <optional>
#include <string>

namespace jev {

class ReportsApi {
public:
    virtual ~ReportsApi() = default;

    // Local-only mode values of the runtime's .env, handed over at launch.
    std::optional<std::string> localOnlyConfiguredFlag;
    std::optional<std::string> localOnlyConfiguredHome;

    virtual void sendBetaHeartbeat() = 0;
    // Deletes <support>/install-id so that the next report gets a new install id; failures are ignored.
    virtual void forgetHealthReportInstallID() = 0;
    virtual void refreshHealthOverall() = 0;
};

}  // namespace jev
