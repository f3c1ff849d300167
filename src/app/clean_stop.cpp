/*
 * Turns a stop record into JSON bytes, saves them as one file, and rebuilds a record from the
 * decoded object. Writing and reading share one table of names for the kind of stop. A field that
 * is absent or malformed gives no record at all, not a partly filled one.
 */
#include "app/clean_stop.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"

namespace fs = std::filesystem;

namespace jev {

const char* cleanStopHowName(CleanStopHow how) {
    switch (how) {
        case CleanStopHow::quit: return "quit";
        case CleanStopHow::shutdown: return "shutdown";
        case CleanStopHow::update: return "update";
    }
    return "quit";
}

// Compares with the names cleanStopHowName gives; a new value must join this list too, or its
// record could be written but not read back.
std::optional<CleanStopHow> cleanStopHowFromName(const std::string& name) {
    for (CleanStopHow how : {CleanStopHow::quit, CleanStopHow::shutdown, CleanStopHow::update}) {
        if (name == cleanStopHowName(how)) return how;
    }
    return std::nullopt;
}

std::string CleanStop::serialized(CleanStopHow how, std::chrono::system_clock::time_point at,
                                  const std::string& appVersion) {
    nlohmann::json object = {{"at", iso8601(at)}, {"how", cleanStopHowName(how)}, {"app_version", appVersion}};
    // Compact, keys sorted (nlohmann keeps object keys in order).
    return object.dump();
}

bool CleanStop::write(CleanStopHow how, std::chrono::system_clock::time_point at, const std::string& appVersion,
                      const fs::path& folder) {
    std::string bytes;
    // Encoded before the folder is touched, so a failure here leaves the disk unchanged.
    try {
        bytes = serialized(how, at, appVersion);
    } catch (const nlohmann::json::exception&) {
        return false;  // a version that is not valid UTF-8
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An existing folder is no error to create_directories; ec is tested first because
    // is_directory overwrites it.
    if (ec || !fs::is_directory(folder, ec)) return false;
    return writeFileAtomic(folder / kFileName, bytes, 0644);
}

std::optional<CleanStop> CleanStop::from(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto how = object.find("how");
    if (how == object.end() || !how->is_string()) return std::nullopt;
    auto parsedHow = cleanStopHowFromName(how->get<std::string>());
    if (!parsedHow) return std::nullopt;
    auto at = object.find("at");
    if (at == object.end() || !at->is_string()) return std::nullopt;
    // parseIso8601 takes the time with or without fractional seconds.
    auto when = parseIso8601(at->get<std::string>());
    if (!when) return std::nullopt;
    return CleanStop{*when, *parsedHow};
}

}  // namespace jev
