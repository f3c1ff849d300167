#pragma once
// The two pages set-up shows while the runtime is installed for the first time: getting ready (the install step
// and the download pushed live, a Continue that leads on whenever the operator wants) and installing (the
// five-step stepper with its percent). Pure builders of their state; pages/setup/install_pages draws them.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/setup_wait_box.h"

namespace jev {

using Json = nlohmann::json;

namespace InstallPages {

// Whether the getting-ready page shows the download as under way: set-up is busy before the runtime holds a key,
// the install is at its first step, the wait box says downloading, and the note is not the unpacking one.
struct DownloadingFacts {
    bool busy = false;
    bool tokenPresent = false;
    int installProgressIndex = 0;
    bool boxDownloading = false;
    std::string installProgressNote{};
};
bool setupIsDownloading(const DownloadingFacts& facts);

// The wait state: the box's four numbers while downloading, else 0, 0, 1, 1; running is busy.
Json setupWaitState(const SetupWaitHeld& held, bool downloading, bool running);

// The getting-ready state as compact JSON text ("{}" when it cannot be written): ready, stage, the display name
// (not escaped: it travels inside JSON), merged with the wait state.
std::string gettingReadyState(bool ready, int stage, const std::string& name, const Json& waitState);

// The page function's call with the state.
std::string gettingReadyCallback(const std::string& stateJSON);

}  // namespace InstallPages

}  // namespace jev
