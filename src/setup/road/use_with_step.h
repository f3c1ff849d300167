#pragma once
// The use-with step: its page, the tool choice it sends and its draft, the install finishing while the operator
// chooses, and the soul page a Continue lands on when nothing is installed yet.
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

class UseWithStep {
public:
    UseWithStep(SetupHost& host, SetupApi& road, SetupRoad& wizard) : host_(host), road_(road), wizard_(wizard) {}

    void loadUseWithPage(const std::string& message);
    void loadSoulPage(const std::string& message);
    // The hosted model's state word of the page, and the page told of it, the account and the copy button.
    std::string useWithModelState();
    void pushUseWithState();
    // Takes the state file's whole object; answers whether its use_with_draft member was present.
    bool restoreUseWithDraft(const Json& state);
    void useWithDrafted(const Json& body);
    void useWithSubmitted(const Json& body);
    void proceedToModelStep(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs);
    void proceedToTelegramOrApply(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs);
    void installFinishedDuringChoice();
    void useJevsModelInstead();
    // A drafted choice was kept or restored in this run.
    bool draftKnown() const { return draftKnown_; }

private:
    // Keeps the pending choice in the state file ("use_with_draft") and marks the draft known.
    void rememberUseWithDraft();

    SetupHost& host_;
    SetupApi& road_;
    SetupRoad& wizard_;
    bool draftKnown_ = false;
    LifeToken life_;
};

}  // namespace jev
