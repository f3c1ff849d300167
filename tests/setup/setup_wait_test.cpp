// Where a stop of the first set-up is recorded, and the support letter about the trouble shown last.
#include <gtest/gtest.h>

#include <string>

#include "app/url_text.h"
#include "setup/wait_box.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

// The place depends on the kind as well as on the flags and the index. With the deploy folder
// present and index 3, "unpack-failed" is placed at "unpack" but "no-answer" at "first-answer",
// and with index 0, "jev-quiet" lands in "first-steps" but "download-stalled" in "runtime". A kind
// outside the known ones, the empty one included, is recorded as "other" while its place is still
// worked out.
TEST(SetupWait, AStopIsRecordedByItsPlaceAndKnownKind) {
    struct Row {
        const char* kind;
        bool checkFirst;
        bool deployPresent;
        int index;
        const char* at;
        const char* recordedKind;
    } rows[] = {
        {"no-space", true, false, 2, "check", "no-space"},  // a pre-install trouble, even with nothing staged
        {"unpack-failed", false, true, 3, "unpack", "unpack-failed"},
        {"download-failed", false, false, 3, "unpack", "download-failed"},
        {"no-answer", false, true, 3, "first-answer", "no-answer"},
        {"jev-quiet", false, true, 0, "first-steps", "jev-quiet"},
        {"setup-not-saved", false, true, 0, "first-steps", "setup-not-saved"},
        {"download-stalled", false, true, 0, "runtime", "download-stalled"},
        {"update-stopped", false, true, 7, "wake", "other"},
        {"memory-store", false, true, -1, "runtime", "memory-store"},
        {"", false, true, 2, "api", "other"},
    };
    for (const Row& row : rows) {
        const SetupReportFacts::Stop stop = SetupWait::stopFor(row.kind, row.checkFirst, row.deployPresent, row.index);
        EXPECT_EQ(stop.at, row.at) << row.kind;
        EXPECT_EQ(stop.kind, row.recordedKind) << row.kind;
    }
}

// The letter's subject and body as the mail program gets them.
struct Letter {
    std::string to, subject, body;
};
// Takes the link apart by fixed offsets: 7 skips "mailto:", 9 skips "?subject=" and 6 skips
// "&body=", so the subject has to come before the body. The checks are EXPECT because gtest's
// ASSERT macros return without a value and can't be used in a function that returns one.
Letter open(const std::string& url) {
    Letter letter;
    EXPECT_TRUE(url.starts_with("mailto:")) << url;
    const std::size_t q = url.find('?');
    letter.to = url.substr(7, q - 7);
    const std::size_t amp = url.find("&body=");
    EXPECT_EQ(url.substr(q, 9), "?subject=");
    // Text that can't be percent-decoded becomes "?", so the caller's comparison fails with
    // something to read.
    letter.subject = percentDecode(url.substr(q + 9, amp - q - 9)).value_or("?");
    letter.body = percentDecode(url.substr(amp + 6)).value_or("?");
    return letter;
}

TEST(SetupWait, TheLetterNamesTheTroubleAndEndsWithItsDetail) {
    // The detail is nothing but white space, which is why the expected body ends in "none".
    SetupWait::LetterFacts facts{{"no-answer", "Jev did not answer", "  \n  "}, "1.2.3", "Debian GNU/Linux 12", "help@jev.test"};
    const Letter letter = open(*SetupWait::letterURL(facts));
    EXPECT_EQ(letter.to, "help@jev.test");
    EXPECT_EQ(letter.subject, "Jev setup stopped: no-answer");
    EXPECT_EQ(letter.body,
              "Hi,\n\nJev stopped while I was setting it up, and trying again did not help.\n\nWhat the app says: Jev did "
              "not answer\nKind: no-answer\nJev 1.2.3, Debian GNU/Linux 12\n\nDetails for support:\nnone\n");

    // An empty kind must not leave the subject hanging after its colon.
    facts.shown.kind = "";
    EXPECT_EQ(open(*SetupWait::letterURL(facts)).subject, "Jev setup stopped: unknown");
    // A blank address counts as no address: there is then no letter at all, so callers must test
    // the result before they dereference it.
    facts.supportAddress = " ";
    EXPECT_FALSE(SetupWait::letterURL(facts));
}

TEST(SetupWait, TheLettersTailIsTheLast900CharactersWithSecretsAndPathsTakenOut) {
    // 5,000 characters, each "é" two bytes, then the part that must be redacted at the very end.
    std::string detail;
    for (int i = 0; i < 5000; ++i) detail += "\xC3\xA9";
    detail += "\nJEV_ADMIN_PASSWORD=hunter2 next\nfailed reading /home/sam/private/notes.txt: gone\n";
    const Letter letter = open(*SetupWait::letterURL({{"other", "T", detail}, "1", "L", "a@b.c"}));
    // The heading with its line feed is 21 bytes long, so the tail starts right after it.
    const std::string tail = letter.body.substr(letter.body.find("Details for support:\n") + 21);
    EXPECT_EQ(tail.find("hunter2"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("/home/sam"), std::string::npos) << tail;
    EXPECT_NE(tail.find("[redacted]"), std::string::npos) << tail;
    EXPECT_NE(tail.find("[path]"), std::string::npos) << tail;
    // The tail is 900 characters, then the body's last line feed.
    const std::string redactedEnd = "\nJEV_ADMIN_PASSWORD=[redacted] next\nfailed reading [path]: gone";
    ASSERT_TRUE(tail.ends_with(redactedEnd + "\n")) << tail;
    // The end is plain ASCII, 63 bytes and so 63 characters, which leaves 837 accents of two bytes
    // each. The sum comes to 900 only if the secrets are taken out before the cut: cutting first
    // would keep 819 accents and end at 882. It also shows that the cut counts characters and not
    // bytes.
    const std::size_t accents = (tail.size() - 1 - redactedEnd.size()) / 2;
    EXPECT_EQ(accents + redactedEnd.size(), 900u);
}

TEST(SetupWait, TheSystemNameComesFromOsRelease) {
    // The quotes belong to the file's syntax and are stripped; an unquoted value is taken as it
    // is.
    EXPECT_EQ(SetupWait::osPrettyName("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(SetupWait::osPrettyName("PRETTY_NAME=Plain\n"), "Plain");
    EXPECT_FALSE(SetupWait::osPrettyName("NAME=x\n"));
}

TEST(SetupWait, TheLettersSystemIsTheFirstReadableOsReleaseOrLinux) {
    test::TempDir t;
    const auto etc = t.write("etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    const auto lib = t.write("usr/lib/os-release", "PRETTY_NAME=\"Fedora Linux 40\"\n");
    const auto bare = t.write("bare/os-release", "NAME=Plain\n");
    // This path is not written, so it stands for a system without the file.
    const auto missing = t / "none/os-release";
    const struct {
        std::vector<std::filesystem::path> files;
        std::string name;
    } rows[] = {
        {{etc, lib}, "Debian GNU/Linux 12 (bookworm)"},
        {{missing, lib}, "Fedora Linux 40"},
        {{bare, lib}, "Linux"},  // the first file that exists decides, even without a name in it
        {{missing}, "Linux"},
        {{}, "Linux"},
    };
    for (const auto& r : rows) EXPECT_EQ(SetupWait::systemName(r.files), r.name) << r.name;
}

}  // namespace
}  // namespace jev
