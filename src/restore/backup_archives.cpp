/*
 * Lists the backup archives, works out a date and a display name for each, and runs the restore
 * script on a chosen one. The list is sorted by backupDate, which prefers a stamp in the file name
 * to the file's modification time. Both script runs, "--describe" and "--yes", start from
 * scriptSpec and block the caller until the runner returns. A password reaches the script through
 * standard input, not through its arguments or environment. The answer helpers read fields from
 * JSON and give an empty value when a field is missing or of another type.
 */
#include "restore/backup_archives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <regex>

#include "app/text.h"
#include "platform/process_runner.h"

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {

namespace {

constexpr const char* kPasswordVariable = "JEV_BACKUP_PASSWORD";
constexpr const char* kPasswordFdVariable = "JEV_BACKUP_PASSWORD_FD";

std::tm localParts(BackupDate date) {
    std::time_t t = static_cast<std::time_t>(date.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string formatLocal(BackupDate date, const char* format) {
    std::tm tm = localParts(date);
    char buf[128];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// The child's standard input carries the password: a pipe written whole before the child starts (a password is
// far smaller than a pipe's buffer), its write end closed so the child reads to the end.
struct PasswordPipe {
    int readFd = -1;
    bool ok = true;
    explicit PasswordPipe(const std::optional<std::string>& password) {
        // No password, or an empty one, opens no pipe: readFd stays -1 and ok stays true, so the
        // script still runs.
        if (!password || password->empty()) return;
        int fds[2];
        // Close-on-exec keeps both ends out of other children started meanwhile. A stray copy of
        // the write end would keep the script from ever seeing the end of its input.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ok = false;
            return;
        }
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        // Nothing reads the pipe yet, so a blocking write to a full pipe would hang. With the
        // non-blocking write end it fails instead, and ok becomes false.
        std::size_t at = 0;
        while (at < password->size()) {
            ssize_t n = ::write(fds[1], password->data() + at, password->size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        // Kept after a failed write as well, so the destructor closes it.
        readFd = fds[0];
    }
    ~PasswordPipe() {
        if (readFd >= 0) ::close(readFd);
    }
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;
};

// The spec holds only the descriptor's number, so the PasswordPipe must live until the run is
// over.
ProcSpec scriptSpec(const fs::path& script, const fs::path& archive, const fs::path& cwd, const char* mode,
                    const PasswordPipe& pipe) {
    ProcSpec spec;
    spec.exe = "/bin/bash";
    spec.args = {script.string(), archive.string(), mode};
    spec.cwd = cwd;
    // The environment is passed whole, so the variables removed by restoreEnvironment do not come
    // back by inheritance.
    spec.inheritEnv = false;
    spec.env = restoreEnvironment(processEnvironment(), pipe.readFd >= 0);
    spec.stdinFd = pipe.readFd;
    // The restore starts the runtime again on purpose; the server leaves the script's group by its own session.
    spec.killGroupAfterExit = false;
    return spec;
}

}  // namespace

// With the home folder /home/a, "~/old" gives /home/a/old and "~" gives the home folder itself.
// Other text, such as "~b/old", is taken as written. A missing or blank location falls back to
// "backups" in the support folder.
fs::path backupsDirectoryFrom(const std::optional<std::string>& location, const fs::path& home, const fs::path& support) {
    if (location) {
        const std::string trimmed = trimWhitespaceAndNewlines(*location);
        if (!trimmed.empty()) {
            if (trimmed == "~") return home;
            if (trimmed.rfind("~/", 0) == 0) return home / trimmed.substr(2);
            return trimmed;
        }
    }
    return support / "backups";
}

bool isBackupArchiveName(const std::string& fileName) {
    const fs::path p(fileName);
    if (p.extension() == ".zip") return true;
    // The length test comes first because the subtraction would wrap around for a name shorter
    // than seven characters. The comparison is case-sensitive.
    return fileName.size() >= 7 && fileName.compare(fileName.size() - 7, 7, ".sql.gz") == 0;
}

std::vector<fs::path> backupArchives(const fs::path& folder) {
    std::vector<std::pair<BackupDate, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened, a missing one included, counts as having no archives.
    if (ec) return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        const fs::path path = it->path();
        // The date is worked out once per archive, so the sort does not go back to the file system
        // at each comparison.
        if (isBackupArchiveName(path.filename().string())) found.emplace_back(backupDate(path), path);
    }
    // Newest first; archives with equal dates keep the order in which the folder listed them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& [date, path] : found) out.push_back(std::move(path));
    return out;
}

// Takes the first run shaped like 20240305-142500 anywhere in the name and reads it as local time,
// here 5 March 2024, 14:25:00. For mktime that is year 124 and month 2, since it counts years from
// 1900 and months from 0.
std::optional<BackupDate> backupStampDate(const std::string& fileName) {
    static const std::regex stamp("([0-9]{4})([0-9]{2})([0-9]{2})-([0-9]{2})([0-9]{2})([0-9]{2})");
    std::smatch m;
    if (!std::regex_search(fileName, m, stamp)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // Lets mktime decide whether daylight-saving time applies on that date.
    tm.tm_isdst = -1;
    std::tm asked = tm;
    const std::time_t t = std::mktime(&tm);
    // The value -1 is mktime's error and also the second before the epoch. A stamp of 31 December
    // 1969 is therefore let through, and the read-back below decides.
    if (t == static_cast<std::time_t>(-1) && !(asked.tm_year == 69 && asked.tm_mon == 11 && asked.tm_mday == 31)) return std::nullopt;
    // mktime carries month 13 into the next year; a stamp counts only when it reads back as written.
    std::tm back{};
    localtime_r(&t, &back);
    // 20240230 comes back as 1 March and is refused, and so is a local time that a clock change
    // skipped. backupDate then uses the modification time.
    if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
        back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec)
        return std::nullopt;
    return BackupDate(std::chrono::seconds(t));
}

BackupDate backupDate(const fs::path& archive) {
    if (auto stamped = backupStampDate(archive.filename().string())) return *stamped;
    struct stat st{};
    // A file that cannot be read still gets a date, so one bad entry does not stop the listing.
    if (::stat(archive.c_str(), &st) != 0) return kDistantPast;
    return BackupDate(std::chrono::seconds(st.st_mtim.tv_sec));
}

// "jev-backup-nightly-20240305-142500.zip" splits into jev, backup, nightly and the two stamp
// parts, and gives "Nightly". "jev-backup.zip" has only two parts and gives "A backup".
std::string backupName(const fs::path& archive) {
    const std::string stem = archive.filename().stem().string();
    std::vector<std::string> parts;
    std::string part;
    // The added hyphen closes the last part, which would otherwise be dropped.
    for (char c : stem + "-") {
        if (c == '-') {
            // Empty parts are skipped, so a doubled hyphen does not shift the positions tested
            // below.
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (parts.size() < 3 || parts[0] != "jev" || parts[1] != "backup") return "A backup";
    const std::vector<std::string_view> characters = splitCharacters(parts[2]);
    if (characters.empty()) return "A backup";
    std::string first;
    icu::UnicodeString::fromUTF8(icu::StringPiece(characters[0].data(), static_cast<int32_t>(characters[0].size())))
        .toUpper()
        .toUTF8String(first);
    // The rest is cut by the length of the original character, because the capital may take a
    // different number of bytes: "ß" becomes "SS".
    return first + parts[2].substr(characters[0].size());
}

// Compares calendar days, not spans of 24 hours. At 10:00 on 5 March, 23:50 on 4 March is
// "yesterday, 23:50", while 3 March gives only the day and month.
std::string backupDateWords(BackupDate date, BackupDate now) {
    const std::tm d = localParts(date), n = localParts(now);
    auto sameDay = [](const std::tm& a, const std::tm& b) {
        return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
    };
    if (sameDay(d, n)) return "today, " + formatLocal(date, "%H:%M");
    // Yesterday: the local day before today's (noon of today less a day stays clear of daylight-saving shifts).
    std::tm noon = n;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    noon.tm_isdst = -1;
    const std::time_t todayNoon = std::mktime(&noon);
    const std::tm y = localParts(BackupDate(std::chrono::seconds(todayNoon - 24 * 3600)));
    if (sameDay(d, y)) return "yesterday, " + formatLocal(date, "%H:%M");
    return formatLocal(date, "%-d %B");
}

std::optional<Json> parseDescribe(const std::string& text) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line refuses together with JSON that is not an object.
    Json value = Json::parse(trimmed, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::string answerText(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}
bool answerBool(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}
std::int64_t answerWhole(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // A whole number written as a float is accepted: 3.0 gives 3, while 3.5 gives 0. The limit
        // lies just under 2 to the power 53, up to which a double holds whole numbers exactly, and
        // it keeps the cast in range.
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    }
    return 0;
}
// Gives an empty object instead of null, so the result can be passed straight to the other
// helpers.
Json answerObject(const Json& object, const char* key) {
    if (!object.is_object()) return Json::object();
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : Json::object();
}
// Entries that are not text are left out and the others keep their order.
std::vector<std::string> answerTexts(const Json& object, const char* key) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::map<std::string, std::string> restoreEnvironment(const std::map<std::string, std::string>& processEnvironment,
                                                      bool carriesPassword) {
    std::map<std::string, std::string> env = processEnvironment;
    // Both variables are removed first, so a password or descriptor number in this process's own
    // environment does not reach the script. The descriptor variable is then set to 0, standard
    // input, only when a pipe carries a password.
    env.erase(kPasswordVariable);
    env.erase(kPasswordFdVariable);
    if (carriesPassword) env[kPasswordFdVariable] = "0";
    return env;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // Entries without a name are skipped. The cut is at the first "=", so "A=b=c" gives A the
        // value "b=c".
        if (eq == std::string::npos || eq == 0) continue;
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

// Gives the script's standard output. Every failure, be it the pipe, the launch, a non-zero exit
// or output that is not UTF-8, gives an empty string, so the caller cannot tell them apart.
std::string describeArchiveProcess(ProcessRunner& runner, const fs::path& script, const fs::path& archive,
                                   const fs::path& cwd, const std::optional<std::string>& password) {
    PasswordPipe pipe(password);
    if (!pipe.ok) return "";
    ProcSpec spec = scriptSpec(script, archive, cwd, "--describe", pipe);
    spec.mergeStderr = false;
    // Warnings stay out of the output, which would no longer parse as one JSON object with them
    // mixed in.
    spec.discardStderr = true;
    // Overrides scriptSpec: a describe run, unlike a restore, has no server to leave running.
    spec.killGroupAfterExit = true;
    const ProcResult result = runner.runSync(spec);
    if (result.launchError || result.exitCode != 0) return "";
    if (!isValidUtf8(result.output)) return "";
    return result.output;
}

std::string lastNonBlankLine(const std::string& output) {
    std::string last;
    std::size_t start = 0;
    // The "<=" lets a final line without a newline be read, and the loop ends once start is one
    // past the size. "Done\n\n" yields "Done" and two empty lines, so "Done" is kept.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        if (!isBlank(line)) last = line;
        start = end + 1;
    }
    return last;
}

RestoreRunAnswer runRestoreProcess(ProcessRunner& runner, const fs::path& script, const fs::path& archive,
                                   const fs::path& cwd, const std::optional<std::string>& password) {
    PasswordPipe pipe(password);
    if (!pipe.ok) return {false, "The backup password could not be handed to the restore script."};
    ProcSpec spec = scriptSpec(script, archive, cwd, "--yes", pipe);
    // Error output is merged in, so the last line returned below can be the script's error
    // message.
    spec.mergeStderr = true;
    const ProcResult result = runner.runSync(spec);
    if (result.launchError) return {false, *result.launchError};
    const std::string output = isValidUtf8(result.output) ? result.output : "";
    // Success depends on the exit code alone; output that is not UTF-8 only empties the sentence.
    return {result.exitCode == 0, lastNonBlankLine(output)};
}

bool hasRestorableJev(const fs::path& support) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link at this path counts even when its target is
    // gone. An error counts as no database.
    return fs::exists(fs::symlink_status(support / "native" / "data" / "jev.sqlite3", ec));
}

bool isDescribablePath(const fs::path& archive) {
    if (!archive.is_absolute()) return false;
    std::error_code ec;
    const fs::path canonical = fs::canonical(archive, ec);
    if (ec || canonical != archive) return false;
    return fs::is_regular_file(canonical, ec);
}

}  // namespace jev
