#pragma once
// Keeps the runtime stopped while a finished install waits for the operator to accept this build's terms: a
// pass every 60 s stops a runtime that answers; acceptance waits for a stop still running, then resumes the
// launch. Main thread.
namespace jev {

class JevDomoApp;

inline constexpr double kTermsRecheckInterval = 60.0;
inline constexpr double kTermsStopWait = 1.0;

// One pass of the hold: ends silently unless a token is saved, set-up is complete, the terms are not
// accepted and a deploy folder is known; otherwise stops a runtime that answers and looks again 60 s later.
void stopServicesForTerms(JevDomoApp& app);
// After acceptance: waits (1 s steps) for a terms stop still running, clears the stop flags and continues the
// launch, through the start-up hold when the installed runtime is this build's.
void carryOnAfterTerms(JevDomoApp& app);

}  // namespace jev
