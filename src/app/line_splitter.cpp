/*
 * Gathers bytes in pending_ until a CR or LF completes a line for the callback. State carries over
 * between feed calls, so pieces must arrive in stream order, with finish after the last.
 */
#include "app/line_splitter.h"

namespace jev {

bool LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& line) {
    if (overflowed_) return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') continue;
        pending_.append(bytes.data() + start, i - start);
        start = i + 1;
        // "a\r" then "\nb" hands over "a", skips the LF and keeps "b". A lone "\n\n" still yields
        // an empty line.
        const bool secondHalfOfCRLF = c == '\n' && afterCR_ && pending_.empty();
        afterCR_ = c == '\r';
        if (secondHalfOfCRLF) continue;
        if (pending_.size() > max_) {
            overflowed_ = true;
            pending_.clear();
            return false;
        }
        std::string done;
        // Empties pending_ before the callback runs.
        done.swap(pending_);
        line(std::move(done));
    }
    if (start < bytes.size()) {
        afterCR_ = false;
        pending_.append(bytes.data() + start, bytes.size() - start);
    }
    // Checks the unfinished line too: with a ceiling of 4, four bytes may wait and a fifth stops
    // the splitting.
    if (pending_.size() > max_) {
        overflowed_ = true;
        pending_.clear();
        return false;
    }
    return true;
}

void LineSplitter::finish(const std::function<void(std::string)>& line) {
    if (overflowed_ || pending_.empty()) return;
    std::string done;
    done.swap(pending_);
    line(std::move(done));
}

}  // namespace jev
