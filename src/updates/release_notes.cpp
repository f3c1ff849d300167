/*
 * Turns release notes, given as HTML or plain text, into short tidy lines, and fetches a notes
 * page for that purpose. libxml2 parses the HTML and TextWalk flattens the tree, writing a bullet
 * before a list item; releaseNoteLines then takes that same bullet as the start of an entry. The
 * fetch chains both steps, and its answer, its deadline and its refusal all end in one shared Once
 * object, so the first to arrive decides the result.
 */
#include "updates/release_notes.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <set>


#include "app/http_engine.h"
#include "app/text.h"
#include "platform/curl_calls.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"

namespace jev {

namespace {

// U+2022 has to stay here because TextWalk writes it before list items; without it an HTML list
// would be split at blank lines instead of at its items.
constexpr std::array<UChar32, 6> kBulletMarks = {0x2022, 0x25E6, 0x25AA, 0x2023, '-', '*'};

bool isBulletMark(UChar32 c) { return std::find(kBulletMarks.begin(), kBulletMarks.end(), c) != kBulletMarks.end(); }

void appendUtf8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Every code point of `text` (invalid bytes read as U+FFFD).
template <typename Fn>
void forEachCodePoint(std::string_view text, Fn&& fn) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU's macros index with int32_t, so the text must be shorter than 2^31 bytes.
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past the bytes it read, ill-formed ones included, so the loop makes progress on
        // bad input too; a negative c marks such bytes.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        fn(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

std::string cleaned(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](UChar32 c, std::string_view raw) {
        const int8_t type = u_charType(c);
        // A carriage return is a control character, so "a\r\n" becomes "a \n" here and tidy drops
        // the extra space later.
        if (c != '\t' && c != '\n' && (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR))
            out.push_back(' ');
        else if (c == 0xFFFD && raw.size() != 3)
            appendUtf8(out, c);
        else
            out.append(raw);
    });
    return out;
}

// A line (already trimmed of spaces and tabs) that starts an entry: a mark, then white space. Answers the text
// after the mark.
std::optional<std::string> entryStart(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const int32_t length = static_cast<int32_t>(line.size());
    int32_t i = 0;
    UChar32 first = 0;
    U8_NEXT(bytes, i, length, first);
    // A mark with nothing after it starts no entry. As the line comes in trimmed, "- " arrives as
    // "-" and is turned down here.
    if (first < 0 || !isBulletMark(first) || i >= length) return std::nullopt;
    const int32_t afterMark = i;
    UChar32 second = 0;
    U8_NEXT(bytes, i, length, second);
    // The white space tells a bullet from a sign or emphasis: "- Fixed" starts an entry, "-5
    // degrees" and "**Fixed**" do not.
    if (second < 0 || !u_isUWhiteSpace(second)) return std::nullopt;
    return std::string(line.substr(static_cast<std::size_t>(afterMark)));
}

// White space is held back until a visible character follows, so none is written at either end: "
// Fixed\t\n crash " becomes "Fixed crash".
std::string tidy(std::string_view entry) {
    std::string out;
    bool inSpace = false;
    forEachCodePoint(entry, [&](UChar32 c, std::string_view raw) {
        if (u_isUWhiteSpace(c)) {
            inSpace = true;
            return;
        }
        if (inSpace && !out.empty()) out.push_back(' ');
        inSpace = false;
        out.append(raw);
    });
    return trimWhitespaceAndNewlines(out);
}

// The pieces are views into `text`, which must outlive them. The separator must not be empty, or
// `start` would stop advancing. Empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// ---- HTML ----

const std::set<std::string, std::less<>> kBlockElements = {
    "address", "article", "aside", "blockquote", "body", "dd", "div", "dl", "dt", "figcaption", "figure",
    "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p",
    "pre", "section", "table", "tr", "ul"};
// The walk skips these with their whole subtree. std::less<> lets the lookup take a string_view
// without building a string.
const std::set<std::string, std::less<>> kSilentElements = {"script", "style", "head", "title", "template", "noscript"};

// Gathers the text in document order. pendingSpace remembers white space that was seen but not
// written, and it carries over from node to node: "a <b>b</b>" gives "a b".
struct TextWalk {
    std::string out;
    bool pendingSpace = false;

    void endLine() {
        pendingSpace = false;
        // Adds no second line feed, so blocks that close together leave no blank line:
        // "<div><p>a</p></div>" gives "a\n".
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
    }
    void text(std::string_view content, bool preformatted) {
        // Only content inside "pre" comes this way. That element is a block, so endLine has
        // already cleared any pending space.
        if (preformatted) {
            out.append(content);
            return;
        }
        forEachCodePoint(content, [this](UChar32 c, std::string_view raw) {
            if (u_isUWhiteSpace(c)) {
                pendingSpace = true;
                return;
            }
            // No space is written at the start of a line or after the bullet's own space, so "<li>
            // Fixed" gives "• Fixed".
            if (pendingSpace && !out.empty() && out.back() != '\n' && out.back() != ' ') out.push_back(' ');
            pendingSpace = false;
            out.append(raw);
        });
    }
    void walk(xmlNode* node, bool preformatted) {
        // Siblings are taken by the loop and children by recursion, so the call depth follows the
        // nesting of the markup.
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (n->content) text(reinterpret_cast<const char*>(n->content), preformatted);
                continue;
            }
            if (n->type != XML_ELEMENT_NODE) continue;
            const std::string_view name = n->name ? reinterpret_cast<const char*>(n->name) : "";
            if (kSilentElements.count(name)) continue;
            // Unlike endLine this adds a line feed even after another one: "a<br><br>b" gives
            // "a\n\nb", which releaseNoteLines reads as two paragraphs.
            if (name == "br") {
                pendingSpace = false;
                out.push_back('\n');
                continue;
            }
            const bool block = kBlockElements.count(name) > 0;
            if (block) endLine();
            // These bytes are U+2022 in UTF-8 and a space, the form that entryStart looks for.
            if (name == "li") out.append("\xE2\x80\xA2 ");
            walk(n->children, preformatted || name == "pre");
            if (block) endLine();
        }
    }
};

// The fallback when there is no tree to walk. A "<" with no ">" after it stays in the text.
std::string withoutTags(std::string_view text) {
    static const std::regex tag("<[^>]+>");
    return std::regex_replace(std::string(text), tag, "");
}

}  // namespace

namespace UpdatePolicy {

std::vector<std::string> releaseNoteLines(std::string_view text) {
    // `lines` and the paragraphs below are views into this string, so it has to live until the
    // entries are copied out.
    const std::string clean = cleaned(text);
    const std::vector<std::string_view> lines = split(clean, "\n");
    // A single marked line anywhere switches the whole text to entry mode.
    bool bulleted = false;
    for (std::string_view line : lines) {
        if (entryStart(trimSpacesAndTabs(line))) {
            bulleted = true;
            break;
        }
    }
    std::vector<std::string> entries;
    if (bulleted) {
        for (std::string_view raw : lines) {
            const std::string line = trimSpacesAndTabs(raw);
            if (line.empty()) continue;
            // "New:\n- Fixed\n  crash\n- Faster" ends as "New:", "Fixed crash" and "Faster": text
            // before the first mark becomes an entry of its own, and later unmarked lines continue
            // the one above.
            if (auto rest = entryStart(line)) {
                entries.push_back(std::move(*rest));
            } else if (entries.empty()) {
                entries.push_back(line);
            } else {
                entries.back() += " " + line;
            }
        }
    } else {
        // Extra line feeds do no harm: "a\n\n\nb" splits into "a" and "\nb", and tidy removes the
        // leftover.
        for (std::string_view paragraph : split(clean, "\n\n")) entries.emplace_back(paragraph);
    }
    std::vector<std::string> out;
    for (const std::string& entry : entries)
        if (std::string t = tidy(entry); !t.empty()) out.push_back(std::move(t));
    return out;
}

}  // namespace UpdatePolicy

std::string releasePageHost(const std::string& url) {
    if (!libcurl().usable()) return "";
    CURLU* handle = libcurl().url();
    if (!handle) return "";
    std::string host;
    // With no flags set curl guesses no scheme, so an address without one is refused and the host
    // stays "".
    if (libcurl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        // curl allocates `part`; the host is copied out before it is handed back to curl's own
        // free below.
        if (libcurl().url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = toLowerAscii(part);
        libcurl().free(part);
    }
    libcurl().url_cleanup(handle);
    return host;
}

void releaseNotesFromReleaseNotesURL(HttpEngine& engine, Scheduler& scheduler, const ReleaseNotesRequest& request,
                                     std::function<void(std::vector<std::string>)> done) {
    // finish empties `done` before calling it, so a second call, even one made from inside the
    // callback, does nothing. There is no lock, so both the timer and the answer must reach it on
    // the same thread.
    struct Once {
        std::function<void(std::vector<std::string>)> done;
        void finish(std::vector<std::string> lines) {
            if (!done) return;
            auto fn = std::move(done);
            done = nullptr;
            fn(std::move(lines));
        }
    };
    auto once = std::make_shared<Once>();
    once->done = std::move(done);
    const std::string host = releasePageHost(request.url);
    // A missing isLocalHost counts as a refusal, and no request is built.
    if (request.localOnly && !(request.isLocalHost && request.isLocalHost(host))) {
        onMain([once] { once->finish({}); });
        return;
    }
    HttpRequest http;
    http.url = request.url;
    http.timeoutSeconds = kReleaseNotesTimeout;
    http.maxBodyBytes = kReleaseNotesMaxBytes;
    http.headers.push_back("Accept: text/html, text/plain");
    // Hosts are compared whole, so a subdomain of a listed host does not match. An empty host is
    // ruled out first, since an empty entry in the list would equal it.
    const bool ownHost = !host.empty() && std::any_of(request.tokenHosts.begin(), request.tokenHosts.end(),
                                                      [&host](const std::string& h) { return toLowerAscii(h) == host; });
    if (ownHost && !request.appToken.empty()) http.headers.push_back("X-Jev-App-Token: " + request.appToken);
    // Set 0.2 s beyond the request's own timeout as a backstop. It is not cancelled when the
    // answer comes first; it then finds Once already used.
    scheduler.after(kReleaseNotesDeadline, [once] { once->finish({}); });
    engine.send(std::move(http), [once](HttpResponse response) {
        std::vector<std::string> lines;
        // An unanswered, oversized or non-UTF-8 response leaves `lines` empty, the same result as
        // a failure. Parsing is done here, and just the finished lines are handed to the main
        // thread.
        if (response.answered && response.body.size() <= kReleaseNotesMaxBytes && isValidUtf8(response.body))
            lines = UpdatePolicy::releaseNoteLines(plainTextFromHTMLFragment(response.body));
        onMain([once, lines = std::move(lines)]() mutable { once->finish(std::move(lines)); });
    });
}

std::string plainTextFromHTMLFragment(std::string_view text) {
    // The parser is told that the bytes are UTF-8, so anything else must not reach it.
    if (!isValidUtf8(text)) return withoutTags(text);
    if (text.empty()) return "";
    // No network, no DTD, no external entities: the parser reads the bytes given and nothing else.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED),
        &xmlFreeDoc);
    if (!doc) return withoutTags(text);
    TextWalk walk;
    // With HTML_PARSE_NOIMPLIED no html or body element is added, so the fragment's top elements
    // can be siblings directly under the document; walk follows them from the first.
    walk.walk(doc->children, false);
    return walk.out;
}

}  // namespace jev
