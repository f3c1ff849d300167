/*
 * Puts history files in order by time and, for equal times, by path. Paths outside ASCII are
 * brought to one composed form through ICU before they are compared.
 */
#include "history/newest_first.h"

#include <sys/stat.h>

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace jev {

namespace {

bool plainAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Canonically composed UTF-8; UTF-8 byte order is scalar-value order.
std::string composed(const std::string& s) {
    // ASCII text is already in composed form, so the common case needs no conversion.
    if (plainAscii(s)) return s;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU cannot give its normaliser, the raw bytes are compared, so sorting still works.
    if (U_FAILURE(status)) return s;
    icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(s), status);
    if (U_FAILURE(status)) return s;
    std::string result;
    out.toUTF8String(result);
    return result;
}

}  // namespace

bool newerFirst(const HistoryFileStamp& a, const HistoryFileStamp& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    // For equal times "b.jsonl" comes before "a.jsonl", because the greater path goes first.
    if (plainAscii(a.path) && plainAscii(b.path)) return a.path > b.path;
    return composed(a.path) > composed(b.path);
}

double modifiedSeconds(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return kDistantPast;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace jev
