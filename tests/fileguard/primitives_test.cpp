// The primitives every guarded write is built from: inspection without following links, link chains, folder
// checks, hashing, naming and the two atomic renames.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <regex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "fileguard/failure_injector.h"
#include "fileguard_fixture.h"
#include "platform/crypto.h"

namespace jev::fileguard::test {
namespace {

using testing::FailureInjector;
using testing::Operation;
using Primitives = Scratch;

// Checks the low-level steps of guarded writing: making paths absolute, inspecting items,
// following link chains, hashing, naming, renaming, syncing and the guarded read and write
// themselves. Tests on real files use the Scratch folder, whose canonical path lets resolved paths
// and error sentences be compared as text. Errors that are hard to provoke on a real disk are
// injected at a counted operation. After a refusal, several tests read the disk again to show that
// nothing moved.
TEST(AbsoluteURL, StandardizesOrRefuses) {
    struct Case {
        std::string input;
        std::string expected;  // empty: refused
    };
    // Dots are resolved as text: in /a/./b/../c/ the dot goes, b and .. cancel, and the final
    // slash is dropped. Going above the root stays at the root. The last input needs its length of
    // 4, as a plain literal would end at the zero byte and pass as /a.
    const Case cases[] = {
        {"/a/./b/../c/", "/a/c"},
        {"//a//b", "/a/b"},
        {"/..", "/"},
        {"/a/../..", "/"},
        {"/", "/"},
        {"", ""},
        {"relative/path", ""},
        {"./x", ""},
        {std::string("/a\0b", 4), ""},
    };
    for (const Case& c : cases) {
        if (c.expected.empty()) {
            EXPECT_EQ(failureOf([&] { ew::absoluteURL(c.input, "field name"); }), "field name must be an absolute path")
                << c.input;
        } else {
            EXPECT_EQ(ew::absoluteURL(c.input, "f").string(), c.expected) << c.input;
        }
    }
}

TEST_F(Primitives, ItemStateKinds) {
    const fs::path plain = file("plain", "x", 04755);
    const ew::ItemState regular = ew::itemState(plain);
    EXPECT_EQ(regular.kind, ew::Kind::regular);
    EXPECT_EQ(regular.mode, 04755u);  // set-id bits stay in the mode
    EXPECT_FALSE(regular.symlinkTarget);

    // The target does not exist, which shows that the link itself is inspected and its text
    // returned unresolved.
    makeLink("../somewhere/else", at("link"));
    const ew::ItemState link = ew::itemState(at("link"));
    EXPECT_EQ(link.kind, ew::Kind::symlink);
    EXPECT_EQ(link.symlinkTarget, "../somewhere/else");
    EXPECT_FALSE(link.mode);

    EXPECT_EQ(ew::itemState(at("missing")).kind, ew::Kind::absent);
    EXPECT_EQ(ew::itemState(plain / "below").kind, ew::Kind::absent);  // ENOTDIR

    fs::create_directory(at("folder"));
    EXPECT_EQ(failureOf([&] { ew::itemState(at("folder")); }),
              "Only regular files and symlinks are supported: " + at("folder").string());
    // Inspection has to refuse a fifo without opening it, since opening one for reading waits for
    // a writer.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(failureOf([&] { ew::itemState(at("fifo")); }),
              "Only regular files and symlinks are supported: " + at("fifo").string());
    // A name of 300 characters is above the usual limit of 255, so the system reports an error
    // other than absence. It must come out as a failure, because an answer of absent would let a
    // caller believe the place is free.
    EXPECT_EQ(failureOf([&] { ew::itemState(at(std::string(300, 'n'))); }),
              "Could not inspect " + at(std::string(300, 'n')).string() + ": File name too long");
}

TEST_F(Primitives, RequireDirectorySentences) {
    fs::create_directory(at("dir"));
    makeLink(at("dir").string(), at("dirlink"));
    file("file", "x");
    makeLink(at("nowhere").string(), at("dangling"));
    struct Case {
        std::string name;
        bool rejectSymlink;
        std::string expected;  // "" passes
    };
    const std::string p = root_.string() + "/";
    // With rejectSymlink the item itself is examined, so even a link to a folder fails, and a
    // missing item carries the system's error text. Without it links are followed: dirlink passes
    // and a dangling link reads as not existing. The word real in the sentence tells the two modes
    // apart.
    const Case cases[] = {
        {"dir", true, ""},
        {"dir", false, ""},
        {"dirlink", true, "the field is not a real directory: " + p + "dirlink"},
        {"dirlink", false, ""},
        {"missing", true, "Could not inspect the field " + p + "missing: No such file or directory"},
        {"missing", false, "Could not inspect the field " + p + "missing: it does not exist"},
        {"file", true, "the field is not a real directory: " + p + "file"},
        {"file", false, "the field is not a directory: " + p + "file"},
        {"dangling", false, "Could not inspect the field " + p + "dangling: it does not exist"},
    };
    for (const Case& c : cases) {
        const std::string got = failureOf([&] { ew::requireDirectory(at(c.name), "the field", c.rejectSymlink); });
        EXPECT_EQ(got, c.expected.empty() ? "no failure" : c.expected) << c.name << " reject=" << c.rejectSymlink;
    }
}

TEST_F(Primitives, FinalDestinationOfLinks) {
    // A dangling link leads to its absent destination, which is the answer, not an error.
    makeLink("gone", at("dangling"));
    EXPECT_EQ(ew::finalSymlinkDestination(at("dangling")), at("gone"));
    // Relative text is resolved against the link's own folder.
    fs::create_directories(at("a/b"));
    file("a/x", "x");
    makeLink("../x", at("a/b/link"));
    // From a/b the text ../x leads to a/x; resolved against the working directory it would point
    // elsewhere.
    EXPECT_EQ(ew::finalSymlinkDestination(at("a/b/link")), at("a/x"));
    // Absolute text, and a chain through both forms.
    makeLink(at("a/b/link").string(), at("abs"));
    EXPECT_EQ(ew::finalSymlinkDestination(at("abs")), at("a/x"));
    // A regular file and an absent path are their own destinations.
    EXPECT_EQ(ew::finalSymlinkDestination(at("a/x")), at("a/x"));
    // The path is standardised as well, so b/.. cancels, and an absent end is still a valid
    // answer.
    EXPECT_EQ(ew::finalSymlinkDestination(at("a/./b/../none")), at("a/none"));
}

TEST_F(Primitives, FinalDestinationRefusals) {
    makeLink("two", at("one"));
    makeLink("one", at("two"));
    EXPECT_EQ(failureOf([&] { ew::finalSymlinkDestination(at("one")); }),
              "Surface write target contains a symlink cycle: " + at("one").string());
    makeLink("self", at("self"));
    EXPECT_EQ(failureOf([&] { ew::finalSymlinkDestination(at("self")); }),
              "Surface write target contains a symlink cycle: " + at("self").string());
    fs::create_directory(at("dir"));
    makeLink("dir", at("todir"));
    // The link resolves, but to a folder, and the sentence names the folder reached and not the
    // link.
    EXPECT_EQ(failureOf([&] { ew::finalSymlinkDestination(at("todir")); }),
              "Only regular files and symlinks are supported: " + at("dir").string());
    EXPECT_EQ(failureOf([&] { ew::finalSymlinkDestination("relative"); }),
              "surface write target must be an absolute path");
}

TEST_F(Primitives, LinkChainLimit) {
    // link1 -> link2 -> ... -> linkN -> target: 39 links resolve, the 40th fails even though the file exists.
    for (int length : {39, 40}) {
        const fs::path folder = at("chain" + std::to_string(length));
        fs::create_directory(folder);
        writeText(folder / "target", "t");
        for (int i = 1; i <= length; ++i)
            makeLink(i == length ? "target" : "link" + std::to_string(i + 1), folder / ("link" + std::to_string(i)));
        const fs::path start = folder / "link1";
        // With 39 the walk goes from link1 to link39 and then to target; with 40 the same layout
        // has one hop too many. The sentence names the link where the walk began.
        if (length == 39)
            EXPECT_EQ(ew::finalSymlinkDestination(start), folder / "target");
        else
            EXPECT_EQ(failureOf([&] { ew::finalSymlinkDestination(start); }),
                      "Surface write target has too many symlink hops: " + start.string());
    }
}

TEST_F(Primitives, Sha256) {
    EXPECT_EQ(ew::sha256(file("abc", "abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read: the whole file counts.
    std::string big(3 * 1024 * 1024 + 17, 'q');
    // The 17 bytes beyond 3 MiB leave a short last piece, and its different final byte has to be
    // part of the hash.
    big[big.size() - 1] = 'z';
    EXPECT_EQ(ew::sha256(file("big", big)), crypto::sha256Hex(big));
    EXPECT_THROW(ew::sha256(at("missing")), std::runtime_error);
}

TEST(IsSHA256, Table) {
    const std::string hex64(64, 'a');
    EXPECT_TRUE(ew::isSHA256(hex64));
    EXPECT_TRUE(ew::isSHA256(std::string(64, 'F')));
    EXPECT_TRUE(ew::isSHA256("0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123"));
    EXPECT_FALSE(ew::isSHA256(std::string(63, 'a')));
    EXPECT_FALSE(ew::isSHA256(std::string(65, 'a')));
    EXPECT_FALSE(ew::isSHA256(std::string(63, 'a') + "g"));
    EXPECT_FALSE(ew::isSHA256(""));
}

TEST(StrictBool, OnlyJsonBooleans) {
    const nlohmann::json yes = true, no = false, one = 1, zero = 0, text = "true", null = nullptr;
    EXPECT_EQ(ew::strictBool(&yes), true);
    EXPECT_EQ(ew::strictBool(&no), false);
    // Nothing is converted: the number 1 and the text "true" must not count as true. The null
    // pointer checked last is a permitted argument and does not count as true either.
    for (const nlohmann::json* value : {&one, &zero, &text, &null}) EXPECT_FALSE(ew::strictBool(value)) << *value;
    EXPECT_FALSE(ew::strictBool(nullptr));
}

TEST(SanitisedLabel, Table) {
    // Spaces, slashes, control characters and signs such as ! become hyphens, then hyphens at both
    // ends are trimmed: the last label turns into tab-here- and then tab-here. Underscores at the
    // ends stay. A label with nothing left falls back to surface. The literal with the broken byte
    // is split because a b directly after \xFF would be read as a further hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"Claude Code/x", "Claude-Code-x"},
        {"codex-transaction", "codex-transaction"},
        {"---", "surface"},
        {"", "surface"},
        {" / ", "surface"},
        {"-_x.y_-", "_x.y_"},
        {"Über 日本 e\xCC\x81", "Über-日本-e\xCC\x81"},  // letters and marks of any script stay
        {"a\xFF" "b", "a-b"},                             // a broken byte becomes a hyphen
        {"tab\there!", "tab-here"},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(ew::sanitisedLabel(label), expected) << label;
    EXPECT_EQ(ew::sanitisedLabel(std::string(200, 'w')), std::string(80, 'w'));
    // The cut counts characters, not bytes, and is not trimmed again.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";  // é
    // Eighty characters of two bytes each make the 160 bytes; a cut at 80 bytes would keep half as
    // many letters.
    EXPECT_EQ(ew::sanitisedLabel(accented), accented.substr(0, 160));
    // 81 characters go in, and the cut at 80 leaves the hyphen last.
    EXPECT_EQ(ew::sanitisedLabel(std::string(79, 'a') + "-b"), std::string(79, 'a') + "-");
}

TEST(TimestampSlug, UtcCompactForm) {
    const std::time_t before = std::time(nullptr);
    const std::string slug = ew::timestampSlug();
    ASSERT_TRUE(std::regex_match(slug, std::regex(R"(\d{8}T\d{6}Z)"))) << slug;
    // strptime sets just the fields it parses, so the rest must start at zero. timegm reads them
    // as UTC, so a slug in local time would miss the window wherever the zone differs from UTC.
    std::tm tm{};
    ASSERT_NE(::strptime(slug.c_str(), "%Y%m%dT%H%M%SZ", &tm), nullptr);
    const std::time_t parsed = ::timegm(&tm);
    EXPECT_GE(parsed, before);
    // The slug holds whole seconds, and the margin of two allows for the clock moving on between
    // the calls.
    EXPECT_LE(parsed, before + 2);
}

TEST_F(Primitives, UnusedSiblingNames) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The sibling shares the target's folder, so a rename between them stays in one directory.
    // Just a name is made here, no file.
    const fs::path sibling = ew::unusedSibling(at("config.json"), "compensate-3");
    EXPECT_EQ(sibling.parent_path(), root_);
    const std::string name = sibling.filename().string();
    const std::string prefix = ".config.json.jev-compensate-3-";
    ASSERT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(std::regex_match(name.substr(prefix.size()), uuid)) << name;
    EXPECT_FALSE(present(sibling));
    // A path ending in a slash has no file name, so item stands in for it; the 18 characters are
    // the part before the random one.
    EXPECT_EQ(ew::unusedSibling(root_ / "", "restore").filename().string().substr(0, 18), ".item.jev-restore-");
}

TEST_F(Primitives, ExclusiveRename) {
    const fs::path source = file("source", "new");
    const fs::path taken = file("taken", "old");
    // An existing destination must survive with its content, and the source must stay where it is
    // so that nothing is lost by the refusal.
    EXPECT_EQ(failureOf([&] { ew::atomicRenameExclusive(source, taken); }),
              "Could not atomically move " + source.string() + " to unused " + taken.string() + ": File exists");
    EXPECT_EQ(readText(source), "new");
    EXPECT_EQ(readText(taken), "old");

    ew::atomicRenameExclusive(source, at("free"));
    EXPECT_FALSE(present(source));
    EXPECT_EQ(readText(at("free")), "new");

    EXPECT_EQ(failureOf([&] { ew::atomicRenameExclusive(source, at("other")); }),
              "Could not atomically move " + source.string() + " to unused " + at("other").string() +
                  ": No such file or directory");
}

TEST_F(Primitives, Swap) {
    const fs::path first = file("first", "1");
    const fs::path second = file("second", "2");
    ew::atomicSwap(first, second);
    EXPECT_EQ(readText(first), "2");
    EXPECT_EQ(readText(second), "1");
    // A link and a file exchange places too; the link is moved, not followed.
    makeLink("elsewhere", at("link"));
    ew::atomicSwap(at("link"), second);
    EXPECT_EQ(linkText(second), "elsewhere");
    EXPECT_EQ(readText(at("link")), "1");

    // A swap needs both items to exist; when one is missing, the other keeps its place and
    // content.
    EXPECT_EQ(failureOf([&] { ew::atomicSwap(first, at("missing")); }),
              "Could not atomically replace " + at("missing").string() + ": No such file or directory");
    EXPECT_EQ(readText(first), "2");
}

TEST_F(Primitives, RenamesOnFileSystemsWithoutTheFlagsFail) {
    // A file system without renameat2 flags answers EINVAL; that is a failed rename like any other.
    const fs::path a = file("a", "a");
    const fs::path b = file("b", "b");
    FailureInjector injector;
    // The 1 fails the first call of each operation. There must be no fallback to a plain rename,
    // which would overwrite an existing destination, so a and b keep their content and c is not
    // created.
    injector.failAt(Operation::renameSwap, 1, EINVAL);
    injector.failAt(Operation::renameExclusive, 1, EINVAL);
    EXPECT_EQ(failureOf([&] { ew::atomicSwap(a, b); }), "Could not atomically replace " + b.string() + ": Invalid argument");
    EXPECT_EQ(failureOf([&] { ew::atomicRenameExclusive(a, at("c")); }),
              "Could not atomically move " + a.string() + " to unused " + at("c").string() + ": Invalid argument");
    EXPECT_EQ(readText(a), "a");
    EXPECT_EQ(readText(b), "b");
    EXPECT_FALSE(present(at("c")));
}

TEST_F(Primitives, SynchroniseAndSetMode) {
    const fs::path readOnly = file("ro", "x", 0444);
    EXPECT_NO_THROW(ew::synchronise(readOnly));
    {
        // The braces end the injector's life before the later calls, which have to reach the real
        // system.
        FailureInjector injector;
        injector.failAt(Operation::fsync, 1, EIO);
        // The error is a std::system_error and not a Failure, so its code and the path in its text
        // are checked by hand.
        try {
            ew::synchronise(readOnly);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EIO);
            EXPECT_NE(std::string(error.what()).find(readOnly.string()), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(ew::synchronise(at("missing")), std::system_error);

    fs::create_directory(at("folder"));
    ew::setMode(0700, at("folder"));
    EXPECT_EQ(modeOf(at("folder")), 0700u);
    ew::setMode(0600, readOnly);
    EXPECT_EQ(modeOf(readOnly), 0600u);
    EXPECT_THROW(ew::setMode(0600, at("missing")), std::system_error);
}

TEST_F(Primitives, GuardedWriteFollowsLinksAndKeepsMode) {
    const fs::path real = file("real/config.json", "{}", 0640);
    makeLink("real/config.json", at("hop2"));
    makeLink(at("hop2").string(), at("config.json"));
    // config.json leads through hop2 to real/config.json. The write lands at the end of the chain
    // and answers that path; a rename over the first link would turn it into a file and leave the
    // real one stale.
    EXPECT_EQ(ew::guardedWrite(at("config.json"), "{\"a\":1}"), real);
    EXPECT_EQ(readText(real), "{\"a\":1}");
    EXPECT_EQ(modeOf(real), 0640u);  // the previous mode
    EXPECT_EQ(linkText(at("config.json")), at("hop2").string());  // the links stay links
    EXPECT_EQ(listing(at("real")), std::vector<std::string>{"config.json"});  // no temporary left

    // A new file gets the writer's default mode; a dangling link is written through to its destination.
    makeLink("real/new.json", at("new-link"));
    EXPECT_EQ(ew::guardedWrite(at("new-link"), "n", 0600), at("real/new.json"));
    EXPECT_EQ(modeOf(at("real/new.json")), 0600u);
    EXPECT_EQ(ew::guardedRead(at("new-link")), "n");
    // An absent file gives nullopt, which a caller can tell from an empty file.
    EXPECT_EQ(ew::guardedRead(at("real/none")), std::nullopt);
}

TEST_F(Primitives, GuardedWriteRefusals) {
    fs::create_directory(at("folder"));
    file("plain", "p");
    EXPECT_EQ(failureOf([&] { ew::guardedWrite(at("folder"), "x"); }),
              "Only regular files and symlinks are supported: " + at("folder").string());
    // A missing parent folder is not created; the write stops at the folder check.
    EXPECT_EQ(failureOf([&] { ew::guardedWrite(at("missing/file"), "x"); }),
              "Could not inspect surface write parent " + at("missing").string() + ": it does not exist");
    // Below a regular file the target inspects as absent, and its parent is not a folder.
    EXPECT_EQ(failureOf([&] { ew::guardedWrite(at("plain/file"), "x"); }),
              "surface write parent is not a directory: " + at("plain").string());
    EXPECT_EQ(failureOf([&] { ew::guardedWrite("relative", "x"); }), "surface write target must be an absolute path");

    // A failed write leaves the target as it was and nothing beside it.
    FailureInjector injector;
    // The first write fails as on a full disk; the listing below shows that no temporary file
    // stays behind.
    injector.failAt(Operation::write, 1, ENOSPC);
    EXPECT_THROW(ew::guardedWrite(at("plain"), "new"), std::system_error);
    EXPECT_EQ(readText(at("plain")), "p");
    EXPECT_EQ(listing(root_), (std::vector<std::string>{"folder", "plain"}));
}

}  // namespace
}  // namespace jev::fileguard::test
