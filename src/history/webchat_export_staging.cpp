// Staging a picked export (unpack) and building its upload (build), from the operations of
// webchat_export.h and webchat_export_tools.h.
#include <system_error>

#include "app/uuid.h"
#include "history/webchat_export_files.h"
#include "history/webchat_export_tools.h"

namespace jev::WebChatExportSelection {
namespace {

constexpr const char* kMembersFolder = "members";
constexpr const char* kChosenFile = "chosen.json";
constexpr const char* kRepackedFile = "conversations.zip";
constexpr const char* kBodyFile = "request-body";

}  // namespace

// For a zip the order of steps matters: the names are listed and chosen and the declared sizes
// checked before anything is extracted, so an archive refused by those checks has put nothing in
// the work folder.
Staged unpack(const std::filesystem::path& source, const std::filesystem::path& workDirectory, const Trace& trace) {
    Staged staged;
    staged.workDirectory = workDirectory;
    staged.filename = uploadFilename(source);

    if (!isZip(source)) {
        // A conversations file handed over directly is read where it is; nothing is copied.
        const std::int64_t size = fileSize(source);
        if (size < 1) throw Refusal::unreadable();
        if (size > kSingleFileLimit) throw Refusal::fileTooLarge(megabytes(size));
        // relative and members stay empty here, and build takes an empty relative to mean a file
        // that did not come from a zip.
        staged.files = {source};
        return staged;
    }

    // One descriptor serves every unzip run, as its standard input: the tools read the very file that was
    // opened here, whatever happens to the path meanwhile.
    const Fd file = openForReading(source);
    const int archive = file.get();

    auto selection = select(lines(output(kUnzipTool, {"-Z1", kArchiveArgument}, archive, trace)));
    if (auto* refusal = std::get_if<Refusal>(&selection)) throw *refusal;
    const std::vector<std::string> chosen = std::get<std::vector<std::string>>(std::move(selection));

    const std::string listing = output(kUnzipTool, {"-Z", "-l", kArchiveArgument}, archive, trace);
    // Sizes are looked up for the chosen members; extract later uses each as a byte ceiling and as
    // the exact length expected.
    const auto sizes = declaredSizes(listing, std::set<std::string>(chosen.begin(), chosen.end()));
    if (auto refusal = check(sizes, chosen)) throw *refusal;

    const std::filesystem::path membersFolder = workDirectory / kMembersFolder;
    staged.relative = extract(chosen, sizes, archive, membersFolder, trace);
    for (const std::string& relative : staged.relative) staged.files.push_back(membersFolder / relative);
    staged.members = chosen;
    return staged;
}

// Works on copies of the lists in staged, but the cutting and the final cleanup change the
// extracted files themselves, so a Staged from a zip serves for one successful build.
Upload build(const Staged& staged, const std::optional<std::set<std::string>>& keeping, const Trace& trace) {
    const bool fromZip = !staged.relative.empty();
    std::vector<std::filesystem::path> files = staged.files;
    std::vector<std::string> relative = staged.relative;
    std::vector<std::string> members = staged.members;

    if (keeping) {
        // Extracted copies are cut in place; a picked file is never touched, its cut goes to chosen.json.
        const std::vector<std::filesystem::path> targets =
            fromZip ? files : std::vector<std::filesystem::path>{staged.workDirectory / kChosenFile};
        // The i in a key i:j is the index in files, so the list must still be complete and in
        // staged order at this point.
        const std::vector<bool> kept = keep(*keeping, files, targets);
        bool any = false;
        for (const bool k : kept) any = any || k;
        // Refusing here, before the loop below, leaves the extracted files in place.
        if (!any) throw Refusal::nothingChosen();

        std::vector<std::filesystem::path> keptFiles;
        std::vector<std::string> keptRelative;
        std::vector<std::string> keptMembers;
        // The lists are filtered by the same index and so stay in step: for a zip with kept true,
        // false, true, entries 0 and 2 remain and extracted file 1 is deleted.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i]) {
                if (fromZip) {
                    std::error_code ignored;
                    std::filesystem::remove(files[i], ignored);
                }
                continue;
            }
            keptFiles.push_back(targets[i]);
            if (fromZip) {
                keptRelative.push_back(relative[i]);
                keptMembers.push_back(members[i]);
            }
        }
        files = std::move(keptFiles);
        if (fromZip) {
            relative = std::move(keptRelative);
            members = std::move(keptMembers);
        }
    }
    if (files.empty()) throw Refusal::unreadable();

    std::filesystem::path payload = files.front();
    std::string sendName = staged.filename;
    if (fromZip && files.size() == 1) {
        // A single remaining member is sent as it is, under its own base name rather than the
        // archive's.
        sendName = baseName(members.front());
    } else if (fromZip) {
        // zip runs inside the members folder, so the archive stores paths such as 000/name, which
        // keep two members with equal base names apart; the leading ../ puts the result beside
        // that folder.
        std::vector<std::string> arguments = {"-q", "-X", std::string("../") + kRepackedFile};
        arguments.insert(arguments.end(), relative.begin(), relative.end());
        if (run(kZipTool, arguments, staged.workDirectory / kMembersFolder, trace) != 0)
            throw Refusal::unreadable();
        payload = staged.workDirectory / kRepackedFile;
    }

    // Measured after cutting and repacking, since the limit applies to what is sent, not to what
    // was picked.
    const std::int64_t size = fileSize(payload);
    if (size < 1) throw Refusal::unreadable();
    if (size > kPayloadLimit)
        throw fromZip ? Refusal::payloadTooLarge(megabytes(size)) : Refusal::fileTooLarge(megabytes(size));

    Upload upload;
    upload.boundary = kBoundaryPrefix + uuidV4();
    upload.body = staged.workDirectory / kBodyFile;
    writeMultipartBody(upload.body, upload.boundary, payload, sendName);

    // The body now holds a copy of the payload, so the intermediate files can go. A picked file
    // read in place is not among the paths removed.
    std::error_code ignored;
    std::filesystem::remove_all(staged.workDirectory / kMembersFolder, ignored);
    std::filesystem::remove(staged.workDirectory / kRepackedFile, ignored);
    std::filesystem::remove(staged.workDirectory / kChosenFile, ignored);

    upload.workDirectory = staged.workDirectory;
    upload.members = fromZip ? members : std::vector<std::string>{};
    return upload;
}

}  // namespace jev::WebChatExportSelection
