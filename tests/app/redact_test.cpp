/*
 * Compares redactSecrets' result with the full expected text, so each row checks both what is
 * hidden and what must stay readable: names, quotes, harmless fields and empty values.
 */
#include "app/redact.h"

#include <gtest/gtest.h>

namespace jev {
namespace {

// A bare value ends at white space, a quoted one at its closing quote, so the escaped quote in
// `t0k\"en` does not end it early. `access_token=abc&x=1` loses `&x=1` as well, while `uit` stops
// at `#`. An Authorization header loses its scheme word too; elsewhere `Bearer` stays and only
// what follows it is hidden.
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
        // Addresses: the web UI token and secret-named parameters lose their values; the rest stays readable.
        {"loadURL http://127.0.0.1:8111/ui/?compact=memories&chrome=jev&uit=AbC_12-x#m/3 ignoreCache",
         "loadURL http://127.0.0.1:8111/ui/?compact=memories&chrome=jev&uit=[redacted]#m/3 ignoreCache"},
        {"http://127.0.0.1:8111/ui/?uit=t0k3n", "http://127.0.0.1:8111/ui/?uit=[redacted]"},
        {"https://x.test/?suite=1&quit=now&uitx=3&uit=", "https://x.test/?suite=1&quit=now&uitx=3&uit="},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace jev
