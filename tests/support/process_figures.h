#pragma once
// What the kernel says about a process: its resident memory and the CPU time it has used. Header-only, for
// tests and benchmarks alike.
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace jev::test {

inline std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), as MB; 0 when the process is gone.
inline double statusMB(pid_t pid, const std::string& field) {
    std::istringstream in(procFile(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Resident memory in MB (0 when the process is gone).
inline double residentMB(pid_t pid) { return statusMB(pid, "VmRSS"); }
// The most resident memory the process has had since it began, in MB.
inline double peakResidentMB(pid_t pid) { return statusMB(pid, "VmHWM"); }

// User and system CPU time, in seconds, of all its threads.
inline double cpuSeconds(pid_t pid) {
    const std::string stat = procFile(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace jev::test
