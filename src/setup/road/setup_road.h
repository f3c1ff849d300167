#pragma once
// What a step of the set-up road asks of the wizard it is part of, beyond the wizard's face (SetupApi, through
// which it reads the session and opens the other steps' pages): drawing a page from its view in the set-up shell,
// changing the session the wizard owns, and how many folders set-up connected for reading in this process.
#include <functional>

#include "app/features/setup_api.h"
#include "pages/setup/setup_pages.h"

namespace jev {

class SetupRoad {
public:
    virtual ~SetupRoad() = default;
    virtual void showSetupPage(const Pages::SetupPageView& view) = 0;
    virtual void changeSetupSession(const std::function<void(SetupSession&)>& change) = 0;
    virtual int foldersReadingFromSetup() const = 0;
};

}  // namespace jev
