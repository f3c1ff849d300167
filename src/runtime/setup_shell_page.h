#pragma once
// One page of the set-up page shell as a value, and the one place that puts such a page on screen. Every text
// field is HTML ready to insert (the builders escape whatever comes from outside), except `log`, which is plain
// text that the shell escapes and folds away under "More info".
#include <optional>
#include <string>

namespace jev {

class JevDomoApp;

struct SetupShellPage {
    std::string page = "install";
    std::optional<std::string> lights;  // the step the progress lights show; none: the shell's default
    std::string title;
    std::string eyebrow;
    std::string lead;
    std::string body;
    std::string primaryTitle;
    std::string primaryURL;
    std::optional<std::string> primaryDisabledTitle;
    std::string backURL;
    std::string backTitle;
    bool backIsButton = false;  // false: the back link is drawn as a link
    std::optional<bool> glyph;  // none: the shell's default
    std::string detail;
    std::string log;
    bool strip = true;
};

// Shows the page in the main window. Until the set-up shell can draw these pages, they go through the message
// page of the window (title, body with eyebrow and lead, the log as details, the two links as actions).
void showSetupShellPage(JevDomoApp& app, const SetupShellPage& page);

// The signal line of the set-up pages: "<div class="signal"><span>" + escaped text + "</span></div>"; a list
// becomes its lines joined with nothing between them.
std::string setupSignalLine(const std::string& text);

}  // namespace jev
