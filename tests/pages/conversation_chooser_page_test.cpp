/*
 * Checks that the chooser page fills its template in a single pass: the name is escaped as HTML,
 * and a title cannot close the script it sits in.
 */
#include "pages/conversation_chooser_page.h"

#include <gtest/gtest.h>

namespace jev {
namespace {

TEST(ConversationChooserPage, KeepsTitlesAndTheNameAsText) {
    // The name contains the other placeholder's text, which must not be filled in again.
    const ConversationChooserView view{"A&\"__JEV_CONVERSATIONS__\"", {{"0:0", "</script><b>x</b>", "2024-01-02", 3}}};
    EXPECT_EQ(Pages::conversationChooserPage(view, "<h1>__JEV_NAME__</h1><script>var rows = __JEV_CONVERSATIONS__;</script>"),
              "<h1>A&amp;&quot;__JEV_CONVERSATIONS__&quot;</h1><script>var rows = "
              "[[\"0:0\",\"<\\/script><b>x<\\/b>\",\"2024-01-02\",3]];</script>");
}

}  // namespace
}  // namespace jev
