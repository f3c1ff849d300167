#pragma once
// The updating page and the landing after an update, over the application's services.
#include "setup/road/first_conversation.h"

namespace jev {

class JevDomoApp;

class AppUpdateLanding final : public UpdateLanding {
public:
    explicit AppUpdateLanding(JevDomoApp& app) : app_(app) {}
    void loadUpdatingPage() override;
    void landAfterUpdate() override;

private:
    JevDomoApp& app_;
};

}  // namespace jev
