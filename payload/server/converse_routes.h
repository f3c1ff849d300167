#pragma once
// Questions put to the memory, and the cards an answer may show (all behind the session cookie).
//   POST /jev/converse/stream {user_message, thread, scope, about?}  server-sent events: progress events
//        ("grounded" {count}, "thinking"), then "done" {reply}; each event one "data: <json>" line and a blank line
//   POST /jev/converse {same body}                                     {"reply": "..."}
//   GET  /jev/cards/widget?tool=<t>&uri=<u>                           {"html", "csp"}; 404 when there is no such card
// The reply is made from the stored memories that match the question's words. A card is a memory's: uri
// "memory/<id>".
//
// POST /__test__/converse (test switch on): the next streamed answers follow a script instead, until it is
// replaced or cleared ({} or {"script": null}):
//   {"script": {"lines": [text...], "delay_ms": 0..600000 before each line, "line_end": "\n" | "\r\n" | "\r",
//               "long_line": bytes (a "data: " line of that many more bytes, sent after the lines),
//               "end": "close" (the answer ends well) | "drop" (the connection is cut mid-answer)
//                      | "silent" (nothing more is sent for "silent_ms", 0..600000, default 600000, then cut)}}
// Each line goes out as it is, followed by line_end; the line holds whatever the test wants (event lines, comments,
// malformed data). "__SENT_US__" in a line becomes the server's monotonic clock in microseconds when it is sent.
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "routes.h"

namespace jev::runtime {

class ConverseSwitch;

std::shared_ptr<ConverseSwitch> makeConverseSwitch();
void addConverseRoutes(std::vector<Api::Route>& routes, Store& store, std::shared_ptr<ConverseSwitch> testSwitch);
nlohmann::json applyConverseTestSwitch(ConverseSwitch& testSwitch, const nlohmann::json& body);

}  // namespace jev::runtime
