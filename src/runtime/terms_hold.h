#pragma once
// Keeps the runtime stopped while a finished install waits for the operator to accept this build's terms: a
// pass every 60 s stops a runtime that answers; acceptance waits for a stop still running, then resumes the
// launch (RuntimeStop::stopServicesForTerms and carryOnAfterTerms, runtime_stop.h). Main thread.
namespace jev {

inline constexpr double kTermsRecheckInterval = 60.0;
inline constexpr double kTermsStopWait = 1.0;

}  // namespace jev
