#pragma once
// A library that only one feature uses, loaded when that feature is first asked for rather than when the program
// starts: every library the program NEEDs is mapped and relocated before main() on every start, whether the run
// ever plays a system sound, makes a tray item, reads a calendar or grabs a global shortcut or not.
//
// A feature keeps the calls it makes as function pointers (typed from the library's own header, which is included
// but not linked), and fills them once, on first use:
//
//     const Calls& calls() {
//         static const Calls loaded = [] {
//             Calls c;
//             LazyLibrary library("libfoo.so.1", "[area] the feature is off here");
//             library.find(c.open, "foo_open");
//             c.whyNot = library.whyNot();
//             return c;
//         }();
//         return loaded;
//     }
//
// A library that is missing, or lacks a call, leaves the feature off; nothing crashes on it.
#include <string>

namespace jev {

class LazyLibrary {
public:
    // Opens `soname` (the name the dynamic loader finds, with its major version: "libcanberra.so.0"). When it cannot
    // be opened, or a call is not found in it, and `offLine` is not empty, one line "<offLine>: <why>" is logged when
    // this object ends (a feature's loader runs once per process, so that is once).
    explicit LazyLibrary(const char* soname, std::string offLine = {});
    ~LazyLibrary();
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Points `call` at the library's function `name`; leaves it null and records why when it is not there.
    template <typename Function>
    void find(Function*& call, const char* name) {
        call = reinterpret_cast<Function*>(symbol(name));
    }

    // "" when the library opened and every call asked for was found; else one sentence fragment saying why not.
    const std::string& whyNot() const { return whyNot_; }

private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string name_;  // the library's name without ".so..." (how the log names it)
    std::string offLine_;
    std::string whyNot_;
};

}  // namespace jev
