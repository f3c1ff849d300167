#pragma once
// The support folder's report files: the per-install id the health report carries ("install-id", one lower-case
// UUID, kept 0600), the operator's switch that turns health reports off ("health-reports-off", only its existence
// matters), and the mark that a tool has talked to the runtime under this install id ("tool-has-talked"). Safe
// on any thread; file errors are ignored.
#include <filesystem>
#include <optional>
#include <string>

namespace jev::ReportFiles {

// The id in <support>/install-id (trimmed, a UUID in either case, answered in lower case; the file is not
// rewritten); else a new one, written atomically (a failed write is ignored and no folder is created).
std::string healthReportInstallID(const std::filesystem::path& support);
// Removes <support>/install-id; a missing file or a failed removal is ignored.
void forgetHealthReportInstallID(const std::filesystem::path& support);
// `telemetry`: the .env's JEV_TELEMETRY. False when it is exactly "0" or an entry "health-reports-off" exists.
bool healthReportsOn(const std::optional<std::string>& telemetry, const std::filesystem::path& support);
// <support>/tool-has-talked, trimmed, equals the install id (asked for, so created when missing).
bool toolTalkRemembered(const std::filesystem::path& support);
// After a reading in which a tool checked in: writes the install id to tool-has-talked unless it holds it already.
void noteToolCheckIn(const std::filesystem::path& support);

// A UUID in canonical 8-4-4-4-12 form, hexadecimal digits in either case.
bool isCanonicalUUID(const std::string& text);

}  // namespace jev::ReportFiles
