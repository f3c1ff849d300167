#pragma once
// Open, folder and save panels. Like alerts they answer through the callback, on the main loop, always
// after the call has returned. Not on Linux: the native (portal) chooser shows no message line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jev {

class MainWindow;

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;   // "*.zip"
    std::vector<std::string> mimeTypes;  // "application/zip"
};

struct FilePanelSpec {
    std::string title;
    std::string message;
    std::string acceptLabel;  // empty: the toolkit's default
    bool multiple = false;
    bool canCreateFolders = false;
    std::filesystem::path startDir;  // empty: the toolkit's choice
    std::vector<FileFilter> filters;
    std::string suggestedName;  // save panels
    const MainWindow* parent = nullptr;  // null: not attached
    bool activateFirst = false;
};

class FilePanels {
public:
    virtual ~FilePanels() = default;
    // The chosen files; an empty list when cancelled.
    virtual void openFiles(const FilePanelSpec& spec,
                           std::function<void(const std::vector<std::filesystem::path>&)> completion) = 0;
    virtual void chooseFolder(const FilePanelSpec& spec,
                              std::function<void(const std::vector<std::filesystem::path>&)> completion) = 0;
    // The chosen destination (overwrite already confirmed); none when cancelled.
    virtual void saveFile(const FilePanelSpec& spec,
                          std::function<void(const std::optional<std::filesystem::path>&)> completion) = 0;
};

}  // namespace jev
