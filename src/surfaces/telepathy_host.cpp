/*
 * Switches two values in Claude Code's settings on and off without losing what stood there.
 * configureTelepathyHost reads the settings, lets the pure functions compute a new env and writes
 * the whole document back. The receipt file is the state carried between calls, and the order
 * protects it: it is written before the settings change and removed last, so a step that throws
 * leaves it for a retry.
 */
#include "surfaces/telepathy_host.h"

#include <nlohmann/json.hpp>

#include "app/pretty_json.h"
#include "fileguard/environment_writes.h"

namespace jev::TelepathyHost {

namespace fs = std::filesystem;
namespace EW = EnvironmentWrites;

Json envOf(const Json& settings) {
    if (settings.is_object()) {
        auto it = settings.find("env");
        if (it != settings.end() && it->is_object()) return *it;
    }
    return Json::object();
}

Json receiptFor(const Json& env) {
    Json receipt = Json::object();
    for (const auto& [key, ours] : kValues) {
        auto it = env.find(std::string(key));
        receipt[std::string(key)] = it == env.end() ? Json(nullptr) : *it;
    }
    return receipt;
}

Json envSwitchedOn(const Json& env) {
    Json out = env.is_object() ? env : Json::object();
    for (const auto& [key, ours] : kValues) out[std::string(key)] = std::string(ours);
    return out;
}

Json envSwitchedOff(const Json& env, const Json& receipt) {
    Json out = env.is_object() ? env : Json::object();
    for (const auto& [keyView, ours] : kValues) {
        const std::string key(keyView);
        auto current = out.find(key);
        // A value that is absent, not text or no longer ours stays as it is. With "1000" in place
        // and "5000" in the receipt, "5000" returns; a "2000" set meanwhile stays.
        if (current == out.end() || !current->is_string() || current->get<std::string>() != ours) continue;
        const bool noted = receipt.is_object() && receipt.contains(key) && !receipt.at(key).is_null();
        if (noted)
            out[key] = receipt.at(key);
        else
            out.erase(key);
    }
    return out;
}

Path receiptFile(const SurfaceHooks::HookContext& context) { return context.hooksDir / kReceiptName; }
Path claudeSettingsFile(const SurfaceHooks::HookContext& context) {
    return context.home / ".claude" / "settings.json";
}

void configureTelepathyHost(bool on, const SurfaceHooks::HookContext& context, const SurfaceHooks::JsonFileAccess& files,
                            const TimeoutStep& timeout) {
    fs::create_directories(context.hooksDir);
    const Path settingsFile = claudeSettingsFile(context);
    const Path receipt = receiptFile(context);
    Json settings = files.read(settingsFile);
    Json env = envOf(settings);
    std::error_code ec;
    // The link itself is tested, so even a dangling link counts as a receipt.
    const bool hasReceipt = fs::exists(fs::symlink_status(receipt, ec));
    if (on) {
        // The first receipt stays: it holds the operator's values from before the first switch-on.
        if (!hasReceipt) EW::guardedWrite(receipt, receiptFor(env).dump(), 0600);
        env = envSwitchedOn(env);
    } else {
        if (!hasReceipt) return;
        env = envSwitchedOff(env, files.read(receipt));
    }
    // Switching off may leave an empty "env" object; the key is not removed.
    settings["env"] = env;
    fs::create_directories(settingsFile.parent_path());
    EW::guardedWrite(settingsFile, prettyJson(settings), 0600);
    if (timeout) timeout(on, receipt);
    if (!on) fs::remove(receipt);
}

}  // namespace jev::TelepathyHost
