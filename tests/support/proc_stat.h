#pragma once
// What /proc says about a program a test or a benchmark runs: its descendants (the WebKit processes of the windowed
// program) and the CPU time each has used.
#include <map>
#include <string>
#include <vector>

namespace jev::test {

struct Proc {
    int pid;
    std::string name;
};

// Every descendant of `root` with its command name.
std::vector<Proc> descendants(int root);
// CPU time (user + system) of a process in clock ticks; -1 when it is gone.
long cpuTicks(int pid);
// The CPU time of `root` and all its descendants now, in clock ticks.
long treeCpuTicks(int root);

// The CPU time each thread of `root` and its descendants has used so far, in nanoseconds, by thread id: the
// scheduler's own count, far finer than clock ticks (a tick is 10 ms; a program at rest uses a few ms a second).
// Where the system keeps no such count, each process stands for its threads, in clock ticks.
using ThreadTimes = std::map<int, long long>;
ThreadTimes treeThreadTimes(int root);
// The CPU time used from one look to a later one, in nanoseconds; a thread that ended in between counts for nothing.
long long cpuNanosBetween(const ThreadTimes& before, const ThreadTimes& after);
// The CPU time all threads of one process have used so far, in nanoseconds (0 when it is gone).
long long processCpuNanos(int pid);
// The text of a small /proc file (its first 1,024 bytes); empty when it cannot be read, for instance because its
// process ended meanwhile.
std::string procText(const std::string& path);

}  // namespace jev::test
