#pragma once
// What ask anywhere's switch, its global shortcut, its selection actions and the file manager's link ask of the
// desktop and the application. The wiring implements it (src/wiring/app_ask_host.*).
#include <functional>
#include <string>

namespace jev {

class Alerts;
class FinderLink;
class HotKey;
class KeyCapture;
class SelectionActions;

class AskSwitchHost {
public:
    virtual ~AskSwitchHost() = default;

    virtual HotKey& hotKey() = 0;
    virtual KeyCapture& keyCapture() = 0;
    virtual SelectionActions& selectionActions() = 0;
    virtual FinderLink& finderLink() = 0;
    virtual Alerts& alerts() = 0;
    // The program whose window has the focus ("" when it cannot be told, or when it is this application).
    virtual std::string frontmostAppName() = 0;
    // This build's application id ("com.jev.domo"); "" when it has none.
    virtual std::string bundleIdentifier() = 0;
    // The desktop's "ask about / remember the selection" actions of this application, delivered on the main loop.
    virtual void onSelectionAction(std::function<void(const std::string& name)> handler) = 0;
    // Runs a script in the main window's page without waiting; nothing while there is none.
    virtual void evaluateInMainPage(const std::string& script) = 0;
    virtual void rebuildMenu() = 0;
};

}  // namespace jev
