#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/log.h"

namespace jev {

LazyLibrary::LazyLibrary(const char* soname, std::string offLine) : offLine_(std::move(offLine)) {
    name_ = soname;
    if (const auto so = name_.find(".so"); so != std::string::npos) name_.erase(so);
    // Calls resolved now (a missing one is found here, not at its first call); kept out of the global namespace,
    // so that its names cannot stand in for another library's.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        whyNot_ = name_ + " cannot be loaded: " + (error ? error : "unknown error");
    }
}

LazyLibrary::~LazyLibrary() {
    // The library stays loaded for the rest of the process: the calls found in it are kept, and a library that
    // registers GObject types must never be unloaded.
    if (!whyNot_.empty() && !offLine_.empty()) logLine(offLine_ + ": " + whyNot_);
}

void* LazyLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* found = dlsym(handle_, name);
    if (!found && whyNot_.empty()) whyNot_ = name_ + " lacks " + name + ", a call this program makes";
    return found;
}

}  // namespace jev
