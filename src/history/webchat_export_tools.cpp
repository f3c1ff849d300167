/*
 * Runs unzip and zip as child processes and writes the files an import needs on the way to its
 * upload body. Tool runs share toolSpec and runTool, which give them the same environment, tracing
 * and launch check. extract calls stream for each member, and stream asks output for a listing
 * when a name cannot be matched exactly. keep pairs forEachElement with a KeptWriter, which swaps
 * a finished file into place.
 */
#include "history/webchat_export_tools.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "history/webchat_export_files.h"
#include "history/webchat_export_json.h"
#include "platform/process_runner.h"
#include "platform/regular_file.h"

namespace jev::WebChatExportSelection {
namespace {

[[noreturn]] void throwErrno(int code, const std::filesystem::path& path) {
    throw std::system_error(code, std::generic_category(), path.string());
}

// A new empty file of ours, 0600 whatever the umask, never through a link; a failure is unreadable.
Fd createPrivateFile(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Refusal::unreadable();
    Fd file(fd);
    // The mode given to open is cut by the umask and does not apply to a file that already exists,
    // so it is set again. file already owns fd and closes it if this throws.
    if (::fchmod(fd, 0600) != 0) throw Refusal::unreadable();
    return file;
}

void writeOrThrow(const Fd& fd, std::string_view bytes, const std::filesystem::path& path) {
    if (!writeAll(fd.get(), bytes)) throwErrno(errno, path);
}

// A private folder (0700 whatever the umask); its parent must exist.
void makePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) throwErrno(errno, folder);
    if (::chmod(folder.c_str(), 0700) != 0) throwErrno(errno, folder);
}

std::string threeDigits(std::size_t index) {
    char text[24];
    std::snprintf(text, sizeof text, "%03zu", index);
    return text;
}

ProcSpec toolSpec(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    ProcSpec spec;
    spec.exe = executable;
    spec.args = arguments;
    spec.inheritEnv = false;
    spec.env = toolEnvironment();
    spec.discardStderr = true;
    return spec;
}

ProcResult runTool(const ProcSpec& spec, const Trace& trace) {
    if (trace) trace(spec.exe.string(), spec.args);
    ProcResult result = systemProcessRunner().runSync(spec);
    if (result.launchError)
        throw std::runtime_error("could not start " + spec.exe.string() + ": " + *result.launchError);
    return result;
}

bool unzipSucceeded(const ProcResult& result) {
    return result.signal == 0 && (result.exitCode == 0 || result.exitCode == 1);
}

// The kept elements of one file, written to a temporary file beside the target that takes the target's place
// only when the file is complete, so that a file cut in place is never left half written.
class KeptWriter {
public:
    explicit KeptWriter(std::filesystem::path target) : target_(std::move(target)) {
        // The temporary file is in the target's own folder, so the rename in commit can replace
        // the target in one step.
        part_ = target_;
        part_ += ".part";
    }
    // A file still open here was not committed, because of an exception or a commit(false), so the
    // partial file goes. After a finished commit file_ holds -1 and nothing is removed.
    ~KeptWriter() {
        if (file_.get() >= 0) {
            file_.reset();
            std::error_code ignored;
            std::filesystem::remove(part_, ignored);
        }
    }
    void add(std::string_view element) {
        if (file_.get() < 0) file_ = createPrivateFile(part_);
        // The separator goes before each element: adding a and b writes [a,b and commit supplies
        // the closing bracket.
        writeOrThrow(file_, count_ == 0 ? "[" : ",", part_);
        writeOrThrow(file_, element, part_);
        ++count_;
    }
    std::size_t count() const { return count_; }
    // Puts the written file in the target's place, or drops it.
    void commit(bool replace) {
        if (file_.get() < 0) return;
        if (!replace) return;  // the destructor removes it
        writeOrThrow(file_, "]", part_);
        // Closing before the rename brings out a delayed write error while the target still has
        // its old content.
        file_.close(part_);
        if (::rename(part_.c_str(), target_.c_str()) != 0) {
            const int code = errno;
            std::error_code ignored;
            std::filesystem::remove(part_, ignored);
            throwErrno(code, target_);
        }
    }

private:
    std::filesystem::path target_;
    std::filesystem::path part_;
    std::size_t count_ = 0;
    Fd file_;
};

}  // namespace

const std::map<std::string, std::string>& toolEnvironment() {
    static const std::map<std::string, std::string> environment = [] {
        std::string locale = "en_US.UTF-8";
        // newlocale returns null when the locale is not available; the probe is freed at once
        // because just its existence matters.
        if (locale_t probe = ::newlocale(LC_ALL_MASK, locale.c_str(), static_cast<locale_t>(0)))
            ::freelocale(probe);
        else
            locale = "C.UTF-8";
        return std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", locale}};
    }();
    return environment;
}

MemberPattern unzipPattern(std::string_view member) {
    MemberPattern out;
    bool lastWasWildcard = false;
    for (const char c : member) {
        const auto b = static_cast<unsigned char>(c);
        // For example, caf followed by two bytes above 0x7F, a question mark and .json gives
        // caf*.json with exact false; stream then has to confirm what the pattern matches.
        if (c == '?' || b >= 0x80) {
            // unzip matches names byte by byte in its own way outside ASCII; one "*" stands for the whole run.
            if (!lastWasWildcard) out.pattern.push_back('*');
            lastWasWildcard = true;
            out.exact = false;
            continue;
        }
        lastWasWildcard = false;
        // These are special in an unzip pattern; a backslash makes them literal, so [a].json
        // becomes \[a\].json and stays exact.
        if (c == '*' || c == '[' || c == '\\' || c == ']') out.pattern.push_back('\\');
        out.pattern.push_back(c);
    }
    return out;
}

std::string output(const std::filesystem::path& executable, const std::vector<std::string>& arguments, int input,
                   const Trace& trace) {
    ProcSpec spec = toolSpec(executable, arguments);
    spec.stdinFd = input;
    const ProcResult result = runTool(spec, trace);
    if (!unzipSucceeded(result)) throw Refusal::unreadable();
    return replacingInvalidUtf8(result.output);
}

std::int64_t stream(const std::string& member, int archive, const std::filesystem::path& target,
                    std::int64_t ceiling, const Trace& trace) {
    const MemberPattern pattern = unzipPattern(member);
    // An inexact pattern could also match other members, whose bytes unzip -p would run together.
    // The archive is first listed with the same pattern, and the result must be one line equal to
    // the member's name.
    if (!pattern.exact) {
        const std::vector<std::string> matched =
            lines(output(kUnzipTool, {"-Z1", kArchiveArgument, pattern.pattern}, archive, trace));
        if (matched != std::vector<std::string>{member}) throw Refusal::unreadable();
    }

    Fd file = createPrivateFile(target);
    std::int64_t written = 0;
    bool overCeiling = false;
    int writeError = 0;
    ProcSpec spec = toolSpec(kUnzipTool, {"-p", kArchiveArgument, pattern.pattern});
    spec.stdinFd = archive;
    spec.onStream = [&](std::string_view piece) {
        // Subtracting avoids an overflow in the sum. With a ceiling of 10 and 8 written, a piece
        // of 3 exceeds the 2 left and none of it is written.
        if (static_cast<std::int64_t>(piece.size()) > ceiling - written) {
            overCeiling = true;
            return false;
        }
        if (!writeAll(file.get(), piece)) {
            writeError = errno;
            return false;
        }
        written += static_cast<std::int64_t>(piece.size());
        return true;
    };
    // The runner kills and reaps unzip before it answers, whichever way the run ends.
    const ProcResult result = runTool(spec, trace);
    // The write error is tested first, because a stopped unzip can also look failed, and a full
    // disk would then be reported as an unreadable archive.
    if (writeError != 0) throwErrno(writeError, target);
    if (overCeiling || !unzipSucceeded(result)) throw Refusal::unreadable();
    file.close(target);
    return written;
}

std::vector<std::string> extract(const std::vector<std::string>& members,
                                 const std::map<std::string, std::int64_t>& sizes, int archive,
                                 const std::filesystem::path& folder, const Trace& trace) {
    makePrivateFolder(folder);
    std::vector<std::string> relative;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto size = sizes.find(members[i]);
        if (size == sizes.end()) throw Refusal::unreadable();
        // Only the base name of an archive path ever reaches the file system, below a folder of ours.
        const std::string name = baseName(members[i]);
        // These names would point at the numbered folder or its parent instead of a file in it.
        if (name.empty() || name == "." || name == "..") throw Refusal::unreadable();
        const std::string index = threeDigits(i);
        makePrivateFolder(folder / index);
        const std::int64_t written = stream(members[i], archive, folder / index / name, size->second, trace);
        // stream already refuses a member that is too long; this catches one that ends early.
        if (written != size->second) throw Refusal::unreadable();
        total = saturatingAdd(total, size->second);
        if (total > kTotalLimit) throw Refusal::totalTooLarge(megabytes(total));
        relative.push_back(index + "/" + name);
    }
    return relative;
}

int run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
        const std::optional<std::filesystem::path>& workingFolder, const Trace& trace) {
    ProcSpec spec = toolSpec(executable, arguments);
    spec.cwd = workingFolder;
    spec.onStream = [](std::string_view) { return true; };  // nothing of its output is wanted
    return runTool(spec, trace).exitCode;
}

std::vector<bool> keep(const std::set<std::string>& keys, const std::vector<std::filesystem::path>& files,
                       const std::vector<std::filesystem::path>& targets) {
    if (files.size() != targets.size()) throw std::invalid_argument("keep: files and targets differ in length");
    std::vector<bool> kept;
    for (std::size_t i = 0; i < files.size(); ++i) {
        KeptWriter writer(targets[i]);
        std::size_t total = 0;
        // Element 15 of file 2 has the key 2:15; both numbers count from 0.
        const std::string prefix = std::to_string(i) + ":";
        forEachElement(files[i], [&](std::size_t j, std::string_view bytes) {
            // Elements that are not kept are checked too, so one malformed element refuses the
            // file before its target is replaced.
            if (!nlohmann::json::accept(bytes)) throw Refusal::notAnExport();
            ++total;
            if (keys.count(prefix + std::to_string(j))) writer.add(bytes);
        });
        // An empty array that is its own target counts as untouched, since 0 equals 0, yet it
        // still answers false below.
        const bool untouched = writer.count() == total && files[i] == targets[i];
        writer.commit(!untouched);
        kept.push_back(writer.count() > 0);
    }
    return kept;
}

void writeMultipartBody(const std::filesystem::path& body, const std::string& boundary,
                        const std::filesystem::path& file, const std::string& filename) {
    Fd out = createPrivateFile(body);
    writeOrThrow(out,
                 "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                     "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n",
                 body);
    const Fd in = openForReading(file);
    readChunks(in, file, [&](std::string_view piece) { writeOrThrow(out, piece, body); });
    // The line break before the closing boundary belongs to the delimiter, not to the file's
    // bytes.
    writeOrThrow(out, "\r\n--" + boundary + "--\r\n", body);
    out.close(body);
}

namespace {

// The test is on the last path component, so an empty path, or one ending in a slash, has an empty
// file name and nothing is removed.
void removeWorkFolder(const std::filesystem::path& folder) {
    // Only a folder the import made and named, never anything the path might otherwise point at.
    if (folder.filename().string().rfind(kWorkFolderPrefix, 0) != 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

void discard(const Upload& upload) { removeWorkFolder(upload.workDirectory); }
void discard(const Staged& staged) { removeWorkFolder(staged.workDirectory); }

}  // namespace jev::WebChatExportSelection
