/*
 * Checks that percentEncode escapes UTF-8 byte by byte, so é becomes %C3%A9.
 */
#include "app/url_text.h"

#include <gtest/gtest.h>

namespace jev {
namespace {

TEST(UrlText, EncodesOutsideUnreserved) {
    EXPECT_EQ(percentEncode("a-b_c.d~e f/g?h=&é"), "a-b_c.d~e%20f%2Fg%3Fh%3D%26%C3%A9");
}

}  // namespace
}  // namespace jev
