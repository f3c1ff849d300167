// The woken home page's decisions over values: the sky of a saved snapshot, what the card says after an update,
// the glimmer push, the release payload, and where the waking sound is found.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "setup/home_sky.h"
#include "support/temp_dir.h"
#include "updates/release_payload.h"

namespace jev {
namespace {

using Json = nlohmann::json;

// One entry that is not an object rejects the whole node list: a list holding the node and 2 gives
// no sky, not a sky of one node. Edges and counts are treated more loosely. Missing ones are
// filled with an empty array and an empty object, while present ones pass through even when their
// type is odd, as with 3 and "x".
TEST(HomeSky, TheSkyOfASnapshot) {
    const Json node = {{"id", 1}, {"title", "Berlin trip"}};
    // An empty optional means there is no sky to show, which differs from a sky whose node list is
    // empty; the "empty nodes" row expects the former.
    struct Case {
        const char* what;
        Json snapshot;
        std::optional<Json> sky;
    };
    const std::vector<Case> cases = {
        {"nodes, edges and counts as stored",
         {{"nodes", {node}}, {"explicit_edges", {{{"from", 1}, {"to", 1}}}}, {"counts", {{"memories", 1}}}},
         Json{{"nodes", {node}}, {"explicit_edges", {{{"from", 1}, {"to", 1}}}}, {"counts", {{"memories", 1}}}}},
        {"missing edges and counts", {{"nodes", {node}}},
         Json{{"nodes", {node}}, {"explicit_edges", Json::array()}, {"counts", Json::object()}}},
        {"edges and counts of another type are kept as stored", {{"nodes", {node}}, {"explicit_edges", 3}, {"counts", "x"}},
         Json{{"nodes", {node}}, {"explicit_edges", 3}, {"counts", "x"}}},
        {"empty nodes", {{"nodes", Json::array()}, {"counts", Json::object()}}, std::nullopt},
        {"nodes that are not all objects", {{"nodes", {node, 2}}}, std::nullopt},
        {"nodes not an array", {{"nodes", node}}, std::nullopt},
        {"no nodes", {{"counts", Json::object()}}, std::nullopt},
        {"not an object", Json::array({node}), std::nullopt},
    };
    // The trace carries the row's name, so a failed comparison of two JSON values can be told from
    // the others in the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(home_sky::skyOf(c.snapshot), c.sky);
    }
}

// Missing, malformed and wrongly shaped files all end in nullopt, so the caller has one answer to
// handle and no exception. The same path is rewritten for each stage, which means the order of the
// writes decides what each expectation reads.
TEST(HomeSky, TheSnapshotFileCountsOnlyWhenItIsAJsonObject) {
    test::TempDir support("sky");
    EXPECT_EQ(home_sky::readSnapshot(support.path()), std::nullopt) << "missing";
    support.write("update-sky/snapshot-compact.json", "{\"nodes\": [");
    EXPECT_EQ(home_sky::readSnapshot(support.path()), std::nullopt) << "not JSON";
    support.write("update-sky/snapshot-compact.json", "[1]");
    EXPECT_EQ(home_sky::readSnapshot(support.path()), std::nullopt) << "not an object";
    // Reading asks only for an object at the top. This node has an id and no title, and it comes
    // back unchanged; the shape of the nodes is judged by skyOf.
    support.write("update-sky/snapshot-compact.json", "{\"nodes\": [{\"id\": 4}]}");
    EXPECT_EQ(home_sky::readSnapshot(support.path()), (Json{{"nodes", {{{"id", 4}}}}}));
}

// The version and the note fall back separately: a version of 21 is replaced by the build's
// "1.0.0", while a usable version stays even when no note can be found. The first note that is a
// string with visible text wins, so " ", a newline with a tab, and 7 are skipped before "
// Quieter.\n" becomes "Quieter.".
TEST(HomeSky, WhatTheCardSaysAfterAnUpdate) {
    struct Case {
        const char* what;
        Json release;
        home_sky::BackOn back;
    };
    const std::vector<Case> cases = {
        {"the first note", {{"version", "2.1.0"}, {"notes", {"Faster dreams.", "More"}}}, {"2.1.0", "Faster dreams."}},
        {"blank notes are passed over and the note trimmed", {{"version", "2.1.0"}, {"notes", {" ", "\n\t", 7, "  Quieter.\n"}}},
         {"2.1.0", "Quieter."}},
        {"all notes blank: no note", {{"version", "2.1.0"}, {"notes", {"", "   "}}}, {"2.1.0", ""}},
        {"a version that is not a string: this build's", {{"version", 21}, {"notes", Json::array()}}, {"1.0.0", ""}},
        {"notes not an array", {{"version", "2.1.0"}, {"notes", "Faster"}}, {"2.1.0", ""}},
        {"not an object", Json::array(), {"1.0.0", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument is the running build's version, used where the release gives no
        // string version of its own.
        EXPECT_EQ(home_sky::backOnOf(c.release, "1.0.0"), c.back);
    }
}

// The sources are tried in order: the snapshot's release if its target version equals the build's,
// then the bundled notes file, then no notes with the source "none". The steps share one folder,
// so the bundled file must stay absent until the first three expectations have run.
TEST(HomeSky, TheReleasePayloadIsTheSnapshotsOnlyForThisBuild) {
    test::TempDir resources("rel");
    // The 4 among the notes is there to be dropped: only "New sky" reaches the payload.
    const Json snapshot = {{"release", {{"target_version", "2.0.0"}, {"notes", {"New sky", 4}}, {"notes_source", "feed"}}}};
    EXPECT_EQ(updateReleasePayload(snapshot, "2.0.0", resources.path()),
              (Json{{"version", "2.0.0"}, {"notes", {"New sky"}}, {"notes_source", "feed"}}));
    // A release that names the right build but has neither notes nor a source still yields all
    // three keys, with an empty array and "none".
    const Json noSource = {{"release", {{"target_version", "2.0.0"}}}};
    EXPECT_EQ(updateReleasePayload(noSource, "2.0.0", resources.path()),
              (Json{{"version", "2.0.0"}, {"notes", Json::array()}, {"notes_source", "none"}}));
    // The snapshot targets 2.0.0 and the build asked for is 2.0.1, so neither its notes nor its
    // "feed" source may leak into the answer.
    EXPECT_EQ(updateReleasePayload(snapshot, "2.0.1", resources.path()),
              (Json{{"version", "2.0.1"}, {"notes", Json::array()}, {"notes_source", "none"}}))
        << "another build's release: this build's, without bundled notes";
    // With no release in the snapshot the bundled list is used, and it gets the same filter: the 3
    // is dropped.
    resources.write("release-notes.json", "[\"Bundled note\", 3]");
    EXPECT_EQ(updateReleasePayload(Json::object(), "2.0.1", resources.path()),
              (Json{{"version", "2.0.1"}, {"notes", {"Bundled note"}}, {"notes_source", "bundled"}}));
    // Broken bundled JSON counts as no bundled notes instead of throwing.
    resources.write("release-notes.json", "{");
    EXPECT_EQ(updateReleasePayload(Json::object(), "2.0.1", resources.path())["notes_source"], "none");
}

// The push carries the rows alone, so next_since is left out of it. As with the sky's nodes, one
// entry of another kind spoils the whole reply, and an empty list gives no push at all.
TEST(HomeSky, TheGlimmerPush) {
    const Json row = {{"id", 9}, {"title", "x"}};
    struct Case {
        const char* what;
        Json reply;
        std::optional<Json> push;
    };
    const std::vector<Case> cases = {
        {"rows", {{"rows", {row}}, {"next_since", 9}}, Json{{"rows", {row}}}},
        {"no rows", {{"rows", Json::array()}, {"next_since", 0}}, std::nullopt},
        {"rows of other kinds", {{"rows", {row, "y"}}}, std::nullopt},
        {"rows not an array", {{"rows", row}}, std::nullopt},
        {"no rows key", {{"next_since", 1}}, std::nullopt},
        {"not an object", Json::array({row}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(home_sky::glimmerPush(c.reply), c.push);
    }
    EXPECT_EQ(home_sky::glimmersPath(), "/glimmers?since=0&limit=1500");
}

// The steps build on each other: nothing, then the top file alone, then both files, where the one
// in the sounds folder must win.
TEST(HomeSky, TheWakingSoundIsFoundInSoundsElseAtTheTop) {
    test::TempDir resources("snd");
    EXPECT_EQ(home_sky::wakingSoundFile(resources.path()), std::nullopt);
    resources.write("jev-ready.mp3", "top");
    EXPECT_EQ(home_sky::wakingSoundFile(resources.path()), resources.path() / "jev-ready.mp3");
    resources.write("sounds/jev-ready.mp3", "sub");
    EXPECT_EQ(home_sky::wakingSoundFile(resources.path()), resources.path() / "sounds" / "jev-ready.mp3");
    // Both files have to go before the last check. A leftover top file would be found as the
    // fallback, and a leftover file in sounds would stand where the folder is about to be made.
    std::filesystem::remove(resources.path() / "jev-ready.mp3");
    std::filesystem::remove(resources.path() / "sounds" / "jev-ready.mp3");
    // A folder with the sound's exact name passes a plain existence test, so this holds only if
    // the lookup asks for a file.
    std::filesystem::create_directories(resources.path() / "sounds" / "jev-ready.mp3");
    EXPECT_EQ(home_sky::wakingSoundFile(resources.path()), std::nullopt) << "a folder is not a sound";
}

}  // namespace
}  // namespace jev
