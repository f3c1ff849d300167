/*
 * Answers two questions through fontconfig's current configuration: whether a family is present,
 * and which family stands behind a generic name. The first reads every listed name into a static
 * set, folded to lower case, and looks up the folded question there. The second runs a fontconfig
 * match and keeps the answer in a static map. Each cache has its own guard, a once flag or a
 * mutex, so callers need no lock.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/log.h"

namespace jev::Fonts {

namespace {

// Changes just the bytes A to Z, so UTF-8 names survive and the locale has no say: "DejaVu Sans"
// becomes "dejavu sans".
std::string folded(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every family name of every font fontconfig lists (a font may carry several, one per language).
std::set<std::string> readFamilies() {
    std::set<std::string> families;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* name = nullptr;
            // The strings belong to the font's pattern, so they are copied into the set before
            // FcFontSetDestroy.
            for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                families.insert(folded(reinterpret_cast<const char*>(name)));
        }
        FcFontSetDestroy(fonts);
    } else {
        logLine("[platform] the installed fonts could not be listed");
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return families;
}

std::string matchFamily(const std::string& generic) {
    std::string family;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return family;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic.c_str()));
    // Both substitutions must precede FcFontMatch: the first applies the configured aliases, which
    // lead from a generic name to real families, the second fills in unset properties.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
            family = reinterpret_cast<const char*>(name);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

std::string familyFor(const std::string& generic) {
    static std::mutex mutex;
    static std::map<std::string, std::string> known;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.find(generic);
    if (found != known.end()) return found->second;
    // An empty answer is kept too, so a name without a match is not looked up again.
    return known[generic] = matchFamily(generic);
}

bool familyInstalled(const std::string& family) {
    static std::once_flag once;
    static std::set<std::string> families;
    std::call_once(once, [] { families = readFamilies(); });
    return families.count(folded(family)) > 0;
}

}  // namespace jev::Fonts
