#include "ask/ask_finder_link.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "app/files.h"
#include "app/url_text.h"
#include "platform/crypto.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

// Creates `folder` and its missing parents 0700; answers the failure, none when it is there as a folder.
std::optional<std::string> makePrivateFolders(const fs::path& folder) {
    // Collects the missing folders from the deepest up to the nearest path that exists. For /a/b/c
    // with only /a there, it holds /a/b/c, then /a/b.
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return p.string() + " is not a folder";
            break;
        }
        missing.push_back(p);
        // The root is its own parent, so without this stop the walk would not end if stat failed
        // there too.
        if (p == p.parent_path()) break;
    }
    // Parents must be made before their children, hence the reverse order. EEXIST passes because
    // another process may have made the folder since the stat.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return it->string() + ": " + std::strerror(errno);
    return std::nullopt;
}

// The query items of a jevdomo://ask link, first occurrence of each name; none when it is no such link.
std::optional<std::map<std::string, std::optional<std::string>>> askQuery(const std::string& url) {
    constexpr std::string_view head = "jevdomo://ask";
    // The loop below indexes the first head.size() bytes, so a shorter link has to leave here.
    if (url.size() < head.size()) return std::nullopt;
    std::string lowered;
    for (std::size_t i = 0; i < head.size(); ++i) lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))));
    if (lowered != head) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(head.size());
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '?') return std::map<std::string, std::optional<std::string>>{};
    rest.remove_prefix(1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::map<std::string, std::optional<std::string>> items;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        if (!item.empty()) {
            const auto eq = item.find('=');
            // Decoded only after the split, so an encoded %26 or %3D stays part of its name or
            // value. One piece that cannot be decoded drops the whole link.
            const auto name = percentDecode(item.substr(0, eq));
            if (!name) return std::nullopt;
            std::optional<std::string> value;
            if (eq != std::string_view::npos) {
                value = percentDecode(item.substr(eq + 1));
                if (!value) return std::nullopt;
            }
            items.emplace(*name, std::move(value));  // the first of a name stays
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

}  // namespace

std::optional<fs::path> finderTokenFile(const fs::path& realHome, const std::string& bundleId) {
    // The bundle id becomes the file's name, and a slash in it would move the file into another
    // folder.
    if (realHome.empty() || bundleId.empty() || bundleId.find('/') != std::string::npos) return std::nullopt;
    return realHome / ".local" / "share" / "Jev Finder Link" / bundleId;
}

std::optional<std::string> writeFinderToken(const fs::path& file, const std::string& token) {
    if (auto problem = makePrivateFolders(file.parent_path())) return problem;
    std::string error;
    if (!writeFileAtomicPrivate(file, token, &error)) return error.empty() ? "the file could not be written" : error;
    return std::nullopt;
}

std::string finderLinkAct(const std::optional<std::string>& sent, bool tokenMatches) {
    // An act other than "keep" or "sum", say "open", falls through to the ask variants, so the
    // link's own word is not passed on.
    const std::string act = sent.value_or("ask");
    if (act == "keep") return tokenMatches ? "keep" : "confirmKeep";
    if (act == "sum") return tokenMatches ? "sum" : "sumHold";
    return tokenMatches ? "ask" : "askHold";
}

std::optional<FinderLinkRequest> finderLinkRequest(const std::string& url, const std::string& linkToken) {
    const auto query = askQuery(url);
    if (!query) return std::nullopt;
    auto value = [&](const char* name) -> std::optional<std::string> {
        const auto it = query->find(name);
        return it == query->end() ? std::nullopt : it->second;
    };
    const auto path = value("path");
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    const auto token = value("token");
    // An empty linkToken matches nothing; without that test a link with an empty token ("token=")
    // would equal it.
    const bool matches = token && !linkToken.empty() && crypto::constantTimeEqual(*token, linkToken);
    return FinderLinkRequest{fs::path(*path), finderLinkAct(value("act"), matches)};
}

// The offer's words, kept in this one place so that their desktop words can be adapted in one pass.
FinderRowOffer finderRowOffer(const std::string& name) {
    return {"Add " + name + " to the file manager\u2019s right-click menu?",
            name + " can put its own row on files in Files. The file manager loads it once it is installed: the "
                   "next window shows how, then quit Files so that it starts again with " + name + "."};
}

}  // namespace jev
