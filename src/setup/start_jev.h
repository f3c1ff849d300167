#pragma once
// The one trigger that installs, re-runs or updates the runtime: its guards, in their order, as a pure decision.
#include <optional>
#include <string>

namespace jev::StartJev {

struct Facts {
    bool tokenPresent = false;        // the runtime was set up (an MCP token is saved)
    bool onboardingComplete = false;
    bool termsAccepted = true;        // the current terms
    bool busy = false;                // another runtime operation runs
    bool deployPresent = false;       // the payload is staged
    bool credentialSatisfied = false; // the chosen model provider has what it needs
    bool restoring = false;           // a backup restore is pending
    bool installedBefore = false;     // a runtime version was installed before
};

enum class Outcome { termsGate, busy, noDeploy, askCredential, go };

struct Decision {
    Outcome outcome = Outcome::go;
    // The "update_blocked" record's detail; only for an update attempt that is stopped.
    std::optional<std::string> updateFailure;
    bool operator==(const Decision&) const = default;
};

inline constexpr const char* kBusyDetail =
    "the update trigger fired while another operation held the app; the health poll retries with backoff";
inline constexpr const char* kNoPayloadDetail = "the app could not find its installer payload";
inline constexpr const char* kNoCredentialDetail =
    "no saved MCP token or provider credential; the update waits for the operator to finish setup";

// Terms, busy, staged folder, credential, in this order. A first install without a credential goes on: the
// credential is asked for later.
Decision guards(const Facts& facts, bool updateAttempt);

// No token and never installed: stage and run the install directly; otherwise an update or re-run behind the
// start-up hold.
bool firstInstall(const Facts& facts);

}  // namespace jev::StartJev
