// Running unzip and zip on real archives made by /usr/bin/zip: staging an export (selection, limits, extraction
// under a ceiling) and building the upload body (cutting, re-packing, the multipart layout, what is left behind).
#include "history/webchat_export_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/uuid.h"
#include "history/webchat_export_zips.h"
#include "support/proc_stat.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev::WebChatExportSelection {
namespace {

using Strings = std::vector<std::string>;
using test::readBytes;
using test::ZipMember;
constexpr std::int64_t MiB = 1048576;

// Uses lstat, so a symbolic link would report its own mode rather than its target's. The 07777
// mask keeps the setuid, setgid and sticky bits, so a comparison with 0600 or 0700 also fails when
// one of those is set.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Everything below the folder, as relative paths, sorted.
Strings tree(const fs::path& folder) {
    Strings out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder));
    // Directory iteration has no guaranteed order, so without the sort the comparisons against
    // literal lists would depend on the file system. Folders are listed as well as files.
    std::sort(out.begin(), out.end());
    return out;
}

// Holds a read-only descriptor for the length of a scope. It is close-on-exec, so a child tool
// gets the file only through the code under test, which is handed get() as the tool's input. A
// failed open is kept as -1 and the destructor skips it.
class Fd {
public:
    explicit Fd(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Turns the outcome of a call into a value that can be compared: nullopt means f returned
// normally. Only Refusal is caught, so any other exception leaves through here and fails the test
// instead of passing as a refusal.
template <typename F>
std::optional<Refusal> refusalOf(F&& f) {
    try {
        f();
    } catch (const Refusal& r) {
        return r;
    }
    return std::nullopt;
}

// A scratch folder with a work folder in it, as the import makes one.
struct Export {
    // Must stay declared before work: members are initialised in declaration order, and the path
    // of work is built from dir.
    test::TempDir dir;
    fs::path work;
    Export() : work(dir / ("jev-export-" + uuidV4())) {
        fs::create_directory(work);
        // Sets exactly 0700 whatever the umask was when the folder was created.
        fs::permissions(work, fs::perms::owner_all);
    }
    // Archives are written beside the work folder, not inside it, so checks such as tree(e.work)
    // and is_empty(e.work) see only what the code under test put there.
    fs::path zip(const std::string& name, const std::vector<ZipMember>& members) const {
        return test::makeZip(dir / name, members);
    }
};

// Makes a minimal conversations file, one object per title in the given order. The dump is compact
// with keys sorted, so {"a"} gives [{"mapping":{},"title":"a"}]; tests that compare sizes, or
// search for these bytes in an archive, rely on that being repeatable.
std::string conversationsOf(const Strings& titles) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& t : titles) array.push_back({{"title", t}, {"mapping", nlohmann::json::object()}});
    return array.dump();
}

// The payload inside a body written with boundary `boundary` and file name `filename`.
std::string payloadOf(const std::string& body, const std::string& boundary, const std::string& filename) {
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    // The size test comes before the tail comparison, so the subtraction cannot wrap on a short
    // body, and a body whose head and tail would overlap is rejected. A mismatch returns a marker
    // text rather than throwing, which then shows up in the caller's failed EXPECT_EQ.
    if (body.rfind(head, 0) != 0 || body.size() < head.size() + tail.size() ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
        return "<not a body for " + filename + ">";
    return body.substr(head.size(), body.size() - head.size() - tail.size());
}

// The tests expect this to be empty after a refusal, which shows that no unzip process was left
// under the test process.
std::vector<test::Proc> ourChildren() { return test::descendants(static_cast<int>(::getpid())); }

TEST(WebChatExportTools, UnzipPatterns) {
    struct Case {
        std::string member;
        MemberPattern expected;
    } cases[] = {
        {"export/conversations.json", {"export/conversations.json", true}},
        {"a*b[c]\\d/conversations.json", {"a\\*b\\[c\\]\\\\d/conversations.json", true}},
        {"what?/conversations.json", {"what*/conversations.json", false}},
        {"??x/conversations.json", {"*x/conversations.json", false}},
        {"caf\u00E9?/conversations.json", {"caf*/conversations.json", false}},
        {"\u00E9a\u00E9/conversations-1.json", {"*a*/conversations-1.json", false}},
        {"", {"", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(unzipPattern(c.member), c.expected) << c.member;
}

TEST(WebChatExportTools, ToolsSeeOnlyTheirOwnEnvironment) {
    // The expected locale is probed on the running machine, so the test holds both where
    // en_US.UTF-8 is installed and where newlocale returns null and C.UTF-8 is the fallback.
    const std::string expectedLocale = [] {
        locale_t probe = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        if (!probe) return "C.UTF-8";
        ::freelocale(probe);
        return "en_US.UTF-8";
    }();
    const std::map<std::string, std::string> expected = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", expectedLocale}};
    EXPECT_EQ(toolEnvironment(), expected);

    // Placed in this process's own environment so that the exact comparison of what env prints
    // would fail if a child inherited it.
    test::ScopedEnv secret("JEV_T_SECRET", "do-not-pass");
    Fd input("/dev/null");
    EXPECT_EQ(output("/usr/bin/env", {}, input.get()), "LC_ALL=" + expectedLocale + "\nPATH=/usr/bin:/bin\n");
}

TEST(WebChatExportTools, OutputAcceptsStatusZeroOrOneOnly) {
    test::TempDir dir;
    Fd input(dir.write("input", "from the descriptor"));
    // An output of nullopt means the call must be refused. The first script shows three things at
    // once: the tool reads the given descriptor as its input, the invalid byte \377 comes back as
    // U+FFFD, and text on standard error is not mixed into the result.
    struct Case {
        const char* script;
        std::optional<std::string> output;
    } cases[] = {
        {"cat; printf ' x\\377y'; echo noise >&2; exit 0", "from the descriptor x\uFFFDy"},
        {"printf warned; exit 1", "warned"},
        {"printf broken; exit 2", std::nullopt},
        {"exit 11", std::nullopt},
        {"kill -9 $$", std::nullopt},
    };
    // The file offset belongs to the open file and is shared with the child, so cat in the first
    // case moves it to the end. Each round therefore rewinds before running its script.
    for (const auto& c : cases) {
        ::lseek(input.get(), 0, SEEK_SET);
        std::vector<std::pair<std::string, Strings>> traced;
        const Trace trace = [&](const std::string& exe, const Strings& args) { traced.emplace_back(exe, args); };
        try {
            const std::string out = output("/bin/sh", {"-c", c.script}, input.get(), trace);
            EXPECT_EQ(std::optional<std::string>(out), c.output) << c.script;
        } catch (const Refusal& r) {
            // Reached only on a refusal, so a case that has an expected output fails here. Exit
            // status 2, exit status 11 and death by signal must all give the same unreadable
            // refusal.
            EXPECT_FALSE(c.output) << c.script << ": " << r;
            EXPECT_EQ(r, Refusal::unreadable());
        }
        // Checked after both outcomes: the trace gets the call exactly once even when the tool
        // fails.
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(traced[0].first, "/bin/sh");
        EXPECT_EQ(traced[0].second, (Strings{"-c", c.script}));
    }
    // A tool that cannot be started is an error of the installation, not of the archive, so it
    // surfaces as runtime_error and not as the unreadable refusal used for bad exit statuses.
    EXPECT_THROW(output(dir / "absent-tool", {}, input.get()), std::runtime_error);
    EXPECT_THROW(run(dir / "absent-tool", {}, std::nullopt), std::runtime_error);
    // Unlike output, run hands back the exit status as it is, here 3, and leaves the judgement to
    // its caller. The last argument is the folder the tool runs in.
    EXPECT_EQ(run("/bin/sh", {"-c", "pwd -P > where; exit 3"}, dir.path()), 3);
    // pwd -P prints the path with links resolved, so the expected side must be canonical too, or
    // the test would fail where the temporary folder lies behind a link.
    EXPECT_EQ(test::readText(dir / "where"), fs::canonical(dir.path()).string() + "\n");
}

TEST(WebChatExportUnpack, CanonicalMembersAreExtractedAndNothingElse) {
    Export e;
    const std::string one = conversationsOf({"a", "b"});
    const std::string two = conversationsOf({"c"});
    // The members are deliberately out of order and mixed: the numbered file gives way because
    // conversations.json files exist, and the __MACOSX copy is passed over despite its name. The
    // two that remain are sorted by path, so "archive/" gets index 000 although it was added last.
    const fs::path zip = e.zip("My export (1).zip", {
        {"export/conversations-1.json", conversationsOf({"numbered"})},
        {"export/conversations.json", one},
        {"images/photo.png", std::string(4096, 'p')},
        {"__MACOSX/export/conversations.json", "resource fork"},
        {"archive/conversations.json", two},
    });
    std::vector<Strings> traced;
    const Staged staged = unpack(zip, e.work, [&](const std::string& exe, const Strings& args) {
        Strings call{exe};
        call.insert(call.end(), args.begin(), args.end());
        traced.push_back(call);
    });
    // files, relative and members run in parallel: the same index means the same member in each.
    // Both members have the same base name, and the numbered folders are what keeps one from
    // overwriting the other.
    const Staged expected{e.work,
                          {e.work / "members/000/conversations.json", e.work / "members/001/conversations.json"},
                          {"000/conversations.json", "001/conversations.json"},
                          {"archive/conversations.json", "export/conversations.json"},
                          "My export (1).zip"};
    EXPECT_EQ(staged, expected);
    EXPECT_EQ(readBytes(staged.files[0]), two);
    EXPECT_EQ(readBytes(staged.files[1]), one);
    EXPECT_EQ(tree(e.work), (Strings{"members", "members/000", "members/000/conversations.json", "members/001",
                                     "members/001/conversations.json"}));
    EXPECT_EQ(modeOf(e.work / "members"), 0700u);
    EXPECT_EQ(modeOf(e.work / "members/001"), 0700u);
    EXPECT_EQ(modeOf(staged.files[0]), 0600u);
    // The archive is only ever named as the tools' standard input.
    const std::vector<Strings> calls = {
        {"/usr/bin/unzip", "-Z1", "/dev/fd/0"},
        {"/usr/bin/unzip", "-Z", "-l", "/dev/fd/0"},
        {"/usr/bin/unzip", "-p", "/dev/fd/0", "archive/conversations.json"},
        {"/usr/bin/unzip", "-p", "/dev/fd/0", "export/conversations.json"},
    };
    // The order matters as well as the content: names are listed first, then declared sizes, and
    // only then is each chosen member extracted by a run of its own.
    EXPECT_EQ(traced, calls);

    const StagedList listed{staged, conversations(staged.files)};
    EXPECT_EQ(listed.conversations.size(), 3u);
    // The id is the file's index, a colon, and the conversation's index within that file. File 0
    // holds only "c" and file 1 holds "a" and "b", so "b" is third in the list and has the id 1:1.
    EXPECT_EQ(listed.conversations[2], (Conversation{"1:1", "b", "", 0}));
}

TEST(WebChatExportUnpack, NumberedMembersInStringOrder) {
    Export e;
    const fs::path zip = e.zip("export.zip", {
        {"conversations-2.json", conversationsOf({"two"})},
        {"conversations-10.json", conversationsOf({"ten"})},
        {"chat.html", "<html>"},
    });
    // With no conversations.json present the numbered files are taken. They sort as text, not as
    // numbers: '1' is below '2', so conversations-10 becomes 000 and conversations-2 becomes 001.
    const Staged staged = unpack(zip, e.work);
    EXPECT_EQ(staged.members, (Strings{"conversations-10.json", "conversations-2.json"}));
    EXPECT_EQ(staged.relative, (Strings{"000/conversations-10.json", "001/conversations-2.json"}));
    EXPECT_EQ(readBytes(staged.files[1]), conversationsOf({"two"}));
}

TEST(WebChatExportUnpack, RefusalsBeforeAnythingIsExtracted) {
    Export e;
    // Ninety characters, so that the path is longer than the 80 that the refusal's message shows
    // before its ellipsis.
    const std::string longFolder(90, 'f');
    const fs::path dotdot = e.zip("dotdot.zip", {{longFolder + "/xx/conversations.json", "[]"}});
    // The archive is made with the harmless folder "xx", which has the same length as "..", and
    // the name is then changed inside the finished file.
    test::renameMember(dotdot, longFolder + "/xx/conversations.json", longFolder + "/../conversations.json");

    const fs::path fileTooLarge = e.zip("300.zip", {{"conversations.json", "[]"}});
    // The payload is two bytes and only the declared size says 300 MiB, so a refusal here has to
    // come from the listing, before extraction.
    test::declareSize(fileTooLarge, "conversations.json", 300 * MiB);

    std::vector<ZipMember> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back({"conversations-" + std::to_string(i) + ".json", "[]"});
    const fs::path totalTooLarge = e.zip("nine.zip", nine);
    // Nine members declared at 60 MiB add up to 540 MiB. The expected refusal is about the total,
    // so the size of a single member must not be what stops it.
    for (const auto& m : nine) test::declareSize(totalTooLarge, m.path, 60 * MiB);

    // Real payloads, sparse on disk and a few hundred kilobytes once zipped.
    const fs::path memberTooLarge = e.zip("70-10.zip", {{"a/conversations.json", "", 70 * MiB},
                                                         {"b/conversations.json", "", 10 * MiB}});

    // One more than the 512 that the next test expects to pass, which pins the limit from both
    // sides.
    std::vector<ZipMember> many;
    for (int i = 1; i <= 513; ++i) many.push_back({"conversations-" + std::to_string(i) + ".json", "[]"});
    const fs::path tooMany = e.zip("513.zip", many);

    struct Case {
        const char* name;
        fs::path zip;
        Refusal expected;
    } cases[] = {
        {"a '..' member", dotdot, Refusal::unsafeMember(longFolder + "/../conversations.json")},
        {"only under __MACOSX", e.zip("mac.zip", {{"__MACOSX/conversations.json", "[]"}, {"a.png", "png"}}),
         Refusal::notAnExport()},
        {"513 members", tooMany, Refusal::tooManyMembers(513)},
        {"one of 300 MB", fileTooLarge, Refusal::fileTooLarge(300)},
        {"70 and 10 MB", memberTooLarge, Refusal::memberTooLarge(70)},
        {"nine of 60 MB", totalTooLarge, Refusal::totalTooLarge(540)},
    };
    for (const auto& c : cases) {
        // All cases share one work folder. The emptiness check after each proves that not even the
        // members folder is created before a refusal, and it also means no case can affect the
        // next.
        EXPECT_EQ(refusalOf([&] { unpack(c.zip, e.work); }), c.expected) << c.name;
        EXPECT_TRUE(fs::is_empty(e.work)) << c.name;
    }
    EXPECT_EQ(Refusal::unsafeMember(longFolder + "/../conversations.json").message("Jev"),
              "That zip holds a conversations file at a path Jev will not read (" + std::string(80, 'f') +
                  "\u2026), so nothing was taken from it. An export as ChatGPT or Claude sends it never has one.");
}

// Staging lists and checks a real 512-member archive the way unpack does; extracting all 512 (one unzip run each,
// a few seconds) is left out, as the three-member tests cover extraction.
TEST(WebChatExportUnpack, FiveHundredTwelveMembersPassTheSelectionAndChecks) {
    Export e;
    std::vector<ZipMember> members;
    for (int i = 1; i <= 512; ++i)
        members.push_back({"conversations-" + std::to_string(i) + ".json", conversationsOf({std::to_string(i)})});
    members.push_back({"images/a.png", "png"});
    Fd archive(e.zip("512.zip", members));
    // Calls the same steps by hand: list the names, select from them, read the declared sizes,
    // check them. The argument names the tool's standard input, which is why the open archive is
    // passed as a descriptor.
    auto selection = select(lines(output(kUnzipTool, {"-Z1", kArchiveArgument}, archive.get())));
    // The streamed message is evaluated only when the assertion fails, which is exactly when the
    // variant holds a Refusal, so the std::get in it cannot throw on success.
    ASSERT_TRUE(std::holds_alternative<Strings>(selection)) << std::get<Refusal>(selection);
    const Strings chosen = std::get<Strings>(selection);
    ASSERT_EQ(chosen.size(), 512u);
    // Last in text order: '9' beats the first digit of 512, and after the common "conversations-9"
    // the '9' of 99 sorts above the '.' of conversations-9.json.
    EXPECT_EQ(chosen.back(), "conversations-99.json");
    const auto sizes = declaredSizes(output(kUnzipTool, {"-Z", "-l", kArchiveArgument}, archive.get()),
                                     std::set<std::string>(chosen.begin(), chosen.end()));
    ASSERT_EQ(sizes.size(), 512u);
    // The size is in bytes of uncompressed content. For the title "99" the text is
    // [{"mapping":{},"title":"99"}], so 29.
    EXPECT_EQ(sizes.at("conversations-99.json"), static_cast<std::int64_t>(conversationsOf({"99"}).size()));
    EXPECT_EQ(check(sizes, chosen), std::nullopt);
}

TEST(WebChatExportUnpack, DeclaredSizeMustMatchWhatComesOut) {
    Export e;
    struct Case {
        const char* name;
        // The real member is 3 MiB, or 3145728 bytes. Declaring 1048576 makes the output run past
        // its ceiling; declaring 3145738 makes it end 10 bytes short. Both must be refused, so a
        // declared size is a bound and also an exact expectation.
        std::uint32_t declared;
    } cases[] = {
        {"more than declared stops unzip at the ceiling", 1 * MiB},
        {"less than declared", 3 * MiB + 10},
    };
    for (const auto& c : cases) {
        const fs::path zip = e.zip(std::string(c.name) + ".zip", {{"conversations.json", "", 3 * MiB}});
        test::declareSize(zip, "conversations.json", c.declared);
        EXPECT_EQ(refusalOf([&] { unpack(zip, e.work); }), Refusal::unreadable()) << c.name;
        // A refusal during extraction leaves the partial file in place, unlike the refusals made
        // from the listing. What is on disk must never exceed the declared size.
        EXPECT_LE(fs::file_size(e.work / "members/000/conversations.json"), c.declared) << c.name;
        EXPECT_TRUE(ourChildren().empty()) << c.name;
        // Clears the partial extraction so the next case starts from an empty work folder.
        fs::remove_all(e.work / "members");
    }
}

TEST(WebChatExportUnpack, AMemberPastItsCeilingStopsUnzip) {
    Export e;
    const fs::path zip = e.zip("big.zip", {{"conversations.json", "", 16 * MiB}});
    Fd archive(zip);
    // Calls stream directly with a ceiling of 65536 bytes for a member of 16777216, so the ceiling
    // is tested apart from declared sizes.
    EXPECT_EQ(refusalOf([&] { stream("conversations.json", archive.get(), e.work / "out", 64 * 1024); }),
              Refusal::unreadable());
    EXPECT_LE(fs::file_size(e.work / "out"), 64u * 1024);
    EXPECT_EQ(modeOf(e.work / "out"), 0600u);
    // unzip was stopped and reaped before stream answered.
    EXPECT_TRUE(ourChildren().empty());
    // At the ceiling exactly, the member comes out whole.
    EXPECT_EQ(stream("conversations.json", archive.get(), e.work / "whole", 16 * MiB), 16 * MiB);
}

TEST(WebChatExportUnpack, UnzipWarningsPassErrorsDoNot) {
    Export e;
    const std::string content = conversationsOf({"kept"});
    const fs::path clean = e.zip("clean.zip", {{"conversations.json", content}});
    // Bytes before the archive: unzip warns and ends with 1.
    const fs::path warned = e.dir / "warned.zip";
    test::writeBytes(warned, "PKjunk" + readBytes(clean));
    const Staged staged = unpack(warned, e.work);
    EXPECT_EQ(readBytes(staged.files.at(0)), content);
    // The same work folder is used for the corrupt archive below, so the first extraction is
    // removed.
    fs::remove_all(e.work / "members");

    // A member whose stored bytes no longer match their checksum: unzip ends with 2.
    std::string bytes = readBytes(clean);
    // Searching the raw archive for the content works only because such a small member is stored
    // uncompressed; the assertion catches a zip tool that does otherwise.
    const std::size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos) << "the member is expected stored, not deflated";
    // Offset 3 of [{"mapping" is the 'm', and flipping bit 0x20 makes it 'M'. The length stays the
    // same and the text is still valid JSON, so only the checksum can reveal the change.
    bytes[at + 3] ^= 0x20;
    const fs::path corrupt = e.dir / "corrupt.zip";
    test::writeBytes(corrupt, bytes);
    EXPECT_EQ(refusalOf([&] { unpack(corrupt, e.work); }), Refusal::unreadable());
}

TEST(WebChatExportUnpack, NonAsciiMemberIsFoundThroughAWildcard) {
    Export e;
    const std::string content = conversationsOf({"\u00E9t\u00E9"});
    const fs::path zip = e.zip("accents.zip", {{"caf\u00E9/conversations.json", content}, {"x.png", "png"}});
    std::vector<Strings> traced;
    const Staged staged = unpack(zip, e.work, [&](const std::string&, const Strings& args) { traced.push_back(args); });
    EXPECT_EQ(staged.members, Strings{"caf\u00E9/conversations.json"});
    EXPECT_EQ(readBytes(staged.files.at(0)), content);
    // One call more than for a plain ASCII name: after names and sizes, the listing is run again
    // with the wildcard to see what it matches, and only then is the member extracted through that
    // same pattern.
    ASSERT_EQ(traced.size(), 4u);
    EXPECT_EQ(traced[2], (Strings{"-Z1", "/dev/fd/0", "caf*/conversations.json"}));
    EXPECT_EQ(traced[3], (Strings{"-p", "/dev/fd/0", "caf*/conversations.json"}));

    // When the wildcard would match another member too, nothing is taken through it.
    Export other;
    const fs::path both = other.zip("both.zip", {{"caf\u00E9/conversations.json", content},
                                                 {"cafe/conversations.json", content}});
    EXPECT_EQ(refusalOf([&] { unpack(both, other.work); }), Refusal::unreadable());
}

TEST(WebChatExportUnpack, PlainFilesAreTakenWhereTheyAre) {
    Export e;
    struct Case {
        // The sizes sit on the edges: empty is refused, 268435456 bytes is exactly 256 MiB and
        // accepted, and one byte more is refused. The refusal reports 257 because the size is
        // rounded up to whole MiB.
        std::uint64_t size;
        std::optional<Refusal> expected;
    } cases[] = {
        {0, Refusal::unreadable()},
        {268435456, std::nullopt},
        {268435457, Refusal::fileTooLarge(257)},
    };
    for (const auto& c : cases) {
        const fs::path file = e.dir / ("conversations " + std::to_string(c.size) + ".json");
        test::writeBytes(file, "");
        fs::resize_file(file, c.size);  // sparse
        std::optional<Staged> staged;
        const auto refusal = refusalOf([&] { staged = unpack(file, e.work); });
        EXPECT_EQ(refusal, c.expected) << c.size;
        if (staged) {
            // For a plain file, files holds the picked path itself, while relative and members
            // stay empty. Nothing is copied into the work folder at this stage.
            EXPECT_EQ(*staged, (Staged{e.work, {file}, {}, {}, file.filename().string()})) << c.size;
        }
        EXPECT_TRUE(fs::is_empty(e.work)) << c.size;
    }
}

TEST(WebChatExportBuild, OneOfThreeMembersIsSentUnderItsBaseName) {
    Export e;
    const fs::path zip = e.zip("export.zip", {
        {"a/conversations-1.json", conversationsOf({"a0", "a1"})},
        {"b/conversations-2.json", R"([{"title":"b0"} , {"title":"b/1","url":"https://x/y"}])"},
        {"c/conversations-3.json", conversationsOf({"c0"})},
    });
    const Staged staged = unpack(zip, e.work);
    // "1:1" picks the second conversation of the second file. "9:0" names a file that does not
    // exist and is ignored instead of failing the build.
    const Upload upload = build(staged, std::set<std::string>{"1:1", "9:0"});
    EXPECT_EQ(upload.members, Strings{"b/conversations-2.json"});
    EXPECT_EQ(upload.workDirectory, e.work);
    EXPECT_EQ(upload.body, e.work / "request-body");
    EXPECT_TRUE(std::regex_match(upload.boundary,
                                 std::regex("jev-export-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << upload.boundary;
    // The kept element goes out byte for byte as it was in the file: "/" is not escaped.
    EXPECT_EQ(payloadOf(readBytes(upload.body), upload.boundary, "conversations-2.json"),
              R"([{"title":"b/1","url":"https://x/y"}])");
    // build clears the extracted members once the body is written, so the staged files cannot be
    // used for a second build from the same archive.
    EXPECT_EQ(tree(e.work), Strings{"request-body"});
    EXPECT_EQ(modeOf(upload.body), 0600u);
}

TEST(WebChatExportBuild, SeveralMembersAreRepackedUnderThePickedName) {
    // Runs once with a choice of conversations and once with nullopt, which means everything is
    // sent as staged.
    for (const bool choose : {true, false}) {
        Export e;
        const fs::path zip = e.zip("My export.zip", {
            {"conversations-1.json", conversationsOf({"a0", "a1"})},
            {"conversations-2.json", conversationsOf({"b0"})},
            {"conversations-3.json", conversationsOf({"c0", "c1"})},
        });
        const Staged staged = unpack(zip, e.work);
        // "0:1" keeps only a1 of the first file, "2:0" and "2:1" keep the third whole, and the
        // second has no id in the set, so it drops out of the upload.
        const Upload upload = choose ? build(staged, std::set<std::string>{"0:1", "2:0", "2:1"})
                                     : build(staged, std::nullopt);
        const Strings sent = choose ? Strings{"conversations-1.json", "conversations-3.json"}
                                    : Strings{"conversations-1.json", "conversations-2.json", "conversations-3.json"};
        EXPECT_EQ(upload.members, sent);
        EXPECT_EQ(tree(e.work), Strings{"request-body"});

        const fs::path payload = e.dir / "payload.zip";
        test::writeBytes(payload, payloadOf(readBytes(upload.body), upload.boundary, "My export.zip"));
        Fd archive(payload);
        const Strings entries = lines(output(kUnzipTool, {"-Z1", kArchiveArgument}, archive.get()));
        // Entries keep the folder number they were staged under: with the second file dropped, the
        // third is still 002 and is not renumbered.
        const Strings packed = choose ? Strings{"000/conversations-1.json", "002/conversations-3.json"}
                                      : Strings{"000/conversations-1.json", "001/conversations-2.json",
                                                "002/conversations-3.json"};
        EXPECT_EQ(entries, packed);
        const std::string first = output(kUnzipTool, {"-p", kArchiveArgument, "000/conversations-1.json"}, archive.get());
        // Compared as parsed JSON, so this checks which conversations are kept and not how the
        // text is spaced.
        EXPECT_EQ(nlohmann::json::parse(first),
                  nlohmann::json::parse(choose ? conversationsOf({"a1"}) : conversationsOf({"a0", "a1"})));
    }
}

TEST(WebChatExportBuild, APlainFileIsNeverTouched) {
    Export e;
    // The line breaks and indentation tell the two routes apart: a file that was cut loses the
    // text between its elements, while one sent whole keeps it.
    const std::string original = "[\n  {\"title\": \"one\"},\n  {\"title\": \"two\"}\n]\n";
    const fs::path picked = e.dir / "conversations.json";
    test::writeBytes(picked, original);
    const auto pickedTime = fs::last_write_time(picked);
    const Staged staged = unpack(picked, e.work);

    // Every conversation chosen: still a copy in chosen.json is what goes out.
    const Upload all = build(staged, std::set<std::string>{"0:0", "0:1"});
    EXPECT_EQ(payloadOf(readBytes(all.body), all.boundary, "conversations.json"),
              R"([{"title": "one"},{"title": "two"}])");
    EXPECT_TRUE(all.members.empty());
    EXPECT_EQ(tree(e.work), Strings{"request-body"});

    const Upload none = build(staged, std::nullopt);
    // A second build from the same staged plain file works, since the picked file is still there.
    // With nullopt the original bytes go out, including the final newline.
    EXPECT_EQ(payloadOf(readBytes(none.body), none.boundary, "conversations.json"), original);

    EXPECT_EQ(readBytes(picked), original);
    EXPECT_EQ(fs::last_write_time(picked), pickedTime);
}

TEST(WebChatExportBuild, NothingKeptIsNothingChosen) {
    Export e;
    const fs::path picked = e.dir / "conversations.json";
    test::writeBytes(picked, conversationsOf({"one"}));
    const Staged plain = unpack(picked, e.work);
    EXPECT_EQ(refusalOf([&] { build(plain, std::set<std::string>{}); }), Refusal::nothingChosen());
    // Neither id exists: the only conversation is 0:0. A set that matches nothing is treated like
    // an empty one.
    EXPECT_EQ(refusalOf([&] { build(plain, std::set<std::string>{"1:0", "0:1"}); }), Refusal::nothingChosen());
    EXPECT_TRUE(fs::is_empty(e.work));  // nothing was written for a file that kept nothing

    Export z;
    const Staged zipped = unpack(z.zip("e.zip", {{"conversations.json", conversationsOf({"one"})}}), z.work);
    EXPECT_EQ(refusalOf([&] { build(zipped, std::set<std::string>{"0:5"}); }), Refusal::nothingChosen());
    // A refused build leaves the extracted member as it was, so the caller can choose again from
    // the same staging.
    EXPECT_EQ(readBytes(zipped.files[0]), conversationsOf({"one"}));
}

TEST(WebChatExportBuild, PayloadLimits) {
    Export e;
    const fs::path big = e.dir / "big.json";
    test::writeBytes(big, "");
    fs::resize_file(big, 256 * MiB + 1);
    const fs::path empty = e.dir / "empty.json";
    test::writeBytes(empty, "");
    // The Staged values are put together by hand because unpack would refuse these files itself;
    // this way build's own limits are reached. The same oversized file gives fileTooLarge as a
    // plain file but payloadTooLarge once members is filled, that is, when it came from an
    // archive.
    struct Case {
        const char* name;
        Staged staged;
        Refusal expected;
    } cases[] = {
        {"plain file", {e.work, {big}, {}, {}, "big.json"}, Refusal::fileTooLarge(257)},
        {"one member", {e.work, {big}, {"000/big.json"}, {"x/conversations.json"}, "e.zip"},
         Refusal::payloadTooLarge(257)},
        {"empty", {e.work, {empty}, {}, {}, "empty.json"}, Refusal::unreadable()},
    };
    for (const auto& c : cases) EXPECT_EQ(refusalOf([&] { build(c.staged, std::nullopt); }), c.expected) << c.name;
}

TEST(WebChatExportBuild, KeepCutsInPlaceOrLeavesTheFileAlone) {
    test::TempDir dir;
    // Starts at 0640 so the mode shows what happened later: a rewritten file ends at 0600, an
    // untouched one keeps 0640.
    const fs::path a = dir.write("a.json", R"([{"title":"x"}, 2, {"title":"y"}])", 0640);
    const fs::path b = dir.write("b.json", R"([1,2])", 0640);
    struct stat before {};
    ::stat(b.c_str(), &before);
    // Sources and targets are the same paths, so a is cut in place: index 1, the number 2, is
    // dropped. Both ids of b are listed, so nothing needs cutting there. The result says for each
    // file whether it kept anything.
    EXPECT_EQ(keep({"0:0", "0:2", "1:0", "1:1"}, {a, b}, {a, b}), (std::vector<bool>{true, true}));
    EXPECT_EQ(test::readText(a), R"([{"title":"x"},{"title":"y"}])");
    EXPECT_EQ(modeOf(a), 0600u);
    struct stat after {};
    ::stat(b.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);  // kept whole and its own target: untouched
    EXPECT_EQ(modeOf(b), 0640u);
    // No temporary file from the rewrite of a may be left beside it.
    EXPECT_EQ(tree(dir.path()), (Strings{"a.json", "b.json"}));

    const fs::path broken = dir.write("broken.json", R"([{"title":"x"}, {"title":]])");
    // The wanted element 0:0 is intact and only the later one is malformed, yet the file is
    // refused as a whole. The next checks show that it is neither changed nor joined by a partial
    // result.
    EXPECT_EQ(refusalOf([&] { keep({"0:0"}, {broken}, {broken}); }), Refusal::notAnExport());
    EXPECT_EQ(test::readText(broken), R"([{"title":"x"}, {"title":]])");
    EXPECT_EQ(tree(dir.path()), (Strings{"a.json", "b.json", "broken.json"}));

    // A target that cannot be created.
    EXPECT_EQ(refusalOf([&] { keep({"0:0"}, {a}, {dir / "no-folder" / "out.json"}); }), Refusal::unreadable());
}

TEST(WebChatExportBuild, MultipartBodyByteForByte) {
    test::TempDir dir;
    const fs::path payload = dir.write("payload", "abc");
    writeMultipartBody(dir / "body", "B", payload, "export");
    EXPECT_EQ(test::readText(dir / "body"),
              "--B\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"export\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n"
              "abc\r\n"
              "--B--\r\n");
    EXPECT_EQ(modeOf(dir / "body"), 0600u);
    EXPECT_EQ(refusalOf([&] { writeMultipartBody(dir / "no-folder" / "body", "B", payload, "export"); }),
              Refusal::unreadable());
    // A missing payload raises system_error, while a body that cannot be created, as just above,
    // is a refusal; callers have to handle both.
    EXPECT_THROW(writeMultipartBody(dir / "body2", "B", dir / "absent", "export"), std::system_error);
}

TEST(WebChatExportBuild, DiscardRemovesOnlyAWorkFolder) {
    Export e;
    test::writeBytes(e.work / "request-body", "x");
    const fs::path other = e.dir / "not-ours";
    fs::create_directory(other);
    // This folder lies in the same place but lacks the jev-export- name that Export gives its work
    // folder, so discard must leave it alone even though the Staged names it as its work folder.
    discard(Staged{other, {}, {}, {}, "x"});
    EXPECT_TRUE(fs::exists(other));
    discard(Upload{e.work / "request-body", "B", e.work, {}});
    EXPECT_FALSE(fs::exists(e.work));
    discard(Upload{e.work / "request-body", "B", e.work, {}});  // already gone: ignored
}

}  // namespace
}  // namespace jev::WebChatExportSelection
