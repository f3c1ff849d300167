/*
 * Registers the small requests a trusted page can send to the desktop, such as opening links,
 * folders and settings panes, choosing a backup folder, starting a restore or writing to the log.
 * A handler that takes input reads it from the message body, lets a helper in page_utilities check
 * or rewrite it where needed, then calls the platform, host or shell. Some handlers report back
 * through the shell's PageAnswer, while the others act without a reply. The helpers work from
 * their arguments alone, apart from restoreArchive, which also looks at the disk.
 */
#include "shell/page_utilities.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "app/features/restore_api.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "shell/lantern_web_view.h"
#include "app/page_values.h"
#include "shell/shell.h"
#include "shell/shell_hosts.h"

namespace fs = std::filesystem;

namespace jev {
namespace page_utilities {

// GLib must accept the whole text as an absolute URI first. The scheme is then cut from the text
// itself to keep its letter case, which the two callers treat differently.
std::optional<std::string> urlScheme(const std::string& text) {
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return text.substr(0, colon);
}

bool opensExternally(const std::string& url) {
    const auto scheme = urlScheme(url);
    if (!scheme) return false;
    const std::string lower = toLowerAscii(*scheme);
    return lower == "http" || lower == "https";
}

bool opensAsWebAddress(const std::string& url) {
    const auto scheme = urlScheme(url);
    // Compared as written: "https" passes and "HTTPS" does not, unlike in opensExternally.
    return scheme && (*scheme == "http" || *scheme == "https");
}

// Turns page text into one log line: control characters and the Unicode line separators become
// spaces, so a page cannot begin a line of its own. For example "a", newline, "b" gives "[page] a
// b", and the two bytes 0xc2 0x85 become one space.
std::string pageLogLine(std::string_view text) {
    const std::string head = prefixCharacters(text, 400);
    std::string out = "[page] ";
    out.reserve(out.size() + head.size());
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Unsigned, because a plain char may be signed, and then the bytes of a multi-byte
        // character would be negative and pass as below 0x20.
        const auto c = static_cast<unsigned char>(head[i]);
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == 0xc2 && i + 1 < head.size() && static_cast<unsigned char>(head[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(head[i + 1]) <= 0x9f) {
            out += ' ';  // a C1 control character
            // Steps over the second byte, which the loop would otherwise copy as a stray half of a
            // character.
            ++i;
        } else if (c == 0xe2 && i + 2 < head.size() && static_cast<unsigned char>(head[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(head[i + 2]) == 0xa8 || static_cast<unsigned char>(head[i + 2]) == 0xa9)) {
            out += ' ';  // U+2028, U+2029: line ends to some readers
            i += 2;
        } else {
            out += head[i];
        }
    }
    return out;
}

fs::path expandTilde(const std::string& path, const fs::path& home) {
    if (path == "~") return home;
    // Both characters are dropped, since joining home with a path that begins with "/" would
    // discard home. A form such as "~name/x" is returned unchanged.
    if (path.rfind("~/", 0) == 0) return home / path.substr(2);
    return path;
}

ArchiveChoice restoreArchive(const std::string& file, const fs::path& backups) {
    ArchiveChoice choice;
    if (file.empty()) return choice;
    // Only the last component is used: "old/../a.zip" becomes "a.zip", and "old/" becomes an empty
    // name, which the next test catches.
    choice.name = fs::path(file).filename().string();
    // A name that is empty or walks (".", "..") names no backup: the look-up stays inside the folder.
    if (choice.name.empty() || choice.name == "." || choice.name == "..") {
        choice.lookup = ArchiveLookup::missing;
        choice.path = backups / choice.name;
        return choice;
    }
    choice.path = backups / choice.name;
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as missing, as does a folder. Passing
    // ec turns a failed look-up into a status that is not a regular file, instead of an exception.
    choice.lookup = fs::is_regular_file(fs::symlink_status(choice.path, ec)) ? ArchiveLookup::found : ArchiveLookup::missing;
    return choice;
}

}  // namespace page_utilities

namespace {

using namespace page_utilities;

// "openPrivacySettings" tries these in order (app management, the extensions pane, privacy); the first that
// opens ends it.
constexpr SettingsPane kPrivacySettingsPanes[] = {SettingsPane::appManagement, SettingsPane::extensions,
                                                  SettingsPane::privacy};

}  // namespace

// The handlers keep references to host, shell and the PageAnswer and run after this function
// returns, so all three must outlive the table's use of them.
void addPageUtilityRoutes(RouteTable& routes, ShellRoutesHost& host, Shell& shell) {
    PageAnswer& toPage = shell.pageAnswer();
    const auto trusted = RouteTrust::trustedPage;

    routes.add({"startupOpenDocker", trusted, [&host](const PageCall&) { host.platform().workspace->startDockerDesktop(); }});

    routes.add({"openExternal", trusted, [&host](const PageCall& call) {
                    const std::string url = page::text(call.body, "url");
                    if (opensExternally(url))
                        host.platform().workspace->openURL(url);
                    else
                        logLine("[bridge] refused openExternal for a non-http(s) url");
                }});

    routes.add({"openURL", trusted, [&host](const PageCall& call) {
                    const std::string url = page::trimmedText(call.body, "url");
                    if (opensAsWebAddress(url)) host.platform().workspace->openURL(url);
                }});

    routes.add({"openPrivacy", trusted,
                [&host](const PageCall&) { host.platform().workspace->openSettingsPane(SettingsPane::filesAndFolders); }});

    routes.add({"openPrivacySettings", trusted, [&host](const PageCall&) {
                    for (SettingsPane pane : kPrivacySettingsPanes)
                        if (host.platform().workspace->openSettingsPane(pane)) return;
                }});

    routes.add({"chooseBackupFolder", trusted, [&host, &shell, &toPage](const PageCall& call) {
                    FilePanelSpec spec;
                    spec.title = "Where should backups be kept?";
                    spec.message = "Choose a folder. " + host.displayName() + " writes one archive per run into it.";
                    spec.canCreateFolders = true;
                    spec.parent = shell.window();
                    const std::string current = page::text(call.body, "current");
                    if (!current.empty()) spec.startDir = current;
                    host.platform().filePanels->chooseFolder(spec, [&toPage](const std::vector<fs::path>& chosen) {
                        // An empty list means nothing was chosen; the page gets no answer and must
                        // not wait for one.
                        if (chosen.empty()) return;
                        toPage.answer("jevBackupFolderChosen", Json{{"path", chosen.front().string()}});
                    });
                }});

    routes.add({"revealFolder", trusted, [&host, &toPage](const PageCall& call) {
                    const std::string raw = page::text(call.body, "path");
                    if (raw.empty()) return;
                    // Expanded first because the file system does not know "~"; the expanded form
                    // is also what the page gets back when the folder is gone.
                    const fs::path path = expandTilde(raw, host.operatorHomeURL());
                    std::error_code ec;
                    // Follows links, so a link to a folder opens as a folder and a dangling one is
                    // reported as gone.
                    const auto status = fs::status(path, ec);
                    if (!fs::exists(status)) {
                        toPage.answer("jevFolderRevealed", Json{{"path", path.string()}, {"gone", true}});
                    } else if (fs::is_directory(status)) {
                        host.platform().workspace->openFolder(path);
                    } else {
                        host.platform().workspace->reveal(path);
                    }
                }});

    routes.add({"restoreArchive", trusted, [&host](const PageCall& call) {
                    const fs::path backups = host.restore().backupsDirectory();
                    const ArchiveChoice choice = restoreArchive(page::text(call.body, "file"), backups);
                    switch (choice.lookup) {
                        case ArchiveLookup::noName:
                            logLine("[bridge] restoreArchive without a file name");
                            return;
                        case ArchiveLookup::found:
                            host.restore().beginRestorePreview(choice.path, "settings");
                            return;
                        case ArchiveLookup::missing:
                            host.restore().presentRestoreProblem("There is no backup called " + choice.name + " in " +
                                                                backups.string() + ".");
                            return;
                    }
                }});

    routes.add({"askAnywhere", trusted, [&host, &toPage](const PageCall& call) {
                    // Without "on" the message is a plain query: nothing changes and the answer
                    // still goes out.
                    if (auto on = page::optionalFlag(call.body, "on")) host.ask().setOn(*on);
                    // Read back from the defaults rather than from the request, so the page hears
                    // the stored state; no stored value counts as false.
                    toPage.answer("jevAskAnywhere", host.defaults().boolValue("askAnywhereEnabled").value_or(false));
                }});

    routes.add({"lanternDragRegions", trusted, [&shell](const PageCall& call) {
                    auto regions = LanternWebView::regionsFromMessage(call.body);
                    shell.setLanternDragRegions(regions.strip, std::move(regions.exclusions));
                }});

    routes.add({"log", trusted, [](const PageCall& call) {
                    if (auto text = page::optionalText(call.body, "text")) logLine(pageLogLine(*text));
                }});
}

}  // namespace jev
