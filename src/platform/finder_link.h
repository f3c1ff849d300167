#pragma once
// The link between the application and its file-manager extension (a Nautilus extension).
// Not on Linux: a settings window that manages file-manager extensions (showExtensionSettings shows how to
// install it instead).
#include <filesystem>

namespace jev {

class FinderLink {
public:
    virtual ~FinderLink() = default;
    // The real user's home from the password database (not HOME, not the operator-home override): both the
    // application and the extension find the link token under it.
    virtual std::filesystem::path realUserHome() const = 0;
    virtual bool extensionEnabled() const = 0;
    virtual void showExtensionSettings() = 0;
};

}  // namespace jev
