#pragma once
// Alerts and confirmations. They never block: the answer arrives through the callback, on the main loop,
// always after show() has returned. Timers keep firing while an alert is up.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jev {

class MainWindow;

enum class AlertStyle { informational, warning, critical };

struct AlertTextField {
    std::string initial;
    std::string placeholder;
    int width = 260;
};

struct AlertSpec {
    std::string title;  // the message text
    std::string text;   // the informative text
    AlertStyle style = AlertStyle::informational;
    // In order; the first is the default (Return) unless defaultButton says otherwise. Empty: one "OK".
    std::vector<std::string> buttons;
    int defaultButton = 0;
    // The non-destructive choice: what Escape, closing the dialog and a headless run answer. -1: none
    // (the answer is then -1, "nothing chosen").
    int safeButton = 0;
    std::optional<AlertTextField> textField;
    // A long read-only body under the text (a letter to read before sending).
    std::optional<std::string> readOnlyBody;
    // Attached to this window (modal to it); null: modal to the application.
    const MainWindow* parent = nullptr;
    // Bring the application forward first.
    bool activateFirst = false;
};

struct AlertAnswer {
    int button = -1;          // index into buttons; -1 when nothing was chosen
    std::string fieldText;    // the text field's content (empty without a field)
};

class Alerts {
public:
    virtual ~Alerts() = default;
    virtual void show(const AlertSpec& spec, std::function<void(const AlertAnswer&)> completion) = 0;
};

}  // namespace jev
