/*
 * Binds libcurl's functions into one static table and runs its global setup once, if loading
 * succeeded.
 */
#include "Curl.hpp"

namespace vantle {

const Curl& curl() {
    static const Curl functions = [] {
        OnDemandLibrary library(VANTLE_CURL_SONAME);
        Curl made = OnDemandLibrary::table<Curl>({&library}, [&](Curl& table) {
            bool all = true;
// bind stands left of `&&`, so one failure does not skip the remaining names.
#define VANTLE_CURL_BIND(name) all = library.bind(table.name, "curl_" #name) && all;
            VANTLE_CURL_FUNCTIONS(VANTLE_CURL_BIND)
#undef VANTLE_CURL_BIND
            return all;
        });
        if (made.loaded) made.global_init(CURL_GLOBAL_DEFAULT);
        return made;
    }();
    return functions;
}

}  // namespace vantle
