#pragma once
// A seam for tests: every call that changes the disk (renames, copies, flushes, folder and link creation, writes,
// mode changes) asks the active injector first. Tests run as root, where file modes stop nothing, so failures are
// provoked here instead. Without an injector the seam costs one atomic load.
#include <filesystem>
#include <functional>
#include <map>

namespace jev::fileguard::testing {

enum class Operation { rename, renameExclusive, renameSwap, copy, fsync, mkdir, symlink, write, chmod };

// Active while it lives (one at a time).
class FailureInjector {
public:
    using Hook = std::function<void(Operation, const std::filesystem::path& first,
                                    const std::filesystem::path& second)>;

    FailureInjector();
    ~FailureInjector();
    FailureInjector(const FailureInjector&) = delete;
    FailureInjector& operator=(const FailureInjector&) = delete;

    // The nth call of `operation` counted from now (1-based) fails with `error`, and so do the `times - 1`
    // calls after it.
    void failAt(Operation operation, int nth, int error, int times = 1);
    // Runs before every operation (before a failure is decided), with the operation's paths (the second may be
    // empty). A hook may change files, throw, or end the process.
    void onOperation(Hook hook);
    // How many calls of `operation` have been seen since the injector was created.
    int count(Operation operation) const;

    // Used by the seam: runs the hook and answers the errno to fail with, or 0.
    static int check(Operation operation, const std::filesystem::path& first, const std::filesystem::path& second);

private:
    struct Rule {
        int from;
        int to;
        int error;
    };
    std::multimap<Operation, Rule> rules_;
    std::map<Operation, int> counts_;
    Hook hook_;
};

}  // namespace jev::fileguard::testing
