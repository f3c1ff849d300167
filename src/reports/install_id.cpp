/*
 * Keeps the per-install id and the two marker files beside it in the support folder. The id is the
 * shared state: the tool mark is a copy of it, so a check-in counts only while mark and id agree,
 * and forgetting the id makes an older mark stale without touching that file.
 */
#include "reports/install_id.h"

#include <algorithm>
#include <cctype>

#include "app/files.h"
#include "app/text.h"
#include "app/uuid.h"

namespace fs = std::filesystem;

namespace jev::ReportFiles {

bool isCanonicalUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string healthReportInstallID(const fs::path& support) {
    if (auto text = readFile(support / "install-id")) {
        std::string id = trimWhitespaceAndNewlines(*text);
        if (isCanonicalUUID(id)) {
            std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
            return id;
        }
    }
    // Reached when the file is missing, unreadable or holds something else. Without a support
    // folder nothing is stored, so the next call gives a different id.
    std::string id = uuidV4Lower();
    std::error_code ec;
    if (fs::is_directory(support, ec)) writeFileAtomicPrivate(support / "install-id", id);
    return id;
}

void forgetHealthReportInstallID(const fs::path& support) {
    std::error_code ec;
    fs::remove(support / "install-id", ec);
}

bool healthReportsOn(const std::optional<std::string>& telemetry, const fs::path& support) {
    if (telemetry && *telemetry == "0") return false;
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link also turns reports
    // off.
    return !fs::exists(fs::symlink_status(support / "health-reports-off", ec));
}

bool toolTalkRemembered(const fs::path& support) {
    auto text = readFile(support / "tool-has-talked");
    if (!text) return false;
    return trimWhitespaceAndNewlines(*text) == healthReportInstallID(support);
}

void noteToolCheckIn(const fs::path& support) {
    if (toolTalkRemembered(support)) return;
    std::error_code ec;
    if (fs::is_directory(support, ec)) writeFileAtomic(support / "tool-has-talked", healthReportInstallID(support), 0600);
}

}  // namespace jev::ReportFiles
