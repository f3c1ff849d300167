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

// Whether a host stays on this computer or the local network: loopback, private, carrier-grade NAT and link-local
// addresses (IPv4, IPv6 and IPv4-mapped), "localhost", Docker's host names, ".local" names and single labels.
// Trimmed, lowercased, surrounding brackets and trailing dots removed first; an empty host is not local.
bool isLocal(std::string_view host);

}  // namespace jev::JevLocalOnly
