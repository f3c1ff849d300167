/*
 * Declares the host that lets the first conversation reach a borrowed application object.
 */
#pragma once
// The first conversation over the application object.
#include <memory>

#include "setup/road/birth_conversation_host.h"

namespace jev {

class JevDomoApp;

class AppBirthConversationHost : public BirthConversationHost {
public:
    explicit AppBirthConversationHost(JevDomoApp& app);
    ~AppBirthConversationHost() override;

    Scheduler& scheduler() override;
    PageAnswer& page() override;
    RuntimeApi& runtime() override;
    void ensureStatusItem() override;
    void signInAgain(std::function<void()> report) override;

private:
    JevDomoApp& app_;
    // Empty until page() is first called; that object is then kept, so references handed out stay
    // valid as long as this host.
    std::unique_ptr<PageAnswer> page_;
};

}  // namespace jev
