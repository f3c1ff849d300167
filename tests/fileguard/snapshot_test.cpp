// Backup transactions: what a snapshot records, how it names things, and that a failed snapshot leaves no
// transaction behind.
#include <cerrno>
#include <regex>

#include <nlohmann/json.hpp>

#include "fileguard/failure_injector.h"
#include "fileguard_fixture.h"
#include "platform/crypto.h"

namespace jev::fileguard::test {
namespace {

using testing::FailureInjector;
using testing::Operation;

class Snapshot : public Scratch {
protected:
    // None of these folders exist at first, so a test can tell from "support" alone whether
    // snapshot created something.
    fs::path backups_ = at("support/backups/settings.noindex");

    nlohmann::json manifestOf(const fs::path& transaction) const {
        return nlohmann::json::parse(readText(transaction / "manifest.json"));
    }
    // The backup root exists but holds no transaction.
    void expectNoTransaction() const {
        // Listing the root also catches partly built transactions, whatever name they were given.
        EXPECT_TRUE(listing(backups_).empty()) << "left: " << (listing(backups_).empty() ? "" : listing(backups_)[0]);
    }
};

// An empty list gives nullopt instead of an empty transaction, and not even the parents of the
// backup root are made.
TEST_F(Snapshot, EmptyListCreatesNothing) {
    EXPECT_EQ(ew::snapshot({}, "codex", backups_), std::nullopt);
    EXPECT_FALSE(present(at("support")));
}

TEST_F(Snapshot, ManifestBytesAndNumbering) {
    // [link, plain, absent]: the link is followed by its destination, so the entries are link (1), its
    // destination (2), plain (3), absent (4); only the regular files have copies, numbered by entry.
    const fs::path real = file("real/settings.json", "{\"mcp\":true}\n", 0640);
    // The link text is relative, and the manifest must record it exactly so, not as the resolved
    // path.
    makeLink("real/settings.json", at("settings.json"));
    // The two files have different permission bits, so a mode recorded for the wrong entry would
    // show.
    const fs::path plain = file("plain.toml", "x = 1\n", 0604);
    const std::string realHash = crypto::sha256Hex("{\"mcp\":true}\n");
    const std::string plainHash = crypto::sha256Hex("x = 1\n");

    // Three targets give four entries. The second is spelled with "./real/../" to show that the
    // manifest holds the normalized path.
    const auto transaction = ew::snapshot({at("settings.json"), at("./real/../plain.toml"), at("absent.md")},
                                          "Claude Code", backups_);
    ASSERT_TRUE(transaction);
    EXPECT_EQ(transaction->parent_path(), backups_);
    // The name is a UTC time stamp, the label and a lower-case version 4 UUID. The space in
    // "Claude Code" becomes a hyphen, which keeps the label within one simple path component.
    EXPECT_TRUE(std::regex_match(transaction->filename().string(),
                                 std::regex(R"(\d{8}T\d{6}Z-Claude-Code-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")))
        << transaction->filename();

    const std::string text = readText(*transaction / "manifest.json");
    // The creation time differs from run to run, so it is read back, checked for its form and then
    // inserted into the expected text.
    const std::string createdAt = manifestOf(*transaction).at("created_at");
    EXPECT_TRUE(std::regex_match(createdAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << createdAt;
    const std::string files = (*transaction / "files").string();
    // The whole text is compared, so key order, indentation and the lack of a final newline are
    // fixed too. Keys are sorted, as nlohmann::json does by default. JSON has no octal numbers, so
    // modes appear in decimal: 0640 is 6*64 + 4*8 = 416, and 0604 is 6*64 + 4 = 388. Entries that
    // are not regular files carry no mode.
    const std::string expected =
        "{\n"
        "  \"created_at\": \"" + createdAt + "\",\n"
        "  \"entries\": [\n"
        "    {\n"
        "      \"backup_path\": \"\",\n"
        "      \"existed\": true,\n"
        "      \"kind\": \"symlink\",\n"
        "      \"sha256\": \"\",\n"
        "      \"symlink_target\": \"real/settings.json\",\n"
        "      \"target\": \"" + at("settings.json").string() + "\"\n"
        "    },\n"
        "    {\n"
        "      \"backup_path\": \"" + files + "/000002.backup\",\n"
        "      \"existed\": true,\n"
        "      \"kind\": \"regular\",\n"
        "      \"mode\": 416,\n"
        "      \"sha256\": \"" + realHash + "\",\n"
        "      \"symlink_target\": \"\",\n"
        "      \"target\": \"" + real.string() + "\"\n"
        "    },\n"
        "    {\n"
        "      \"backup_path\": \"" + files + "/000003.backup\",\n"
        "      \"existed\": true,\n"
        "      \"kind\": \"regular\",\n"
        "      \"mode\": 388,\n"
        "      \"sha256\": \"" + plainHash + "\",\n"
        "      \"symlink_target\": \"\",\n"
        "      \"target\": \"" + plain.string() + "\"\n"
        "    },\n"
        "    {\n"
        "      \"backup_path\": \"\",\n"
        "      \"existed\": false,\n"
        "      \"kind\": \"absent\",\n"
        "      \"sha256\": \"\",\n"
        "      \"symlink_target\": \"\",\n"
        "      \"target\": \"" + at("absent.md").string() + "\"\n"
        "    }\n"
        "  ],\n"
        "  \"purpose\": \"jev-domo-environment-write-backup\"\n"
        "}";
    EXPECT_EQ(text, expected);

    EXPECT_EQ(listing(*transaction), (std::vector<std::string>{"files", "manifest.json"}));
    // The numbers follow the entries, not the copies: there is no 000001 because entry 1 is a
    // link, whose text is kept in the manifest.
    EXPECT_EQ(listing(*transaction / "files"), (std::vector<std::string>{"000002.backup", "000003.backup"}));
    EXPECT_EQ(readText(*transaction / "files/000002.backup"), "{\"mcp\":true}\n");
    EXPECT_EQ(readText(*transaction / "files/000003.backup"), "x = 1\n");
    // The folders made by the snapshot are open to the owner alone, since the copies inside keep
    // modes that may let others read.
    EXPECT_EQ(modeOf(backups_), 0700u);
    EXPECT_EQ(modeOf(*transaction), 0700u);
    EXPECT_EQ(modeOf(*transaction / "files"), 0700u);
    EXPECT_EQ(modeOf(*transaction / "manifest.json"), 0600u);
    // A copy carries its file's permission bits (inside the private folder), so that a rollback restores them.
    EXPECT_EQ(modeOf(*transaction / "files/000002.backup"), 0640u);
    // The targets are only read.
    EXPECT_EQ(readText(real), "{\"mcp\":true}\n");
    EXPECT_EQ(linkText(at("settings.json")), "real/settings.json");
}

// Six targets shrink to four entries. alias.json adds itself, but its destination config.json is
// already listed; x/../config.json is the same path again. dangling.json adds itself and then its
// missing destination nowhere.json, so both later mentions are duplicates.
TEST_F(Snapshot, EachTargetOnceAtItsFirstPosition) {
    const fs::path config = file("config.json", "c");
    makeLink("config.json", at("alias.json"));
    makeLink("nowhere.json", at("dangling.json"));
    const auto transaction = ew::snapshot(
        {config, at("alias.json"), at("x/../config.json"), at("dangling.json"), at("nowhere.json"), at("alias.json")},
        "", backups_);
    ASSERT_TRUE(transaction);
    // An empty label is replaced by "surface", so the name keeps its three parts.
    EXPECT_NE(transaction->filename().string().find("Z-surface-"), std::string::npos);
    const auto entries = manifestOf(*transaction).at("entries");
    std::vector<std::pair<std::string, std::string>> seen;
    // Order matters in this comparison: it proves that a repeated target stays at its first
    // position instead of moving to the last.
    for (const auto& entry : entries) seen.emplace_back(entry.at("target"), entry.at("kind"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {config.string(), "regular"},
        {at("alias.json").string(), "symlink"},
        {at("dangling.json").string(), "symlink"},
        {at("nowhere.json").string(), "absent"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(entries[3].at("existed"), false);
    // A link has no mode recorded; the bits belong to the regular file it leads to.
    EXPECT_FALSE(entries[1].contains("mode"));
    EXPECT_EQ(listing(*transaction / "files"), std::vector<std::string>{"000001.backup"});
}

// The first target is valid in the two-target cases, so a snapshot that created folders while
// still checking its list would leave "support" behind.
TEST_F(Snapshot, RefusalsBeforeAnythingIsCreated) {
    file("ok", "ok");
    fs::create_directory(at("folder"));
    makeLink("folder", at("folder-link"));
    // Links may be made before their destinations exist, which is what allows two of them to point
    // at each other.
    makeLink("loop-b", at("loop-a"));
    makeLink("loop-a", at("loop-b"));
    struct Case {
        std::vector<fs::path> targets;
        std::string expected;
    };
    // For folder-link the message names the folder, not the link: links are followed, and what
    // lies at the end is judged. A cycle has no end, so there the message names the path that was
    // asked for.
    const Case cases[] = {
        {{at("ok"), at("folder")}, "Only regular files and symlinks are supported: " + at("folder").string()},
        {{at("ok"), at("folder-link")}, "Only regular files and symlinks are supported: " + at("folder").string()},
        {{at("ok"), "relative"}, "snapshot target must be an absolute path"},
        {{at("ok"), fs::path()}, "snapshot target must be an absolute path"},
        {{at("loop-a")}, "Surface write target contains a symlink cycle: " + at("loop-a").string()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { ew::snapshot(c.targets, "x", backups_); }), c.expected);
        EXPECT_FALSE(present(at("support"))) << c.expected;
    }
    EXPECT_EQ(failureOf([&] { ew::snapshot({at("ok")}, "x", "backups"); }), "backup root must be an absolute path");
}

TEST_F(Snapshot, BackupRootMustBeARealFolder) {
    file("ok", "ok");
    fs::create_directories(at("elsewhere"));
    fs::create_directories(backups_.parent_path());
    // The link leads to a real, writable folder, so without this check the snapshot would succeed
    // and put the backups somewhere else.
    makeLink(at("elsewhere").string(), backups_);
    EXPECT_EQ(failureOf([&] { ew::snapshot({at("ok")}, "x", backups_); }),
              "backup root is not a real directory: " + backups_.string());
    // The refusal comes before anything is written through the link.
    EXPECT_TRUE(listing(at("elsewhere")).empty());
}

TEST_F(Snapshot, FileChangedBetweenHashAndCopy) {
    const fs::path first = file("first.json", "1");
    const fs::path second = file("second.json", "2");
    FailureInjector injector;
    // Another program rewrites the second file after its checksum was taken, just before it is copied.
    injector.onOperation([&](Operation op, const fs::path& from, const fs::path&) {
        // The hook runs before the copy, so the copy would hold "rewritten" while the checksum
        // belongs to "2". Such a backup could not be restored later, because the rollback checks
        // that the two match.
        if (op == Operation::copy && from == second) writeText(second, "rewritten");
    });
    EXPECT_EQ(failureOf([&] { ew::snapshot({first, second}, "codex", backups_); }),
              second.string() + " changed while Jev was backing it up; nothing was changed");
    // first.json could be copied without trouble, yet the transaction is dropped as a whole: a
    // partial backup is worth nothing to a rollback.
    expectNoTransaction();
    EXPECT_EQ(readText(first), "1");
}

TEST_F(Snapshot, LinkThatNowLeadsElsewhere) {
    file("a.json", "a");
    file("b.json", "b");
    makeLink("a.json", at("middle"));
    // The chain is entry, middle, a.json. The text of entry stays the same throughout; what
    // changes is the link in between, so comparing the first link alone would miss it.
    makeLink("middle", at("entry"));
    FailureInjector injector;
    // The chain is re-pointed after the targets were resolved, while the backup folder is being made.
    injector.onOperation([&](Operation op, const fs::path&, const fs::path&) {
        // The last condition makes this happen once: after the change middle reads "b.json", and
        // further folders leave it alone. present comes first, so that no link text is read from a
        // missing path.
        if (op == Operation::mkdir && present(at("middle")) && linkText(at("middle")) == "a.json") {
            fs::remove(at("middle"));
            makeLink("b.json", at("middle"));
        }
    });
    EXPECT_EQ(failureOf([&] { ew::snapshot({at("entry")}, "x", backups_); }),
              at("entry").string() + " changed its destination while Jev was backing it up; nothing was changed");
    expectNoTransaction();
}

TEST_F(Snapshot, LateFailureRemovesTheTransaction) {
    const fs::path config = file("config.json", "c");
    // The three operations fail at different stages of the snapshot, and the cleanup has to work
    // after each of them.
    for (Operation op : {Operation::copy, Operation::fsync, Operation::rename}) {
        FailureInjector injector;
        injector.failAt(op, 1, EIO);
        EXPECT_THROW(ew::snapshot({config}, "x", backups_), std::system_error);
        // The same backup root serves all rounds, so leftovers of one round would also fail the
        // next.
        expectNoTransaction();
    }
    EXPECT_EQ(readText(config), "c");
}

}  // namespace
}  // namespace jev::fileguard::test
