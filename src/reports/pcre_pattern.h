#pragma once
// A compiled regular expression (PCRE2) with the behaviour the application's text rules expect of one:
// UTF-8 text with Unicode properties (\s is Unicode white space), every Unicode line break counting as a line
// end for "." and "$" (as the platform's regular expressions treat them), and bytes that are not valid UTF-8
// never matching anything, without failing the search.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

class PcrePattern {
public:
    struct Match {
        std::size_t start = 0;  // byte offsets into the searched text
        std::size_t end = 0;
    };

    // `caseless`: the whole expression ignores case. A pattern that cannot be compiled gives an object whose
    // valid() is false and which matches nothing.
    explicit PcrePattern(std::string_view pattern, bool caseless = false);
    ~PcrePattern();
    PcrePattern(PcrePattern&&) noexcept;
    PcrePattern& operator=(PcrePattern&&) noexcept;
    PcrePattern(const PcrePattern&) = delete;
    PcrePattern& operator=(const PcrePattern&) = delete;

    bool valid() const { return code_ != nullptr; }
    // Why the pattern did not compile (empty when it did).
    const std::string& error() const { return error_; }

    // The first match starting at or after byte `from`.
    std::optional<Match> search(std::string_view text, std::size_t from = 0) const;
    bool found(std::string_view text) const { return search(text).has_value(); }
    // Every match, left to right, never overlapping.
    std::vector<Match> searchAll(std::string_view text) const;
    // Replaces every match with `replacement` taken literally.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

private:
    void* code_ = nullptr;  // pcre2_code_8*
    std::string error_;
};

}  // namespace jev
