#pragma once
// Release notes as short plain lines: the text of an HTML fragment (an appcast description or a release-notes
// page), and the lines of a plain text, either its bulleted entries or its blank-line paragraphs.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

namespace UpdatePolicy {
// Control and format characters become spaces (tab and line feed stay); then a text with at least one line
// "<mark><white space>..." (marks: • ◦ ▪ ‣ - *) gives one entry per mark, other lines joined to the entry before;
// any other text gives one entry per blank-line paragraph. Each entry's white space runs become one space, the
// entry is trimmed, and empty ones are dropped.
std::vector<std::string> releaseNoteLines(std::string_view text);
}  // namespace UpdatePolicy

// The visible text of an HTML fragment: block elements end their line, a list item's line begins with "• ",
// scripts and styles say nothing. The parser never touches the network and loads no DTD or external entity.
// Text that is not UTF-8 or that cannot be parsed loses only its tags ("<...>"); entities then stay as written.
std::string plainTextFromHTMLFragment(std::string_view text);

class HttpEngine;
class Scheduler;

inline constexpr double kReleaseNotesTimeout = 4.0;
inline constexpr double kReleaseNotesDeadline = 4.2;
inline constexpr std::size_t kReleaseNotesMaxBytes = 131072;

struct ReleaseNotesRequest {
    std::string url;
    // Local-only mode is on: only a host that `isLocalHost` accepts is asked.
    bool localOnly = false;
    std::function<bool(const std::string&)> isLocalHost;
    // The application token goes only to these hosts (the product site's and the update feed's), never to a
    // release-notes address elsewhere.
    std::vector<std::string> tokenHosts;
    std::string appToken;
};

// The host of an absolute URL of any scheme, lower-cased (the token hosts are compared in lower case); "" when it
// has none.
std::string releasePageHost(const std::string& url);

// Fetches the release-notes page on the engine (4 s, at most 131072 bytes, status not examined) and turns its
// UTF-8 body into note lines. `done` runs exactly once on the main thread: with the lines, or with none on any
// failure, a refusal by Local-only mode, or when 4.2 s pass first (a later answer changes nothing). The main
// loop never waits for it.
void releaseNotesFromReleaseNotesURL(HttpEngine& engine, Scheduler& scheduler, const ReleaseNotesRequest& request,
                                     std::function<void(std::vector<std::string>)> done);

}  // namespace jev
