#pragma once
// Ask anywhere's host over the application: the desktop's windows, screens and clipboard, the bundle, the
// resident session and the shell's windows it hands over to.
#include <memory>

#include "ask/ask_conversation.h"

namespace jev {

class AskApi;
class JevDomoApp;
class Shell;

// The ask panel's service as the product runs it. `shell` is the product's shell (none when a test put its own in
// its place: then links and citations the panel hands on go nowhere).
// `limits` bound its questions (tests shorten them).
std::unique_ptr<AskApi> makeWiredAsk(JevDomoApp& app, Shell* shell, AskLimits limits = {});

}  // namespace jev
