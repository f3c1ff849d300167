#pragma once
// What the shell keeps for the page dialogs, the window delegate, the model-step reminder and the resident timers.
#include "shell/model_reminder.h"
#include "shell/page_dialogs.h"
#include "shell/resident_timers.h"
#include "shell/shell.h"
#include "shell/window_delegate.h"

namespace jev {

// The ticks' work, handed to chat-history capture.
class CaptureTicks final : public ResidentWork {
public:
    explicit CaptureTicks(JevDomoApp& app) : app_(app) {}
    void runSessionSweep() override;
    void resumeOwedToolHistory() override;
    void readCalendarsIfAllowed() override;

private:
    JevDomoApp& app_;
};

struct Shell::Residents {
    explicit Residents(JevDomoApp& app);

    PageDialogs pageDialogs;
    ModelStepReminder reminder;
    WindowDelegate windowDelegate;
    CaptureTicks ticks;
    ResidentTimers timers;
};

}  // namespace jev
