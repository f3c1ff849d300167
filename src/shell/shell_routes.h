#pragma once
// The shell's own rows of the one route table: the window's features (the web UI's settings, the Dock icon and
// open-at-login switches, the compact window's views and sections, ask anywhere's shortcut), the page utilities
// (page_utilities.h) and the shell's links (link_routes.h). The wiring adds them with every other owner's rows.
namespace jev {

class RouteTable;
class Shell;
class ShellApi;
class ShellRoutesHost;

void addShellRoutes(RouteTable& table, ShellRoutesHost& host, Shell& shell);
// The window's features alone (part of addShellRoutes), over any window service.
void addWindowRoutes(RouteTable& table, ShellRoutesHost& host, ShellApi& shell);

}  // namespace jev
