#pragma once
// The top-level elements of a JSON array, found while the bytes stream past, so that a conversations file of
// hundreds of megabytes is never held or parsed whole: memory stays bounded by one element and one read.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace jev::WebChatExportSelection {

// Finds where each element of a top-level JSON array begins and ends and hands over its bytes exactly as they
// are in the file (white space around it left out). It checks the array's own punctuation (an optional UTF-8
// byte order mark, "[", elements separated by ",", "]", nothing but white space after it); whether each element
// is valid JSON is for the receiver to check.
class ArrayElements {
public:
    using Element = std::function<void(std::string_view bytes)>;
    explicit ArrayElements(Element element) : element_(std::move(element)) {}

    // False once the bytes can no longer be a JSON array (it stays false).
    bool feed(std::string_view piece);
    // True when the bytes fed were one complete JSON array.
    bool finish();

private:
    enum class State { start, bom1, bom2, beforeArray, beforeFirst, element, afterElement, afterComma, done, failed };
    enum class Kind { container, string, scalar };

    bool begin(char c);
    void emit(std::string_view tail);

    Element element_;
    State state_ = State::start;
    Kind kind_ = Kind::container;
    std::size_t depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    std::string pending_;  // the element's bytes from earlier pieces
};

// Reads the file in pieces of kChunkBytes and calls `element(position, bytes)` for each element of its top-level
// array. Throws std::system_error when the file cannot be opened or read, Refusal::notAnExport when it is not a
// JSON array (an exception from `element` passes through).
void forEachElement(const std::filesystem::path& file,
                    const std::function<void(std::size_t position, std::string_view bytes)>& element);

}  // namespace jev::WebChatExportSelection
