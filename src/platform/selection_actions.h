#pragma once
// The "ask about this" / "remember this" entries that other applications offer. On Linux they are the
// exported actions kAskSelectionAction and kRememberSelectionAction (see app_host.h), which a desktop
// shortcut or `jevdomo --ask-selection` triggers; they arrive through AppHost::onAction.
// Not on Linux: entries shown in other applications' menus, so showing and hiding them is recorded only.
namespace jev {

class SelectionActions {
public:
    virtual ~SelectionActions() = default;
    virtual void setShown(bool shown) = 0;
    virtual bool shown() const = 0;
};

}  // namespace jev
