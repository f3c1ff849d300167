/*
 * Pins how raw output from installing, unpacking, saving the first setup or connecting a tool is
 * sorted into a kind of trouble, and the plain words and moves shown for it. Install output is
 * read in two steps: the last marker line decides if it is known, otherwise phrases in the text
 * do, with a general trouble as the last resort. Other tests cover the checks made before setup
 * starts and the links behind the moves. The functions are called with plain values, so no test
 * depends on another. Whole sentences are compared, so a change of wording has to be made here as
 * well.
 */
#include "app/settings.h"
#include "runtime/setup_trouble_words.h"

#include <gtest/gtest.h>

namespace w = jev::SetupTroubleWords;
using w::Move;

namespace {

// The closing step that several troubles share. It names a button by its label, so a trouble that
// ends with it also needs Move::writeToUs among its moves.
const std::string kWrite =
    "If it stops again, press Write to us. It opens an email to us with the details below already in it, so you "
    "do not need to read them.";

TEST(SetupTroubleWords, InstallMarkersTable) {
    // Several markers may share one kind, as the two missing MCP markers do. The last row has a
    // marker without a kind of its own, which must end in the general trouble and not in an empty
    // result.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"JEV_NATIVE_PACK_DOWNLOAD_OFFLINE", "download-offline"},
        {"JEV_NATIVE_PACK_DOWNLOAD_STALLED", "download-stalled"},
        {"JEV_NATIVE_PACK_DOWNLOAD_REFUSED", "download-blocked"},
        {"JEV_NATIVE_PACK_DOWNLOAD_NO_SPACE", "no-space"},
        {"JEV_NATIVE_PACK_DOWNLOAD_FAILED", "download-failed"},
        {"JEV_NATIVE_PACK_UNAVAILABLE", "download-failed"},
        {"JEV_NATIVE_PACK_CHECKSUM_MISMATCH", "download-damaged"},
        {"JEV_NATIVE_PACK_INVALID", "download-damaged"},
        {"JEV_NATIVE_PACK_WRONG_ARCH", "wrong-mac"},
        {"JEV_NATIVE_PORT_TAKEN", "in-the-way"},
        {"JEV_NATIVE_PG_START_FAILED", "memory-store"},
        {"JEV_NATIVE_MCP_MISSING", "app-incomplete"},
        {"JEV_NATIVE_MCP_STDIO_MISSING", "app-incomplete"},
        {"JEV_NATIVE_SOMETHING_NEW", "setup-stopped"},
    };
    for (const auto& [marker, kind] : table) {
        // The marker stands between ordinary lines, so it has to be found inside the log and not
        // only at its start or end.
        auto t = w::installTrouble("starting\n" + marker + ": details here\nbye\n", "Rex", false);
        ASSERT_TRUE(t) << marker;
        EXPECT_EQ(t->kind, kind) << marker;
    }
    // These markers give no trouble, unlike an unknown marker. An empty result therefore doesn't
    // mean that the install went well, and a caller has to deal with these markers itself.
    for (std::string handled : {"JEV_DOCKER_WAITING", "JEV_DOCKER_MISSING", "JEV_MIGRATE_OFFER",
                                "JEV_NATIVE_MIGRATION_NEEDED"})
        EXPECT_FALSE(w::installTrouble(handled + ": x\n", "Rex", false)) << handled;
}

TEST(SetupTroubleWords, LastMarkerLineDecides) {
    struct Case {
        std::string output;
        // Empty when installTrouble must return nothing.
        std::optional<std::string> kind;
    };
    // The last marker wins even over a more telling one before it: in the first row
    // JEV_DOCKER_WAITING follows the taken port, so nothing is returned. Indentation and CRLF line
    // ends don't hide a marker, but a missing colon does. With an unknown marker or none, phrases
    // decide, such as "No space left on device", and empty output ends as setup-stopped.
    const std::vector<Case> cases = {
        {"JEV_NATIVE_PORT_TAKEN: 8111\nJEV_DOCKER_WAITING: engine\n", std::nullopt},
        {"JEV_NATIVE_PACK_DOWNLOAD_OFFLINE: x\nJEV_NATIVE_PORT_TAKEN: 8111\n", "in-the-way"},
        {"   JEV_NATIVE_PG_START_FAILED: indented\n", "memory-store"},
        {"JEV_NATIVE_PORT_TAKEN without colon\n", "setup-stopped"},
        {"JEV_UNKNOWN_THING: x\nwrite failed: No space left on device\n", "no-space"},
        {"bind: Address already in use\n", "in-the-way"},
        {"", "setup-stopped"},
        {"\r\nJEV_NATIVE_PORT_TAKEN: x\r\n", "in-the-way"},
    };
    for (const auto& c : cases) {
        auto t = w::installTrouble(c.output, "Rex", false);
        if (!c.kind) {
            EXPECT_FALSE(t) << c.output;
        } else {
            ASSERT_TRUE(t) << c.output;
            EXPECT_EQ(t->kind, *c.kind) << c.output;
        }
    }
    // The name comes back without its colon, and the plain line after the last marker doesn't
    // matter. Lower-case names are not markers.
    EXPECT_EQ(w::marker("a\nJEV_NATIVE_PORT_TAKEN: 1\nJEV_X: 2\nplain"), "JEV_X");
    EXPECT_FALSE(w::marker("jev_lower: x"));
}

TEST(SetupTroubleWords, StoppedDiffersOnlyInTheDoingWords) {
    // "boom" has neither a marker nor a known phrase, so both calls reach the general trouble and
    // only the last argument, setup or update, can make them differ.
    auto setup = w::installTrouble("boom", "Rex", false);
    auto update = w::installTrouble("boom", "Rex", true);
    EXPECT_EQ(setup->kind, "setup-stopped");
    EXPECT_EQ(setup->title, "Setup could not finish.");
    EXPECT_EQ(setup->lead, "Rex stopped part way through setting itself up. This is often something that passes.");
    EXPECT_EQ(update->kind, "update-stopped");
    EXPECT_EQ(update->title, "The update could not finish.");
    EXPECT_EQ(update->lead, "Rex stopped part way through updating itself. This is often something that passes.");
    const std::vector<std::string> steps = {"Press Try again. Rex carries on from what it has already done.", kWrite};
    EXPECT_EQ(setup->steps, steps);
    EXPECT_EQ(update->steps, steps);
    // Order counts here, because the first move becomes the main button of the page.
    EXPECT_EQ(update->moves, (std::vector<Move>{Move::tryAgain, Move::writeToUs}));
}

TEST(SetupTroubleWords, ExactTextsOfTheInstallTroubles) {
    auto way = w::inTheWay("Rex");
    EXPECT_EQ(way.title, "Another app is in Rex's way.");
    EXPECT_EQ(way.lead, "Something else on this computer is using a connection Rex needs, so Rex could not start.");
    EXPECT_EQ(way.steps, (std::vector<std::string>{
                             "This is usually another copy of Jev that is still running. Quit it from its icon in "
                             "the tray.",
                             "If you cannot find it, restart this computer and open Rex again.", "Then press Try again."}));
    auto space = w::noSpace("Rex");
    // The 2 GB in this sentence is the same limit that preflight applies as 2'000'000'000 bytes,
    // so the two have to change together.
    EXPECT_EQ(space.lead, "Rex needs about 2 GB free to set itself up, and there was not enough room.");
    EXPECT_EQ(space.moves, (std::vector<Move>{Move::tryAgain, Move::storage}));
    auto off = w::offline("Rex");
    EXPECT_EQ(off.title, "Rex could not reach the internet.");
    // The 220 MB also stands in the offline text of preflight. A new download size means changing
    // both.
    EXPECT_EQ(off.lead, "Rex needs to download the part of itself that runs on this computer, about 220 MB, and this "
                        "computer does not seem to be online.");
    auto damaged = *w::installTrouble("JEV_NATIVE_PACK_INVALID: x", "Rex", false);
    // The words promise that nothing was installed and that the next try downloads afresh. Code
    // that kept or reused a damaged pack would make them untrue.
    EXPECT_EQ(damaged.lead, "What arrived was not what Rex expected, so Rex threw it away. Nothing was installed.");
    EXPECT_EQ(damaged.steps[1], "Then press Try again. Rex downloads it afresh.");
    auto store = *w::installTrouble("JEV_NATIVE_PG_START_FAILED: x", "Rex", false);
    EXPECT_EQ(store.steps,
              (std::vector<std::string>{"Restart this computer, open Rex again, and press Try again.", kWrite}));
    auto inc = w::incomplete("Rex");
    EXPECT_EQ(inc.moves, (std::vector<Move>{Move::site, Move::tryAgain, Move::writeToUs}));
    // The host is read from the settings, not written out, so this check follows a change of site.
    // The label of Move::site is built from the same function.
    EXPECT_EQ(inc.steps[0], std::string("Download Jev again from ") + jev::productSiteHost() +
                                " and put it in place of this copy.");
    auto wrong = *w::installTrouble("JEV_NATIVE_PACK_WRONG_ARCH: arm", "Rex", false);
    // No retry is offered here. The list must still hold this one move, because an empty list
    // would bring Try again back as the page's main button.
    EXPECT_EQ(wrong.moves, std::vector<Move>{Move::writeToUs});
    auto quiet = w::noAnswer("Rex");
    EXPECT_EQ(quiet.lead, "Setup finished its own work, but several minutes later Rex has still not answered.");
    EXPECT_EQ(quiet.steps.size(), 3u);
    EXPECT_EQ(quiet.steps[2], kWrite);
}

TEST(SetupTroubleWords, PreflightAndSizeWords) {
    // One byte under the limit is refused and exactly 2'000'000'000 passes. The size shown is cut,
    // not rounded: rounding would print "2 GB free" in a message that says there is too little.
    auto low = w::preflight("Rex", 1'999'999'999, true);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->kind, "no-space");
    EXPECT_EQ(low->title, "This computer needs more free space first.");
    EXPECT_EQ(low->lead, "Rex needs about 2 GB free to set itself up. This computer has 1.9 GB free.");
    EXPECT_EQ(low->steps[1], "Then press Check again.");
    // The same kind of trouble from noSpace offers Try again, while a check made before setup
    // offers Check again.
    EXPECT_EQ(low->moves.front(), Move::checkAgain);
    // Low space is reported even when it isn't known whether the computer is online.
    EXPECT_EQ(w::preflight("Rex", 950'000'000, std::nullopt)->lead,
              "Rex needs about 2 GB free to set itself up. This computer has 950 MB free.");
    EXPECT_FALSE(w::preflight("Rex", 2'000'000'000, true));
    // An unknown value is not a failure: if neither the space nor the connection could be found
    // out, setup may go on.
    EXPECT_FALSE(w::preflight("Rex", std::nullopt, std::nullopt));
    auto offline = w::preflight("Rex", 2'000'000'000, false);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->kind, "download-offline");
    EXPECT_EQ(offline->title, "This computer is not online.");
    EXPECT_EQ(offline->lead, "Rex downloads the part of itself that runs on this computer, about 220 MB, so it needs "
                             "the internet for the next few minutes.");
    EXPECT_EQ(offline->moves, (std::vector<Move>{Move::checkAgain, Move::wifi}));

    // Units are decimal and values are cut down: 999'999'999 stays 999 MB and 1'950'000'000
    // becomes 1.9 GB. One decimal is kept for GB and dropped when it is zero. Negative sizes read
    // as 0 MB.
    const std::vector<std::pair<std::int64_t, std::string>> sizes = {
        {-5, "0 MB"},           {0, "0 MB"},           {999'999'999, "999 MB"}, {1'000'000'000, "1 GB"},
        {1'950'000'000, "1.9 GB"}, {2'000'000'000, "2 GB"}, {12'345'000'000, "12.3 GB"}};
    for (const auto& [bytes, words] : sizes) EXPECT_EQ(w::sizeWords(bytes), words) << bytes;
}

TEST(SetupTroubleWords, UnpackAndFirstSetup) {
    // The phrase is found whatever its case. Other unpack errors get the general unpack trouble.
    EXPECT_EQ(w::unpack("Not enough SPACE on volume", "Rex").kind, "no-space");
    auto failed = w::unpack("permission denied", "Rex");
    EXPECT_EQ(failed.kind, "unpack-failed");
    EXPECT_EQ(failed.title, "Rex could not unpack itself on this computer.");
    EXPECT_EQ(failed.steps[1], "If it stops again, restart this computer, open Rex and try once more.");
    // A timeout means that no answer came, so the words speak of a stopped Jev. HTTP 422 below is
    // an answer from a running service, so there the words say that Rex is running and the saving
    // failed.
    auto quiet = w::firstSetupTrouble("The request TIMED OUT.", "Rex");
    EXPECT_EQ(quiet.kind, "jev-quiet");
    EXPECT_EQ(quiet.title, "Rex stopped answering.");
    EXPECT_EQ(quiet.steps[0], "Press Try again. Rex starts whatever has stopped and carries on.");
    auto notSaved = w::firstSetupTrouble("HTTP 422", "Rex");
    EXPECT_EQ(notSaved.kind, "setup-not-saved");
    EXPECT_EQ(notSaved.lead, "Rex is running, but something went wrong while it was saving your name and settings.");
}

TEST(SetupTroubleWords, MovesTable) {
    struct Row {
        Move move;
        std::string raw, label, page, tool;
    };
    // An empty page link means that the move has no address of its own, and the page then uses its
    // retry URL. A tool row has no such fallback, so its link is never empty here: privacy and
    // site keep their own, and the other moves lead to trouble-write.
    const std::vector<Row> rows = {
        {Move::tryAgain, "tryAgain", "Try again", "", "jevdomo://trouble-write"},
        {Move::checkAgain, "checkAgain", "Check again", "", "jevdomo://trouble-write"},
        {Move::wifi, "wifi", "Open Wi-Fi settings", "jevdomo://trouble-wifi", "jevdomo://trouble-write"},
        {Move::storage, "storage", "Open Storage settings", "jevdomo://trouble-storage", "jevdomo://trouble-write"},
        {Move::privacy, "privacy", "Open privacy settings", "jevdomo://trouble-privacy", "jevdomo://trouble-privacy"},
        {Move::site, "site", std::string("Open ") + jev::productSiteHost(), "jevdomo://site", "jevdomo://site"},
        {Move::writeToUs, "writeToUs", "Write to us", "jevdomo://trouble-write", "jevdomo://trouble-write"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(w::rawValue(r.move), r.raw);
        EXPECT_EQ(w::label(r.move), r.label);
        EXPECT_EQ(w::pageLink(r.move), r.page);
        EXPECT_EQ(w::toolRowLink(r.move), r.tool);
    }
}

TEST(SetupTroubleWords, ToolTroubleKinds) {
    // The order of the checks matters where a message fits more than one kind: the second row also
    // speaks of a missing file, yet the refused permission decides. The bytes \xE2\x80\x99 are a
    // curly apostrophe in UTF-8, a spelling that has to be recognised too. Empty and unknown
    // messages both end as not-connected.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"claude mcp add failed (exit 1)", "tool-said-no"},
        {"Operation not permitted while writing; no such file", "access-refused"},
        {"The change did not persist. Close Claude Code first.", "tool-open"},
        {"Codex already has an MCP server named jev.", "name-taken"},
        {"/home/ann/.claude.json is malformed", "settings-damaged"},
        {"Jev cannot locate the bundled hook", "app-incomplete"},
        {"The file doesn\xE2\x80\x99t exist.", "tool-missing"},
        {"Docker is not available", "tool-missing"},
        {"Runtime answered HTTP 401", "key-refused"},
        {"Runtime answered HTTP 503", "jev-quiet"},
        {"The entry did not read back", "did-not-stick"},
        {"", "not-connected"},
        {"something else entirely", "not-connected"},
    };
    for (const auto& [raw, kind] : table) EXPECT_EQ(w::toolTrouble("Codex", raw, "Rex").kind, kind) << raw;

    auto none = w::toolTrouble("Codex", "", "Rex");
    EXPECT_EQ(none.what, "Rex could not finish connecting Codex.");
    EXPECT_EQ(none.fix, "Press Try again. If it still does not connect, continue for now and connect Codex later "
                        "from Settings.");
    // The general case has no button, and its words let the user go on without the tool.
    EXPECT_FALSE(none.move);
}

TEST(SetupTroubleWords, DamagedSettingsNamesTheFileWithoutRollbackNote) {
    const std::string raw =
        "/Users/ann/.claude/settings.json is malformed: unexpected token. The local rollback also needs attention: "
        "permission denied";
    auto damaged = w::toolTrouble("Claude Code", raw, "Rex");
    EXPECT_EQ(damaged.kind, "settings-damaged");  // the permission words come after the cut
    EXPECT_EQ(damaged.what, "Claude Code's settings file (~/.claude/settings.json is malformed) has something in it "
                            "that Rex cannot read safely, so Rex left the file exactly as it was.");
    EXPECT_EQ(damaged.move, Move::writeToUs);

    // Here the rollback note adds a sentence to the explanation. The damaged-file text above
    // leaves it out, since it says that the file was left exactly as it was and the two would
    // contradict each other.
    auto refused = w::toolTrouble(
        "Claude Code", "permission denied writing /home/ann/.claude.json. The local rollback also needs attention", "Rex");
    EXPECT_EQ(refused.kind, "access-refused");
    EXPECT_EQ(refused.what, "The file's permissions did not let Rex change Claude Code's settings. Rex also could not "
                            "put Claude Code's settings back the way they were, and trying again writes them afresh.");
    EXPECT_EQ(refused.fix, "Check that Claude Code's settings file belongs to you and that you can change it, then "
                           "press Try again.");
    // No settings pane grants a file's permissions, so no button would help.
    EXPECT_EQ(refused.move, std::nullopt);

    // The home folder becomes ~, which keeps the account name out of the words shown. Text before
    // the path is dropped, and dots within the path don't end it. A path outside a home folder
    // gives nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
        {"/Users/ann/.codex/config.toml because it is locked", "~/.codex/config.toml"},
        {"write /home/bob/.config/Code/User/mcp.json: denied", "~/.config/Code/User/mcp.json"},
        {"/home/bob/x.json. Jev left it alone", "~/x.json"},
        {"/etc/passwd is malformed", std::nullopt},
    };
    for (const auto& [message, path] : files) EXPECT_EQ(w::settingsFile(message), path) << message;
}

TEST(SetupTroubleWords, ToolTroubleWordsArePlain) {
    // The words come back as plain text, with & and < untouched, so whatever puts them into HTML
    // has to escape them.
    const w::ToolTrouble refused = w::toolTrouble("A&B <Tool>", "permission \"denied\" & more", "Rex");
    EXPECT_EQ(refused, (w::ToolTrouble{"access-refused", "The file's permissions did not let Rex change A&B <Tool>'s settings.",
                                       "Check that A&B <Tool>'s settings file belongs to you and that you can change it, "
                                       "then press Try again.",
                                       std::nullopt}));
    EXPECT_EQ(w::toolTrouble("Codex", "config.toml is malformed", "Rex").move, Move::writeToUs);
}

}  // namespace
