/*
 * Checks the shape both UUID makers share: 36 characters, a 4 opening the third group and a
 * variant digit from 8 to B, one maker in upper case, the other in lower.
 */
#include "app/uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace jev {
namespace {

TEST(Uuid, VersionFourShapes) {
    const std::string upper = uuidV4();
    const std::string lower = uuidV4Lower();
    for (const auto& u : {upper, lower}) {
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89abAB").find(u[19]), std::string::npos) << u;
    }
    EXPECT_EQ(upper.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(lower.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_NE(uuidV4(), uuidV4());
}

}  // namespace
}  // namespace jev
