#pragma once
// The checks of the set-up wizard's account and identity pages. Each answers the sentence that refuses the
// entries, or none when they pass; lengths count user-perceived characters.
#include <optional>
#include <string>

namespace jev::setup_entries {

inline constexpr std::size_t kPasswordMinimum = 8;
inline constexpr std::size_t kOperatorNameLimit = 80;
inline constexpr std::size_t kJevNameLimit = 10;

// The whole text is one address: no "@" or white space around a single "@", and a dot inside the part after
// it with something on both sides ("^[^@\s]+@[^@\s]+\.[^@\s]+$").
bool looksLikeEmail(const std::string& email);

// `termsAccepted` is the page's value only when it is the boolean true (text "true" is not).
std::optional<std::string> accountRefusal(bool termsAccepted, const std::string& email, const std::string& password,
                                          const std::string& displayName);

// `displayName` is the assistant's name as texts use it, after the entered name was stored.
std::optional<std::string> identityRefusal(const std::string& operatorName, const std::string& jevName,
                                           const std::string& displayName);

}  // namespace jev::setup_entries

namespace jev {
class JevDomoApp;
class Shell;
// The account and identity pages' entries and submissions.
void addSetupEntryRoutes(JevDomoApp& app, Shell& shell);
}  // namespace jev
