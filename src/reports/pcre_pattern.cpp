/*
 * Wraps one compiled PCRE2 expression as a move-only owner. Every match goes through the single
 * search, which the search for all matches repeats from a moving offset and which replacement
 * builds on. A failed compilation leaves the code pointer null, so searches find nothing and
 * replacement returns its text unchanged.
 */
#include "reports/pcre_pattern.h"

// Must come before the include: it makes the unsuffixed pcre2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace jev {

namespace {

pcre2_code* asCode(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

PcrePattern::PcrePattern(std::string_view pattern, bool caseless) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context) pcre2_set_newline(context, PCRE2_NEWLINE_ANY);
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (caseless) options |= PCRE2_CASELESS;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &errorCode, &errorOffset, context);
    if (context) pcre2_compile_context_free(context);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        int n = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
        // The call returns the message length, or a negative number when it has no complete
        // message to give.
        error_ = n > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n))
                       : "invalid pattern";
        error_ += " at offset " + std::to_string(errorOffset);
        return;
    }
    code_ = code;
}

PcrePattern::~PcrePattern() {
    if (code_) pcre2_code_free(asCode(code_));
}

PcrePattern::PcrePattern(PcrePattern&& other) noexcept : code_(other.code_), error_(std::move(other.error_)) {
    // Ownership moves with the pointer; left in place, both destructors would free the same code.
    other.code_ = nullptr;
}

PcrePattern& PcrePattern::operator=(PcrePattern&& other) noexcept {
    if (this != &other) {
        if (code_) pcre2_code_free(asCode(code_));
        code_ = other.code_;
        error_ = std::move(other.error_);
        other.code_ = nullptr;
    }
    return *this;
}

std::optional<PcrePattern::Match> PcrePattern::search(std::string_view text, std::size_t from) const {
    if (!code_ || from > text.size()) return std::nullopt;
    // Match data is created per call, so searches share only the compiled code, which matching
    // does not alter.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(asCode(code_), nullptr);
    if (!data) return std::nullopt;
    // The whole text is passed with a start offset, not a substring, so lookbehinds and "^" still
    // see what precedes the offset.
    int rc = pcre2_match(asCode(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data,
                         nullptr);
    std::optional<Match> out;
    if (rc >= 0) {
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        // A lookahead cannot move the start past the end here, but keep the pair ordered whatever happens.
        if (ovector[0] <= ovector[1]) out = Match{ovector[0], ovector[1]};
    }
    pcre2_match_data_free(data);
    return out;
}

std::vector<PcrePattern::Match> PcrePattern::searchAll(std::string_view text) const {
    std::vector<Match> out;
    std::size_t from = 0;
    // The end offset itself is searched too, since an empty match can lie there.
    while (from <= text.size()) {
        auto m = search(text, from);
        if (!m) break;
        out.push_back(*m);
        if (m->end > m->start) {
            from = m->end;
        } else {
            // An empty match: step over one whole UTF-8 sequence so that the next search starts on a boundary.
            if (m->end >= text.size()) break;
            // With x* on "éx", the empty match at 0 moves on to 1, a continuation byte, then to 2.
            // The matches are 0-0, 2-3 and 3-3.
            std::size_t next = m->end + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            from = next;
        }
    }
    return out;
}

std::string PcrePattern::replaceAll(std::string_view text, std::string_view replacement) const {
    std::string out;
    std::size_t cursor = 0;
    for (const auto& m : searchAll(text)) {
        out.append(text.substr(cursor, m.start - cursor));
        out.append(replacement);
        cursor = m.end;
    }
    out.append(text.substr(cursor));
    return out;
}

}  // namespace jev
