#include "platform/curl_calls.h"

#include "platform/lazy_library.h"
#include "platform/log.h"

namespace jev {

CurlCalls loadCurlCalls(const char* soname, const std::string& offLine) {
    CurlCalls c;
    {
        // Without an off line of its own: the line below says it once, whichever step failed.
        LazyLibrary library(soname);
        library.find(c.global_init, "curl_global_init");
        library.find(c.easy_init, "curl_easy_init");
        library.find(c.easy_setopt, "curl_easy_setopt");
        library.find(c.easy_getinfo, "curl_easy_getinfo");
        library.find(c.easy_perform, "curl_easy_perform");
        library.find(c.easy_reset, "curl_easy_reset");
        library.find(c.easy_cleanup, "curl_easy_cleanup");
        library.find(c.easy_strerror, "curl_easy_strerror");
        library.find(c.slist_append, "curl_slist_append");
        library.find(c.slist_free_all, "curl_slist_free_all");
        library.find(c.multi_init, "curl_multi_init");
        library.find(c.multi_setopt, "curl_multi_setopt");
        library.find(c.multi_add_handle, "curl_multi_add_handle");
        library.find(c.multi_remove_handle, "curl_multi_remove_handle");
        library.find(c.multi_perform, "curl_multi_perform");
        library.find(c.multi_info_read, "curl_multi_info_read");
        library.find(c.multi_poll, "curl_multi_poll");
        library.find(c.multi_wakeup, "curl_multi_wakeup");
        library.find(c.multi_cleanup, "curl_multi_cleanup");
        library.find(c.url, "curl_url");
        library.find(c.url_set, "curl_url_set");
        library.find(c.url_get, "curl_url_get");
        library.find(c.url_cleanup, "curl_url_cleanup");
        library.find(c.free, "curl_free");
        c.whyNot = library.whyNot();
    }
    // Once per process, before any other call of the library; the caller makes sure that nothing else in the
    // program is using it meanwhile (libcurl() does this under its own once-only start).
    if (c.usable()) {
        if (const CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            c.whyNot = "libcurl could not be set up: " + std::string(c.easy_strerror(code));
    }
    if (!c.usable()) {
        if (!offLine.empty()) logLine(offLine + ": " + c.whyNot);
        // No call is left that a caller could reach past the usable() check.
        const std::string why = std::move(c.whyNot);
        c = CurlCalls{};
        c.whyNot = why;
    }
    return c;
}

const CurlCalls& libcurl() {
    // A function-local static: the first caller loads it, callers on other threads wait until it is done.
    static const CurlCalls loaded = loadCurlCalls("libcurl.so.4", "[http] requests cannot be made");
    return loaded;
}

}  // namespace jev
