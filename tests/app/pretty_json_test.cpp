/*
 * Checks the printed form of a JSON object: sorted keys, two-space indents and no newline at the
 * end.
 */
#include "app/pretty_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace jev {
namespace {

TEST(PrettyJson, SortsKeys) {
    Json value = Json::object();
    value["zeta"] = 1;
    value["alpha"] = Json::array({true, "x"});
    EXPECT_EQ(prettyJson(value), "{\n  \"alpha\": [\n    true,\n    \"x\"\n  ],\n  \"zeta\": 1\n}");
}

}  // namespace
}  // namespace jev
