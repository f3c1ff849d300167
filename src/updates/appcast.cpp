/*
 * Turns the text of an RSS feed into update entries and picks the one to offer. readAppcast walks
 * the libxml2 tree through the small helpers, which tell plain RSS names from names in the appcast
 * namespace, and copies what it needs, so the result holds no pointer into the document. Unusable
 * items and enclosures are dropped with a problem line instead of failing the whole feed.
 * newestUpdate then returns a pointer into the caller's vector, which must outlive it.
 */
#include "updates/appcast.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

#include "app/text.h"
#include "updates/update_offer.h"
#include "updates/update_policy.h"

namespace jev {

namespace {

// With `ours` set the name must be in the appcast namespace, whatever prefix the feed uses;
// without it the node must have no namespace at all, so the two kinds of "version" element are not
// confused.
bool named(const xmlNode* node, const char* name, bool ours) {
    if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0)
        return false;
    const bool inOurs = node->ns && node->ns->href &&
                        std::strcmp(reinterpret_cast<const char*>(node->ns->href), kAppcastNamespace) == 0;
    return ours ? inOurs : !node->ns;
}

std::string textOf(const xmlNode* node) {
    // xmlNodeGetContent hands over a fresh copy that must be released with xmlFree; the unique_ptr
    // does that after the string is built.
    std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(node), xmlFree);
    return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::optional<std::string> attribute(const xmlNode* node, const char* name, bool ours) {
    xmlChar* value = ours ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                                         reinterpret_cast<const xmlChar*>(kAppcastNamespace))
                          : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

const xmlNode* child(const xmlNode* parent, const char* name, bool ours) {
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (named(c, name, ours)) return c;
    return nullptr;
}

std::optional<std::int64_t> lengthOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string t = trimWhitespaceAndNewlines(*text);
    // Eighteen digits fit a 64-bit integer, so std::stoll cannot throw. "1048576" is read as a
    // number, while "-5" and "1 024" give no length, just as an undeclared one does.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(t);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

AppcastReading readAppcast(std::string_view xml) {
    AppcastReading reading;
    // xmlReadMemory takes the size as an int, so a longer text is refused before the cast could
    // change its value.
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return reading;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return reading;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !named(root, "rss", false)) return reading;
    // Set before the channel is looked up: an rss document without a channel is well formed with
    // no entries, which means no update rather than a broken feed.
    reading.wellFormed = true;
    const xmlNode* channel = child(root, "channel", false);
    if (!channel) return reading;
    int index = 0;
    for (const xmlNode* node = channel->children; node; node = node->next) {
        if (!named(node, "item", false)) continue;
        // Counts from 1 and includes dropped items, so a problem line gives the item's place in
        // the feed.
        ++index;
        const std::string where = "item " + std::to_string(index);
        FeedEntry entry;
        AppcastItem& item = entry.item;
        std::vector<const xmlNode*> enclosures;
        for (const xmlNode* c = node->children; c; c = c->next)
            if (named(c, "enclosure", false)) enclosures.push_back(c);
        // The version: its own element, else the first enclosure's attribute.
        if (const xmlNode* v = child(node, "version", true)) item.version = trimWhitespaceAndNewlines(textOf(v));
        if (item.version.empty() && !enclosures.empty())
            item.version = trimWhitespaceAndNewlines(attribute(enclosures[0], "version", true).value_or(""));
        if (const xmlNode* v = child(node, "shortVersionString", true))
            item.displayVersion = trimWhitespaceAndNewlines(textOf(v));
        if (item.displayVersion.empty() && !enclosures.empty())
            item.displayVersion =
                trimWhitespaceAndNewlines(attribute(enclosures[0], "shortVersionString", true).value_or(""));
        if (item.version.empty()) {
            reading.problems.push_back(where + " has no version");
            continue;
        }
        // newestUpdate compares displayVersion, so an item that gives just a version is compared
        // by that one.
        if (item.displayVersion.empty()) item.displayVersion = item.version;
        if (const xmlNode* d = child(node, "description", false)) item.itemDescription = textOf(d);
        if (const xmlNode* r = child(node, "releaseNotesLink", true)) {
            const std::string link = trimWhitespaceAndNewlines(textOf(r));
            if (!link.empty()) item.releaseNotesURL = link;
        }
        if (const xmlNode* c = child(node, "criticalUpdate", true)) {
            item.isCritical = true;
            item.properties[kCriticalUpdateProperty] = attribute(c, "version", true).value_or("");
        }
        item.isInformationOnly = child(node, "informationalUpdate", true) != nullptr;
        for (const xmlNode* e : enclosures) {
            FeedEnclosure enclosure;
            enclosure.url = trimWhitespaceAndNewlines(attribute(e, "url", false).value_or(""));
            enclosure.signature = trimWhitespaceAndNewlines(attribute(e, "edSignature", true).value_or(""));
            enclosure.length = lengthOf(attribute(e, "length", false));
            const std::string type = toLowerAscii(trimWhitespaceAndNewlines(attribute(e, "type", false).value_or("")));
            // Either sign is enough: type "application/octet-stream" with an address ending
            // "Jev.AppImage" is still an AppImage. An address with a query after that ending needs
            // the type to be recognised.
            enclosure.kind = type == "application/vnd.appimage" || type == "application/x-appimage" ||
                                     endsWith(toLowerAscii(enclosure.url), ".appimage")
                                 ? PackageKind::appImage
                                 : PackageKind::installArchive;
            if (enclosure.url.empty()) {
                reading.problems.push_back(where + " (" + item.displayVersion + ") has an enclosure without an address");
                continue;
            }
            if (enclosure.signature.empty()) {
                reading.problems.push_back(where + " (" + item.displayVersion + ") has an enclosure without a signature");
                continue;
            }
            entry.enclosures.push_back(std::move(enclosure));
        }
        // An informational item may stay without enclosures because it is announced, not
        // installed.
        if (entry.enclosures.empty() && !item.isInformationOnly) {
            reading.problems.push_back(where + " (" + item.displayVersion + ") has nothing signed to install");
            continue;
        }
        reading.entries.push_back(std::move(entry));
    }
    return reading;
}

const FeedEnclosure* enclosureOf(const FeedEntry& entry, PackageKind kind) {
    for (const FeedEnclosure& e : entry.enclosures)
        if (e.kind == kind) return &e;
    return nullptr;
}

// Keeps the best entry so far and replaces it just for a strictly later version, so of two equal
// versions the first in the feed stays. With "1.2.0" installed and 1.3.0, 1.4.0, 1.1.0 listed, the
// second entry is returned; null means nothing newer.
const FeedEntry* newestUpdate(const std::vector<FeedEntry>& entries, const std::string& installed,
                              std::optional<PackageKind> kind) {
    const FeedEntry* best = nullptr;
    for (const FeedEntry& entry : entries) {
        const auto order = UpdatePolicy::compareVersions(entry.item.displayVersion, installed);
        if (!order || *order != UpdatePolicy::VersionOrder::descending) continue;
        if (kind && !entry.item.isInformationOnly && !enclosureOf(entry, *kind)) continue;
        if (best) {
            const auto vsBest = UpdatePolicy::compareVersions(entry.item.displayVersion, best->item.displayVersion);
            if (!vsBest || *vsBest != UpdatePolicy::VersionOrder::descending) continue;
        }
        best = &entry;
    }
    return best;
}

}  // namespace jev
