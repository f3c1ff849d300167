// The release payload in the sky snapshot: staged into a missing file, through a link, refused by a folder,
// cleared, and read back only for this very build.
#include "updates/release_payload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "support/temp_dir.h"
#include "updates/update_timing.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test gets its own support folder, and `file` is computed from it, so `support` must stay
// declared first. The payload and surfaces are the inputs that the tests expect back unchanged.
class ReleaseStaging : public ::testing::Test {
protected:
    test::TempDir support{"jevrelease"};
    fs::path file = UpdateSky::snapshotFile(support.path());
    Json payload = Json{{"target_version", "1.5.0"}, {"target_build", "150"}, {"notes", {"One"}},
                        {"notes_source", "appcast_description"}, {"captured_at", "2026-03-01T10:20:30Z"}};
    Json surfaces = Json::parse(R"([{"slug":"codex","label":"Codex","mark":"<svg/>"}])");
    // A missing or unreadable snapshot reads as JSON null, on which contains() is false. A check
    // that a key is absent therefore needs a second check showing that the file was read.
    Json read(const fs::path& path) const { return UpdateSky::readObject(path).value_or(Json()); }
};

TEST_F(ReleaseStaging, AMissingSnapshotStartsEmptyAndReadsBackOnlyForThisBuild) {
    stageUpdateReleasePayload(support.path(), payload, surfaces);
    // The whole object is compared, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(read(file), (Json{{"nodes", Json::array()}, {"explicit_edges", Json::array()}, {"counts", Json::object()},
                                {"surfaces", surfaces}, {"release", payload}}));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits: owner read and write,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(stagedUpdateReleasePayloadFromSnapshot(support.path(), "1.5.0"), payload);
    // The payload is still in the file here; asking for 1.4.0 gives nothing because target_version
    // is 1.5.0.
    EXPECT_EQ(stagedUpdateReleasePayloadFromSnapshot(support.path(), "1.4.0"), std::nullopt);

    clearStagedUpdateReleasePayload(support.path());
    EXPECT_FALSE(read(file).contains("release"));
    // The surfaces show that clearing took out one key and left the rest of the snapshot readable.
    EXPECT_EQ(read(file)["surfaces"], surfaces);
    EXPECT_EQ(stagedUpdateReleasePayloadFromSnapshot(support.path(), "1.5.0"), std::nullopt);
}

TEST_F(ReleaseStaging, AnEarlierSnapshotKeepsItsSkyAndALinkStaysALink) {
    const fs::path real = support / "real-snapshot.json";
    std::ofstream(real) << R"({"nodes": [{"id": 1}], "counts": {"memories": 1}, "release": {"target_version": "0.9"}})";
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    stageUpdateReleasePayload(support.path(), payload, surfaces);
    EXPECT_TRUE(fs::is_symlink(file));
    const Json through = read(real);
    EXPECT_EQ(through["nodes"].size(), 1u);
    EXPECT_EQ(through["release"], payload);
    // The surfaces passed in fill a new snapshot, but are not added to one that already exists.
    EXPECT_FALSE(through.contains("surfaces"));
}

TEST_F(ReleaseStaging, AFolderInPlaceOfTheSnapshotIsLogged) {
    // The entry inside makes the folder non-empty, so its survival shows that staging did not
    // clear the path to make room.
    fs::create_directories(file / "inside");
    LogCapture log;
    stageUpdateReleasePayload(support.path(), payload, surfaces);
    EXPECT_TRUE(log.contains("[update] release payload stage failed: Only regular files and symlinks are supported"));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

TEST(ReleasePayload, NotesFromTheDescriptionElseThePageElseNone) {
    struct Case {
        AppcastRelease item;
        std::vector<std::string> page;  // what the page gives when it is asked
        Json notes;
        const char* source;
        int fetches;
    };
    // The description wins over the page: the first row has both, and the page is not fetched.
    // Blanks count as no description, so the third row fetches once. A page that gives nothing
    // ends as "none", though it was asked.
    const std::vector<Case> table = {
        {{"1.5.0", "150", "<ul><li>One</li><li>Two</li></ul>", "https://jev.app/notes"}, {"Page"}, {"One", "Two"},
         "appcast_description", 0},
        {{"1.5.0", "150", "", std::nullopt}, {}, Json::array(), "none", 0},
        {{"1.5.0", "150", "  ", "https://jev.app/notes"}, {"From the page"}, {"From the page"}, "release_notes_url", 1},
        {{"1.5.0", "150", "", "https://jev.app/notes"}, {}, Json::array(), "none", 1},
    };
    for (const auto& c : table) {
        int fetches = 0;
        std::optional<Json> got;
        updateReleasePayload(c.item, "2026-03-01T10:20:30Z",
                             [&](const std::string&, std::function<void(std::vector<std::string>)> done) {
                                 ++fetches;
                                 done(c.page);
                             },
                             [&](Json payload) { got = std::move(payload); });
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["notes"], c.notes);
        EXPECT_EQ((*got)["notes_source"], c.source);
        EXPECT_EQ(fetches, c.fetches);
        EXPECT_EQ((*got)["captured_at"], "2026-03-01T10:20:30Z");
    }
    std::optional<Json> versions;
    // The blank version falls back to the build, trimmed from " 412\n" to "412". Without a notes
    // address the fetcher is not called, so null will do.
    updateReleasePayload({" \n", " 412\n", "", std::nullopt}, "t", nullptr, [&](Json p) { versions = std::move(p); });
    EXPECT_EQ((*versions)["target_version"], "412");
    EXPECT_EQ((*versions)["target_build"], "412");
}

}  // namespace
}  // namespace jev
