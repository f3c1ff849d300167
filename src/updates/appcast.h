#pragma once
// The update feed: an RSS appcast in the common update-feed dialect (the "sparkle" XML namespace), read without
// network access, DTDs or entities. Each item names a version and one or more signed enclosures: the AppImage
// itself, or an archive of the install folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater.h"

namespace jev {

inline constexpr const char* kAppcastNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

enum class PackageKind { appImage, installArchive };

struct FeedEnclosure {
    std::string url;
    PackageKind kind = PackageKind::installArchive;
    std::optional<std::int64_t> length;  // as the feed declares it
    std::string signature;               // base64 of the Ed25519 signature of the file's bytes
};

struct FeedEntry {
    AppcastItem item;
    std::vector<FeedEnclosure> enclosures;
};

struct AppcastReading {
    bool wellFormed = false;
    std::vector<FeedEntry> entries;
    // Why items or enclosures were left out ("an item without a version", ...), for the log.
    std::vector<std::string> problems;
};

// Reads an appcast. Text that is not XML gives wellFormed false and no entries; an item without a version, and
// an enclosure without an address or a signature, are left out with a problem line each. An enclosure's type
// "application/vnd.appimage" or "application/x-appimage" (or an address ending ".AppImage") is the AppImage;
// any other is an install-folder archive.
AppcastReading readAppcast(std::string_view xml);

// The newest entry later than `installed` (by the version rules) that has an enclosure of `kind`; entries whose
// version cannot be compared are passed over. With `kind` none, any entry (an install that cannot replace itself
// still tells of updates).
const FeedEntry* newestUpdate(const std::vector<FeedEntry>& entries, const std::string& installed,
                              std::optional<PackageKind> kind);
const FeedEnclosure* enclosureOf(const FeedEntry& entry, PackageKind kind);

}  // namespace jev
