#include "history/newest_first.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string_view>

namespace jev {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The path in its canonical composed form (NFC) as UTF-8. Bytes that are not UTF-8 read as U+FFFD, as they
// do when a path becomes text; a normaliser that cannot be had leaves the path as it is.
std::string canonical(std::string_view path) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::string(path);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), path.size()));
    const icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) return std::string(path);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

// UTF-8 bytes compare in the order of the scalar values they encode.
int comparePaths(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) return a.compare(b);
    return canonical(a).compare(canonical(b));
}

}  // namespace

bool newerFirst(const HistoryFileStamp& a, const HistoryFileStamp& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return comparePaths(a.path, b.path) > 0;
}

}  // namespace jev
