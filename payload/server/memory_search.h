#pragma once
// How a search's text becomes a full-text query. Whatever the text holds (the query language's own operators,
// quotes, stray bytes, a megabyte of it), it only ever names words: each word is quoted as a phrase of its own,
// so that nothing in it is read as syntax, and only the first kMaxSearchTerms distinct words count.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jev::runtime {

inline constexpr std::size_t kMaxSearchTerms = 16;
inline constexpr std::size_t kMaxSearchTermBytes = 64;

// The distinct words of the text, in order: runs of bytes between ASCII white space and ASCII punctuation, with
// malformed UTF-8 dropped, each cut to kMaxSearchTermBytes (at a character boundary), ASCII letters lower-cased.
std::vector<std::string> searchTerms(std::string_view text);

// The query over the terms: every term (all must match), or any term; "" when there are none.
std::string fullTextQuery(const std::vector<std::string>& terms, bool anyTerm);

}  // namespace jev::runtime
