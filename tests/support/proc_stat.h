#pragma once
// What /proc says about a program a test or a benchmark runs: its descendants (the WebKit processes of the windowed
// program) and the CPU time each has used.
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

}  // namespace jev::test
