// The start probe of bench_window_rest: a library put into both programs it compares (LD_PRELOAD), so that both
// are timed by the same code at the same steps without either knowing. Not a test; built with bench_window_rest.
//
// Each process that loads it (the program and every process it starts, WebKit's among them) appends one line per
// step to the file JEV_START_PROBE names:
//   <pid> <process name> <step> <CLOCK_MONOTONIC ns> <the thread's CPU ns> <detail>
// Steps: "linked" (every library loaded, before main; the detail is how many shared libraries the process has then,
// the probe and the dynamic loader among them), "main", the first return of gtk_init and of
// gtk_application_new, g_application_run, the first web context made, the first WebKitSettings made (the web view
// follows at once in both programs), the first page load asked, the first window shown, each process started
// (its program in the detail), and each synchronous D-Bus call or bus connection made on the main thread before
// the first load (its time in the detail, in ms), and a few other calls suspected of holding a start up ("call").
// Font matching (fontconfig's FcFontMatch and FcFontSort, in any process and on any thread) is added up: each call
// writes "fontconfig" with the calls so far and their CPU time in the detail ("<calls>:<ms>"), so that a reader
// takes the last line before a moment (the first paint) as the cost of font lookups until then.
// With JEV_START_PROBE_PAGE set, the text of the first page loaded with webkit_web_view_load_html goes to that file. Only the first of each step is written, except the last two.
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long nanos(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string processName() {
    char name[64] = "?";
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
        if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = 0;
        std::fclose(f);
    }
    return name;
}

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

void write(const char* step, const std::string& detail = "") {
    const char* path = std::getenv("JEV_START_PROBE");
    if (!path || !*path) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%d %s %s %lld %lld %s\n", getpid(), processName().c_str(), step,
                                nanos(CLOCK_MONOTONIC), nanos(CLOCK_THREAD_CPUTIME_ID),
                                detail.empty() ? "-" : detail.c_str());
    if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
    close(fd);
}

// Writes `step` the first time only.
void once(std::atomic<bool>& done, const char* step, const std::string& detail = "") {
    if (!done.exchange(true)) write(step, detail);
}

std::atomic<bool> loadAsked{false};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The shared libraries loaded so far (the program itself and the kernel's vDSO not counted).
int librariesLoaded() {
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name && *name && !std::strstr(name, "linux-vdso")) ++*static_cast<int*>(data);
            return 0;
        },
        &count);
    return count;
}

__attribute__((constructor)) void linked() { write("linked", std::to_string(librariesLoaded())); }

int (*realMain)(int, char**, char**) = nullptr;

int probedMain(int argc, char** argv, char** envp) {
    write("main");
    return realMain(argc, argv, envp);
}

// Times a blocking call made on the main thread before the first load.
template <typename F>
auto timed(const char* step, const std::string& detail, F call) {
    if (loadAsked || !onMainThread()) {
        // After the first load only the media framework's start is of interest (in the web process, where the
        // first load is never asked).
        if (std::strcmp(step, "call") != 0 || detail != "gst_init_check") return call();
    }
    if (std::strcmp(step, "call") == 0) write("call-start", detail);
    const long long start = nanos(CLOCK_MONOTONIC);
    auto result = call();
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1fms", (nanos(CLOCK_MONOTONIC) - start) / 1e6);
    write(step, detail + ":" + ms);
    return result;
}

// Font matching: what looking up named families costs the web process.
std::atomic<long long> fontCalls{0}, fontNanos{0};

template <typename F>
auto fontTimed(F call) {
    const long long start = nanos(CLOCK_THREAD_CPUTIME_ID);
    auto result = call();
    const long long used = nanos(CLOCK_THREAD_CPUTIME_ID) - start;
    const long long calls = ++fontCalls;
    const long long total = fontNanos += used;
    char detail[48];
    std::snprintf(detail, sizeof detail, "%lld:%.2f", calls, total / 1e6);
    write("fontconfig", detail);
    return result;
}

}  // namespace

extern "C" {

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
    realMain = main;
    auto real = next<int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(), void (*)(), void*)>(
        "__libc_start_main");
    return real(probedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

void gtk_init(int* argc, char*** argv) {
    static std::atomic<bool> done{false};
    next<void (*)(int*, char***)>("gtk_init")(argc, argv);
    once(done, "gtk-init");
}

int gtk_init_check(int* argc, char*** argv) {
    static std::atomic<bool> done{false};
    const int ok = next<int (*)(int*, char***)>("gtk_init_check")(argc, argv);
    once(done, "gtk-init");
    return ok;
}

void* gtk_application_new(const char* id, int flags) {
    static std::atomic<bool> done{false};
    void* app = next<void* (*)(const char*, int)>("gtk_application_new")(id, flags);
    once(done, "gtk-application-new");
    return app;
}

int g_application_run(void* app, int argc, char** argv) {
    write("g-application-run");
    return next<int (*)(void*, int, char**)>("g_application_run")(app, argc, argv);
}

void* webkit_web_context_new() {
    static std::atomic<bool> done{false};
    void* context = next<void* (*)()>("webkit_web_context_new")();
    once(done, "web-context");
    return context;
}

void* webkit_web_context_new_with_website_data_manager(void* manager) {
    static std::atomic<bool> done{false};
    void* context = next<void* (*)(void*)>("webkit_web_context_new_with_website_data_manager")(manager);
    once(done, "web-context");
    return context;
}

void* webkit_settings_new() {
    static std::atomic<bool> done{false};
    once(done, "web-view");
    return next<void* (*)()>("webkit_settings_new")();
}

void webkit_web_view_load_html(void* view, const char* html, const char* base) {
    const bool first = !loadAsked.exchange(true);
    write(first ? "load" : "load-again", base ? base : "");
    // The first page's text, kept where JEV_START_PROBE_PAGE says (for a bare view to show the same page).
    const char* keep = std::getenv("JEV_START_PROBE_PAGE");
    if (first && keep && *keep && html)
        if (FILE* f = std::fopen(keep, "w")) {
            std::fputs(html, f);
            std::fclose(f);
        }
    next<void (*)(void*, const char*, const char*)>("webkit_web_view_load_html")(view, html, base);
}

void webkit_web_view_load_uri(void* view, const char* uri) {
    write(loadAsked.exchange(true) ? "load-again" : "load", uri ? std::string(uri).substr(0, 80) : "");
    next<void (*)(void*, const char*)>("webkit_web_view_load_uri")(view, uri);
}

void gtk_widget_show_all(void* widget) {
    static std::atomic<bool> done{false};
    once(done, "show");
    next<void (*)(void*)>("gtk_widget_show_all")(widget);
}

void gtk_window_present_with_time(void* window, unsigned time) {
    static std::atomic<bool> done{false};
    once(done, "show");
    next<void (*)(void*, unsigned)>("gtk_window_present_with_time")(window, time);
}

void gtk_window_present(void* window) {
    static std::atomic<bool> done{false};
    once(done, "show");
    next<void (*)(void*)>("gtk_window_present")(window);
}

void* g_subprocess_launcher_spawnv(void* launcher, const char* const* argv, void** error) {
    const char* program = argv && argv[0] ? argv[0] : "?";
    const char* slash = std::strrchr(program, '/');
    write("spawn", slash ? slash + 1 : program);
    return next<void* (*)(void*, const char* const*, void**)>("g_subprocess_launcher_spawnv")(launcher, argv, error);
}

int posix_spawn(pid_t* pid, const char* path, const void* actions, const void* attributes, char* const argv[],
                char* const envp[]) {
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    write("spawn", slash ? slash + 1 : (path ? path : "?"));
    return next<int (*)(pid_t*, const char*, const void*, const void*, char* const*, char* const*)>("posix_spawn")(
        pid, path, actions, attributes, argv, envp);
}

void* g_dbus_connection_call_sync(void* connection, const char* bus, const char* object, const char* interface,
                                  const char* method, void* parameters, const void* replyType, int flags, int timeout,
                                  void* cancellable, void** error) {
    auto real = next<void* (*)(void*, const char*, const char*, const char*, const char*, void*, const void*, int, int,
                               void*, void**)>("g_dbus_connection_call_sync");
    return timed("dbus-call-sync", std::string(interface ? interface : "?") + "." + (method ? method : "?"), [&] {
        return real(connection, bus, object, interface, method, parameters, replyType, flags, timeout, cancellable, error);
    });
}

void* g_bus_get_sync(int type, void* cancellable, void** error) {
    auto real = next<void* (*)(int, void*, void**)>("g_bus_get_sync");
    return timed("bus-get-sync", type == 1 ? "system" : "session", [&] { return real(type, cancellable, error); });
}

void* g_dbus_proxy_new_for_bus_sync(int type, int flags, void* info, const char* name, const char* path,
                                    const char* interface, void* cancellable, void** error) {
    auto real = next<void* (*)(int, int, void*, const char*, const char*, const char*, void*, void**)>(
        "g_dbus_proxy_new_for_bus_sync");
    return timed("dbus-proxy-sync", std::string(name ? name : "?") + ":" + (interface ? interface : "?"),
                 [&] { return real(type, flags, info, name, path, interface, cancellable, error); });
}

int g_application_register(void* app, void* cancellable, void** error) {
    auto real = next<int (*)(void*, void*, void**)>("g_application_register");
    return timed("application-register", "", [&] { return real(app, cancellable, error); });
}

// Other calls suspected of holding up a start, timed likewise.
void* g_network_monitor_get_default() {
    auto real = next<void* (*)()>("g_network_monitor_get_default");
    return timed("call", "g_network_monitor_get_default", [&] { return real(); });
}

int gst_init_check(int* argc, char*** argv, void** error) {
    auto real = next<int (*)(int*, char***, void**)>("gst_init_check");
    return timed("call", "gst_init_check", [&] { return real(argc, argv, error); });
}

void* gdk_pixbuf_new_from_file_at_size(const char* file, int width, int height, void** error) {
    auto real = next<void* (*)(const char*, int, int, void**)>("gdk_pixbuf_new_from_file_at_size");
    return timed("call", "gdk_pixbuf_new_from_file_at_size", [&] { return real(file, width, height, error); });
}

void* gdk_pixbuf_new_from_file(const char* file, void** error) {
    auto real = next<void* (*)(const char*, void**)>("gdk_pixbuf_new_from_file");
    return timed("call", "gdk_pixbuf_new_from_file", [&] { return real(file, error); });
}

void* FcFontMatch(void* config, void* pattern, int* result) {
    auto real = next<void* (*)(void*, void*, int*)>("FcFontMatch");
    return fontTimed([&] { return real(config, pattern, result); });
}

void* FcFontSort(void* config, void* pattern, int trim, void** charsets, int* result) {
    auto real = next<void* (*)(void*, void*, int, void**, int*)>("FcFontSort");
    return fontTimed([&] { return real(config, pattern, trim, charsets, result); });
}

}  // extern "C"
