/*
 * Checks the markup for tools that could not be set up. toolTroubleRow draws one row from a title,
 * a raw error text and a ToolTrouble with its explanation, remedy and optional move, and
 * toolTroubleRows puts such rows into one block. Escaping is compared in full, optional parts by
 * searching.
 */
#include "pages/setup/tool_trouble_rows.h"

#include <gtest/gtest.h>

namespace jev {
namespace {

using SetupTroubleWords::Move;
using SetupTroubleWords::ToolTrouble;

TEST(ToolTroubleRows, EscapesEveryTextOnce) {
    // The title appears again inside the explanation, unescaped like the rest. Text escaped before
    // it is passed in would come out as "&amp;amp;".
    const Pages::ToolTroubleRow row{"A&B <Tool>", "permission \"denied\" & more",
                                    ToolTrouble{"access-refused", "Rex could not change A&B <Tool>'s settings.",
                                                "Check the file, then press Try again.", std::nullopt}};
    EXPECT_EQ(Pages::toolTroubleRow(row),
              "<div class=\"signal\"><span><b>A&amp;B &lt;Tool&gt;</b><br>Rex could not change A&amp;B "
              "&lt;Tool&gt;'s settings.<br>Check the file, then press Try again.<details "
              "class=\"ob5-trouble-details\"><summary>Details for support</summary><pre>permission &quot;denied&quot; "
              "&amp; more</pre></details></span></div>");
}

TEST(ToolTroubleRows, MovesDetailsAndSecrets) {
    const ToolTrouble damaged{"damaged", "What.", "Fix.", Move::writeToUs};
    const std::string withMove = Pages::toolTroubleRow({"Codex", "config.toml is malformed", damaged});
    EXPECT_NE(withMove.find("<div class=\"ob5-trouble-moves\"><a class=\"jev-btn neutral\" "
                            "href=\"jevdomo://trouble-write\">Write to us</a></div>"),
              std::string::npos)
        << withMove;
    // An empty error text and a missing move leave out their whole elements, so there is no empty
    // disclosure to open.
    const std::string plain = Pages::toolTroubleRow({"Codex", "", ToolTrouble{"other", "What.", "Fix.", std::nullopt}});
    EXPECT_EQ(plain.find("<details"), std::string::npos);
    EXPECT_EQ(plain.find("ob5-trouble-moves"), std::string::npos);
    // The bearer token must vanish from the error text, yet the details block itself stays.
    const std::string secret =
        Pages::toolTroubleRow({"Codex", "HTTP 401 for Authorization: Bearer sk-live-123456", damaged});
    EXPECT_EQ(secret.find("sk-live-123456"), std::string::npos);
    EXPECT_NE(secret.find("Details for support"), std::string::npos);
}

TEST(ToolTroubleRows, RowsKeepTheirOrderInOneBlock) {
    const ToolTrouble t{"other", "W.", "F.", std::nullopt};
    // The expected block is built from single rows, so this test pins only the order, the wrapper
    // and the newline between rows. There is none after the last.
    const std::string a = Pages::toolTroubleRow({"A", "", t});
    const std::string b = Pages::toolTroubleRow({"B", "", t});
    EXPECT_EQ(Pages::toolTroubleRows({{"A", "", t}, {"B", "", t}}),
              "<div class=\"choice-scroll ob5-trouble-rows\">" + a + "\n" + b + "</div>");
}

}  // namespace
}  // namespace jev
