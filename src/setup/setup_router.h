#pragma once
// Where the set-up router reopens set-up for a saved page id. A pure decision; the wizard carries it out.
#include <string>

namespace jev {

enum class SetupDestination {
    soul,              // the soul page
    apiKey,            // the model step
    apiKeyWelcomeBack, // the model step in its welcome-back form
    detecting,         // the detecting page
    useWith,           // the use-with page
    selection,         // the history selection page
    surfaces,          // the tools page
    surfaceFailures,   // the tool failures page
    recoveryKeyOffer,  // the recovery-key offer, then the indexing continuation
    birthConversation, // the first conversation page, then the conversation
    introduce,         // the introduction page
    restored,          // the restored page
    welcome,           // the welcome page (any id the router does not reopen)
};

// What the router knows when it decides.
struct SetupRouterFacts {
    bool restorePending = false;     // a backup archive waits to be restored
    bool tokenSaved = false;         // the runtime holds a key
    bool useWithDraftKnown = false;  // a use-with draft was kept
    bool busy = false;               // set-up work runs
};

struct SetupRoute {
    SetupDestination destination = SetupDestination::welcome;
    // The hosted-model key wait is asked first; when it takes over, nothing more happens.
    bool tryKeyWaitFirst = false;
    // The environment scan before the page: only when the last one was not full, or always.
    enum class Scan { none, whenIncomplete, always } scan = Scan::none;
    bool operator==(const SetupRoute&) const = default;
};

SetupRoute routeSetupPage(const std::string& page, const SetupRouterFacts& facts);

}  // namespace jev
