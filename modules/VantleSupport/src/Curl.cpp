#include "Curl.hpp"

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

const Curl& curl() {
    static const Curl functions = [] {
        Curl made;
        OnDemandLibrary library(VANTLE_CURL_SONAME);
        bool all = true;
#define VANTLE_CURL_BIND(name) all = library.bind(made.name, "curl_" #name) && all;
        VANTLE_CURL_FUNCTIONS(VANTLE_CURL_BIND)
#undef VANTLE_CURL_BIND
        if (all) {
            made.global_init(CURL_GLOBAL_DEFAULT);
            made.loaded = true;
            return made;
        }
        Curl none;
        none.error = library.error();
        return none;
    }();
    return functions;
}

}  // namespace vantle
