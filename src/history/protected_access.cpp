/*
 * Finds out whether folders can be listed by trying it and sorting the error of a failed attempt
 * into refused or missing. A survey does this for each labelled folder in turn, and one failure
 * does not stop the rest. The probe is passed in, so the same rules work with something other than
 * a real listing.
 */
#include "history/protected_access.h"

#include <cerrno>

namespace fs = std::filesystem;

namespace jev {

std::optional<FolderAccess> folderAccessFromRaw(std::string_view raw) {
    if (raw == "readable") return FolderAccess::readable;
    if (raw == "denied") return FolderAccess::denied;
    if (raw == "missing") return FolderAccess::missing;
    return std::nullopt;
}

std::string_view rawValue(FolderAccess access) {
    switch (access) {
        case FolderAccess::readable: return "readable";
        case FolderAccess::denied: return "denied";
        // Leaves the switch for the final return, so every path of the function returns a text.
        case FolderAccess::missing: break;
    }
    return "missing";
}

namespace ProtectedAccess {

std::string Survey::deniedSummary() const {
    std::string out;
    for (const auto& label : denied) out += (out.empty() ? "" : ", ") + label;
    return out;
}

FolderAccess classify(const std::error_code& error) {
    // Only the system's own error numbers carry a refusal; a code of another category that happens to share the
    // number does not.
    const bool systemError = error.category() == std::generic_category() || error.category() == std::system_category();
    if (systemError && (error.value() == EACCES || error.value() == EPERM)) return FolderAccess::denied;
    return FolderAccess::missing;
}

void listFolder(const fs::path& path) {
    // Opening the folder is the whole test: this constructor throws when the listing fails.
    fs::directory_iterator it(path);
    (void)it;
}

FolderAccess classify(const fs::path& path, const Probe& probe) {
    try {
        probe(path);
        // Reaching this line means that the probe did not throw.
        return FolderAccess::readable;
    } catch (const fs::filesystem_error& e) {
        return classify(e.code());
    } catch (const std::system_error& e) {
        return classify(e.code());
    } catch (...) {
        // A failure without an error code cannot show a refusal, so it counts as missing.
        return FolderAccess::missing;
    }
}

FolderAccess classify(const fs::path& path) { return classify(path, listFolder); }

Survey survey(const Folders& folders, const Probe& probe) {
    Survey out;
    for (const auto& [label, path] : folders) {
        // Each label lands in exactly one list.
        switch (classify(path, probe)) {
            case FolderAccess::readable: out.readable.push_back(label); break;
            case FolderAccess::denied: out.denied.push_back(label); break;
            case FolderAccess::missing: out.missing.push_back(label); break;
        }
    }
    return out;
}

Survey survey(const Folders& folders) { return survey(folders, listFolder); }

}  // namespace ProtectedAccess

}  // namespace jev
