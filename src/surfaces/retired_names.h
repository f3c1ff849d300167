#pragma once
// Keeping the tools' files consistent across renames, removals and failed edits: the server names this install
// no longer uses (so that their blocks and entries are still recognised as ours and folded away), the memory of
// the tools the operator removed and forgot, the logged rollback of a backup transaction, and a text as a
// JavaScript string literal for answers to pages.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/result.h"

namespace jev {

class Defaults;

namespace RetiredNames {

// The user-defaults list of surface ids the operator removed with the forget option.
inline constexpr const char* kSurfaceRemovedKey = "jevSurfaceRemoved";

// Adds `name` to the manifest's "retiredServerNames" unless it is empty, the current server name, or already
// listed. A manifest that cannot be written is logged by the manifest writer and the name is not recorded.
void recordRetiredServerName(const std::filesystem::path& support, const std::string& name,
                             const std::string& currentServerName);

// Adds the surface to jevSurfaceRemoved unless it is there already.
void rememberForgottenSurface(Defaults& defaults, const std::string& surface);

// The completion that a surface removal hands to the disconnect: on success, when `forget`, the surface is
// remembered as removed; then `answer` gets (ok, the result's sentence). A failure remembers nothing.
// `answer` is the caller's, which takes it to the main thread before it touches a page.
std::function<void(Result<std::string>)> surfaceRemovalCompletion(
    Defaults& defaults, const std::string& surface, bool forget,
    std::function<void(bool ok, const std::string& message)> answer);

// Rolls the transaction back (nothing without one) and logs what it preserved and every warning; the rollback's
// error is thrown unchanged, before anything is logged.
void rollbackEnvironmentBackup(const std::optional<std::filesystem::path>& transaction);

}  // namespace RetiredNames

}  // namespace jev
