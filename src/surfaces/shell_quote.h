#pragma once
// The one way the application writes a word into a shell command or script that it generates (hook commands,
// launch scripts): a single quote, the word with every single quote replaced by '\'' , a single quote. The word
// then reaches the program exactly as given, whatever it holds.
#include <string>
#include <string_view>
#include <vector>

namespace jev {

std::string shellQuoted(std::string_view word);
// Every word quoted, joined by single spaces.
std::string shellCommand(const std::vector<std::string>& words);

}  // namespace jev
