// startJev's guards in their order, and which road a start takes.
#include <gtest/gtest.h>

#include <functional>

#include "setup/start_jev.h"

namespace jev {
namespace {

using StartJev::Outcome;

// The guards' order shows in the rows with two troubles at once. Unaccepted terms together with
// busy give termsGate, so the terms come before busy; busy together with a missing deploy folder
// gives busy, so that comes before noDeploy. Terms stop a start only once set-up is complete.
TEST(StartJevGuards, StopInTheirOrderAndRecordOnlyUpdateAttempts) {
    // A first install with nothing in its way.
    const StartJev::Facts clear{.deployPresent = true};
    struct Row {
        const char* why;
        std::function<void(StartJev::Facts&)> change;
        Outcome outcome;
        const char* detail;  // the update attempt's record, nullptr: none
    } rows[] = {
        {"nothing in the way", [](auto&) {}, Outcome::go, nullptr},
        {"unaccepted terms after set-up",
         [](auto& f) { f.tokenPresent = f.onboardingComplete = true, f.termsAccepted = false, f.busy = true; },
         Outcome::termsGate, nullptr},
        {"unaccepted terms before set-up finished",
         [](auto& f) { f.tokenPresent = true, f.termsAccepted = false; }, Outcome::go, nullptr},
        {"busy", [](auto& f) { f.busy = true, f.deployPresent = false; }, Outcome::busy, StartJev::kBusyDetail},
        {"no deploy folder", [](auto& f) { f.deployPresent = false; }, Outcome::noDeploy, StartJev::kNoPayloadDetail},
        {"no credential, installed before", [](auto& f) { f.installedBefore = true; }, Outcome::askCredential,
         StartJev::kNoCredentialDetail},
        {"no credential, restoring", [](auto& f) { f.restoring = true; }, Outcome::askCredential,
         StartJev::kNoCredentialDetail},
        {"no credential, a token", [](auto& f) { f.tokenPresent = f.installedBefore = true; }, Outcome::go, nullptr},
        {"a credential, installed before", [](auto& f) { f.credentialSatisfied = f.installedBefore = true; }, Outcome::go,
         nullptr},
    };
    for (const Row& row : rows) {
        // Each row changes its own copy, so a row names just what differs from a clear first
        // install.
        StartJev::Facts facts = clear;
        row.change(facts);
        // The flag marks an update attempt, the one case in which a refusal leaves a record.
        const StartJev::Decision attempt = StartJev::guards(facts, true);
        EXPECT_EQ(attempt.outcome, row.outcome) << row.why;
        // A null detail and a missing record both compare as the empty string.
        EXPECT_EQ(attempt.updateFailure.value_or(""), row.detail ? row.detail : "") << row.why;
        // The same facts without the flag must give the same outcome and no record.
        const StartJev::Decision menu = StartJev::guards(facts, false);
        EXPECT_EQ(menu.outcome, row.outcome) << row.why;
        EXPECT_FALSE(menu.updateFailure) << row.why;
    }
}

// Either a token or an earlier install is enough to rule out a first install.
TEST(StartJevGuards, OnlyANeverInstalledRuntimeWithoutAKeyIsAFirstInstall) {
    EXPECT_TRUE(StartJev::firstInstall({}));
    EXPECT_FALSE(StartJev::firstInstall({.tokenPresent = true}));
    EXPECT_FALSE(StartJev::firstInstall({.installedBefore = true}));
}

}  // namespace
}  // namespace jev
