#pragma once
// The web-chat export operations that run tools and write files: /usr/bin/unzip and /usr/bin/zip with a fixed
// environment and the archive as unzip's standard input, extraction of the chosen conversations files under a
// byte ceiling into numbered folders of a private work folder, cutting conversations files down to the chosen
// conversations, the multipart request body, and the two steps built from them: staging a picked file (unpack)
// and building the upload (build).
//
// Everything here is synchronous and blocks on child processes: call it on a worker thread, never on the main
// thread. Operations throw a Refusal, std::system_error for a file or folder call that failed (its errno kept, so
// that a full disk can be told apart), or std::runtime_error when a tool cannot be started.
//
// The work folder (created by the caller, 0700, named "jev-export-<UUID>") holds while an import is under way:
//   members/ (0700) with one folder per chosen zip member, "000", "001", ... (0700), each holding the member's
//   bytes under its base name (0600); chosen.json (0600), the cut-down copy of a picked conversations file;
//   conversations.zip, the chosen files joined again; request-body (0600), the upload body.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/webchat_export.h"

namespace jev::WebChatExportSelection {

inline constexpr const char* kUnzipTool = "/usr/bin/unzip";
inline constexpr const char* kZipTool = "/usr/bin/zip";
// The archive as every unzip run sees it: its standard input, never the picked path.
inline constexpr const char* kArchiveArgument = "/dev/fd/0";
inline constexpr const char* kWorkFolderPrefix = "jev-export-";
inline constexpr const char* kBoundaryPrefix = "jev-export-";

// Called with a tool's path and arguments just before the tool starts.
using Trace = std::function<void(const std::string& executable, const std::vector<std::string>& arguments)>;

// An unzip wildcard pattern for one member; `exact` when it can match no other name than the member's own.
struct MemberPattern {
    std::string pattern;
    bool exact = true;
    bool operator==(const MemberPattern&) const = default;
};

// The whole environment of every unzip and zip run: PATH "/usr/bin:/bin" and LC_ALL "en_US.UTF-8" when that
// locale is installed, else "C.UTF-8". Nothing of this process's own environment is passed on. Built once.
const std::map<std::string, std::string>& toolEnvironment();

MemberPattern unzipPattern(std::string_view member);

// Runs the tool with the archive descriptor as standard input and standard error on the null device, and answers
// its standard output decoded as UTF-8 (invalid bytes replaced). Exit status 0 or 1 passes (unzip ends with 1
// after warnings only); any other is Refusal::unreadable.
std::string output(const std::filesystem::path& executable, const std::vector<std::string>& arguments, int input,
                   const Trace& trace = {});

// Streams one member out of `unzip -p` into `target` (created 0600), never holding more than one read of it.
// More than `ceiling` bytes stops unzip at once and is Refusal::unreadable. Answers the bytes written.
std::int64_t stream(const std::string& member, int archive, const std::filesystem::path& target,
                    std::int64_t ceiling, const Trace& trace = {});

// Creates `folder` (0700, not its parents) and streams member i into "<folder>/NNN/<base name>", with its declared
// size as ceiling; a written length other than the declared one is unreadable, a running total above the limit
// totalTooLarge. Answers the "NNN/<base name>" paths in member order.
std::vector<std::string> extract(const std::vector<std::string>& members,
                                 const std::map<std::string, std::int64_t>& sizes, int archive,
                                 const std::filesystem::path& folder, const Trace& trace = {});

// Runs the tool with standard input, output and error on the null device, in `workingFolder` when given, and
// answers its exit status.
int run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
        const std::optional<std::filesystem::path>& workingFolder, const Trace& trace = {});

// For each file i, keeps the array elements at the positions j whose key "i:j" is in `keys` and writes them, as
// they are in the file, to targets[i] (created 0600). A file that keeps everything and is its own target is left
// untouched; nothing is written for a file that keeps nothing. Answers, file by file, whether anything was kept.
std::vector<bool> keep(const std::set<std::string>& keys, const std::vector<std::filesystem::path>& files,
                       const std::vector<std::filesystem::path>& targets);

// Writes the single-part multipart body (form field "file") holding the payload file's bytes, created 0600 and
// copied in pieces of kChunkBytes.
void writeMultipartBody(const std::filesystem::path& body, const std::string& boundary,
                        const std::filesystem::path& file, const std::string& filename);

// Removes the work folder with everything in it (only a folder named "jev-export-..."); failures are ignored.
void discard(const Upload& upload);
void discard(const Staged& staged);

// Stages a picked file into `workDirectory`: a plain conversations file is taken where it is; from a zip only the
// chosen conversations files are extracted, after the selection and the size checks.
Staged unpack(const std::filesystem::path& source, const std::filesystem::path& workDirectory,
              const Trace& trace = {});

// Cuts the staged files down to the conversations in `keeping` (none: everything) and writes the upload body;
// afterwards only "request-body" is left in the work folder.
Upload build(const Staged& staged, const std::optional<std::set<std::string>>& keeping, const Trace& trace = {});

}  // namespace jev::WebChatExportSelection
