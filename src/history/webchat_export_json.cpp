/*
 * Splits a JSON array into its elements with a state machine that can stop and resume at any byte.
 * forEachElement drives it: readChunks hands each piece to feed, which passes finished elements to
 * the callback, and finish then tells whether the array was closed. Element bytes that straddle
 * pieces gather in pending_ until the element ends. Nesting is counted without matching bracket
 * kinds, so an element such as {] gets through here and is left to the receiver to refuse.
 */
#include "history/webchat_export_json.h"

#include "history/webchat_export.h"
#include "history/webchat_export_files.h"

namespace jev::WebChatExportSelection {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a number, true, false or null ends.
bool endsScalar(char c) {
    return isJsonSpace(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' || c == ':';
}

}  // namespace

// Starts an element at c without consuming it: feed reads the same byte again in the element
// state, where an opening bracket raises depth_ from 0 to 1 or a quote opens the string. Returns
// false for punctuation that cannot start a value, which is how [,1] and [1,] fail.
bool ArrayElements::begin(char c) {
    if (c == ',' || c == ']' || c == '}' || c == ':') return false;
    kind_ = (c == '{' || c == '[' || c == '"') ? Kind::container : Kind::scalar;
    depth_ = 0;
    inString_ = false;
    escaped_ = false;
    pending_.clear();
    state_ = State::element;
    return true;
}

// With nothing pending, the element lies whole in the current piece and is passed on without a
// copy. Either way the view holds good only during the call.
void ArrayElements::emit(std::string_view tail) {
    if (pending_.empty()) {
        element_(tail);
        return;
    }
    pending_.append(tail);
    element_(pending_);
    pending_.clear();
}

bool ArrayElements::feed(std::string_view piece) {
    const std::size_t n = piece.size();
    std::size_t i = 0;
    while (i < n && state_ != State::failed) {
        const char c = piece[i];
        switch (state_) {
        case State::start:
            // A UTF-8 byte order mark may open the file, as JSON parsers accept.
            if (static_cast<unsigned char>(c) == 0xEF) {
                state_ = State::bom1;
                ++i;
            } else {
                // The byte is not consumed, so beforeArray examines it next.
                state_ = State::beforeArray;
            }
            break;
        case State::bom1:
            state_ = static_cast<unsigned char>(c) == 0xBB ? State::bom2 : State::failed;
            ++i;
            break;
        case State::bom2:
            state_ = static_cast<unsigned char>(c) == 0xBF ? State::beforeArray : State::failed;
            ++i;
            break;
        case State::beforeArray:
            if (c == '[')
                state_ = State::beforeFirst;
            else if (!isJsonSpace(c))
                state_ = State::failed;
            ++i;
            break;
        case State::beforeFirst:
            if (isJsonSpace(c)) {
                ++i;
            } else if (c == ']') {
                state_ = State::done;
                ++i;
            } else if (!begin(c)) {
                state_ = State::failed;
            }
            break;
        case State::afterComma:
            if (isJsonSpace(c))
                ++i;
            else if (!begin(c))
                state_ = State::failed;
            break;
        case State::afterElement:
            if (isJsonSpace(c)) {
                ++i;
            } else if (c == ',') {
                state_ = State::afterComma;
                ++i;
            } else if (c == ']') {
                state_ = State::done;
                ++i;
            } else {
                state_ = State::failed;
            }
            break;
        case State::done:
            if (!isJsonSpace(c)) state_ = State::failed;
            ++i;
            break;
        case State::element: {
            const std::size_t from = i;
            bool ended = false;
            // A scalar has no closing byte of its own, so at the end of a piece it may still go
            // on: a piece ending in 12 and a next one starting with 3, give 123.
            if (kind_ == Kind::scalar) {
                while (i < n && !endsScalar(piece[i])) ++i;
                ended = i < n;  // the delimiter is read again in afterElement
            } else {
                while (i < n && !ended) {
                    const char d = piece[i++];
                    if (inString_) {
                        if (escaped_) {
                            escaped_ = false;
                        } else if (d == '\\') {
                            escaped_ = true;
                        } else if (d == '"') {
                            inString_ = false;
                            // A closing quote ends the element only when the string is the element
                            // itself, not a key or value inside a container.
                            ended = depth_ == 0;
                        } else {
                            // Runs of plain string bytes, the bulk of a conversations file, go by quickly.
                            while (i < n && piece[i] != '"' && piece[i] != '\\') ++i;
                        }
                    } else if (d == '"') {
                        inString_ = true;
                    } else if (d == '{' || d == '[') {
                        ++depth_;
                    } else if (d == '}' || d == ']') {
                        ended = --depth_ == 0;
                    }
                }
            }
            if (ended) {
                emit(piece.substr(from, i - from));
                state_ = State::afterElement;
            } else {
                // The element goes on in the next piece; its bytes are copied because the caller
                // may reuse its buffer.
                pending_.append(piece.substr(from));
            }
            break;
        }
        case State::failed:
            break;
        }
    }
    return state_ != State::failed;
}

// Empty input, or input cut short inside an element, leaves another state and gives false.
bool ArrayElements::finish() { return state_ == State::done; }

void forEachElement(const std::filesystem::path& file,
                    const std::function<void(std::size_t position, std::string_view bytes)>& element) {
    const Fd fd = openForReading(file);
    std::size_t position = 0;
    ArrayElements elements([&](std::string_view bytes) { element(position++, bytes); });
    readChunks(fd, file, [&](std::string_view piece) {
        // Throwing here ends the reading at the first bad piece instead of going through the rest
        // of a large file.
        if (!elements.feed(piece)) throw Refusal::notAnExport();
    });
    if (!elements.finish()) throw Refusal::notAnExport();
}

}  // namespace jev::WebChatExportSelection
