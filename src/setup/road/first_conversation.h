#pragma once
// The updating page and the landing after an update. The set-up wizard hands them on to the part the wiring gives it.

namespace jev {

class UpdateLanding {
public:
    virtual ~UpdateLanding() = default;
    // Draws the updating page (the sky kept before the update, the release lines, the measured steps) in the
    // lantern chrome.
    virtual void loadUpdatingPage() = 0;
    // After an update: the compact window once set-up is complete, else the saved set-up page or the ready page.
    virtual void landAfterUpdate() = 0;
};

}  // namespace jev
