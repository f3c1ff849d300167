/*
 * Keeps the bookkeeping around renamed servers, removed tools and undone edits. Retired names go
 * into the manifest and forgotten surfaces into the user defaults, each added at most once. The
 * removal completion ties the second list to the outcome of a disconnect, while the rollback
 * helper turns a report into log lines.
 */
#include "surfaces/retired_names.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/log.h"
#include "fileguard/environment_writes.h"
#include "platform/defaults.h"
#include "surfaces/surfaces_manifest.h"

namespace jev {

namespace RetiredNames {

void recordRetiredServerName(const std::filesystem::path& support, const std::string& name,
                             const std::string& currentServerName) {
    if (name.empty() || name == currentServerName) return;
    // The check for a duplicate runs inside the update, on the manifest being edited; the callback
    // returns true only when it has changed that manifest.
    SurfacesManifest::update(support, [&](Json& manifest) {
        std::vector<std::string> names = SurfacesManifest::retiredServerNames(manifest);
        if (std::find(names.begin(), names.end(), name) != names.end()) return false;
        names.push_back(name);
        manifest["retiredServerNames"] = names;
        return true;
    });
}

void rememberForgottenSurface(Defaults& defaults, const std::string& surface) {
    // A list that was never stored counts as empty, so the first removal creates it.
    std::vector<std::string> removed = defaults.stringList(kSurfaceRemovedKey).value_or(std::vector<std::string>{});
    if (std::find(removed.begin(), removed.end(), surface) != removed.end()) return;
    removed.push_back(surface);
    defaults.setStringList(kSurfaceRemovedKey, removed);
}

std::function<void(Result<std::string>)> surfaceRemovalCompletion(
    Defaults& defaults, const std::string& surface, bool forget,
    std::function<void(bool ok, const std::string& message)> answer) {
    // The completion keeps a pointer, not a copy, so the defaults must outlive it; the surface id
    // and the answer are held by value.
    Defaults* store = &defaults;
    return [store, surface, forget, answer = std::move(answer)](Result<std::string> result) {
        if (!result.ok()) {
            answer(false, result.error().message);
            return;
        }
        // Remembering comes before the answer, so whoever is answered already finds the surface in
        // the stored list.
        if (forget) rememberForgottenSurface(*store, surface);
        answer(true, result.value());
    };
}

void rollbackEnvironmentBackup(const std::optional<std::filesystem::path>& transaction) {
    if (!transaction) return;
    const EnvironmentWrites::RollbackReport report = EnvironmentWrites::rollback(*transaction);
    if (!report.preserved.empty())
        logLine("[surfaces] rollback preserved " + std::to_string(report.preserved.size()) +
                " displaced item(s) under " + transaction->string());
    for (const auto& warning : report.warnings) logLine("[surfaces] rollback warning: " + warning);
}

}  // namespace RetiredNames

}  // namespace jev
