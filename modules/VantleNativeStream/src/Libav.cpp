/*
 * Fills the one Libav table inside a function-local static, so C++ runs the binding once even when
 * several threads call at the same time.
 */
#include "Libav.hpp"

namespace vantle {

const Libav& libav() {
    static const Libav functions = [] {
        OnDemandLibrary codec(VANTLE_LIBAVCODEC_SONAME);
        OnDemandLibrary util(VANTLE_LIBAVUTIL_SONAME);
        OnDemandLibrary scale(VANTLE_LIBSWSCALE_SONAME);
        return OnDemandLibrary::table<Libav>({&codec, &util, &scale}, [&](Libav& made) {
            bool all = true;
// bind() stands left of && so that it runs for each name even after one has failed.
#define VANTLE_BIND_CODEC(name) all = codec.bind(made.name, #name) && all;
#define VANTLE_BIND_UTIL(name) all = util.bind(made.name, #name) && all;
#define VANTLE_BIND_SCALE(name) all = scale.bind(made.name, #name) && all;
            VANTLE_LIBAVCODEC_FUNCTIONS(VANTLE_BIND_CODEC)
            VANTLE_LIBAVUTIL_FUNCTIONS(VANTLE_BIND_UTIL)
            VANTLE_LIBSWSCALE_FUNCTIONS(VANTLE_BIND_SCALE)
#undef VANTLE_BIND_CODEC
#undef VANTLE_BIND_UTIL
#undef VANTLE_BIND_SCALE
            return all;
        });
    }();
    return functions;
}

}  // namespace vantle
