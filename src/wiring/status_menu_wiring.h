#pragma once
namespace jev {

class JevDomoApp;

// Connects the tray's status menu: its rows' commands (Quit is the operator's quit; the rest the status item
// runs), and a rebuild with a fresh glyph whenever a state the menu shows changes: the runtime's status and the
// user-defaults keys the menu reads.
void wireStatusMenu(JevDomoApp& app);

}  // namespace jev
