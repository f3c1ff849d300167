/*
 * Writes log lines to stderr and syslog, or into a list in memory while a LogCapture lives. One
 * mutex guards the list and the capture depth, and also keeps lines from different threads whole
 * and in order.
 */
#include "platform/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace jev {
namespace {

std::mutex gMutex;
std::vector<std::string>* gCaptured = nullptr;
int gCaptureDepth = 0;

bool syslogAvailable() {
    static const bool available = [] {
        if (access("/dev/log", W_OK) != 0) return false;
        openlog("jevdomo", LOG_PID, LOG_USER);
        return true;
    }();
    return available;
}

}  // namespace

void logLine(std::string_view line) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCaptured) {
        gCaptured->emplace_back(line);
        const char* echo = std::getenv("JEV_TEST_LOG_STDERR");
        // Captured lines stop here unless the variable is exactly "1"; even then they go to stderr
        // only, not syslog.
        if (!echo || std::string_view(echo) != "1") return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    if (!gCaptured && syslogAvailable()) {
        syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    }
}

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Nested captures share one list, so an inner one also sees earlier lines, and the last to end
    // frees it.
    if (gCaptureDepth++ == 0) gCaptured = new std::vector<std::string>();
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (--gCaptureDepth == 0) {
        delete gCaptured;
        gCaptured = nullptr;
    }
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCaptured ? *gCaptured : std::vector<std::string>{};
}

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

std::size_t LogCapture::count(std::string_view fragment) const {
    std::size_t n = 0;
    // lines() locks and returns a copy, so no lock may be held here. Matching lines are counted,
    // not occurrences.
    for (const auto& l : lines())
        if (l.find(fragment) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCaptured) gCaptured->clear();
}

}  // namespace jev
