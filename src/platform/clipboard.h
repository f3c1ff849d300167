#pragma once
// The clipboard. Not on Linux: contents live only while the process owns the selection; a clipboard manager
// may keep a secret despite the hint; on Wayland a write from a tray-menu click may silently fail.
#include <functional>
#include <string>
#include <vector>

namespace jev {

// What the operator has selected: files first (file:// URIs), else text.
struct SelectionContents {
    std::vector<std::string> fileURIs;
    std::string text;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard with plain text. A secret is offered with the password-manager hint and is
    // not handed to clipboard managers for keeping.
    virtual void setText(const std::string& text, bool secret) = 0;
    // The primary selection, else the clipboard; answered on the main loop.
    virtual void readSelection(std::function<void(const SelectionContents&)> completion) = 0;
};

}  // namespace jev
