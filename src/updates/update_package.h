#pragma once
// What a downloaded update goes through before it may replace the program: its Ed25519 signature is checked
// against the key compiled into this build, and only then is it put in place, by rename, over the AppImage this
// program runs as or over the marked install folder it runs from. Any failure leaves the installed program as it
// was. Blocking file work: call off the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace jev {

// Where this program lives and whether it may replace itself.
struct InstallForm {
    enum class Kind { appImage, installFolder, packaged };
    Kind kind = Kind::packaged;
    std::filesystem::path target;      // the AppImage file, or the install folder
    std::filesystem::path executable;  // the program to start after an install
};

// The file that marks a folder as an install of this program that it may replace (at the folder's top).
inline constexpr const char* kInstallMarker = ".jevdomo-install";

// The AppImage named by `appImageEnv` (the APPIMAGE variable) when it is a regular file in a folder we may write;
// else the install folder two levels above `executable` (<folder>/bin/jevdomo) when it holds the marker and its
// parent may be written; else packaged (offer and tell only).
InstallForm detectInstallForm(const std::optional<std::string>& appImageEnv, const std::filesystem::path& executable);

// True when `signatureBase64` is an Ed25519 signature of the whole file under `publicKeyBase64` (32 raw bytes in
// base64). A missing key, a malformed key or signature, or an unreadable file is false, with the reason in `why`.
bool verifySignature(const std::filesystem::path& file, const std::string& signatureBase64,
                     const std::string& publicKeyBase64, std::string* why);

struct ArchiveLimits {
    std::uint64_t maxTotalBytes = 1ull << 30;  // unpacked
    std::uint64_t maxEntries = 20000;
};

// Unpacks a gzip-compressed tar archive of regular files and folders into the empty folder `into`. Links,
// devices, absolute paths and paths with ".." are refused, as are archives over the limits. False with the
// reason in `why`; `into` may then hold part of the archive (the caller removes it).
bool unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& into, const ArchiveLimits& limits,
                   std::string* why);

// Puts a verified download in place. The AppImage: the file (which lies beside it) gets mode 0755 and is renamed
// over it. The install folder: the archive is unpacked into a new folder beside it, which must hold the marker and
// bin/jevdomo, and the two folders are exchanged by rename; the old one is then removed. False with the reason in
// `why`, the installed program untouched.
bool installPackage(const InstallForm& form, const std::filesystem::path& download, const ArchiveLimits& limits,
                    std::string* why);

}  // namespace jev
