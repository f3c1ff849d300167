/*
 * Decides when the Telepathy preference is read and what the answer changes, and carries the
 * choice into our server entry's timeout. syncDue gates a read, and syncApply reduces its reply to
 * a value to apply or none. configureTelepathyTimeout lets switchTimeout edit entry and receipt in
 * memory, then writes the receipt first, so the former timeout is on disk before ours replaces it.
 */
#include "surfaces/telepathy_preference.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "fileguard/environment_writes.h"
#include "surfaces/tool_config_files.h"

namespace jev::TelepathyPreference {

namespace fs = std::filesystem;

bool syncDue(bool syncBusy, bool settingBusy, Clock::time_point lastSync, Clock::time_point now) {
    if (syncBusy || settingBusy) return false;
    // 59 s after the last read this is false, at 60 s true.
    return now - lastSync >= std::chrono::duration<double>(kSyncIntervalSeconds);
}

std::optional<bool> claudeCodeEnabled(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto surfaces = reply.find("surfaces");
    if (surfaces == reply.end() || !surfaces->is_object()) return std::nullopt;
    for (const auto& [surface, value] : surfaces->items())
        if (!value.is_boolean()) return std::nullopt;
    auto own = surfaces->find("claude-code");
    return own != surfaces->end() && own->get<bool>();
}

std::optional<bool> syncApply(int notedGeneration, int generation, const std::optional<Json>& reply,
                              const std::optional<bool>& applied) {
    if (notedGeneration != generation || !reply) return std::nullopt;
    const auto enabled = claudeCodeEnabled(*reply);
    // Before anything has been applied, `applied` is empty and differs from both true and false,
    // so the first valid answer is applied.
    if (!enabled || applied == enabled) return std::nullopt;
    return enabled;
}

bool switchTimeout(bool on, Json& entry, Json& receipt, bool& receiptChanged) {
    receiptChanged = false;
    auto current = entry.find("timeout");
    // Only the integer 14400000 counts as ours; text or a fraction does not, and switching off
    // leaves it alone.
    const bool ours = current != entry.end() && current->is_number_integer() && current->get<std::int64_t>() == kServerTimeoutMs;
    if (!on) {
        auto saved = receipt.find(kReceiptTimeoutKey);
        if (saved == receipt.end() || !ours) return false;
        if (saved->is_null())
            entry.erase("timeout");
        else
            entry["timeout"] = *saved;
        return true;
    }
    if (!receipt.contains(kReceiptTimeoutKey)) {
        // The first switch-on keeps what the entry had; a later one must not save our own value over it.
        receipt[kReceiptTimeoutKey] = current == entry.end() ? Json(nullptr) : *current;
        receiptChanged = true;
    }
    entry["timeout"] = kServerTimeoutMs;
    return true;
}

void configureTelepathyTimeout(bool on, const fs::path& claudeJson, const fs::path& receipt,
                               const std::string& serverName, const std::function<bool(const Json*)>& owns) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(claudeJson, ec))) return;
    Json root = ToolConfig::readJSONConfig(claudeJson);
    Json servers = ToolConfig::jsonConfigMap(root, "mcpServers", claudeJson);
    auto found = servers.find(serverName);
    // Ownership is checked because the name alone could belong to an entry of the operator's.
    if (found == servers.end() || !owns(&*found) || !found->is_object()) return;
    Json entry = *found;
    Json saved = ToolConfig::readJSONConfig(receipt);
    if (!saved.is_object()) saved = Json::object();
    bool receiptChanged = false;
    if (!switchTimeout(on, entry, saved, receiptChanged)) return;
    if (receiptChanged) EnvironmentWrites::guardedWrite(receipt, saved.dump(), 0600);
    servers[serverName] = entry;
    root["mcpServers"] = servers;
    ToolConfig::writeJSONConfig(root, claudeJson);
}

}  // namespace jev::TelepathyPreference
