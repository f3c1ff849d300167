/*
 * Builds one ordered table of CSS properties and serves it as a style element for pages. From the
 * same table it derives a second, smaller :root rule with the font tokens whose lists come out
 * differently on this computer. Most tokens are text that refers to other tokens through var(), so
 * the page engine resolves them, and overriding one triple or font list on :root reaches whatever
 * is composed from it. The table, the sheets and the colours are function-local statics, built at
 * the first call and handed out by reference until the process ends. The native colours at the end
 * repeat a few palette triples as numbers.
 */
#include "pages/design_tokens.h"

#include "platform/crypto.h"
#include "platform/fonts.h"

#include <array>
#include <cstdio>

namespace jev {

namespace {

using Declarations = std::vector<std::pair<std::string, std::string>>;

// rgb(var(--jev-x)) and rgba(var(--jev-x), var(--jev-a)): pages compose colours from bare triples.
std::string rgb(const std::string& triple) { return "rgb(var(--jev-" + triple + "))"; }
// Both arguments are token names without the "--jev-" prefix, the alpha too: rgba("slate",
// "faint") gives "rgba(var(--jev-slate), var(--jev-faint))". A literal alpha such as "0.1" would
// become a reference to a property that does not exist.
std::string rgba(const std::string& triple, const std::string& alpha) {
    return "rgba(var(--jev-" + triple + "), var(--jev-" + alpha + "))";
}
// An alias of another token. The reference stays text here, so the token it names may stand
// earlier or later in the sheet.
std::string var(const std::string& name) { return "var(--jev-" + name + ")"; }
std::string font(const std::string& family) { return var("font-" + family); }

// Base64 has no quotes, "#" or angle brackets, so SVG markup full of them can stand inside the
// quoted url() and inside a <style> element without escaping.
std::string svgDataURL(const std::string& svg) {
    return "url(\"data:image/svg+xml;base64," + crypto::base64Encode(svg) + "\")";
}

// A status dot: a soft halo that fades out in eleven steps, and a bright core that melts into the halo.
std::string dotSVG(const std::string& halo, const std::string& core) {
    // Entry i stands at offset i / 10, so the eleven values run from 0.00 to 1.00; i = 3 gives
    // offset "0.30" with opacity 0.447. Another number of entries needs another divisor below.
    static const std::array<const char*, 11> opacities = {"1.000", "0.833", "0.637", "0.447", "0.289", "0.172",
                                                          "0.063", "0.013", "0.002", "0.000", "0.000"};
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 21 21\"><defs>"
        "<radialGradient id=\"h\" cx=\"50%\" cy=\"50%\" r=\"50%\">";
    for (std::size_t i = 0; i < opacities.size(); ++i) {
        // The offsets run from "0.00" to "1.00": four characters and the terminator, which fit in
        // eight bytes.
        char offset[8];
        std::snprintf(offset, sizeof offset, "%.2f", static_cast<double>(i) / 10.0);
        svg += std::string("<stop offset=\"") + offset + "\" stop-color=\"" + halo + "\" stop-opacity=\"" +
               opacities[i] + "\"/>";
    }
    // The core's gradient ends in the halo's colour at opacity 0, so no edge shows where the small
    // circle lies on the large one. The ids "h" and "c" may repeat from dot to dot because each
    // SVG becomes an image document of its own.
    svg += "</radialGradient><radialGradient id=\"c\" cx=\"50%\" cy=\"50%\" r=\"50%\">"
           "<stop offset=\"0\" stop-color=\"" + core + "\" stop-opacity=\"1\"/>"
           "<stop offset=\".55\" stop-color=\"" + core + "\" stop-opacity=\".95\"/>"
           "<stop offset=\"1\" stop-color=\"" + halo + "\" stop-opacity=\"0\"/>"
           "</radialGradient></defs>"
           "<circle cx=\"10.5\" cy=\"10.5\" r=\"10.5\" fill=\"url(#h)\"/>"
           "<circle cx=\"10.5\" cy=\"10.5\" r=\"4.6\" fill=\"url(#c)\"/></svg>";
    return svg;
}

// The stroke is a literal because an SVG in a data URL cannot read the page's custom properties.
// #94a3b8 is 148, 163, 184, the "slate" triple of the palette, so a change to that triple has to
// be made here as well.
const char* const kSelectCaretSVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"12\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"#94a3b8\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<path d=\"M6 9l6 6 6-6\"/></svg>";

// A vector keeps the order in which the tokens are added, which is the order of the sheet.
Declarations buildDeclarations() {
    Declarations d;
    // Nothing checks for a name added twice; in CSS the later declaration would win. Values reach
    // the sheet as they are, so a value must be valid CSS with no semicolon outside quotes.
    auto add = [&d](const std::string& name, const std::string& value) { d.emplace_back(name, value); };

    // A real CSS property, not a token: it makes the engine draw its own parts, such as scroll
    // bars and form controls, in their dark form.
    add("color-scheme", "dark");

    const std::string sans =
        "'Plus Jakarta Sans', 'Avenir Next', Avenir, system-ui, -apple-system, 'Segoe UI', sans-serif";
    add("--jev-font-display", sans);
    add("--jev-font-body", sans);
    add("--jev-font-mono", "'JetBrains Mono', ui-monospace, Menlo, monospace");
    // The unprefixed names are aliases, so they follow when a later rule replaces the --jev-font-
    // lists and need no replacement of their own.
    add("--font-display", font("display"));
    add("--font-body", font("body"));
    add("--font-mono", font("mono"));

    // Each value is a bare "r, g, b" triple, or var() of one, because rgb() and rgba() above wrap
    // it; a finished colour here would break every token composed from it. An alias resolves in
    // two steps: rgb(var(--jev-ink-muted)) becomes rgb(var(--jev-slate)), then rgb(148, 163, 184).
    // The triples of bg-980, bg-950, amber, purple, emerald and red are repeated in JevTokens
    // below and must change together with them.
    const std::vector<std::pair<std::string, std::string>> palette = {
        {"bg-980", "2, 6, 23"},          {"bg-950", "10, 15, 26"},        {"bg-900", "15, 23, 42"},
        {"bg-850", "30, 41, 59"},        {"black", "0, 0, 0"},            {"white", "255, 255, 255"},
        {"ink", "241, 245, 249"},        {"ink-soft", "203, 213, 225"},   {"ink-muted", var("slate")},
        {"ink-faint", "100, 116, 139"},  {"ink-on-amber", "26, 18, 7"},   {"warm-white", "255, 243, 223"},
        {"amber", "177, 97, 9"},         {"amber-50", "253, 245, 234"},   {"amber-100", "251, 233, 210"},
        {"amber-200", "245, 208, 163"},  {"amber-300", "240, 189, 130"},  {"amber-400", var("amber")},
        {"amber-500", "150, 82, 8"},     {"amber-600", "121, 66, 6"},     {"amber-700", "92, 51, 5"},
        {"amber-800", "74, 42, 6"},      {"amber-900", "63, 35, 3"},      {"firefly", "255, 196, 107"},
        {"purple", "126, 85, 248"},      {"violet", "106, 59, 247"},      {"emerald-soft", "113, 224, 184"},
        {"red-soft", "250, 156, 156"},   {"blue-soft", "144, 192, 252"},  {"teal-soft", "142, 240, 225"},
        {"rose-soft", "247, 156, 204"},  {"purple-soft", "196, 181, 253"}, {"emerald", "52, 211, 153"},
        {"teal", "94, 234, 212"},        {"rose", "244, 114, 182"},       {"blue", "96, 165, 250"},
        {"red", "248, 113, 113"},        {"yellow", "252, 211, 77"},      {"orange", "251, 146, 60"},
        {"slate", "148, 163, 184"},      {"slate-deep", "71, 85, 105"},
    };
    for (const auto& [name, value] : palette) add("--jev-" + name, value);

    // The alpha steps, used as the second argument of rgba(). Even "solid" is 0.92, so a surface
    // built with it still lets a little of what lies behind it through.
    add("--jev-tint", "0.06");
    add("--jev-faint", "0.10");
    add("--jev-soft", "0.18");
    add("--jev-fill", "0.40");
    add("--jev-strong", "0.60");
    add("--jev-solid", "0.92");

    // The page surface is opaque; the other surfaces are translucent and take on what lies under
    // them. The panel, for one, is 10, 15, 26 at alpha 0.60.
    add("--jev-surface-page", rgb("bg-980"));
    add("--jev-surface-panel", rgba("bg-950", "strong"));
    add("--jev-surface-raised", rgba("bg-900", "strong"));
    add("--jev-surface-overlay", rgba("bg-900", "solid"));
    add("--jev-surface-sunken", rgba("bg-980", "strong"));
    add("--jev-surface-hover", rgba("bg-850", "strong"));
    add("--jev-scrim", rgba("bg-980", "strong"));
    add("--jev-scrim-heavy", rgba("bg-980", "solid"));
    add("--jev-blur-card", "12px");
    add("--jev-blur-sheet", "20px");

    add("--jev-text-primary", rgb("ink"));
    add("--jev-text-secondary", rgb("ink-soft"));
    add("--jev-text-tertiary", rgb("ink-muted"));
    add("--jev-text-placeholder", rgb("ink-muted"));
    add("--jev-text-on-primary", rgb("white"));
    add("--jev-text-on-tile", rgb("white"));
    add("--jev-text-accent", rgb("amber-300"));
    add("--jev-text-link", rgb("amber-300"));
    add("--jev-text-link-hover", rgb("amber-200"));
    add("--jev-link-underline", rgba("amber", "fill"));
    add("--jev-link-underline-hover", rgba("amber", "solid"));
    add("--jev-measure", "65ch");

    add("--jev-border-subtle", rgba("slate", "faint"));
    add("--jev-border-default", rgba("slate", "soft"));
    add("--jev-border-strong", rgba("slate", "strong"));
    add("--jev-border-control", rgba("slate", "strong"));
    add("--jev-border-focus", rgba("amber-300", "strong"));
    add("--jev-border-accent", rgba("amber", "soft"));

    add("--jev-accent-primary", rgb("amber"));
    add("--jev-accent-primary-tint", rgba("amber", "faint"));
    add("--jev-accent-primary-soft", rgba("amber", "soft"));
    // A token ending in "-rgb" carries the bare triple, for rules that bring their own alpha:
    // rgba(var(--jev-accent-primary-rgb), 0.3) works, whereas --jev-accent-primary is a finished
    // colour and cannot stand inside rgba().
    add("--jev-accent-primary-rgb", var("amber"));
    add("--jev-accent-primary-hover", rgb("amber-500"));
    add("--jev-accent-primary-pressed", rgb("amber-600"));
    add("--jev-accent-primary-disabled", rgba("amber", "fill"));
    add("--jev-accent-secondary", rgb("purple"));
    add("--jev-accent-secondary-rgb", var("purple"));
    add("--jev-accent-secondary-fill", rgba("violet", "fill"));
    add("--jev-accent-secondary-text", rgb("purple-soft"));
    // Each pair yields a finished colour and its triple: {"danger", "red"} gives
    // --jev-accent-danger as rgb(var(--jev-red)) and --jev-accent-danger-rgb as var(--jev-red).
    // The second name must be one of the palette; a misspelt one is not noticed here and leaves
    // the token unusable in the page.
    for (const auto& [role, triple] : std::vector<std::pair<std::string, std::string>>{
             {"tertiary", "emerald"}, {"danger", "red"}, {"warning", "orange"}, {"info", "blue"}}) {
        add("--jev-accent-" + role, rgb(triple));
        add("--jev-accent-" + role + "-rgb", var(triple));
    }

    add("--jev-light-halo", rgb("firefly"));
    add("--jev-light-halo-rgb", var("firefly"));
    add("--jev-light-core", rgb("warm-white"));

    for (const auto& [state, triple] : std::vector<std::pair<std::string, std::string>>{
             {"live", "emerald"}, {"dreaming", "purple"}, {"attention", "amber"},
             {"overdue", "orange"}, {"down", "red"}, {"unknown", "slate"}}) {
        add("--jev-state-" + state, rgb(triple));
        add("--jev-state-" + state + "-rgb", var(triple));
    }
    add("--jev-dot-size", "8px");

    // The names count positions from 1, not pixels: --jev-space-5 is 20px and --jev-space-10 is
    // 64px. A value inserted in the middle would shift the meaning of each later name, so the
    // pages using them would change. The inset and radius scales below work the same way.
    const std::array<int, 10> space = {4, 8, 12, 16, 20, 24, 32, 40, 48, 64};
    for (std::size_t i = 0; i < space.size(); ++i) {
        add("--jev-space-" + std::to_string(i + 1), std::to_string(space[i]) + "px");
    }
    const std::array<int, 4> inset = {2, 6, 10, 14};
    for (std::size_t i = 0; i < inset.size(); ++i) {
        add("--jev-inset-" + std::to_string(i + 1), std::to_string(inset[i]) + "px");
    }
    const std::array<int, 4> radius = {6, 10, 14, 20};
    for (std::size_t i = 0; i < radius.size(); ++i) {
        add("--jev-radius-" + std::to_string(i + 1), std::to_string(radius[i]) + "px");
    }
    add("--jev-radius-pill", "999px");

    add("--jev-shadow-ambient", "0 10px 30px " + rgba("black", "fill"));
    add("--jev-shadow-ambient-sheet", "0 28px 90px " + rgba("black", "fill"));
    add("--jev-sheen", "linear-gradient(to bottom, " + rgba("white", "tint") + ", transparent 32%)");

    add("--jev-motion-flip", "120ms");
    add("--jev-motion-hover", "200ms");
    add("--jev-motion-reveal", "320ms");
    add("--jev-motion-scene", "600ms");
    add("--jev-motion-mood", "1.8s");
    add("--jev-ease-standard", "cubic-bezier(0.2, 0.8, 0.2, 1)");
    add("--jev-ease-loop", "ease-in-out");
    add("--jev-ease-linear", "linear");
    add("--jev-breath", "4.6s");
    add("--jev-breath-dot", "2.3s");
    // A keyword of animation-play-state: rules that take their play state from this token stop
    // when it is overridden with "paused".
    add("--jev-motion-play", "running");

    // Type: weight, size/line-height, family; each tracking token right after its type token.
    add("--jev-type-display-xl", "500 clamp(40px, 6.2vw, 74px)/1.02 " + font("display"));
    // The font shorthand used for the type tokens has no place for letter-spacing, so tracking is
    // a token of its own that a rule must apply beside it. Being in em, it scales with the size:
    // -0.025em at the 24px of h1 is -0.6px.
    add("--jev-tracking-display-xl", "-0.025em");
    add("--jev-type-display", "500 36px/40px " + font("display"));
    add("--jev-tracking-display", "-0.025em");
    add("--jev-type-h1", "500 24px/32px " + font("display"));
    add("--jev-tracking-h1", "-0.025em");
    add("--jev-type-h2", "500 20px/28px " + font("display"));
    add("--jev-tracking-h2", "-0.025em");
    add("--jev-type-h3", "600 14px/20px " + font("body"));
    add("--jev-type-body-lg", "400 16px/1.6 " + font("body"));
    add("--jev-type-body", "400 14px/1.5 " + font("body"));
    add("--jev-type-body-sm", "400 12px/1.5 " + font("body"));
    add("--jev-type-caption", "500 11px/16px " + font("body"));
    add("--jev-tracking-caption", "0.01em");
    add("--jev-type-eyebrow", "600 10.5px/14px " + font("body"));
    add("--jev-tracking-eyebrow", "0.16em");
    add("--jev-type-mono", "400 12px/1.5 " + font("mono"));
    add("--jev-type-voice", "400 18px/1.45 " + font("display"));
    add("--jev-tracking-voice", "0.01em");
    add("--jev-type-stat", "600 36px/1 " + font("body"));
    add("--jev-tracking-stat", "-0.01em");
    add("--jev-tracking-wordmark", "-0.01em");

    add("--jev-entry-orb", "44%");
    add("--jev-entry-line", "63%");

    // The stacking order of the layers: a toast at 400 covers a modal at 300. From "sticky" on,
    // the steps of 100 leave room for values in between.
    const std::vector<std::pair<std::string, int>> layers = {{"base", 0},      {"raised", 1}, {"sticky", 100},
                                                             {"overlay", 200}, {"modal", 300}, {"toast", 400},
                                                             {"tooltip", 500}, {"scene", 600}};
    for (const auto& [name, z] : layers) add("--jev-z-" + name, std::to_string(z));

    add("--jev-hit-dense", "28px");
    add("--jev-hit-compact", "32px");
    add("--jev-hit-default", "36px");
    add("--jev-hit-touch", "44px");
    add("--jev-icon-sm", "16px");
    add("--jev-icon-md", "20px");
    add("--jev-icon-lg", "24px");
    add("--jev-icon-caret", "12px");
    add("--jev-icon-stroke", "2");

    add("--jev-select-caret", svgDataURL(kSelectCaretSVG));

    add("--jev-focus-width", "2px");
    add("--jev-focus-offset", "2px");
    // --jev-border-focus is already a finished colour, so it is referred to as it is, with no
    // rgb() around it.
    add("--jev-focus-color", var("border-focus"));

    // State, halo, core. The colours are hex literals for the same reason as the caret's stroke:
    // inside the image a var() of the page would not resolve.
    const std::vector<std::array<const char*, 3>> dots = {{"live", "#71cf8b", "#a4e5c0"},
                                                          {"dreaming", "#a576ce", "#c5acea"},
                                                          {"attention", "#c87f26", "#dcb17f"},
                                                          {"down", "#fa8a6f", "#fcb9ae"},
                                                          {"unknown", "#b4ada1", "#cfcfcd"}};
    for (const auto& dot : dots) add(std::string("--jev-dot-") + dot[0], svgDataURL(dotSVG(dot[1], dot[2])));
    return d;
}

// The families CSS defines as generic: the engine resolves them itself, they are never looked up by name.
bool isGenericFamily(const std::string& name) {
    // The length must equal the number of names: a greater one would leave null pointers at the
    // end, and comparing a std::string with null is undefined. The match is exact and in lower
    // case. "-apple-system" is not among the names, so it is treated as a named family and looked
    // up.
    static const std::array<const char*, 13> generics = {"serif",   "sans-serif", "monospace",  "cursive",
                                                         "fantasy", "system-ui",  "math",       "emoji",
                                                         "fangsong", "ui-serif",  "ui-sans-serif", "ui-monospace",
                                                         "ui-rounded"};
    for (const char* generic : generics)
        if (name == generic) return true;
    return false;
}

// Dividing by 255.0 keeps the fraction that integer division would drop: 177 becomes about 0.694.
// Alpha is 1, fully opaque.
JevColor colour255(int r, int g, int b) { return JevColor{r / 255.0, g / 255.0, b / 255.0, 1.0}; }

}  // namespace

// C++ initialises a local static once even when several threads arrive together, and nothing
// changes the table afterwards, so callers may keep the reference.
const std::vector<std::pair<std::string, std::string>>& DesignTokens::declarations() {
    static const Declarations declarations = buildDeclarations();
    return declarations;
}

// The pairs are joined without escaping or line breaks, so the text begins "<style>:root
// {color-scheme: dark;--jev-font-display: ".
const std::string& DesignTokens::styleElement() {
    static const std::string sheet = [] {
        std::string text = "<style>:root {";
        for (const auto& [name, value] : declarations()) text += name + ": " + value + ";";
        text += "}</style>";
        return text;
    }();
    return sheet;
}

// An example with the mono list "'JetBrains Mono', ui-monospace, Menlo, monospace": where Menlo
// alone is installed, the result is "Menlo, ui-monospace, monospace", the generic families having
// moved behind it. Where neither named family is there and familyFor("monospace") gives Courier
// New, it is "'Courier New', ui-monospace, monospace".
std::string DesignTokens::installedFirstFontList(const std::string& designed,
                                                 const std::function<bool(const std::string&)>& installed,
                                                 const std::function<std::string(const std::string&)>& familyFor) {
    // Split at the commas outside quotes; each entry keeps its spelling (quotes included) for the new list.
    std::vector<std::string> entries;
    std::string entry;
    // The quote character now open, or 0 outside quotes. Only the same character closes it, so an
    // apostrophe within double quotes is part of the name, as is a comma within either kind.
    char quote = 0;
    for (char c : designed) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            entries.push_back(entry);
            entry.clear();
            // Skips the append below, so that the comma does not become part of an entry.
            continue;
        }
        entry += c;
    }
    // The last entry has no comma after it and is added here. An empty list yields one empty
    // entry, which the loop below drops.
    entries.push_back(entry);
    std::vector<std::string> named, generic;
    for (std::string& e : entries) {
        const auto first = e.find_first_not_of(" \t\n");
        const auto last = e.find_last_not_of(" \t\n");
        // Drops blank entries, such as the one between two commas. It has to come before substr,
        // which throws for a start of npos.
        if (first == std::string::npos) continue;
        e = e.substr(first, last - first + 1);
        // The length test keeps a lone quote character from counting as both the opening and the
        // closing one.
        const bool quoted = e.size() >= 2 && (e.front() == '\'' || e.front() == '"') && e.back() == e.front();
        const std::string name = quoted ? e.substr(1, e.size() - 2) : e;
        // In CSS a quoted generic word is an ordinary family name, so 'monospace' in quotes is
        // looked up among the installed families. A named family that is not installed goes into
        // neither list.
        if (!quoted && isGenericFamily(name)) generic.push_back(e);
        else if (installed(name)) named.push_back(e);
    }
    // With no named family left, the last generic one decides the replacement. With no generic one
    // either, both lists stay empty and the result is "".
    if (named.empty() && !generic.empty()) {
        const std::string family = familyFor(generic.back());
        // The name is put between single quotes into text that ends up in a <style> element, where
        // a quote or a "<" could end the string or the element. A name with other characters,
        // accented letters included, is left out, and the list then starts with its generic
        // families.
        const bool plain = !family.empty() && family.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.") == std::string::npos;
        if (plain) named.push_back("'" + family + "'");
    }
    std::string list;
    for (const auto* part : {&named, &generic})
        for (const std::string& e : *part) list += (list.empty() ? "" : ", ") + e;
    return list;
}

namespace {

// The font tokens whose lists differ on this computer, with their lists here; read once per process.
const Declarations& localFontDeclarations() {
    // The statics build on each other: the first call here also builds the full table if nothing
    // has asked for it yet.
    static const Declarations local = [] {
        Declarations changed;
        for (const auto& [name, value] : DesignTokens::declarations()) {
            // rfind from position 0 tests for the prefix. It selects the display, body and mono
            // lists; the type tokens refer to these through var() and need no copy.
            if (name.rfind("--jev-font-", 0) != 0) continue;
            std::string here = DesignTokens::installedFirstFontList(value, Fonts::familyInstalled, Fonts::familyFor);
            // The comparison is on the text, so a list also counts as changed when just its order
            // moved, as when ui-monospace goes behind an installed Menlo.
            if (here != value) changed.emplace_back(name, std::move(here));
        }
        return changed;
    }();
    return local;
}

// One :root rule of the local declarations, each ended by `end`; "" without any.
std::string localFontsRule(const std::string& end) {
    // `end` closes each declaration, the semicolon included: with " !important;" an entry reads
    // "--jev-font-mono: Menlo, ui-monospace, monospace !important;".
    std::string rule;
    for (const auto& [name, value] : localFontDeclarations()) rule += name + ": " + value + end;
    return rule.empty() ? std::string() : ":root {" + rule + "}";
}

}  // namespace

// Its :root selector has the same weight as the token sheet's, so the later of the two wins;
// placed before the token sheet, this element would have no effect.
const std::string& DesignTokens::localFontsElement() {
    static const std::string element = [] {
        const std::string rule = localFontsRule(";");
        return rule.empty() ? std::string() : "<style>" + rule + "</style>";
    }();
    return element;
}

// In the CSS cascade a normal user declaration loses to the page's own, while an important one
// wins even over the page's important ones. The text is a bare rule without a <style> element
// around it.
const std::string& DesignTokens::localFontsUserSheet() {
    static const std::string sheet = localFontsRule(" !important;");
    return sheet;
}

// Nothing compares these numbers with the palette in buildDeclarations, so an edit to either has
// to be repeated in the other.
const JevColor& JevTokens::bg980() { static const JevColor c = colour255(2, 6, 23); return c; }
const JevColor& JevTokens::bg950() { static const JevColor c = colour255(10, 15, 26); return c; }
const JevColor& JevTokens::amber() { static const JevColor c = colour255(177, 97, 9); return c; }
const JevColor& JevTokens::purple() { static const JevColor c = colour255(126, 85, 248); return c; }
const JevColor& JevTokens::emerald() { static const JevColor c = colour255(52, 211, 153); return c; }
const JevColor& JevTokens::red() { static const JevColor c = colour255(248, 113, 113); return c; }


}  // namespace jev
