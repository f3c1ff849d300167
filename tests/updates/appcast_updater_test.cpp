// The application's update engine against a loopback feed: what it reads of an appcast, the token it sends, and
// what a download must pass before it replaces anything: a good release installed into a temporary AppImage and a
// temporary install folder; tampered, oversized and path-escaping releases refused with nothing changed.
#include "updates/appcast_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <algorithm>

#include "app/files.h"
#include "app/log.h"
#include "platform/alerts.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"
#include "updates/update_offer.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using test::appcast;
using test::appcastItem;
using test::TempDir;
using test::UpdateFeed;
using namespace std::chrono_literals;

// The signing half of the test key pair, supplied by the build. signEd25519 signs with it, and
// publicKeyOf derives from it the key that the verifier and the engine are given, so releases
// signed here match this build's key.
const std::string kKey = JEV_TEST_UPDATE_KEY;
constexpr const char* kAppImageType = "application/vnd.appimage";
constexpr const char* kArchiveType = "application/gzip";

// Five items go in and three come out, in feed order. The empty version and the empty signature
// each drop their item and leave a line in problems, which counts items from 1 over the whole
// feed. That is why entries[1] is the fourth item, and why 1.6.0 gives two lines: one for its
// enclosure, one for being left with none.
TEST(Appcast, ReadsItemsAndLeavesOutWhatCannotBeInstalled) {
    const std::string feed = appcast({
        appcastItem("1.5.0", "https://jev.app/Jev-1.5.0.AppImage", kAppImageType, "c2ln", 10),
        appcastItem("", "https://jev.app/nov.tar.gz", kArchiveType, "c2ln", 10),  // no version
        appcastItem("1.6.0", "https://jev.app/Jev-1.6.0.tar.gz", kArchiveType, "", 10),  // no signature
        appcastItem("1.7.0", "https://jev.app/Jev-1.7.0.tar.gz", kArchiveType, "c2ln", 10,
                    "<sparkle:shortVersionString>1.7</sparkle:shortVersionString><sparkle:criticalUpdate "
                    "sparkle:version=\"1.4.0\"/><description><![CDATA[<ul><li>Faster</li></ul>]]></description>"),
        appcastItem("1.8.0", "https://jev.app/x", kArchiveType, "c2ln", 10, "<sparkle:criticalUpdate/>"),
    });
    LogCapture log;
    const AppcastReading r = readAppcast(feed);
    ASSERT_TRUE(r.wellFormed);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].item.displayVersion, "1.5.0");
    EXPECT_EQ(r.entries[0].enclosures.at(0).kind, PackageKind::appImage);
    EXPECT_EQ(r.entries[1].item.displayVersion, "1.7");
    EXPECT_EQ(r.entries[1].item.version, "1.7.0");
    EXPECT_EQ(r.entries[1].item.itemDescription, "<ul><li>Faster</li></ul>");
    // The floor comes from the critical element's own version, 1.4.0, and not from the 1.7.0 on
    // offer.
    EXPECT_EQ(UpdatePolicy::securityFloor(r.entries[1].item), "1.4.0");
    EXPECT_EQ(r.entries[1].enclosures.at(0).kind, PackageKind::installArchive);
    // A critical element without a version: the offered version is the floor.
    EXPECT_EQ(UpdatePolicy::securityFloor(r.entries[2].item), "1.8.0");
    EXPECT_EQ(r.problems, (std::vector<std::string>{"item 2 has no version",
                                                    "item 3 (1.6.0) has an enclosure without a signature",
                                                    "item 3 (1.6.0) has nothing signed to install"}));

    // The newest later version with a package for this installation.
    EXPECT_EQ(newestUpdate(r.entries, "1.4.0", PackageKind::appImage)->item.displayVersion, "1.5.0");
    // 1.7.0 and 1.8.0 both have an archive, and the higher version wins. Above, the AppImage kind
    // stops at 1.5.0 because the two later items carry no AppImage.
    EXPECT_EQ(newestUpdate(r.entries, "1.4.0", PackageKind::installArchive)->item.displayVersion, "1.8.0");
    // An installed 1.8 equals an offered 1.8.0: the absent last part counts as zero. Without that
    // rule the same release would be offered again after it was installed.
    EXPECT_EQ(newestUpdate(r.entries, "1.8", PackageKind::installArchive), nullptr);
    // Without a package kind the choice is by version alone, so an installation that cannot
    // replace itself still hears of the newest release.
    EXPECT_EQ(newestUpdate(r.entries, "1.4.0", std::nullopt)->item.displayVersion, "1.8.0");

    // Empty text, plain words, unclosed XML, another feed format and a document type with an
    // undefined entity must each give no entries. Only the entries are checked here, because one
    // of these inputs is proper XML.
    for (const char* bad : {"", "not xml at all", "<rss><channel>", "<feed xmlns=\"http://www.w3.org/2005/Atom\"/>",
                            "<!DOCTYPE rss SYSTEM \"http://127.0.0.1:9/x.dtd\"><rss><channel><item>&ent;</item></channel></rss>"}) {
        const AppcastReading bad_ = readAppcast(bad);
        EXPECT_TRUE(bad_.entries.empty()) << bad;
    }
}

TEST(UpdateAddress, HttpsEverywhereAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {{"https://jev.app/appcast.xml", true}, {"http://jev.app/appcast.xml", false},
                 {"http://127.0.0.1:8080/a", true},     {"http://localhost/a", true},
                 {"http://127.0.0.2/a", false},         {"ftp://jev.app/a", false},
                 {"https://", false},                   {"file:///etc/passwd", false}};
    for (const auto& c : cases) EXPECT_EQ(updateAddressAllowed(c.url), c.allowed) << c.url;
}

TEST(UpdateSignature, OnlyTheBuildsKeyOverTheWholeFileVerifies) {
    TempDir dir;
    const fs::path file = dir.path() / "release";
    std::ofstream(file, std::ios::binary) << "release bytes";
    const std::string key = test::publicKeyOf(kKey);
    const std::string good = test::signEd25519(kKey, "release bytes");
    std::string why;
    EXPECT_TRUE(verifySignature(file, good, key, &why)) << why;
    // Each row spoils one input and leaves the rest good, so the reason names the check that
    // failed. The first signs one byte less than the file holds. The last cuts the signature to 40
    // base64 characters, which is 30 bytes where Ed25519 needs 64, so it is rejected for its form
    // before any comparison with the file.
    struct Case {
        std::string signature, key, why;
    } cases[] = {
        {test::signEd25519(kKey, "release byte"), key, "the signature does not match the download"},
        {good, "", "this build has no usable update key"},
        {good, "AAAA", "this build has no usable update key"},
        {"not base64!", key, "the signature is not an Ed25519 signature"},
        {good.substr(0, 40), key, "the signature is not an Ed25519 signature"},
    };
    for (const auto& c : cases) {
        // The same string receives the reason in each round, so a failure that left it unset would
        // show the text of the row before.
        EXPECT_FALSE(verifySignature(file, c.signature, c.key, &why));
        EXPECT_EQ(why, c.why);
    }
}

// Stands in for the alert window. With an answer set, the completion runs inside show(), so the
// engine goes on before show() returns. Without one the alert is recorded and its completion is
// dropped, as if nobody had pressed a button.
class RecordingAlerts final : public Alerts {
public:
    void show(const AlertSpec& spec, std::function<void(const AlertAnswer&)> completion) override {
        // Recorded before the completion runs: an answer may lead to another alert, and shown must
        // keep the order in which they appeared.
        shown.push_back(spec);
        if (answer) completion(AlertAnswer{*answer, ""});
    }
    std::optional<int> answer;  // answered at once with this button
    std::vector<AlertSpec> shown;
};

// One engine over the stand-in feed, installing into a temporary AppImage or install folder.
struct EngineRig {
    // Lays out the old installation that a test later compares with. For an AppImage the target
    // and the executable are one file; for an install folder the target is the folder and the
    // executable lies in its bin. Otherwise nothing is written to disk and just the executable
    // path is set.
    explicit EngineRig(InstallForm::Kind kind) {
        if (kind == InstallForm::Kind::appImage) {
            form = {kind, dir.path() / "Jev.AppImage", dir.path() / "Jev.AppImage"};
            std::ofstream(form.target, std::ios::binary) << "old program";
        } else if (kind == InstallForm::Kind::installFolder) {
            form = {kind, dir.path() / "jevdomo", dir.path() / "jevdomo" / "bin" / "jevdomo"};
            fs::create_directories(form.target / "bin");
            std::ofstream(form.target / kInstallMarker) << "";
            std::ofstream(form.target / "bin" / "jevdomo") << "old program";
        } else {
            form.executable = "/usr/bin/jevdomo";
        }
        alerts.answer = 0;  // the first button: Install update where there is one
    }

    // Builds the engine on first use and returns the same one afterwards. The configuration is
    // passed at that moment, so a test must set ceiling before its first check; a later change
    // would not reach the engine. The delegate, the installed version and the headers are all in
    // place before startUpdater().
    AppcastUpdater& engine() {
        if (made) return *made;
        AppcastUpdaterConfig config;
        config.feedURL = feed.url("/appcast.xml");
        config.publicKeyBase64 = test::publicKeyOf(kKey);
        config.form = form;
        config.maxDownloadBytes = ceiling;
        // Recording takes the place of starting a program. checkAndWait() recognises the end of a
        // run by the first word of these events, so the "relaunch" and "abort" prefixes must stay.
        config.relaunch = [this](const fs::path& exe) { events.push_back("relaunch " + exe.filename().string()); };
        made = std::make_unique<AppcastUpdater>(config, clock, alerts);
        UpdaterDelegate d;
        d.didFindValidUpdate = [this](const AppcastItem& i) { events.push_back("found " + i.displayVersion); };
        d.willInstallUpdate = [this](const AppcastItem& i) { events.push_back("install " + i.displayVersion); };
        d.willRelaunchApplication = [this] { events.push_back("will relaunch"); };
        d.didAbortWithError = [this](const std::string& why) { events.push_back("abort " + why); };
        made->setDelegate(d);
        // Older than the 1.5.0 that the tests publish, so the feed holds an update.
        made->setInstalledVersion([] { return std::string("1.4.0"); });
        made->setHttpHeaders({{"X-Jev-App-Token", "jevlinux0123456789abcdef"}});
        EXPECT_EQ(made->startUpdater(), std::nullopt);
        return *made;
    }
    // Publishes one release of `bytes` signed over `signedBytes`.
    void publish(const std::string& bytes, const std::string& signedBytes, std::size_t declared = 0) {
        // The package type follows the rig's form, so the release on offer is one this
        // installation can use. When signedBytes differs from bytes the signature is real but
        // belongs to other content. A declared length of 0 means the true length.
        const bool image = form.kind == InstallForm::Kind::appImage;
        const std::string path = image ? "/Jev-1.5.0.AppImage" : "/jevdomo-1.5.0.tar.gz";
        feed.serve(path, bytes);
        feed.serve("/appcast.xml", appcast({appcastItem("1.5.0", feed.url(path), image ? kAppImageType : kArchiveType,
                                                        test::signEd25519(kKey, signedBytes),
                                                        declared ? declared : bytes.size())}));
    }
    // Checks as the operator asks and waits until the engine is done.
    void checkAndWait() {
        engine().checkForUpdates();
        // Finding a release also adds an event, so a non-empty list is not the end. The engine
        // must be idle, and the last event must begin with "abort" or "relaunch", or a closing
        // message must be up. "will relaunch" does not begin with "relaunch", so the wait goes on
        // past it.
        ASSERT_TRUE(pumpMainUntil([&] { return !events.empty() && !engine().busy() &&
                                               (events.back().rfind("abort", 0) == 0 ||
                                                events.back().rfind("relaunch", 0) == 0 || done()); },
                                  60s));
    }
    // An alert with a single button is a message to acknowledge; an offer has two or three. So
    // this tells a finished check from one still asking.
    bool done() const { return !alerts.shown.empty() && alerts.shown.back().buttons.size() == 1; }
    // Lists what lies next to the installation, so that a leftover download or a set-aside old
    // copy shows up as an extra name. Sorted, because directory iteration has no fixed order.
    std::vector<std::string> beside() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    UpdateFeed feed;
    ManualScheduler clock;
    RecordingAlerts alerts;
    InstallForm form;
    // 1 MiB, far above the small packages here; the oversized cases lower it.
    std::uint64_t ceiling = 1u << 20;
    std::vector<std::string> events;
    // Declared last and so destroyed first: the engine goes while the clock, the alerts, the feed
    // and the event list that it and its callbacks refer to still exist.
    std::unique_ptr<AppcastUpdater> made;
};

TEST(AppcastUpdater, AGoodAppImageReleaseReplacesTheAppImageAndRelaunches) {
    EngineRig r(InstallForm::Kind::appImage);
    r.publish("new program", "new program");
    r.checkAndWait();
    // The whole list is compared, so the order counts too: the delegate hears of the install and
    // of the relaunch before the relaunch itself.
    EXPECT_EQ(r.events, (std::vector<std::string>{"found 1.5.0", "install 1.5.0", "will relaunch", "relaunch Jev.AppImage"}));
    EXPECT_EQ(readFile(r.form.target), "new program");
    // Neither the old file nor the served bytes carried an execute permission, so the installer
    // must have set it. Without it the relaunch could not start the new AppImage.
    EXPECT_EQ(fs::status(r.form.target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(r.beside(), std::vector<std::string>{"Jev.AppImage"});
    // The token went with the feed request and with the download from the same host.
    const auto requests = r.feed.requests();
    // One request for the feed and one for the package, in that order; a second download would
    // fail here.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/appcast.xml");
    EXPECT_EQ(requests[0].headers.at("x-jev-app-token"), "jevlinux0123456789abcdef");
    EXPECT_EQ(requests[1].headers.at("x-jev-app-token"), "jevlinux0123456789abcdef");
    // The standard prompt offered it with its three answers.
    ASSERT_FALSE(r.alerts.shown.empty());
    EXPECT_EQ(r.alerts.shown[0].buttons, (std::vector<std::string>{"Install update", "Skip this version", "Remind me later"}));
}

TEST(AppcastUpdater, AGoodArchiveReplacesTheInstallFolder) {
    EngineRig r(InstallForm::Kind::installFolder);
    // Each entry is a name, its content, the tar type ('5' folder, '0' file, '2' symbolic link)
    // and its mode.
    const std::string archive = test::tarGz({{"bin/", "", '5', 0755},
                                             {"bin/jevdomo", "new program", '0', 0755},
                                             {kInstallMarker, "", '0', 0644},
                                             {"share/jevdomo/VERSION", "1.5.0\n", '0', 0644}});
    r.publish(archive, archive);
    r.checkAndWait();
    EXPECT_EQ(r.events.back(), "relaunch jevdomo");
    EXPECT_EQ(readFile(r.form.target / "bin" / "jevdomo"), "new program");
    EXPECT_EQ(readFile(r.form.target / "share" / "jevdomo" / "VERSION"), "1.5.0\n");
    // The old program was written without an execute permission, so this shows that the archive's
    // mode 0755 was kept.
    EXPECT_EQ(::access((r.form.target / "bin" / "jevdomo").c_str(), X_OK), 0);
    EXPECT_EQ(r.beside(), std::vector<std::string>{"jevdomo"});  // the old folder and the download are gone
}

TEST(AppcastUpdater, ReleasesThatFailTheirChecksChangeNothing) {
    const std::string good = test::tarGz({{"bin/jevdomo", "new program", '0', 0755}, {kInstallMarker, "", '0', 0644}});
    struct Case {
        const char* name;
        InstallForm::Kind kind;
        // What the feed hands out and what the signature was made over; they differ just in the
        // two tampered cases.
        std::string served, signedOver;
        std::uint64_t ceiling;
        // The length stated in the feed, 0 for the true one. The case that declares 100 bytes but
        // sends 65536 against a limit of 16384 passes on its stated length, so the bytes must be
        // counted as they arrive.
        std::size_t declared;
        const char* why;
    };
    std::string tampered = good;
    // Changes one bit and keeps the length, so the size agrees with the feed and the signature is
    // what has to catch it.
    tampered[tampered.size() / 2] ^= 0x20;
    const std::string big(64 * 1024, 'x');
    // From the escaping path on, the packages are correctly signed, so it is the look into the
    // archive that refuses them. Their served and signed bytes come from two tarGz calls, which
    // must give identical output; otherwise these cases would stop at the signature with another
    // reason.
    const std::vector<Case> cases = {
        {"tampered archive", InstallForm::Kind::installFolder, tampered, good, 1u << 20, 0,
         "the signature does not match the download"},
        {"tampered AppImage", InstallForm::Kind::appImage, "new programme", "new program", 1u << 20, 0,
         "the signature does not match the download"},
        {"oversized, declared small", InstallForm::Kind::appImage, big, big, 16 * 1024, 100,
         "the download is larger than the limit"},
        {"oversized, declared", InstallForm::Kind::installFolder, big, big, 16 * 1024, 0,
         "the download is larger than the limit"},
        {"escaping path", InstallForm::Kind::installFolder,
         test::tarGz({{"../evil", "x", '0', 0644}}), test::tarGz({{"../evil", "x", '0', 0644}}), 1u << 20, 0,
         "the archive names a path outside its folder: ../evil"},
        {"a link inside", InstallForm::Kind::installFolder,
         test::tarGz({{"bin/jevdomo", "/bin/sh", '2', 0777}}), test::tarGz({{"bin/jevdomo", "/bin/sh", '2', 0777}}),
         1u << 20, 0, "the archive holds something other than files and folders: bin/jevdomo"},
        {"not an install", InstallForm::Kind::installFolder, test::tarGz({{"README", "hi", '0', 0644}}),
         test::tarGz({{"README", "hi", '0', 0644}}), 1u << 20, 0, "the archive is not an install of this program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r(c.kind);
        r.ceiling = c.ceiling;
        // Taken before the check, so the later comparison shows leftovers as well as losses.
        const auto before = r.beside();
        r.publish(c.served, c.signedOver, c.declared);
        LogCapture log;
        r.checkAndWait();
        // An assertion that fails inside checkAndWait() leaves just that helper, so this guards
        // the back() below against an empty list.
        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events.back(), std::string("abort ") + c.why);
        EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "will relaunch"), 0);
        const fs::path program =
            c.kind == InstallForm::Kind::appImage ? r.form.target : r.form.target / "bin" / "jevdomo";
        EXPECT_EQ(readFile(program), "old program");
        EXPECT_EQ(r.beside(), before);
        // Where ../evil would land if it were unpacked from a folder directly inside the temporary
        // one.
        EXPECT_FALSE(fs::exists(r.dir.path() / "evil"));
        EXPECT_TRUE(log.contains("the installed program is unchanged"));
        EXPECT_EQ(r.alerts.shown.back().title, "Jev could not install the update");
    }
}

TEST(AppcastUpdater, APackagedInstallOffersAndTellsOnly) {
    EngineRig r(InstallForm::Kind::packaged);
    // Served by hand because publish() would sign a package and host it on the loopback feed. Here
    // the offer is made from the feed's text alone.
    r.feed.serve("/appcast.xml", appcast({appcastItem("1.5.0", "https://jev.app/jevdomo-1.5.0.tar.gz", kArchiveType,
                                                      "c2ln", 10)}));
    r.alerts.answer = 1;  // Remind me later
    r.engine().checkForUpdates();
    // checkAndWait() would not end here: this offer has two buttons, and neither an abort nor a
    // relaunch follows it.
    ASSERT_TRUE(pumpMainUntil([&] { return !r.alerts.shown.empty(); }, 60s));
    EXPECT_EQ(r.events, std::vector<std::string>{"found 1.5.0"});
    EXPECT_EQ(r.alerts.shown[0].buttons, (std::vector<std::string>{"Skip this version", "Remind me later"}));
    EXPECT_NE(r.alerts.shown[0].text.find("package manager"), std::string::npos);
}

TEST(AppcastUpdater, AFeedThatIsNotAnAppcastIsNoUpdate) {
    EngineRig r(InstallForm::Kind::appImage);
    r.feed.serve("/appcast.xml", "<html>maintenance</html>");
    LogCapture log;
    r.engine().checkForUpdates();
    ASSERT_TRUE(pumpMainUntil([&] { return !r.alerts.shown.empty(); }, 60s));
    // Not even an abort: an unreadable feed ends the check with an alert and a log line, and the
    // delegate hears nothing.
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(log.contains("[update] the update feed is not an appcast; no update"));
    EXPECT_EQ(readFile(r.form.target), "old program");
}

}  // namespace
}  // namespace jev
