// The fragment of what connecting tools changes, drawn from a view: texts escaped, the marks kept as markup, and
// the bundle's templates holding every placeholder.
#include "pages/surface_changes_page.h"

#include <gtest/gtest.h>

namespace jev {
namespace {

// The templates are cut down to one row, one group and one outer frame, in that order, so an exact
// string comparison shows at which level each value landed. The outer one puts a newline on both
// sides of the groups, which is why the expected texts break there.
const Pages::SurfaceChangesTemplates kPlain{
    "[__JEV_PATH__|__JEV_WHAT__]", "<g id=__JEV_SURFACE_ID__>__JEV_SURFACE_LOGO__ __JEV_SURFACE_TITLE__: __JEV_CHANGES_ROWS__</g>",
    "<all name=__JEV_NAME__>\n__JEV_CHANGES_GROUPS__\n</all>"};

// Returns markup with angle brackets and quotes, so an escaped logo would show up at once.
// Repeating the id also proves that a group gets its own logo.
std::string logo(const std::string& surface) { return "<svg id=\"" + surface + "\"/>"; }

TEST(SurfaceChangesPage, EscapesTextAndKeepsTheLogoAsMarkup) {
    // With no groups the result is an empty string, not an empty frame.
    EXPECT_EQ(Pages::surfaceChanges({"Jev", {}}, kPlain, logo), "");
    const SurfaceChangesView view{"R&D <b>",
                                  {{"dsh", "DeepSeek Harness", {{"~/.dsh/cordis.patch.yml", "R&D <b>'s connection"}}},
                                   {"gemini", "Gemini <CLI>", {{"~/a", "One"}, {"~/b", "Two"}}}}};
    // Rows inside a group are joined with nothing between them, while groups are separated by a
    // newline.
    EXPECT_EQ(Pages::surfaceChanges(view, kPlain, logo),
              "<all name=R&amp;D &lt;b&gt;>\n"
              "<g id=dsh><svg id=\"dsh\"/> DeepSeek Harness: [~/.dsh/cordis.patch.yml|R&amp;D &lt;b&gt;'s connection]</g>\n"
              "<g id=gemini><svg id=\"gemini\"/> Gemini &lt;CLI&gt;: [~/a|One][~/b|Two]</g>\n</all>");
}

TEST(SurfaceChangesPage, ANameThatSpellsAPlaceholderStaysText) {
    // Both values spell placeholders that the templates use. Filling the frame in several passes
    // over its own output would put the groups into the name as well, so inserted text must not be
    // scanned again.
    const SurfaceChangesView view{"__JEV_CHANGES_GROUPS__", {{"x", "X", {{"~/p", "__JEV_PATH__'s connection"}}}}};
    EXPECT_EQ(Pages::surfaceChanges(view, kPlain, logo),
              "<all name=__JEV_CHANGES_GROUPS__>\n<g id=x><svg id=\"x\"/> X: [~/p|__JEV_PATH__'s connection]</g>\n</all>");
}

TEST(SurfaceChangesPage, TheBundledTemplatesHoldEveryPlaceholder) {
    const SurfaceChangesView view{"Night Owl", {{"codex", "Codex", {{"~/.codex/config.toml", "Night Owl's connection"}}}}};
    const std::string out = Pages::surfaceChanges(view, Pages::bundledSurfaceChangesTemplates(), logo);
    EXPECT_EQ(out.find("__JEV_"), std::string::npos) << out;
    EXPECT_NE(out.find("data-surface=\"codex\""), std::string::npos) << out;
    EXPECT_NE(out.find("~/.codex/config.toml"), std::string::npos);
    EXPECT_NE(out.find("To connect Night Owl, these files change."), std::string::npos) << out;
    EXPECT_NE(out.find("<svg id=\"codex\"/>"), std::string::npos);
}

}  // namespace
}  // namespace jev
