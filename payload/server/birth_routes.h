#pragma once
// The first conversation, held when set-up has nothing to read: a short fixed set of questions, the operator's
// answers kept in the session's row, and the waking once the questions are over.
//   POST /onboarding/birth-conversation/start {}            -> {session_id, question_id, question_text}
//   POST /onboarding/birth-conversation/message {session_id, question_id, answer_text}
//                                                            -> {done, acknowledgement_text, next_question_id?,
//                                                                next_question_text?}
//   GET  /onboarding/birth-conversation/next?after=<id>      -> {done, next_question_id?, next_question_text?}
//   POST /onboarding/birth-conversation/complete {skipped, session_id?} -> {ok, session_id}
//   GET  /onboarding/birth-conversation/status[?session_id=n] -> {ready, waking_line?}
// A complete without a session keeps a session of its own, so that the status without one wakes as well.
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "routes.h"

namespace jev::runtime {

class BirthSwitch;

std::shared_ptr<BirthSwitch> makeBirthSwitch();
void addBirthRoutes(std::vector<Api::Route>& routes, Store& store, std::shared_ptr<BirthSwitch> testSwitch);
// POST /__test__/birth: {"delay_ms": 0..600000} delays every answer of the routes above by that long;
// {"ready": "auto" | true | false} makes the status answer ready once completed (auto, the default), always, or
// never. Answers the switch as it now stands. Throws std::invalid_argument, changing nothing, for anything else.
nlohmann::json applyBirthTestSwitch(BirthSwitch& testSwitch, const nlohmann::json& body);

}  // namespace jev::runtime
