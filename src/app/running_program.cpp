/*
 * Works out what the program was started from, using two environment variables, the executable's
 * path and what lies on disk. currentBundleFacts gathers the facts and runningProgram judges them,
 * so the judgement can be made on other facts as well. An AppImage is considered first, then a
 * build tree, then an install folder.
 */
#include "app/running_program.h"

#include <algorithm>
#include <cstdlib>

#include "app/paths.h"
#include "app/text.h"

namespace fs = std::filesystem;

namespace jev {

BundleFacts currentBundleFacts() {
    BundleFacts facts;
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // A variable that is set but blank counts as not set.
        if (!v || isBlank(v)) return std::nullopt;
        return std::string(v);
    };
    facts.appImage = env("APPIMAGE");
    facts.appDir = env("APPDIR");
    facts.executable = executablePath();
    return facts;
}

bool isInside(const fs::path& child, const fs::path& parent) {
    auto c = child.lexically_normal();
    auto p = parent.lexically_normal();
    // Whole path components are compared, not characters: /opt/jev2/bin is not inside /opt/jev,
    // while /opt/jev/bin is. A path is not inside itself, because nothing of the child is left
    // over.
    auto [pEnd, cIt] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
    return pEnd == p.end() && cIt != c.end();
}

RunningProgram runningProgram(const BundleFacts& facts) {
    std::error_code ec;
    // Once APPIMAGE is set the answer is appImage or notOurs; the folder checks below are not
    // reached.
    if (facts.appImage) {
        const fs::path image = fs::path(*facts.appImage).lexically_normal();
        // APPIMAGE is inherited by every program an AppImage starts; only the image this program runs from
        // (mounted at APPDIR) counts.
        const bool ours = facts.appDir && image.is_absolute() && fs::path(*facts.appDir).is_absolute() &&
                          isInside(fs::weakly_canonical(facts.executable, ec),
                                   fs::weakly_canonical(fs::path(*facts.appDir), ec));
        if (!ours) return {ProgramKind::notOurs, image, image.string() + " is not the image this program runs from"};
        return {ProgramKind::appImage, image, ""};
    }
    // Two steps up from the program: /opt/jev/bin/jevdomo gives /opt/jev.
    const fs::path prefix = facts.executable.parent_path().parent_path().lexically_normal();
    // The added slash lets a prefix that itself ends in /deploy/domo/dist match the search below.
    const std::string text = prefix.string() + "/";
    if (text.find("/deploy/domo/dist/") != std::string::npos || fs::exists(prefix / "CMakeCache.txt", ec))
        return {ProgramKind::buildTree, prefix, "running from a build tree (" + prefix.string() + ")"};
    if (prefix.empty() || !prefix.is_absolute())
        return {ProgramKind::notOurs, prefix, prefix.string() + " is not an install folder"};
    // symlink_status does not follow links, so a marker that is a symbolic link is not accepted.
    if (fs::symlink_status(prefix / kBundleMarker, ec).type() != fs::file_type::regular)
        return {ProgramKind::notOurs, prefix, prefix.string() + " does not carry the bundle marker"};
    return {ProgramKind::installFolder, prefix, ""};
}

}  // namespace jev
