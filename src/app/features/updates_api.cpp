// Where updates stand: the one place it changes and tells its observers.
#include "app/features/updates_api.h"

namespace jev {

void UpdatesApi::noteUpdateStarted() {
    status_.change([](UpdateStatus& s) { s.updatingInFlight = true; });
}

void UpdatesApi::noteUpdateFinished() {
    status_.change([](UpdateStatus& s) { s.updatingInFlight = false; });
}

void UpdatesApi::noteUpdateChainStarted() {
    status_.change([](UpdateStatus& s) { s.updateChainActive = true; });
}

void UpdatesApi::noteUpdateChainEnded() {
    status_.change([](UpdateStatus& s) { s.updateChainActive = false; });
}

void UpdatesApi::noteRelaunchingForUpdate() {
    status_.change([](UpdateStatus& s) { s.sparkleRelaunching = true; });
}

void UpdatesApi::noteInstallProgress(int index) {
    status_.change([index](UpdateStatus& s) { s.installProgressIndex = index; });
}

}  // namespace jev
