/*
 * Pins the decisions and the wording of the update policy: whether a guidance receipt counts as
 * complete or settled, which status a Claude app entry gets, and what the user reads when a tool
 * still has to reconnect. Each test sets out a table of inputs with their expected results and
 * walks it in a loop, so covering one more rule means adding a row. The tests share no state and
 * need no setup, because the functions answer from their arguments alone.
 */
#include "updates/update_policy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

namespace up = jev::UpdatePolicy;
using Json = nlohmann::json;

// Version, persona and status must all match as text, with case counting: the number 2.0 is not
// the version "2.0", and "Complete" is not "complete". A receipt that is an array, a bare string
// or absent gives false for both questions instead of an error.
TEST(UpdatePolicy, ReceiptCompleteAndSettledReadEveryFieldExactly) {
    struct Case {
        const char* receipt;  // JSON text; "null" for an absent receipt
        bool complete;
        // Wider than complete: "unconfirmed" settles a receipt without completing it, while
        // "failed" and "pending-protected-access" do neither.
        bool settled;
    };
    const std::vector<Case> cases = {
        {R"({"version":"2.0","persona":"jev","status":"complete"})", true, true},
        {R"({"version":"2.0","persona":"jev","status":"unconfirmed"})", false, true},
        {R"({"version":"2.0","persona":"jev","status":"failed"})", false, false},
        {R"({"version":"2.0","persona":"jev","status":"pending-protected-access"})", false, false},
        {R"({"version":"2.0","status":"complete"})", false, false},  // no persona never counts
        {R"({"version":"2.0","status":"unconfirmed"})", false, false},
        {R"({"version":"1.9","persona":"jev","status":"complete"})", false, false},
        {R"({"version":"2.0","persona":"memory","status":"complete"})", false, false},
        {R"({"version":2.0,"persona":"jev","status":"complete"})", false, false},
        {R"({"version":"2.0","persona":"jev","status":true})", false, false},
        {R"({"version":"2.0","persona":"jev","status":"Complete"})", false, false},
        {R"(["2.0","jev","complete"])", false, false},
        {R"("complete")", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        const Json receipt = Json::parse(c.receipt);
        // An absent receipt is passed as nullptr, so the parsed JSON null is turned into one here.
        const Json* p = receipt.is_null() ? nullptr : &receipt;
        EXPECT_EQ(up::guidanceReceiptComplete(p, "2.0", "jev"), c.complete) << c.receipt;
        EXPECT_EQ(up::guidanceReceiptSettled(p, "2.0", "jev"), c.settled) << c.receipt;
    }
}

// Only "blocked" depends on the second argument: true gives "failed", false gives "unconfirmed".
// Unknown, empty or differently cased reach values end as "failed", so "Connected" does not pass
// for "connected".
TEST(UpdatePolicy, ClaudeAppEntryStatusByReachAndContext) {
    struct Case {
        const char* reach;
        const char* inContext;
        const char* background;
    };
    const std::vector<Case> cases = {
        {"connected", "complete", "complete"},        {"not-installed", "complete", "complete"},
        {"blocked", "failed", "unconfirmed"},         {"missing", "failed", "failed"},
        {"launcher-missing", "failed", "failed"},     {"unreadable", "failed", "failed"},
        {"name-taken", "failed", "failed"},           {"", "failed", "failed"},
        {"Connected", "failed", "failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(up::claudeAppEntryStatus(c.reach, true), c.inContext) << c.reach;
        EXPECT_EQ(up::claudeAppEntryStatus(c.reach, false), c.background) << c.reach;
    }
}

TEST(UpdatePolicy, UnfinishedGuidanceTitleAndTooltipSpeakTheList) {
    using Names = std::vector<std::string>;
    struct Case {
        Names names;
        const char* spoken;
    };
    // Commas separate the names except before the last one, which gets "and" with no comma in
    // front of it.
    const std::vector<Case> cases = {
        {{"Codex"}, "Codex"},
        {{"Codex", "Cursor"}, "Codex and Cursor"},
        {{"Codex", "Cursor", "VS Code"}, "Codex, Cursor and VS Code"},
        {{"A", "B", "C", "D"}, "A, B, C and D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(up::unfinishedGuidanceTitle(c.names), "Reconnect " + std::string(c.spoken) + " after the update");
        EXPECT_EQ(up::unfinishedGuidanceTooltip("Night Owl", c.names),
                  "Night Owl updated and needs to reconnect to " + std::string(c.spoken) +
                      ". Click to open Connected tools and finish it there.");
    }
    // With no names there is no text at all, so a caller has to handle the empty optional.
    EXPECT_EQ(up::unfinishedGuidanceTitle({}), std::nullopt);
    EXPECT_EQ(up::unfinishedGuidanceTooltip("Jev", {}), std::nullopt);
}

// Matching ignores case, and the order of the rules matters: "token and permission both" gets the
// key message, so the token rule is tried before the permission rule.
TEST(UpdatePolicy, ReconnectFailureWordsTakeTheFirstMatchingRule) {
    const std::string key = "Owl could not find its key for this tool. Turn it off and on again to reconnect.";
    // This sentence names the app, so without an app name "Permission denied" falls through to the
    // general message, which quotes the detail.
    const std::string refused =
        "The file's permissions did not let Owl use VS Code's settings. Check that its settings file belongs to you and "
        "that you can change it, then choose Reconnect again.";
    const std::string claude = "Owl could not add itself to the Claude app's settings. Quit Claude, then choose Reconnect again.";
    struct Case {
        const char* detail;
        std::optional<std::string> app;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"No readable surface TOKEN", "VS Code", key},
        {"token and permission both", "VS Code", key},
        {"Permission denied", "VS Code", refused},
        {"Operation not permitted", "VS Code", refused},
        // The word of this refusal in receipts that earlier builds stored.
        {"blocked by macOS", "VS Code", refused},
        {"Permission denied", std::nullopt, "Owl could not reconnect here: Permission denied"},
        {"Could not write the ENTRY IN THE CLAUDE APP", std::nullopt, claude},
        {"  disk full \n", std::nullopt, "Owl could not reconnect here: disk full"},
        {" \n\t", std::nullopt, "Owl could not reconnect here. Choose Reconnect to try again."},
        {"", "VS Code", "Owl could not reconnect here. Choose Reconnect to try again."},
    };
    // The general message trims the detail first, so "  disk full \n" ends as "disk full", and a
    // detail of nothing but whitespace is treated like an empty one.
    for (const auto& c : cases) EXPECT_EQ(up::reconnectFailureWords(c.detail, "Owl", c.app), c.words) << c.detail;
}

}  // namespace
