/*
 * Runs an update from the feed check to the relaunch. A timer or the operator starts check, whose
 * answer goes through readFeed to offer; the reply to that offer may start install, which
 * downloads, verifies and installs on worker threads. Each step returns to the main thread before
 * it touches the updater, and first asks the life token whether the object still exists. busy_
 * keeps checks and installs from overlapping, but is clear while an offer waits for its answer.
 * startUpdater must come first, or check does nothing.
 */
#include "updates/appcast_updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "app/http_engine.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/alerts.h"
#include "platform/curl_calls.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "updates/release_notes.h"
#include "updates/update_policy.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

constexpr double kFeedTimeout = 30;
// 4 MiB, or 4194304 bytes, the most that is taken for the feed itself; downloads have their own
// ceiling in the config.
constexpr std::size_t kFeedMaxBytes = 4u << 20;

std::string schemeOf(const std::string& url) {
    const auto at = url.find("://");
    return at == std::string::npos ? "" : toLowerAscii(url.substr(0, at));
}

bool loopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

std::string hostOf(const std::string& url) {
    std::string host = releasePageHost(url);
    // Cuts a port, so "localhost:8080" becomes "localhost". A bracketed IPv6 address is left whole
    // because its last colon may belong to the address.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host = host.substr(0, colon);
    return host;
}

// `file` is set as soon as the file exists, but after a failure it names a file that has been
// removed, so look at `ok` first.
struct Download {
    bool ok = false;
    std::string error;
    fs::path file;
};

// Shared by downloadInto and its curl callback. The two flags keep the reason for a stop, since
// curl itself just reports a write error when the callback refuses data.
struct Sink {
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t ceiling = 0;
    bool overCeiling = false;
    bool writeFailed = false;
};

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Tested before writing, so the file never grows past the ceiling. With a ceiling of 100 and
    // 90 bytes written, a block of 10 is taken and one of 11 stops the transfer, because returning
    // fewer bytes than were given makes curl give up.
    if (sink->written + n > sink->ceiling) {
        sink->overCeiling = true;
        return 0;
    }
    // write may take part of a block, so the rest is offered again. A result of 0 counts as a
    // failure too; otherwise the loop could spin without progress.
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w <= 0) {
            sink->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    sink->written += n;
    return n;
}

// Streams `url` into a new private file (0600) in `folder`; over `ceiling` bytes, a transport failure or an HTTP
// error removes it again.
Download downloadInto(const std::string& url, const std::vector<std::string>& headers, const fs::path& folder,
                      std::uint64_t ceiling) {
    Download result;
    const CurlCalls& curl = libcurl();
    if (!curl.usable()) {
        result.error = "the download failed: " + curl.whyNot;
        return result;
    }
    const std::string pattern = (folder / ".jevdomo-update-XXXXXX").string();
    // mkostemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Sink sink;
    sink.ceiling = ceiling;
    // O_CLOEXEC keeps the descriptor from leaking into a program started while the download runs.
    sink.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (sink.fd < 0) {
        result.error = "no file for the download can be made beside the program";
        return result;
    }
    result.file = name.data();
    CURL* easy = curl.easy_init();
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl.slist_append(list, h.c_str());
    const bool https = schemeOf(url) == "https";
    curl.easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    // Redirects are followed from https alone, at most five and to https alone, so a download
    // cannot drop to plain http. A loopback http address is fetched without following redirects.
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, https ? 1L : 0L);
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // Without this the body of an error answer such as 404 would be saved as if it were the
    // package.
    curl.easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    // The transfer runs on a worker thread, where curl's signal-based timeouts are not suitable.
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    // There is no limit on the total time, so a large file may take long; a transfer that stays
    // under 1 byte per second for 60 seconds is given up.
    curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    // Stops early when the server announces a size over the ceiling; writeToFile covers answers
    // that announce none.
    curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ceiling));
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToFile);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl.easy_perform(easy);
    curl.slist_free_all(list);
    curl.easy_cleanup(easy);
    // A failed fsync counts as a failed download, so a file whose bytes may not have reached the
    // disk is not passed on.
    const bool synced = ::fsync(sink.fd) == 0;
    ::close(sink.fd);
    if (code == CURLE_OK && synced) {
        result.ok = true;
        return result;
    }
    result.error = sink.overCeiling || code == CURLE_FILESIZE_EXCEEDED ? "the download is larger than the limit"
                   : sink.writeFailed                                 ? "the download could not be written"
                                                                      : std::string("the download failed: ") +
                                                                             curl.easy_strerror(code);
    ::unlink(result.file.c_str());
    return result;
}

}  // namespace

bool updateAddressAllowed(const std::string& url) {
    const std::string scheme = schemeOf(url);
    if (scheme == "https") return !hostOf(url).empty();
    return scheme == "http" && loopbackHost(hostOf(url));
}

AppcastUpdater::AppcastUpdater(AppcastUpdaterConfig config, Scheduler& scheduler, Alerts& alerts)
    : config_(std::move(config)), scheduler_(scheduler), alerts_(alerts) {}

AppcastUpdater::~AppcastUpdater() = default;

// Without a version source "0.0.0" stands in, so nearly any comparable version in the feed counts
// as newer.
std::string AppcastUpdater::installed() const { return installedVersion_ ? installedVersion_() : "0.0.0"; }

std::optional<std::string> AppcastUpdater::startUpdater() {
    if (!updateAddressAllowed(config_.feedURL))
        return "The update feed address is not an https address: " + config_.feedURL;
    if (started_) return std::nullopt;
    started_ = true;
    const std::string form =
        config_.form.kind == InstallForm::Kind::appImage        ? "an update replaces the AppImage " + config_.form.target.string()
        : config_.form.kind == InstallForm::Kind::installFolder ? "an update replaces the install folder " +
                                                                      config_.form.target.string()
                                                                : std::string("updates are offered, not installed (a packaged install)");
    logLine("[update] checking " + config_.feedURL + "; " + form);
    // The repeating timer is set up after the first check, so with the default config the 86400
    // seconds begin once the first 600 have passed.
    scheduler_.after(config_.firstCheckAfterSeconds, life_.guard([this] {
        checkForUpdatesInBackground();
        scheduler_.every(config_.checkIntervalSeconds, life_.guard([this] { checkForUpdatesInBackground(); }));
    }));
    return std::nullopt;
}

void AppcastUpdater::check(UpdateCheckKind kind) {
    const bool userInitiated = kind == UpdateCheckKind::userInitiated;
    if (!started_) {
        logLine("[update] no check: the update engine is not started");
        return;
    }
    if (busy_) {
        logLine("[update] a check or an install is already under way");
        return;
    }
    if (delegate_.mayPerformUpdateCheck) {
        if (const auto refusal = delegate_.mayPerformUpdateCheck(kind)) {
            logLine("[update] no check (" + std::to_string(refusal->code) + "): " + refusal->message);
            return;
        }
    }
    // Set after the refusals above, which return without a request and so must not leave it set.
    // The answer clears it on the main thread.
    busy_ = true;
    if (!http_) http_ = std::make_shared<HttpEngine>(2);
    HttpRequest request;
    request.url = config_.feedURL;
    request.timeoutSeconds = kFeedTimeout;
    request.maxBodyBytes = kFeedMaxBytes;
    request.headers.push_back("Accept: application/rss+xml, application/xml, text/xml");
    for (const auto& [name, value] : headers_) request.headers.push_back(name + ": " + value);
    logLine(std::string("[update] checking for updates") + (userInitiated ? " (asked)" : ""));
    // The callback holds a weak life token beside `this`, because the updater may be destroyed
    // before the feed answers; `this` is not used until the token has been asked on the main
    // thread.
    http_->send(std::move(request), [this, life = life_.weak(), userInitiated](HttpResponse response) {
        onMain([this, life, userInitiated, response = std::move(response)] {
            if (!life.alive()) return;
            // Cleared before the feed is read, as install returns at once while busy_ is set and a
            // reply may come straight from the offer.
            busy_ = false;
            // Any status but 200 is a failure, even another success code. A background check just
            // logs it; the operator is told when they asked for the check.
            if (!response.answered || response.status != 200) {
                const std::string why = response.answered ? "the feed answered " + std::to_string(response.status)
                                                          : "the feed did not answer: " + response.error;
                logLine("[update] check failed: " + why);
                if (userInitiated) tell("Jev could not check for updates", "The update feed could not be read (" + why + ").");
                return;
            }
            readFeed(response.body, userInitiated);
        });
    });
}

void AppcastUpdater::readFeed(const std::string& body, bool userInitiated) {
    const AppcastReading reading = readAppcast(body);
    if (!reading.wellFormed) {
        logLine("[update] the update feed is not an appcast; no update");
        if (userInitiated) tell("Jev could not check for updates", "The update feed could not be read.");
        return;
    }
    for (const std::string& problem : reading.problems) logLine("[update] feed: " + problem + "; left out");
    // Stays empty for a packaged install, so newestUpdate takes any newer entry: the update is
    // announced there, not installed.
    std::optional<PackageKind> kind;
    if (config_.form.kind == InstallForm::Kind::appImage) kind = PackageKind::appImage;
    if (config_.form.kind == InstallForm::Kind::installFolder) kind = PackageKind::installArchive;
    const std::string mine = installed();
    const FeedEntry* entry = newestUpdate(reading.entries, mine, kind);
    if (!entry) {
        logLine("[update] no version newer than " + mine);
        if (userInitiated) tell("You\u2019re up to date!", "Jev " + mine + " is the newest version available.");
        return;
    }
    logLine("[update] found " + entry->item.displayVersion + " (installed " + mine + ")");
    if (delegate_.didFindValidUpdate) delegate_.didFindValidUpdate(entry->item);
    offer(*entry, userInitiated);
}

void AppcastUpdater::offer(const FeedEntry& entry, bool userInitiated) {
    // The reply owns a copy of the entry, because the original lives in readFeed's local reading
    // and is gone by the time the operator answers.
    Reply reply = [this, life = life_.weak(), entry](UpdateChoice choice) {
        if (!life.alive()) return;
        if (choice != UpdateChoice::install) return;
        if (entry.item.isInformationOnly) return;
        if (config_.form.kind == InstallForm::Kind::packaged) {
            tell("Update Jev with your system\u2019s software updates",
                 "This copy of Jev was installed by the system\u2019s package manager, so it does not replace itself. "
                 "Jev " + entry.item.displayVersion + " comes through your system\u2019s software updates.");
            return;
        }
        const FeedEnclosure* enclosure =
            enclosureOf(entry, config_.form.kind == InstallForm::Kind::appImage ? PackageKind::appImage
                                                                              : PackageKind::installArchive);
        if (!enclosure) return abort("the feed offers no package for this installation", true);
        install(entry, *enclosure);
    };
    if (updateFound_)
        updateFound_(entry.item, userInitiated, std::move(reply));
    else
        showStandardUpdateFound(entry.item, userInitiated, std::move(reply));
}

void AppcastUpdater::showStandardUpdateFound(const AppcastItem& item, bool userInitiated, Reply reply) {
    AlertSpec alert;
    alert.title = "A new version of Jev is available";
    std::string text = "Jev " + item.displayVersion + " is available; you have " + installed() + ".";
    if (config_.form.kind == InstallForm::Kind::packaged)
        text += " This copy was installed by the system\u2019s package manager, which brings the update.";
    const auto notes = UpdatePolicy::releaseNoteLines(plainTextFromHTMLFragment(item.itemDescription.value_or("")));
    if (!notes.empty()) {
        text += "\n";
        for (std::size_t i = 0; i < notes.size() && i < 6; ++i) text += "\n\u2022 " + notes[i];
    }
    alert.text = text;
    // Runs parallel to alert.buttons: the same index must mean the same choice, so add to both
    // together. Without the install button, index 0 is skip.
    std::vector<UpdateChoice> choices;
    if (!item.isInformationOnly && config_.form.kind != InstallForm::Kind::packaged) {
        alert.buttons.push_back("Install update");
        choices.push_back(UpdateChoice::install);
    }
    alert.buttons.push_back("Skip this version");
    choices.push_back(UpdateChoice::skip);
    alert.buttons.push_back("Remind me later");
    choices.push_back(UpdateChoice::dismiss);
    alert.defaultButton = 0;
    alert.safeButton = static_cast<int>(alert.buttons.size()) - 1;
    alert.activateFirst = userInitiated;
    // The reply runs at most once, however often the alert calls back. It is moved out and cleared
    // before the call, so a nested answer finds it empty. A button index outside the list, such as
    // -1, counts as dismiss.
    auto once = std::make_shared<Reply>(std::move(reply));
    alerts_.show(alert, [once, choices](const AlertAnswer& answer) {
        if (!*once) return;
        auto fn = std::move(*once);
        *once = nullptr;
        const bool chosen = answer.button >= 0 && answer.button < static_cast<int>(choices.size());
        fn(chosen ? choices[static_cast<std::size_t>(answer.button)] : UpdateChoice::dismiss);
    });
}

void AppcastUpdater::install(const FeedEntry& entry, const FeedEnclosure& enclosure) {
    // An offer can be answered long after it was shown, when a new check or another install may be
    // running.
    if (busy_) return;
    if (!updateAddressAllowed(enclosure.url)) return abort("the download address is not an https address", true);
    // The declared length is never negative, as the reader takes digits alone, so the cast keeps
    // its value. A missing length passes here, and the ceiling still holds during the download.
    if (enclosure.length && static_cast<std::uint64_t>(*enclosure.length) > config_.maxDownloadBytes)
        return abort("the download is larger than the limit", true);
    busy_ = true;
    std::vector<std::string> headers;
    // The configured headers may be meant for the feed's server, so they are added just when the
    // enclosure names the same host.
    if (hostOf(enclosure.url) == hostOf(config_.feedURL))
        for (const auto& [name, value] : headers_) headers.push_back(name + ": " + value);
    const fs::path folder = config_.form.target.parent_path();
    // The worker gets copies of these values, so it need not read the updater's members from
    // another thread.
    const std::uint64_t ceiling = config_.maxDownloadBytes;
    const std::string key = config_.publicKeyBase64;
    logLine("[update] downloading " + entry.item.displayVersion);
    runOnOwnThread([this, life = life_.weak(), entry, enclosure, headers, folder, ceiling, key] {
        Download download = downloadInto(enclosure.url, headers, folder, ceiling);
        std::string why;
        // The signature is checked before the file reaches installPackage. A mismatch deletes the
        // file and is then handled as a failed download.
        if (download.ok && !verifySignature(download.file, enclosure.signature, key, &why)) {
            ::unlink(download.file.c_str());
            download.ok = false;
            download.error = why;
        }
        onMain([this, life, entry, download] {
            // With the updater gone nobody would install the verified file, so it is deleted here;
            // a failed one is already removed.
            if (!life.alive()) {
                if (download.ok) ::unlink(download.file.c_str());
                return;
            }
            if (!download.ok) {
                busy_ = false;
                return abort(download.error, true);
            }
            logLine("[update] " + entry.item.displayVersion + " downloaded and its signature verified");
            if (delegate_.willInstallUpdate) delegate_.willInstallUpdate(entry.item);
            const InstallForm form = config_.form;
            // The archive may unpack to no more than the download ceiling, while the limit on
            // entries keeps its default.
            const ArchiveLimits limits{config_.maxDownloadBytes, ArchiveLimits{}.maxEntries};
            // busy_ stays set through this second worker. The downloaded file is removed whether
            // or not the install succeeds.
            runOnOwnThread([this, life, entry, download, form, limits] {
                std::string why;
                const bool installed = installPackage(form, download.file, limits, &why);
                ::unlink(download.file.c_str());
                onMain([this, life, entry, installed, why, form] {
                    // If the updater is gone by now, an installed package stays in place but
                    // nothing is relaunched.
                    if (!life.alive()) return;
                    busy_ = false;
                    if (!installed) return abort(why, true);
                    logLine("[update] " + entry.item.displayVersion + " installed into " + form.target.string());
                    if (delegate_.willRelaunchApplication) delegate_.willRelaunchApplication();
                    if (config_.relaunch) config_.relaunch(form.executable);
                });
            });
        });
    });
}

// Does not clear busy_, so a caller that has set it must do so first. The texts say that nothing
// was changed, so call this just where that holds. Within the class the name hides the C library's
// abort, so the process goes on.
void AppcastUpdater::abort(const std::string& reason, bool tellOperator) {
    logLine("[update] update not installed: " + reason + "; the installed program is unchanged");
    if (delegate_.didAbortWithError) delegate_.didAbortWithError(reason);
    if (tellOperator)
        tell("Jev could not install the update", "Nothing was changed: " + reason + ". Jev keeps running as it is.");
}

void AppcastUpdater::tell(const std::string& title, const std::string& text) {
    AlertSpec alert;
    alert.title = title;
    alert.text = text;
    alert.buttons = {"OK"};
    // The answer is ignored and nothing waits for it, so callers go on at once.
    alerts_.show(alert, [](const AlertAnswer&) {});
}

}  // namespace jev
