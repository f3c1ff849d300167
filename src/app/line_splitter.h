#pragma once
// Splits a byte stream into lines as it arrives: a line ends at LF, CRLF or CR (the end is not part of the line;
// a CR followed by LF, also across two pieces, ends one line). A line longer than the ceiling stops the
// splitting for good, so that a peer that never ends its line cannot make the program grow without bound.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace jev {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : max_(maxLineBytes) {}

    // Hands each line completed by `bytes` to `line`, in order. False (now and from then on) once a line grew
    // past the ceiling; nothing more is handed over then.
    bool feed(std::string_view bytes, const std::function<void(std::string)>& line);
    // The end of the stream: a last line without an end, when there is one, is handed over.
    void finish(const std::function<void(std::string)>& line);
    bool overflowed() const { return overflowed_; }

private:
    std::size_t max_;
    std::string pending_;
    bool afterCR_ = false;
    bool overflowed_ = false;
};

}  // namespace jev
