#pragma once
// What the shell keeps for the page dialogs, the window delegate and the model-step reminder.
#include "shell/model_reminder.h"
#include "shell/page_dialogs.h"
#include "shell/shell.h"
#include "shell/window_delegate.h"

namespace jev {

struct Shell::Residents {
    Residents(ShellHost& host, WindowDelegateHost& delegateHost, ShellApi& shell);

    PageDialogs pageDialogs;
    ModelStepReminder reminder;
    WindowDelegate windowDelegate;
};

}  // namespace jev
