#pragma once
// The introduction step: the operator's and the assistant's names, the account and the terms, checked in the
// page's order; then on to the tools, the getting-ready page or the install.
#include <nlohmann/json_fwd.hpp>

namespace jev {

class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

class IntroduceStep {
public:
    IntroduceStep(SetupHost& host, SetupApi& road, SetupRoad& wizard) : host_(host), road_(road), wizard_(wizard) {}

    void introduceSubmitted(const Json& body);
    // After a valid introduction: the use-with page once installed, the getting-ready page while set-up works,
    // else the install.
    void continueFromIntroduce();

private:
    SetupHost& host_;
    SetupApi& road_;
    SetupRoad& wizard_;
};

}  // namespace jev
