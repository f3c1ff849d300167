/*
 * Sets up the surroundings of a test and undoes them in destructors: a scratch folder, environment
 * variables and the program search path. ScopedToolFolder is built from the other two classes.
 * Environment changes reach the whole process, so nested ScopedEnv objects for one name must end
 * in reverse order, or the wrong value is left behind.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace jev::test {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path scriptToolsFolder(const fs::path& root) {
    fs::path tools = root / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"od", "tr", "mktemp", "mv", "rm", "mkdir", "cat", "stat", "tail", "grep", "sed", "sleep",
                             "setsid", "env", "flock", "timeout"}) {
        for (const char* dir : {"/usr/bin", "/bin"}) {
            // The first folder that has the tool wins, and a tool found in neither is left out.
            // create_symlink throws when the link is already there, so a root serves for one call.
            if (fs::exists(fs::path(dir) / tool)) {
                fs::create_symlink(fs::path(dir) / tool, tools / tool);
                break;
            }
        }
    }
    return tools;
}

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp && fs::path(tmp).is_absolute()) ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the generated name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = fs::path(buf.data());
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have left read-only folders behind; make them writable so that the removal can finish.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Links are left alone, since a permission change would follow them out of this tree. The
        // change comes before the increment that opens the folder, so a folder without read
        // permission is entered too.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& rel, const std::string& contents, unsigned mode) const {
    const fs::path target = path_ / rel;
    fs::create_directories(target.parent_path());
    {
        // The block closes the file before its mode is set. chmod, unlike file creation, is not
        // cut down by the umask.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) throw std::runtime_error("cannot write " + target.string());
    }
    ::chmod(target.c_str(), mode);
    return target;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // An empty previous_ means the variable was unset, which is not the same as set to empty text:
    // the destructor then removes it.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedToolFolder::ScopedToolFolder(const std::filesystem::path& folder)
    : path_("PATH", folder.string() + ":/usr/bin:/bin"), tools_("JEV_DOMO_TOOL_PATH", folder.string()) {}

// Members are built in declaration order and destroyed in reverse: the folder exists before its
// path is used, and both variables are restored before it is removed.
ScopedToolFolder::ScopedToolFolder()
    : empty_(std::in_place, "notools"),
      path_("PATH", empty_->path().string() + ":/usr/bin:/bin"),
      tools_("JEV_DOMO_TOOL_PATH", empty_->path().string()) {}

}  // namespace jev::test
