#pragma once
// Internal to the headless backend: what its objects share.
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless.h"

namespace jev {

struct HeadlessContext {
    explicit HeadlessContext(HeadlessScript& s) : script(s), trayHost(s.trayHostAvailable) {}

    HeadlessScript& script;
    bool trayHost;  // whether a tray host is there now (the tray keeps it up to date)
    // The single instance's id on the session bus (empty: none, every process on its own) and this launch's links.
    std::string applicationId;
    std::vector<std::string> links;
    std::shared_ptr<HeadlessScript> owned;  // set when the backend made its own script

    std::vector<HeadlessMainWindow*> mainWindows;
    std::vector<HeadlessSheetWindow*> sheets;
    std::vector<HeadlessAskPanelWindow*> askPanels;
    const void* keyWindow = nullptr;  // the window with the keyboard focus, if any

    void record(const std::string& entry) { script.recorder.record(entry); }
    // Moves the focus; the main window that loses it hears so.
    void giveKeyTo(const void* window);
};

// "1024x780", "0,0 1024x808"
std::string headlessSize(Size size);
std::string headlessRect(const Rect& rect);
std::string headlessNumber(double value);
// A script as recorded: up to its first "(" (the page function called, never its arguments), at most
// 100 characters, on one line.
std::string headlessScriptHead(const std::string& script);
// The <title> of an HTML page, else "(untitled)".
std::string headlessHTMLTitle(const std::string& html);

template <class T>
void eraseOne(std::vector<T*>& list, T* item) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == item) {
            list.erase(it);
            return;
        }
}

}  // namespace jev
