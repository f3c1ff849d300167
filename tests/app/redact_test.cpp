#include "app/redact.h"

#include <gtest/gtest.h>

namespace jev {
namespace {

TEST(Redact, HidesSecretsAndKeepsTheRest) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Authorization: Bearer abc.def-123", "Authorization: [redacted]"},
        {"curl -H 'authorization: Basic dXNlcjpw' http://x", "curl -H 'authorization: [redacted]' http://x"},
        {"token is Bearer eyJhbGciOi.J9== ok", "token is Bearer [redacted] ok"},
        {"JEV_ADMIN_PASSWORD=hunter2 next", "JEV_ADMIN_PASSWORD=[redacted] next"},
        {"export OPENAI_API_KEY=\"sk a b\"\n", "export OPENAI_API_KEY=\"[redacted]\"\n"},
        {"url?access_token=abc&x=1", "url?access_token=[redacted]"},
        {"db_passwd='p w' end", "db_passwd='[redacted]' end"},
        {"{\"mcp_token\": \"t0k\\\"en\", \"name\": \"jev\"}", "{\"mcp_token\": \"[redacted]\", \"name\": \"jev\"}"},
        {"\"Client_Secret\":\"x\"", "\"Client_Secret\":\"[redacted]\""},
        {"\"Authorization\": \"Bearer zzz\"", "\"Authorization\": \"[redacted]\""},
        {"PORT=8111 mail a.b@example.com", "PORT=8111 mail a.b@example.com"},
        {"\"tokens_used\": 12, \"name\": \"key\"", "\"tokens_used\": 12, \"name\": \"key\""},
        {"EMPTY_TOKEN= x", "EMPTY_TOKEN= x"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace jev
