#pragma once
// Secrets taken out of text before it is logged or shown.
#include <string>
#include <string_view>

namespace jev {

// Replaces secrets in output captured from other programs before it is logged or shown: bearer tokens,
// values of keys named like *KEY*, *TOKEN*, *SECRET*, *PASSWORD*, and similar, and the secret query values of
// addresses (the web UI token "uit" among them).
std::string redactSecrets(std::string_view text);

}  // namespace jev
