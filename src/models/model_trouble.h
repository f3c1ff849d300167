#pragma once
// What went wrong when a hosted model was asked its one question, in words the operator can act on, and the
// advice shown when the first reading stopped for a model reason. Pure functions of their arguments.
#include <optional>
#include <string>

namespace jev {

enum class ModelTrouble { keyRefused, noCredit, wrongModel, unreachable, requestRefused, unclear, silent };

namespace ModelTroubles {

// The kind of trouble a reply shows: the transfer first, then phrases of the reply's first 4000 bytes (text cut
// inside a UTF-8 sequence reads as empty), then the status.
ModelTrouble cause(long status, const std::optional<std::string>& body, bool noAnswer);
// "keyRefused", "noCredit", ...
std::string caseName(ModelTrouble trouble);
// The page's kind word: "key-refused", "no-credit", ...
std::string kindWord(ModelTrouble trouble);
// The provider's display label ("Anthropic", "OpenAI", "Google", "OpenRouter", "OpenCode Zen"), trimmed and
// lower-cased first; none for any other id.
std::optional<std::string> label(const std::string& provider);
// Where the provider's account is topped up; none for providers without a known place.
std::optional<std::string> topUp(const std::string& provider);
// The one sentence for the operator.
std::string sentence(ModelTrouble trouble, const std::string& provider, const std::string& model,
                     const std::string& name);

}  // namespace ModelTroubles

namespace ModelAdvice {
// The advice after a reading stopped for `cause` ("auth", "billing", ...; compared exactly), ending with
// name + " keeps what it already has.".
std::string afterReading(const std::string& cause, bool sponsored, const std::string& name);
}  // namespace ModelAdvice

}  // namespace jev
