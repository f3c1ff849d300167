#include "support/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace jev::test {

// A process may end between the open and the read, and the read then fails (ESRCH), which a file stream reports by
// throwing: the file is read plainly instead.
std::string procText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

namespace {

// The fields of /proc/<pid>/stat after the command name: state is field 3.
std::vector<std::string> statFields(int pid, std::string* name = nullptr) {
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {};
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields{"", "", ""};  // fields 1 and 2 (pid, command) are not repeated
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Adds the threads of `pid` to `times`; false when the system keeps no per-thread count.
bool addThreads(int pid, ThreadTimes& times) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return true;  // gone
    bool counted = true;
    while (dirent* e = readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        const std::string task = tasks + "/" + e->d_name;
        const std::string schedstat = procText(task + "/schedstat");
        if (!schedstat.empty()) times[tid] = std::atoll(schedstat.c_str());
        else if (access(task.c_str(), F_OK) == 0) counted = false;  // there, but without a count
    }
    closedir(dir);
    return counted;
}

}  // namespace

std::vector<Proc> descendants(int root) {
    std::map<int, std::pair<int, std::string>> all;  // pid -> (ppid, comm)
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string name;
        const auto fields = statFields(pid, &name);
        if (fields.size() > 4) all[pid] = {std::atoi(fields[4].c_str()), name};
    }
    closedir(dir);
    std::vector<Proc> out;
    std::vector<int> frontier{root};
    while (!frontier.empty()) {
        const int parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, info] : all)
            if (info.first == parent) {
                out.push_back({pid, info.second});
                frontier.push_back(pid);
            }
    }
    return out;
}

long cpuTicks(int pid) {
    const auto fields = statFields(pid);
    if (fields.size() <= 15) return -1;
    return std::atol(fields[14].c_str()) + std::atol(fields[15].c_str());  // utime, stime
}

ThreadTimes treeThreadTimes(int root) {
    std::vector<int> pids{root};
    for (const auto& p : descendants(root)) pids.push_back(p.pid);
    ThreadTimes times;
    bool fine = true;
    for (int pid : pids) fine = addThreads(pid, times) && fine;
    if (fine) return times;
    // No per-thread count: whole processes in clock ticks, under negative keys that no thread id takes.
    times.clear();
    const long long tick = 1000000000LL / sysconf(_SC_CLK_TCK);
    for (int pid : pids)
        if (long n = cpuTicks(pid); n >= 0) times[-pid] = n * tick;
    return times;
}

long long cpuNanosBetween(const ThreadTimes& before, const ThreadTimes& after) {
    long long used = 0;
    for (const auto& [id, ns] : after) {
        const auto was = before.find(id);
        used += ns - (was == before.end() ? 0 : was->second);
    }
    return used;
}

long treeCpuTicks(int root) {
    long total = 0;
    if (long own = cpuTicks(root); own > 0) total += own;
    for (const auto& p : descendants(root))
        if (long n = cpuTicks(p.pid); n > 0) total += n;
    return total;
}

long long processCpuNanos(int pid) {
    ThreadTimes times;
    addThreads(pid, times);
    long long total = 0;
    for (const auto& [tid, ns] : times) total += ns;
    return total;
}

}  // namespace jev::test
