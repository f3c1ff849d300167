/*
 * Checks the escaping of text bound for a page: escapeHTML for markup, jsonForScript for whole
 * JSON values and jsonStringLiteral for single strings. The JSON cases look both ways: characters
 * that could end a script element or a line must be gone from the output, yet parsing it must give
 * the original back.
 */
#include "app/escape.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace jev {
namespace {

TEST(EscapeHtml, EscapesAmpersandFirst) {
    // Were the ampersand replaced last, the one in a fresh &lt; would be escaped again. The single
    // quote stays as it is.
    EXPECT_EQ(escapeHTML("<a href=\"x\">&amp;</a>'"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'");
}

TEST(EscapeJson, ScriptSafeSerialisation) {
    const Json value = {{"html", "</script><script>alert(1)</script>"},
                        {"amp", "a&b"},
                        {"separators", "x\u2028y\u2029z"}};
    const std::string out = jsonForScript(value);
    EXPECT_EQ(out.find('<'), std::string::npos);
    EXPECT_EQ(out.find('>'), std::string::npos);
    EXPECT_EQ(out.find('&'), std::string::npos);
    EXPECT_EQ(out.find("\u2028"), std::string::npos);
    EXPECT_EQ(out.find("\u2029"), std::string::npos);
    EXPECT_NE(out.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(out.find("x\\u2028y\\u2029z"), std::string::npos);
    // It stays JSON that means the same.
    EXPECT_EQ(Json::parse(out), value);
    // Invalid UTF-8 inside a string does not throw.
    EXPECT_NO_THROW(jsonForScript(Json("bad \xFF byte")));
}

TEST(EscapeJson, TextsBecomeScriptSafeStringLiterals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"\\ now", R"("say \"hi\"\\ now")"},
        {"two\nlines\r\n", R"("two\nlines\r\n")"},
        {"</script><b>&", R"("\u003c/script\u003e\u003cb\u003e\u0026")"},
        {"line\u2028sep", R"("line\u2028sep")"},
    };
    for (const auto& [text, literal] : cases) {
        EXPECT_EQ(jsonStringLiteral(text), literal) << text;
        EXPECT_EQ(Json::parse(jsonStringLiteral(text)), text) << text;
    }
}

}  // namespace
}  // namespace jev
