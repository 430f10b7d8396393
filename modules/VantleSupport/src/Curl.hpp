#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// The libcurl functions the HTTP client calls, without their "curl_" (libcurl's own type-checking
// macros carry the full names).
#define VANTLE_CURL_FUNCTIONS(X)                                                                        \
    X(global_init) X(url) X(url_set) X(url_get) X(url_cleanup) X(free) X(easy_init) X(easy_setopt)      \
    X(easy_perform) X(easy_getinfo) X(easy_strerror) X(easy_cleanup) X(slist_append) X(slist_free_all)

// libcurl, opened on the first call (from any thread) and kept: the program does not load it, and
// the libraries it brings, until something is downloaded. When it cannot be opened, `loaded` is
// false, `error` says why, `missing` names it (see HttpClient::missingLibraries()) and every
// function is null.
struct Curl {
    bool loaded = false;
    std::string error;
    std::vector<MissingLibrary> missing;
#define VANTLE_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    VANTLE_CURL_FUNCTIONS(VANTLE_CURL_MEMBER)
#undef VANTLE_CURL_MEMBER
};

const Curl& curl();

}  // namespace vantle
