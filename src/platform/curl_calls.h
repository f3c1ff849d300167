#pragma once
// libcurl, loaded when the program first makes a request or reads a URL with it, not at every start: it and what
// it brings along (the TLS, LDAP, SSH and SASL libraries, a dozen in all) would otherwise be mapped and relocated
// before main() on every start, before the window's first paint.
//
// Every call of libcurl this program makes goes through this table (the header is included, the library is not
// linked). The first `libcurl()` loads the library, finds the calls and runs curl_global_init, once per process,
// on the thread that asks first; other threads asking meanwhile wait for it. A library that is missing, or lacks a
// call, logs one line and leaves `usable()` false: requests then fail with `whyNot` as their description.
#include <curl/curl.h>

#include <string>

namespace jev {

struct CurlCalls {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;

    // "" when every call was found and the library's global set-up succeeded; else why requests fail here.
    std::string whyNot;
    bool usable() const { return whyNot.empty(); }
};

// The table, loaded on the first call (see above).
const CurlCalls& libcurl();

// Loads a table from `soname` (libcurl's, or a test's stand-in): what libcurl() does once, without keeping it.
// `offLine` is logged with the reason when the table is not usable.
CurlCalls loadCurlCalls(const char* soname, const std::string& offLine);

}  // namespace jev
