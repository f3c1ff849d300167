#pragma once
namespace jev {

class JevDomoApp;
class Shell;

// Connects the tray's status menu: its rows' commands (Quit is the operator's quit; the rest the status item
// runs), and a rebuild with a fresh glyph whenever a state the menu shows changes: the runtime's status and the
// user-defaults keys the menu reads. `shell`: the product's shell, none when a test put its own in its place.
void wireStatusMenu(JevDomoApp& app, Shell* shell);

}  // namespace jev
