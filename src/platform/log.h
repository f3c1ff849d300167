#pragma once
// One log line per event. Each line carries its bracketed area prefix ("[runtime] ...") as part of the text.
// Lines go to stderr and, where /dev/log exists, to syslog; tests capture them with LogCapture.
#include <string>
#include <string_view>
#include <vector>

namespace jev {

void logLine(std::string_view line);

// Collects every line logged while it lives (from any thread). Lines still reach stderr when
// JEV_TEST_LOG_STDERR=1, so a failing test can be read with its log.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    std::size_t count(std::string_view fragment) const;
    void clear();
};

}  // namespace jev
