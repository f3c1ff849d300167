#pragma once
// Telling secrets in text apart where the platform logs too: names that say their value is a secret, and the
// secret query values of addresses. The application's redactSecrets (app/redact.h) builds on these.
#include <string>
#include <string_view>

namespace jev {

// A name that says its value is a secret: API_KEY, JEV_UI_TOKEN, client_secret, PASSWORD, passwd, ... (letter
// case ignored).
bool isSecretName(std::string_view name);

// The text with the value of every secret query parameter of an address replaced by "[redacted]": the runtime's
// web UI token ("uit") and every parameter with a secret name. A value ends at "&", "#", white space, a quote or
// an angle bracket; the rest of the address stays readable.
std::string redactURLSecrets(std::string_view text);

}  // namespace jev
