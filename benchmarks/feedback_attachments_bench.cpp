// Checking the five attachments of one feedback message that together make 3 MiB: the strict Base64 decode, the
// kind's first bytes and, for the text files, the UTF-8 check. Timed as this thread's CPU time (a loaded machine
// changes the wall time, not this); prints the median and the worst of 50 checks, which should stay under 30 ms.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "reports/feedback_attachments.h"

using Json = nlohmann::json;

namespace {

double threadMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Text of many lines with some non-ASCII words, as a log or notes would be.
std::string text(std::size_t bytes) {
    std::string out;
    const std::string line = "2026-12-18T03:00:00Z worker: imported 12 conversations, café ✓ résumé\n";
    while (out.size() + line.size() <= bytes) out += line;
    out.append(bytes - out.size(), 'x');
    return out;
}

std::string png(std::size_t bytes) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    for (std::size_t i = out.size(); i < bytes; ++i) out.push_back(static_cast<char>((i * 2654435761u) >> 24));
    return out;
}

}  // namespace

int main() {
    const std::size_t each = 3 * 1024 * 1024 / 5;
    Json list = Json::array();
    list.push_back({{"name", "app.log"}, {"data", jev::crypto::base64Encode(text(each))}});
    list.push_back({{"name", "notes.md"}, {"data", jev::crypto::base64Encode(text(each))}});
    list.push_back({{"name", "data.json"}, {"data", jev::crypto::base64Encode(text(each))}});
    list.push_back({{"name", "screen.png"}, {"data", jev::crypto::base64Encode(png(each))}});
    list.push_back({{"name", "scan.pdf"}, {"data", jev::crypto::base64Encode("%PDF-1.7\n" + text(each - 9))}});

    std::vector<double> ms;
    std::size_t accepted = 0;
    for (int i = 0; i < 50; ++i) {
        const double start = threadMillis();
        const auto outcome = jev::FeedbackAttachments::validate(list);
        ms.push_back(threadMillis() - start);
        if (outcome.refusal) {
            std::printf("refused: %s\n", outcome.refusal->c_str());
            return 2;
        }
        accepted = outcome.files.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("checking %zu attachments of 3 MiB together: median %.2f ms, worst %.2f ms (CPU time)\n", accepted,
                ms[ms.size() / 2], ms.back());
    return ms[ms.size() / 2] < 30.0 ? 0 : 1;
}
