#pragma once
// The clean-stop record: last-stop.json in the support folder says how the runtime was last stopped in good
// order. Every orderly stop writes it (an operator quit, a log-out, an update relaunch, the terms hold); the
// health report reads it. Shared by the runtime lifecycle, the update driver and the reports.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// "quit": an operator stop or quit; "shutdown": a log-out, restart or shut-down; "update": the relaunch of an
// application update.
enum class CleanStopHow { quit, shutdown, update };

const char* cleanStopHowName(CleanStopHow how);
std::optional<CleanStopHow> cleanStopHowFromName(const std::string& name);

struct CleanStop {
    std::chrono::system_clock::time_point at;
    CleanStopHow how = CleanStopHow::quit;

    static constexpr const char* kFileName = "last-stop.json";

    // The file's exact bytes: compact JSON with sorted keys, {"app_version", "at" (UTC, "Z", whole seconds),
    // "how"}.
    static std::string serialized(CleanStopHow how, std::chrono::system_clock::time_point at,
                                  const std::string& appVersion);
    // Creates `folder` (with its parents) and replaces last-stop.json there atomically. False when the folder
    // cannot be made (nothing is written then) or the file cannot be written. Callers ignore the answer.
    static bool write(CleanStopHow how, std::chrono::system_clock::time_point at, const std::string& appVersion,
                      const std::filesystem::path& folder);
    // Reads a decoded last-stop.json object: none unless "how" is one of the three names and "at" an ISO 8601
    // time (with or without fractional seconds). "app_version" is not read.
    static std::optional<CleanStop> from(const nlohmann::json& object);
};

}  // namespace jev
