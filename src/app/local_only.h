#pragma once
// Local only: the operator's switch that keeps the application to this computer and the local network. The
// application only reads it, afresh on every question, from three sources, any one of which turns it on: the
// environment's JEV_LOCAL_ONLY, the runtime's .env value of the same name as read at launch, and a marker entry.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev::JevLocalOnly {

// True when the text, trimmed of spaces and tabs and lowercased, is "1", "true", "yes" or "on".
bool accepted(const std::optional<std::string>& value);

// The marker paths looked at, in order: JEV_LOCAL_ONLY_MARKER ("~" expanded), "local-only" in
// JEV_DOMO_SUPPORT_DIR, and "local-only" in the support folder's default place under the home folder (HOME,
// else the system's home directory). `env` answers a variable's value (none when unset).
std::vector<std::filesystem::path> markerCandidates(const std::function<std::optional<std::string>(const char*)>& env);

// Whether Local-only mode is on, given the launch's .env value.
bool isOn(const std::optional<std::string>& configuredFlag);

// Whether a host name or address (the host part of a URL, "" when it has none) stays on this computer or the
// local network: "localhost", Docker's two gateway names, names ending ".local", single-label names, the
// loopback, private, shared (100.64/10) and link-local IPv4 ranges written as strict dotted quads (pieces of one
// to three characters read in base 10, a leading sign allowed), and the IPv6 loopback, unique-local and
// link-local ranges (an IPv4-mapped address is judged by its IPv4 part). Blanks (not newlines) are trimmed, the
// text lowercased, surrounding brackets and trailing dots removed first; an empty host is not local. A pure test
// of the text: a name is not resolved here.
bool isLocal(std::string_view host);

}  // namespace jev::JevLocalOnly
