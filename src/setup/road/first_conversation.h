#pragma once
// The waking sound at the end of set-up and the landing after an update. The set-up wizard hands these on to the
// parts the wiring gives it.

namespace jev {

class FirstConversation {
public:
    virtual ~FirstConversation() = default;
    virtual void playJevWakingSound() = 0;
};

class UpdateLanding {
public:
    virtual ~UpdateLanding() = default;
    // After an update: the compact window once set-up is complete, else the saved set-up page or the ready page.
    virtual void landAfterUpdate() = 0;
};

}  // namespace jev
