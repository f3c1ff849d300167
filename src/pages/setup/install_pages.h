#pragma once
// The two pages set-up shows while the runtime is installed for the first time: getting ready (its state in the
// script, pushed live after) and installing (the five-step stepper with its percent and the step's detail).
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "app/features/page_models.h"
#include "updates/update_progress.h"

namespace jev::Pages {

struct GettingReadyView {
    std::string name;       // the assistant's name as stored
    std::string stateJSON;  // the getting-ready state, written for a script
    bool operator==(const GettingReadyView&) const = default;
};

// An update when a runtime was installed before and no restore is pending, a restore when one is pending, else a
// first install.
struct InstallingView {
    std::string name{};
    int installProgressIndex = 0;
    std::string installProgressDetail{};
    bool installedBefore = false;
    bool restorePending = false;
    bool operator==(const InstallingView&) const = default;
};

// `body` and `script` are the pages' resources (the bundle's when not given), filled here.
SetupShellPage gettingReadyPage(const GettingReadyView& view, std::string body, std::string script);
SetupShellPage gettingReadyPage(const GettingReadyView& view);
SetupShellPage installingPage(const InstallingView& view, std::string body, std::string script);
SetupShellPage installingPage(const InstallingView& view);

// The stepper's five rows: the steps before `current` done, `current` active, the rest numbered.
std::string installStepperRows(int current);
// The argument of the installing and updating pages' progress function: the view with the stepper's rows.
nlohmann::json installProgressArgument(const UpdateProgress::InstallProgressView& view);

}  // namespace jev::Pages
