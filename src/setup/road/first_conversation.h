#pragma once
// The first conversation after the first reading (its page's answer, skip, pause and end) and the landing after
// an update. The set-up wizard hands these on to the parts the wiring gives it.
#include <optional>
#include <string>

namespace jev {

class FirstConversation {
public:
    virtual ~FirstConversation() = default;
    // Resumes a saved question, else asks the runtime to start the conversation.
    virtual void beginBirthConversation() = 0;
    virtual void postBirthAnswer(const std::string& answer) = 0;
    virtual void postBirthSkipOne() = 0;
    virtual void enterBirthPause(const std::optional<std::string>& sub) = 0;
    virtual void postBirthComplete(bool skipped) = 0;
};

class UpdateLanding {
public:
    virtual ~UpdateLanding() = default;
    // After an update: the compact window once set-up is complete, else the saved set-up page or the ready page.
    virtual void landAfterUpdate() = 0;
};

}  // namespace jev
