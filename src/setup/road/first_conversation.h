#pragma once
// The landing after an update. The set-up wizard hands it on to the part the wiring gives it.

namespace jev {

class UpdateLanding {
public:
    virtual ~UpdateLanding() = default;
    // After an update: the compact window once set-up is complete, else the saved set-up page or the ready page.
    virtual void landAfterUpdate() = 0;
};

}  // namespace jev
